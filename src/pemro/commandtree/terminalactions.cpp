#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pemro/commandtree/rowforms.h"
#include "pemro/commandtree/treeeditor.h"
#include "pemro/commandtree/treeedits.h"

namespace pemro {

namespace {

using namespace std::string_view_literals;

struct Token {
    std::string_view upper;
    std::string_view lower;
    char byte;
};
constexpr std::array<Token, 4> kTokens = {{
    {"<CTRL-Z>", "<ctrl-z>", '\x1A'},
    {"<ESC>", "<esc>", '\x1B'},
    {"<CR>", "<cr>", '\r'},
    {"<LF>", "<lf>", '\n'},
}};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

struct Template {
    std::string_view command;
    std::span<const std::string_view> lines;
};
constexpr std::array kUrcTemplate = {"URC:\"\""sv, "Timeout:0"sv, "OnURC:\"\""sv, "OnTimeout:\"\""sv};
constexpr std::array kOkTemplate = {"ATCommand:\"\""sv, "Timeout:0"sv, "OnOK:\"\""sv, "OnTimeout:\"\""sv};
constexpr std::array kIfTemplate = {"ATCommand:\"\""sv,  "Timeout:0"sv,      "Prefix:\"\""sv,
                                    "HowManyValues:0"sv, "Condition:\"\""sv, "OnTRUE:\"\""sv,
                                    "OnFALSE:\"\""sv,    "OnERROR:\"\""sv,   "OnTIMEOUT:\"\""sv};
constexpr std::array kStringTemplate = {"ATCommand:\"\""sv,        "Timeout:0"sv,      "Prefix:\"\""sv,
                                        "HowManyValues:0"sv,       "Condition:\"\""sv, "OnStringFound:\"\""sv,
                                        "OnStringNotFound:\"\""sv, "OnERROR:\"\""sv,   "OnTIMEOUT:\"\""sv};
const std::array<Template, 4> kTemplates = {{
    {"VH##WAIT_4_URC", kUrcTemplate},
    {"VH##WAIT4OK", kOkTemplate},
    {"VH##IF", kIfTemplate},
    {"VH##WAIT_4_STRING", kStringTemplate},
}};

bool IsComment(std::string_view text)
{
    return treetext::TrimLeft(text).starts_with('#');
}

// Refuses a typed text, saying so, when it or what its file line gives back begins with a pending change
// mark: the writer would carry the mark out, and the loader would no longer save the file.
bool RefusedAsMark(ITreeDialogs& dialogs, std::string_view text, std::string_view line)
{
    std::string_view mark = PendingMarkAtStart(text);
    if (mark.empty())
        mark = PendingMarkAtStart(ParseCustomLine(line).text);
    if (mark.empty())
        return false;
    dialogs.Box("", "A command tree text cannot begin with \"" + std::string(mark) + "\".", BoxKind::Warning);
    return true;
}

// Refuses a typed text, saying so, when its file line would read back as something else than typed: the
// file has no way to quote it.
bool RefusedAsSyntax(ITreeDialogs& dialogs, const TreeItemRecord& record, std::string_view text, bool root)
{
    std::string refusal;
    switch (ReadBackFaultOf(record, text, root)) {
    case ReadBackFault::None:
        return false;
    case ReadBackFault::LineEnd:
        refusal = "A command tree text cannot hold a line feed or a NUL character.";
        break;
    case ReadBackFault::RootSpace:
        refusal = "A command tree root cannot begin with white space.";
        break;
    case ReadBackFault::RootSemicolon:
        refusal = "A command tree root cannot begin with \";\".";
        break;
    case ReadBackFault::Tag: {
        std::string typed(text);
        std::erase(typed, '\r');
        refusal = "A command tree text cannot begin with \"" + typed.substr(0, 3) + "\".";
        break;
    }
    }
    dialogs.Box("", refusal, BoxKind::Warning);
    return true;
}

std::unique_ptr<TreeItemRecord> ItemRecord(int file)
{
    auto record = std::make_unique<TreeItemRecord>();
    record->leaf = true;
    record->SetFile(file);
    return record;
}

} // namespace

std::string TokensToControlBytes(std::string text)
{
    for (const Token& token : kTokens)
        ReplaceAll(text, token.upper, std::string_view(&token.byte, 1));
    for (const Token& token : kTokens)
        ReplaceAll(text, token.lower, std::string_view(&token.byte, 1));
    return text;
}

std::string ControlBytesToTokens(std::string text)
{
    for (const Token& token : kTokens)
        ReplaceAll(text, std::string_view(&token.byte, 1), token.upper);
    return text;
}

void CommandTreeEditor::OnAddNewCommand(const std::string& commandText)
{
    // The terminal's button tells the user why; nothing is inserted beside a running sequence.
    if (sequences_.SequenceTimerRunning())
        return;
    if (commandText.empty() || treetext::Trim(commandText) == "My Commands")
        return;
    // Only a root of a custom file takes new lines, and it names its file itself: two roots of the same
    // name in different files must not send the line to the other file.
    const TreeItem root = tree_.Selected();
    const TreeItemRecord* rootRecord = tree_.Record(root);
    if (!IsCustomRoot(rootRecord))
        return;
    const int file = FileOfItem(root);
    if (file < 0)
        return;
    if (const std::string_view typed = treetext::Trim(commandText);
        RefusedAsMark(host_.Dialogs(), typed, ItemLine(TreeItemRecord{}, typed)))
        return;

    if (commandText.find_first_of("\x1A\x1B\r\n") != std::string::npos) {
        const std::string text(treetext::Trim(ControlBytesToTokens(commandText)));
        if (RefusedAsSyntax(host_.Dialogs(), *ItemRecord(file), text, false))
            return;
        const TreeItem item = tree_.InsertItem(text, root, kInsertLast);
        // A command line, so the menu and a later Add New never take it for a root.
        tree_.SetRecord(item, ItemRecord(file));
        tree_.SetItemFont(item, ItemFont{false});
        tree_.SetItemBold(item, true);
        SaveCustomFile(file);
        return;
    }

    const std::string text(treetext::Trim(commandText));
    auto record = ItemRecord(file);
    const bool comment = IsComment(text);
    record->comment = comment;
    record->italic = comment;
    record->bold = !comment;
    if (RefusedAsSyntax(host_.Dialogs(), *record, text, false))
        return;
    const TreeItem item = tree_.InsertItem(text, root, kInsertLast);
    tree_.SetRecord(item, std::move(record));
    for (const Template& entry : kTemplates) {
        if (text != entry.command)
            continue;
        for (const std::string_view line : entry.lines) {
            const TreeItem field = tree_.InsertItem(std::string(line), root, kInsertLast);
            tree_.SetRecord(field, ItemRecord(file));
        }
    }
    tree_.SetItemColor(item, comment ? kCommentColour : FileColour(file));
    tree_.SetItemBold(item, !comment);
    tree_.SetItemFont(item, ItemFont{comment});
    SaveCustomFile(file);
}

std::optional<std::string> CommandTreeEditor::CommandTextOfItem(TreeItem item) const
{
    if (!tree_.Exists(item) || tree_.Parent(item) == kNoItem || tree_.HasChildren(item))
        return std::nullopt;
    const std::string& text = tree_.Text(item);
    if (treetext::Trim(text).starts_with('#'))
        return std::nullopt;
    return tree_.GetItemFont(item, nullptr) ? TokensToControlBytes(text) : text;
}

void CommandTreeEditor::OnTreeClick()
{
    if (const auto text = CommandTextOfItem(tree_.Selected()))
        host_.SetCommandEditText(*text);
}

void CommandTreeEditor::OnTreeSelChanged()
{
    OnTreeClick();
}

bool CommandTreeEditor::OnTreeSelChanging(TreeItem item)
{
    const TreeItemRecord* record = tree_.Record(item);
    // The double click that may follow a refused selection must not send the old one.
    swallowDoubleClick_ = record != nullptr && record->disabled;
    return !swallowDoubleClick_;
}

bool CommandTreeEditor::SelectForScript(TreeItem item)
{
    const TreeItemRecord* record = tree_.Record(item);
    if (record != nullptr && record->disabled)
        return false;
    tree_.SelectItem(item);
    return item != kNoItem && tree_.Selected() == item;
}

bool CommandTreeEditor::OnTreeItemExpanding(TreeItem item) const
{
    const TreeItemRecord* record = tree_.Record(item);
    return record == nullptr || !record->disabled;
}

bool CommandTreeEditor::OnTreeDblClick()
{
    if (swallowDoubleClick_) {
        swallowDoubleClick_ = false;
        return true;
    }
    TokensToControlChars(false);
    return false;
}

void CommandTreeEditor::TokensToControlChars(bool toggleExpansion)
{
    if (sequences_.SequenceTimerRunning())
        return;
    const TreeItem item = tree_.Selected();
    if (item == kNoItem)
        return;
    const bool children = tree_.HasChildren(item);
    if (tree_.Parent(item) == kNoItem) {
        if (toggleExpansion && children)
            tree_.Expand(item, !tree_.Expanded(item));
        return;
    }
    const std::string& raw = tree_.Text(item);
    if (treetext::Trim(raw).starts_with('#'))
        return;
    const std::string text = tree_.GetItemFont(item, nullptr) ? TokensToControlBytes(raw) : raw;
    host_.SetCommandEditText(text);
    if (!children && host_.Connected() && !text.empty())
        host_.PostSendExecute(text);
    else if (toggleExpansion && children)
        tree_.Expand(item, !tree_.Expanded(item));
}

bool CommandTreeEditor::OnTreeEndLabelEdit(TreeItem item, const std::optional<std::string>& newText)
{
    // Refused before anything is stored: an empty root text would make the writer drop the root and its
    // items from the file.
    if (!newText || newText->empty() || !tree_.Exists(item))
        return false;
    const std::string& text = *newText;
    TreeItemRecord* record = tree_.Record(item);
    // A root named with a mark would be deleted or moved with its items at the next save.
    TreeItemRecord flags = record != nullptr ? *record : TreeItemRecord{};
    if (RefusedAsMark(host_.Dialogs(), text, flags.HasSlot() ? RootLine(flags, text) : ItemLine(flags, text)))
        return false;
    // Written as it will be: a comment is italic.
    flags.comment = flags.italic = IsComment(text);
    if (FileOfItem(item) >= 0 && RefusedAsSyntax(host_.Dialogs(), flags, text, flags.HasSlot()))
        return false;
    RootSlot* slot =
        record != nullptr && record->HasSlot() ? &roots_.Slot(record->slotFile, record->slot) : nullptr;
    if (slot != nullptr)
        slot->currentText = text;
    tree_.SetText(item, text);
    const bool comment = IsComment(text);
    // Before the save, so the file's tag says what the tree shows.
    if (record != nullptr) {
        record->comment = comment;
        record->italic = comment;
    }
    if (const int file = FileOfItem(item); file >= 0)
        SaveCustomFile(file);
    if (record != nullptr) {
        Colour colour = kFile2Colour;
        if (comment)
            colour = kCommentColour;
        else if (record->inFile0)
            colour = kFile0Colour;
        else if (record->inFile1)
            colour = kFile1Colour;
        tree_.SetItemColor(item, colour);
        tree_.SetItemFont(item, ItemFont{record->italic});
    }
    if (slot != nullptr)
        slot->loadedName = slot->currentText;
    return true;
}

void CommandTreeEditor::OnCustomOnlyChanged()
{
    if (const int file = FileOfItem(tree_.Selected()); file >= 0)
        SaveCustomFile(file);
    Rebuild(false);
}

} // namespace pemro
