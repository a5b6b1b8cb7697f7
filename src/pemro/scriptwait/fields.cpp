/*
 * Turns the text of a waiting command into its parts: separate fields, a time-out in milliseconds
 * and values without their quotes. SplitScriptFields serves the one-line form, ReadLabelledItems
 * the form spread over tree items. A time-out goes through ParseScriptTimeout first and
 * BoundedTimeout second, since the first may give a negative or very large number.
 */
#include "pemro/scriptwait/fields.h"

#include <algorithm>
#include <climits>

#include "pemro/commandtree/rowforms.h"
#include "platform/decimal.h"

namespace pemro::scriptwait {

ScriptFields::ScriptFields(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        at = text.find_first_not_of('~', at);
        if (at == std::string_view::npos)
            break;
        const std::size_t end = std::min(text.find('~', at), text.size());
        // A blank field keeps its place while an empty one does not: "a~ ~b" gives three fields,
        // "a~~b" two.
        fields_.emplace_back(treetext::Trim(text.substr(at, end - at)));
        at = end;
    }
}

std::string ScriptFields::Field(std::size_t index) const
{
    return index < fields_.size() ? fields_[index] : std::string();
}

ScriptFields SplitScriptFields(std::string_view text)
{
    return ScriptFields(text);
}

std::vector<std::string> ReadLabelledItems(const CommandTree& tree, TreeItem selected,
                                           std::span<const std::string_view> labels)
{
    std::vector<std::string> values(labels.size());
    TreeItem item = selected;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        item = (item != kNoItem && tree.Exists(item)) ? tree.NextSibling(item) : kNoItem;
        if (item == kNoItem)
            break;
        const std::string& text = tree.Text(item);
        if (!text.starts_with(labels[i]))
            break;
        values[i] = text.substr(labels[i].size());
    }
    return values;
}

std::int64_t ParseScriptTimeout(std::string_view field)
{
    std::int64_t factor = 1;
    // Tested before "s", or "500ms" would lose one letter and be read as 500 seconds.
    if (field.ends_with("ms")) {
        field.remove_suffix(2);
    } else if (field.ends_with("s")) {
        field.remove_suffix(1);
        factor = 1000;
    } else if (field.ends_with("m")) {
        field.remove_suffix(1);
        factor = 60000;
    }
    // Widened before the multiplication, because a large number of minutes in milliseconds does
    // not fit in 32 bits.
    return std::int64_t{platform::AtoiSaturating(field)} * factor;
}

std::uint32_t BoundedTimeout(std::int64_t milliseconds)
{
    constexpr std::int64_t kDay = 24LL * 3600 * 1000;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(milliseconds, 0, kDay));
}

std::string StripQuotePair(std::string_view text)
{
    // The size test keeps a lone quote, which is both first and last character, from counting as a
    // pair.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

std::string StripActionQuotes(std::string_view text)
{
    if (text.starts_with('"'))
        text.remove_prefix(1);
    if (text.ends_with('"'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string StripAllEndQuotes(std::string_view text)
{
    while (text.starts_with('"'))
        text.remove_prefix(1);
    while (text.ends_with('"'))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace pemro::scriptwait
