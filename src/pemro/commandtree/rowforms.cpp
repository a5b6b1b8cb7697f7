/*
 * Switches a command between one line, whose fields are joined by '~', and a keyword item followed
 * by sibling items that each hold a label and a value. A rule table pairs the two spellings of
 * each command and names their fields. Unfolding and folding work on text alone and report when a
 * line or block does not fit, so the toggle command can give up before it touches the tree. Once
 * it has edited the tree, it saves the file, rebuilds everything from disk and opens the root
 * again by its text.
 */
#include "pemro/commandtree/rowforms.h"

#include <array>
#include <memory>

#include "pemro/commandtree/treeeditor.h"

namespace pemro {

namespace {

using namespace std::string_view_literals;

// Label order is the field order in both forms: the n-th label belongs to the n-th '~' field and
// to the n-th item below the keyword. Matching is case-sensitive, so "OnTIMEOUT:" here and
// "OnTimeout:" in the four-field tables are different labels.
constexpr std::array kIfLabels = {"ATCommand:"sv,     "Timeout:"sv,   "Prefix:"sv,
                                  "HowManyValues:"sv, "Condition:"sv, "OnTRUE:"sv,
                                  "OnFALSE:"sv,       "OnERROR:"sv,   "OnTIMEOUT:"sv};
constexpr std::array kUrcLabels = {"URC:"sv, "Timeout:"sv, "OnURC:"sv, "OnTimeout:"sv};
constexpr std::array kOkLabels = {"ATCommand:"sv, "Timeout:"sv, "OnOK:"sv, "OnTimeout:"sv};
constexpr std::array kStringLabels = {"ATCommand:"sv,        "Timeout:"sv,   "Prefix:"sv,
                                      "HowManyValues:"sv,    "Condition:"sv, "OnStringFound:"sv,
                                      "OnStringNotFound:"sv, "OnERROR:"sv,   "OnTIMEOUT:"sv};

constexpr auto kSingle = RowForm::SingleRow;
constexpr auto kMulti = RowForm::MultiRow;

// Rows come in pairs that name each other and share one label table, so a second toggle leads back
// to the first keyword. No keyword here is a prefix of another; one that were would have to stand
// after the longer one, because the first match wins.
const std::array<RowFormRule, 10> kRules = {{
    {"VH##IIF", false, kSingle, "VH##IF", kIfLabels, false},
    {"VH##IF", false, kMulti, "VH##IIF", kIfLabels, true},
    {"VH##WAIT&COUNT_FOR_URC", false, kSingle, "VH##WAIT&COUNT_4_URC", kUrcLabels, false},
    {"VH##WAIT_FOR_URC", false, kSingle, "VH##WAIT_4_URC", kUrcLabels, false},
    {"VH##WAIT&COUNT_4_URC", false, kMulti, "VH##WAIT&COUNT_FOR_URC", kUrcLabels, false},
    {"VH##WAIT_4_URC", false, kMulti, "VH##WAIT_FOR_URC", kUrcLabels, false},
    {"VH##WAIT_FOR_OK", false, kSingle, "VH##WAIT_4_OK", kOkLabels, false},
    {"VH##WAIT_4_OK", true, kMulti, "VH##WAIT_FOR_OK", kOkLabels, false},
    {"VH##WAIT_FOR_STRING", false, kSingle, "VH##WAIT_4_STRING", kStringLabels, false},
    {"VH##WAIT_4_STRING", false, kMulti, "VH##WAIT_FOR_STRING", kStringLabels, true},
}};

// Holds the keywords of both forms, so a new pair in kRules needs both of its keywords here too.
constexpr std::array kMultiRowKeywords = {
    "VH##WAIT&COUNT_4_URC"sv, "VH##WAIT_4_URC"sv,         "VH##IF"sv,           "VH##WAIT_4_OK"sv,
    "VH##WAIT_4_STRING"sv,    "VH##WAIT&COUNT_FOR_URC"sv, "VH##WAIT_FOR_URC"sv, "VH##IIF"sv,
    "VH##WAIT_FOR_OK"sv,      "VH##WAIT_FOR_STRING"sv};

constexpr std::array kFieldLabels = {
    "URC:"sv,     "Timeout:"sv,       "OnURC:"sv,         "OnTimeout:"sv,       "ATCommand:"sv,
    "Prefix:"sv,  "HowManyValues:"sv, "Condition:"sv,     "OnTRUE:"sv,          "OnFALSE:"sv,
    "OnERROR:"sv, "OnTIMEOUT:"sv,     "OnStringFound:"sv, "OnStringNotFound:"sv};

std::string_view EmptyFieldValue(std::string_view label)
{
    return label == "Timeout:" || label == "HowManyValues:" ? "0"sv : "\"\""sv;
}

} // namespace

namespace treetext {

// A fixed set instead of std::isspace, which depends on the locale and is undefined for negative
// char values.
bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The result points into the caller's text and must not outlive it.
std::string_view TrimLeft(std::string_view text)
{
    while (!text.empty() && IsWhite(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view Trim(std::string_view text)
{
    text = TrimLeft(text);
    while (!text.empty() && IsWhite(text.back()))
        text.remove_suffix(1);
    return text;
}

// Works byte by byte as Windows-1252, whatever the locale. 0xE0 to 0xFE drop by 0x20, except the
// division sign 0xF7, which would turn into the multiplication sign 0xD7.
std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7))
            c = static_cast<char>(b - 0x20);
        else if (b == 0x9A || b == 0x9C || b == 0x9E)
            c = static_cast<char>(b - 0x10);
        else if (b == 0xFF)
            c = static_cast<char>(0x9F);
    }
    return out;
}

} // namespace treetext

std::string_view RowFormRule::Arguments(std::string_view text) const
{
    // Skips the keyword and one separating character: for "VH##IIF AT~5" the keyword has 7
    // characters, so the arguments start at 8 and are "AT~5". A bare keyword gives an empty view;
    // without the check substr would throw.
    const std::size_t start = test.size() + 1;
    return start >= text.size() ? std::string_view{} : text.substr(start);
}

std::span<const RowFormRule> RowFormRules()
{
    return kRules;
}

const RowFormRule* FindRowFormRule(std::string_view text)
{
    for (const RowFormRule& rule : kRules)
        if (rule.whole ? text == rule.test : text.starts_with(rule.test))
            return &rule;
    return nullptr;
}

std::vector<std::string> SplitTildeFields(std::string_view arguments, std::size_t count)
{
    return SplitFields(arguments, count, '~');
}

// Returns exactly count entries: missing ones are empty, surplus ones are dropped. A run of
// separators counts as one, so "a~~b" gives "a", "b", while "a~ ~b" keeps an empty second field
// because the blank is trimmed only after the split.
std::vector<std::string> SplitFields(std::string_view arguments, std::size_t count, char separator)
{
    std::vector<std::string> fields;
    fields.reserve(count);
    std::size_t at = 0;
    while (fields.size() < count) {
        at = arguments.find_first_not_of(separator, at);
        if (at == std::string_view::npos)
            break;
        std::size_t end = arguments.find(separator, at);
        if (end == std::string_view::npos)
            end = arguments.size();
        fields.emplace_back(treetext::Trim(arguments.substr(at, end - at)));
        at = end;
    }
    fields.resize(count);
    return fields;
}

std::optional<std::vector<std::string>> UnfoldSingleRow(const RowFormRule& rule, std::string_view line)
{
    // "VH##WAIT_FOR_OK AT~5" gives "ATCommand:AT", "Timeout:5", "OnOK:" and "OnTimeout:"; fields
    // without a value still get their item.
    const std::vector<std::string> fields = SplitTildeFields(rule.Arguments(line), rule.labels.size());
    if (fields.front().empty())
        return std::nullopt;
    std::vector<std::string> items;
    items.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        items.push_back(std::string(rule.labels[i]) + fields[i]);
    return items;
}

std::optional<FoldedBlock> FoldMultiRow(const RowFormRule& rule, std::span<const std::string> followingItems)
{
    const std::size_t fields = rule.labels.size();
    std::size_t taken = 0;
    while (taken < fields && taken < followingItems.size() &&
           followingItems[taken].starts_with(rule.labels[taken]))
        ++taken;
    if (taken == 0)
        return std::nullopt;
    // The block may end early, but not skip a label. "URC:RING" followed by "OnURC:x" is refused,
    // since folding would leave the later field behind as a stray item.
    if (taken < fields && taken < followingItems.size()) {
        const std::string_view next = followingItems[taken];
        for (std::size_t later = taken + 1; later < fields; ++later)
            if (next.starts_with(rule.labels[later]))
                return std::nullopt;
    }

    FoldedBlock block{std::string(rule.becomes) + ' ', taken};
    // Every field gets its place, taken or not: "URC:RING" and "Timeout:5" fold to
    // "VH##WAIT_FOR_URC RING~5~~".
    for (std::size_t i = 0; i < fields; ++i) {
        std::string_view value;
        if (i < taken)
            value = std::string_view(followingItems[i]).substr(rule.labels[i].size());
        // A placeholder keeps two separators from meeting, which SplitFields would read as one and
        // so shift the later values.
        if (value.empty() && rule.fillEmpty)
            value = EmptyFieldValue(rule.labels[i]);
        block.line += value;
        if (i + 1 < fields)
            block.line += '~';
    }
    return block;
}

bool BeginsWithMultiRowKeyword(std::string_view text)
{
    text = treetext::Trim(text);
    for (const std::string_view keyword : kMultiRowKeywords)
        if (text.starts_with(keyword))
            return true;
    return false;
}

// Unlike the keyword test above, this does not trim: a label after leading blanks is not
// recognised.
bool BeginsWithFieldLabel(std::string_view text)
{
    for (const std::string_view label : kFieldLabels)
        if (text.starts_with(label))
            return true;
    return false;
}

// When the first root matches, it alone is opened; otherwise every root with this text is, as
// texts need not be unique.
void ExpandRootsNamed(CommandTree& tree, std::string_view text)
{
    const std::vector<TreeItem> roots = tree.Children(kNoItem);
    if (roots.empty())
        return;
    if (tree.Text(roots.front()) == text) {
        tree.Expand(roots.front(), true);
        return;
    }
    for (const TreeItem root : roots)
        if (tree.Text(root) == text)
            tree.Expand(root, true);
}

void CommandTreeEditor::ToggleSingleMultiRow()
{
    const TreeItem item = contextItem_;
    const TreeItem parent = tree_.Parent(item);
    const TreeItemRecord* record = tree_.Record(item);
    // A root would take its field items as roots or fold the next roots into its line; the base file is
    // never written, so its items are left alone as well.
    if (parent == kNoItem || record == nullptr || record->base)
        return;
    const int file = FileOfItem(item);
    if (file < 0)
        return;
    const std::string text = tree_.Text(item);
    const RowFormRule* rule = FindRowFormRule(text);
    if (rule == nullptr)
        return;
    // Copied because Rebuild deletes the parent and its handle; the text is what finds the root
    // again.
    const std::string parentText = tree_.Text(parent);

    if (rule->found == RowForm::SingleRow) {
        const auto fields = UnfoldSingleRow(*rule, text);
        if (!fields)
            return;
        tree_.SetText(item, std::string(rule->becomes));
        TreeItem after = item;
        for (const std::string& field : *fields) {
            // Each item goes after the one before it; inserting all of them after the keyword
            // would reverse the fields.
            after = tree_.InsertItem(field, parent, after);
            auto fieldRecord = std::make_unique<TreeItemRecord>();
            fieldRecord->leaf = true;
            tree_.SetRecord(after, std::move(fieldRecord));
        }
    } else {
        // One item past the fields, to tell a block that ends from one with a gap.
        std::vector<TreeItem> following;
        std::vector<std::string> followingTexts;
        for (TreeItem next = tree_.NextSibling(item);
             next != kNoItem && following.size() <= rule->labels.size(); next = tree_.NextSibling(next)) {
            following.push_back(next);
            followingTexts.push_back(tree_.Text(next));
        }
        const auto block = FoldMultiRow(*rule, followingTexts);
        if (!block)
            return;
        // Deletes only the items that were folded in; the extra one read ahead stays.
        for (std::size_t i = 0; i < block->fieldItems; ++i)
            tree_.DeleteItem(following[i]);
        tree_.SetText(item, block->line);
    }

    // Saving must come first, since Rebuild empties the tree and reads the files again. That
    // reload also gives the new items their file flag, colour and font.
    SaveCustomFile(file);
    Rebuild(false);
    ExpandRootsNamed(tree_, parentText);
}

} // namespace pemro
