/*
 * Decides what the tree menu offers for a right-click and passes a chosen command to the member
 * that carries it out. BuildTreeMenu reads the clicked entry's record, the selection, the
 * sequencer's state and the host's flags, and changes none of them. Commands act later on the
 * stored context item or the selection, so they repeat the checks they depend on. Families of
 * commands, such as those for 2 to 5 roots or for each custom file, are numbered as a first
 * identifier plus an offset; the menu and OnTreeCommand must use the same arithmetic.
 */
#include <string>
#include <vector>

#include "pemro/commandtree/rowforms.h"
#include "pemro/commandtree/treeeditor.h"
#include "pemro/commandtree/treeedits.h"

namespace pemro {

namespace {

using namespace tree_ids;

enum class EntryKind { CustomRoot, CustomItem, BaseTopLevel, OtherBase, Unknown };

// The base flag decides which other flag counts: `leaf` divides the custom entries, `baseTopLevel`
// those of the base file. Without a record the kind is Unknown, which keeps the commands for
// custom entries greyed.
EntryKind KindOf(const TreeItemRecord* record)
{
    if (record == nullptr)
        return EntryKind::Unknown;
    if (!record->base)
        return record->leaf ? EntryKind::CustomItem : EntryKind::CustomRoot;
    return record->baseTopLevel ? EntryKind::BaseTopLevel : EntryKind::OtherBase;
}

// One blank and the text in double quotes.
std::string Quoted(const std::string& text)
{
    return " \"" + text + "\"";
}

TreeMenuEntry Command(int command, std::string label, bool enabled, bool checked = false)
{
    TreeMenuEntry entry;
    entry.command = command;
    entry.label = std::move(label);
    entry.enabled = enabled;
    entry.checked = checked;
    return entry;
}

TreeMenuEntry Separator()
{
    TreeMenuEntry entry;
    entry.kind = TreeMenuEntry::Kind::Separator;
    return entry;
}

// The submenu entry itself keeps command 0, which OnTreeCommand ignores; only the entries inside
// it carry identifiers.
TreeMenuEntry Submenu(std::string label, bool enabled, std::vector<TreeMenuEntry> entries)
{
    TreeMenuEntry entry;
    entry.kind = TreeMenuEntry::Kind::Submenu;
    entry.label = std::move(label);
    entry.enabled = enabled;
    entry.submenu = std::move(entries);
    return entry;
}

} // namespace

std::vector<TreeMenuEntry> CommandTreeEditor::BuildTreeMenu(TreeItem clicked) const
{
    // The existence test also protects the lookups below, which take the item's text by reference.
    if (sequences_.SequenceTimerRunning() || !tree_.Exists(clicked))
        return {};

    const TreeItemRecord* record = tree_.Record(clicked);
    const EntryKind kind = KindOf(record);
    const bool customRoot = kind == EntryKind::CustomRoot;
    const bool customItem = kind == EntryKind::CustomItem;
    const bool custom = customRoot || customItem;
    const bool baseTop = kind == EntryKind::BaseTopLevel;
    const bool disabled = record != nullptr && record->disabled;
    // Looping takes precedence: with both flags set the state counts as looping, so only "stop
    // current looping" is enabled of the two stop entries.
    const bool looping = sequences_.Looping();
    const bool sequencing = !looping && sequences_.Sequencing();
    const bool idle = !looping && !sequencing;
    const std::string& text = tree_.Text(clicked);

    // The sequencing entries follow the selection, which a right-click beside a label leaves elsewhere.
    const TreeItem selected = tree_.Selected();
    // Two entries are involved: the selected one must have children, while the record tested for
    // `disabled` is that of the clicked one.
    const bool sequenceCondition =
        idle && selected != kNoItem && tree_.HasChildren(selected) && record != nullptr && !record->disabled;
    // Counts the unbroken run of usable roots after the selection, without the selection itself.
    // With R1 selected, R2 and R3 usable, R4 disabled and R5 usable, the count is 2, because the
    // loop stops at R4.
    int followingRoots = 0;
    if (sequenceCondition) {
        for (TreeItem next = tree_.NextSibling(selected); next != kNoItem; next = tree_.NextSibling(next)) {
            const TreeItemRecord* nextRecord = tree_.Record(next);
            if (!tree_.HasChildren(next) || nextRecord == nullptr || nextRecord->base || nextRecord->disabled)
                break;
            ++followingRoots;
        }
    }

    // A field line has both moves switched off, whatever its neighbours are.
    const bool fieldLine = customItem && BeginsWithFieldLabel(text);
    // The record's own edge flag is asked first, then MoveUpMark, the same function MoveTreeItemUp
    // relies on, so an enabled entry has a neighbour to swap with.
    const bool moveUp = idle && custom && !fieldLine &&
                        (customRoot ? !record->firstRoot : !record->firstItem) &&
                        MoveUpMark(tree_, roots_, clicked).has_value();
    const bool moveDown = idle && custom && !fieldLine &&
                          (customRoot ? !record->lastRoot : !record->lastItem) &&
                          MoveDownMark(tree_, roots_, clicked).has_value();

    std::string editLabel;
    if (customItem)
        editLabel = "edit label" + Quoted(text);
    else if (customRoot)
        editLabel = "edit root label" + Quoted(text);
    else
        editLabel = baseTop ? "edit root label" : "edit label";
    // For these two kinds the sequencing and looping labels leave out the entry's text.
    const bool namesNoEntry = baseTop || customItem;

    std::vector<TreeMenuEntry> sequenceItems;
    // Running k roots takes the selected one and k - 1 after it. A count of 2 therefore enables "2
    // items" and "3 items" and greys the rest. The identifiers run from ID_SEQUENCE_ROOTS_2 + 0
    // for k = 2 to + 3 for k = 5.
    for (int k = 2; k <= 5; ++k)
        sequenceItems.push_back(Command(ID_SEQUENCE_ROOTS_2 + k - 2, std::to_string(k) + " items",
                                        sequenceCondition && custom && followingRoots >= k - 1));
    std::vector<TreeMenuEntry> loopItems;
    for (int k = 2; k <= 5; ++k)
        loopItems.push_back(Command(ID_LOOP_ON_ROOTS_2 + k - 2, std::to_string(k) + " items", false));

    // The conversion looks at the selected entry's text, not at the clicked one's.
    const bool offerConversion =
        idle && selected != kNoItem && BeginsWithMultiRowKeyword(tree_.Text(selected));

    // Every entry is added on every call, greyed where it does not apply, so positions stay the
    // same and only labels and states vary.
    std::vector<TreeMenuEntry> menu;
    // For a custom entry in the idle state exactly one of enable and disable is available; for a
    // base entry neither is.
    menu.push_back(Command(ID_TREE_ENABLE, "enable" + Quoted(text), idle && custom && disabled));
    menu.push_back(Command(ID_TREE_DISABLE, "disable" + Quoted(text), idle && custom && !disabled));
    menu.push_back(Separator());
    menu.push_back(Command(ID_TREE_MOVE_UP, customItem ? "move up\"" + text + "\"" : "move root up", moveUp));
    menu.push_back(
        Command(ID_TREE_MOVE_DOWN, customItem ? "move down\"" + text + "\"" : "move root down", moveDown));
    menu.push_back(Separator());
    menu.push_back(Command(ID_EDIT_LABEL, editLabel, idle && custom && !disabled));
    menu.push_back(Separator());
    menu.push_back(Separator());
    // The tick shows the host's setting even while the entry is greyed.
    menu.push_back(Command(ID_TREE_CHECK_WOK_RUN_SEQ, "check to sequence via ##WOK",
                           sequenceCondition && !baseTop, host_.WokSequencing()));
    menu.push_back(Separator());
    // A record without the leaf flag is enough here, top-level base entries excepted. The submenu
    // below asks for more: a custom root clicked and at least one usable root after the selection.
    menu.push_back(Command(ID_SEQUENCE_ROOTS_1,
                           namesNoEntry ? "start sequencing" : "start sequencing" + Quoted(text),
                           sequenceCondition && record != nullptr && !record->leaf && !baseTop));
    menu.push_back(Submenu("start sequencing n items", sequenceCondition && customRoot && followingRoots >= 1,
                           std::move(sequenceItems)));
    menu.push_back(Command(ID_STOP_SEQUENCING, "stop current sequencing", sequencing));
    menu.push_back(Separator());
    menu.push_back(Command(ID_LOOP_ON_ROOTS_1,
                           namesNoEntry ? "loop on sequence" : "loop on sequence" + Quoted(text), false));
    menu.push_back(Submenu("loop on n items", false, std::move(loopItems)));
    menu.push_back(Command(ID_STOP_LOOPING, "stop current looping", looping));
    menu.push_back(Separator());
    menu.push_back(Separator());
    // The menu looks only at the kind of entry; DeleteTreeItem makes its own checks and also
    // refuses an item that has children.
    menu.push_back(Command(ID_TREE_DELETE_ITEM, customItem ? "delete item" + Quoted(text) : "delete item",
                           idle && customItem));
    menu.push_back(Separator());
    menu.push_back(Command(ID_TREE_DELETE_ROOT,
                           customRoot ? "delete root" + Quoted(text) : "delete root item",
                           idle && customRoot));
    menu.push_back(Command(ID_TREE_ADD_ROOT, "add root item", idle && customRoot));
    menu.push_back(Separator());
    menu.push_back(Separator());
    menu.push_back(Command(ID_TREE_FIND, "find", true));
    menu.push_back(Separator());
    menu.push_back(Separator());
    menu.push_back(Command(ID_TREE_SINGLE_MULTI_ROW, "single-row <-> multi-row", offerConversion));
    menu.push_back(Separator());
    menu.push_back(Separator());
    // The label names what the click will do, so a hidden file reads "unhide file". The offset is
    // the file number: Custom 1 gets 32819 + 1 = 32820.
    for (int file = 0; file < kCustomFileCount; ++file) {
        const std::string name = Quoted("Custom " + std::to_string(file));
        menu.push_back(Command(ID_HIDE_FILE_0 + file,
                               (host_.FileHidden(file) ? "unhide file" : "hide file") + name, idle));
    }
    menu.push_back(Separator());
    // Replacing files does not depend on the idle state or on the clicked entry, so these entries
    // stay enabled.
    for (int file = 0; file < kCustomFileCount; ++file)
        menu.push_back(Command(ID_TREE_CHANGE_FILE_0 + file,
                               "change file" + Quoted("Custom " + std::to_string(file)), true));
    menu.push_back(Separator());
    menu.push_back(Command(ID_TREE_CHANGE_ALL_FILES, "change all Custom files", true));
    menu.push_back(Separator());
    return menu;
}

void CommandTreeEditor::OnPostedTreeCommand(int command, SendOrigin origin)
{
    // This start goes directly to the sequencer, because OnSequenceRoots would ask for a
    // connection and drop the origin. When a sequence already runs the command is used up without
    // effect. Other commands take the ordinary way, where the origin plays no part.
    if (command == ID_SEQUENCE_ROOTS_1) {
        if (!sequences_.Sequencing())
            sequences_.StartSequence(1, false, 0, origin);
        return;
    }
    OnTreeCommand(command);
}

void CommandTreeEditor::OnTreeCommand(int command)
{
    // The offset gives the number of roots: 32842 - 32840 + 2 = 4.
    if (command >= ID_SEQUENCE_ROOTS_2 && command < ID_SEQUENCE_ROOTS_2 + 4) {
        OnSequenceRoots(command - ID_SEQUENCE_ROOTS_2 + 2);
        return;
    }
    // The four identifiers end at 32848. A fifth would claim ID_TREE_DELETE_ITEM (32849), since
    // the ranges are tested before the switch.
    if (command >= ID_LOOP_ON_ROOTS_2 && command < ID_LOOP_ON_ROOTS_2 + 4) {
        OnLoopOnRoots(command - ID_LOOP_ON_ROOTS_2 + 2);
        return;
    }
    // The offset is the file number, so 32821 means file 2. The range ends just before
    // ID_TREE_DELETE_ROOT (32822), which leaves no room for another file.
    if (command >= ID_HIDE_FILE_0 && command < ID_HIDE_FILE_0 + kCustomFileCount) {
        ToggleHideFile(command - ID_HIDE_FILE_0);
        return;
    }
    // Numbered in the same way: 32880 replaces custom file 1.
    if (command >= ID_TREE_CHANGE_FILE_0 && command < ID_TREE_CHANGE_FILE_0 + kCustomFileCount) {
        ChangeCustomFile(command - ID_TREE_CHANGE_FILE_0);
        return;
    }
    switch (command) {
    case ID_TREE_ENABLE:
        EnableTreeItem();
        break;
    case ID_TREE_DISABLE:
        DisableTreeItem();
        break;
    case ID_TREE_MOVE_DOWN:
        MoveTreeItemDown();
        break;
    case ID_TREE_MOVE_UP:
        MoveTreeItemUp();
        break;
    case ID_TREE_CHECK_WOK_RUN_SEQ:
        OnCheckWokRunSeq();
        break;
    // The single-root start has an identifier outside the family above, so its count of 1 is given
    // here.
    case ID_SEQUENCE_ROOTS_1:
        OnSequenceRoots(1);
        break;
    case ID_LOOP_ON_ROOTS_1:
        OnLoopOnRoots(1);
        break;
    case ID_STOP_SEQUENCING:
        OnStopSequencing();
        break;
    case ID_STOP_LOOPING:
        OnStopLooping();
        break;
    // OnTreeDeleteItem decides between the clicked and the selected entry, so the switch does not
    // call DeleteTreeItem directly.
    case ID_TREE_DELETE_ITEM:
        OnTreeDeleteItem();
        break;
    case ID_TREE_DELETE_ROOT:
        DeleteRootItem();
        break;
    case ID_TREE_ADD_ROOT:
        AddRootItem();
        break;
    case ID_TREE_SINGLE_MULTI_ROW:
        ToggleSingleMultiRow();
        break;
    case ID_TREE_CHANGE_ALL_FILES:
        ChangeAllCustomFiles();
        break;
    default:
        // Label editing and the find dialog need the control's own window.
        break;
    }
}

} // namespace pemro
