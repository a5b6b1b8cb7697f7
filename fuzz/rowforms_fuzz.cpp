// Tree items the user typed are converted between the one-line and the multi-line form of the waiting
// script commands: whatever the text, the conversion keeps its fields and never reaches past its block.
#include <cstdint>
#include <string>
#include <vector>

#include "pemro/commandtree/commandfiles.h"
#include "pemro/commandtree/rowforms.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;
using namespace pemro;

bool AllValuesFilled(const RowFormRule& rule, const std::vector<std::string>& items)
{
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].size() == rule.labels[i].size())
            return false;
    return true;
}

void CheckSingleRow(const RowFormRule& rule, const std::string& line)
{
    const auto items = UnfoldSingleRow(rule, line);
    if (!items)
        return;
    Check(items->size() == rule.labels.size());
    for (std::size_t i = 0; i < items->size(); ++i)
        Check((*items)[i].starts_with(rule.labels[i]));

    const RowFormRule* multi = FindRowFormRule(rule.becomes);
    Check(multi != nullptr && multi->found == RowForm::MultiRow && multi->becomes == rule.test);
    const auto folded = FoldMultiRow(*multi, *items);
    Check(folded.has_value() && folded->line.starts_with(std::string(rule.test) + " ") &&
          folded->fieldItems == items->size());

    // With every field filled, folding what was unfolded gives a line that converts back to itself.
    if (!AllValuesFilled(rule, *items))
        return;
    const RowFormRule* again = FindRowFormRule(folded->line);
    Check(again != nullptr && again->found == RowForm::SingleRow);
    const auto itemsAgain = UnfoldSingleRow(*again, folded->line);
    Check(itemsAgain.has_value() && *itemsAgain == *items);
}

void CheckMultiRow(const RowFormRule& rule, const std::vector<std::string>& items)
{
    const auto folded = FoldMultiRow(rule, items);
    if (!folded)
        return;
    // The block takes only the lines that carry their field's label, in order; a stranger's line stays.
    Check(folded->line.starts_with(std::string(rule.becomes) + " "));
    Check(folded->fieldItems >= 1 && folded->fieldItems <= rule.labels.size() &&
          folded->fieldItems <= items.size());
    for (std::size_t i = 0; i < folded->fieldItems; ++i)
        Check(items[i].starts_with(rule.labels[i]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = fuzzsupport::Text(data, size);
    // The first line is the command item, the lines after it the items that follow it.
    const std::vector<std::string> lines = SplitString(text, '\n');
    if (lines.empty())
        return 0;
    const RowFormRule* rule = FindRowFormRule(lines.front());
    if (rule == nullptr)
        return 0;
    if (rule->found == RowForm::SingleRow)
        CheckSingleRow(*rule, lines.front());
    else
        CheckMultiRow(*rule, std::vector<std::string>(lines.begin() + 1, lines.end()));
    return 0;
}
