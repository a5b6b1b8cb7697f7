/*
 * Carries out the editing commands of the command tree: enabling, moving, deleting and adding
 * entries, hiding files, sequencing and searching. An edit changes a record, an item's text or a
 * root slot's text and then saves the custom file concerned; the moves and the root commands also
 * rebuild the tree from the files. Moves and root deletions travel as marks in front of a text,
 * which the writer consumes while saving, so the order is mark, save, rebuild. Sequencing requests
 * are checked against the current state and passed on to the sequencer, and the search touches
 * nothing but the selection.
 */
#include <string>

#include "pemro/commandtree/rowforms.h"
#include "pemro/commandtree/treeeditor.h"
#include "pemro/commandtree/treeedits.h"

namespace pemro {

bool IsCustomItem(const TreeItemRecord* record)
{
    // A missing record counts as no custom item, so the move checks can pass in the record of a
    // sibling without testing first whether there is one.
    return record != nullptr && !record->base && record->leaf;
}

bool IsCustomRoot(const TreeItemRecord* record)
{
    return record != nullptr && !record->base && !record->leaf;
}

namespace {

bool SlotHoldsRoot(const RootTable& roots, int file, int slot)
{
    // The range is tested before the table is read, so callers may ask for a neighbour past either
    // end: slot -1 and slot kRootSlotCount both answer false.
    return slot >= 0 && slot < kRootSlotCount && !roots.Slot(file, slot).currentText.empty();
}

} // namespace

std::optional<MoveMark> MoveDownMark(const CommandTree& tree, const RootTable& roots, TreeItem clicked)
{
    const TreeItemRecord* record = tree.Record(clicked);
    if (IsCustomItem(record)) {
        // The successor must be a custom item too, since the writer swaps the marked line with the
        // one after it.
        if (!IsCustomItem(tree.Record(tree.NextSibling(clicked))))
            return std::nullopt;
        return MoveMark{clicked, -1, -1};
    }
    // A root moves by its slot, not by its tree item: the root in slot 3 can go down only when
    // slot 4 holds a text as well, and the mark then goes on slot 3.
    if (IsCustomRoot(record) && record->HasSlot() && SlotHoldsRoot(roots, record->slotFile, record->slot) &&
        SlotHoldsRoot(roots, record->slotFile, record->slot + 1))
        return MoveMark{kNoItem, record->slotFile, record->slot};
    return std::nullopt;
}

std::optional<MoveMark> MoveUpMark(const CommandTree& tree, const RootTable& roots, TreeItem clicked)
{
    const TreeItemRecord* record = tree.Record(clicked);
    if (IsCustomItem(record)) {
        const TreeItem previous = tree.PrevSibling(clicked);
        if (!IsCustomItem(tree.Record(previous)))
            return std::nullopt;
        // Moving up is the same swap seen from the other side. With A before B, moving B up marks
        // A, just as moving A down would.
        return MoveMark{previous, -1, -1};
    }
    // The root in slot 3 goes up by a mark on slot 2. For slot 0 the neighbour is -1, which
    // SlotHoldsRoot rejects.
    if (IsCustomRoot(record) && record->HasSlot() && SlotHoldsRoot(roots, record->slotFile, record->slot) &&
        SlotHoldsRoot(roots, record->slotFile, record->slot - 1))
        return MoveMark{kNoItem, record->slotFile, record->slot - 1};
    return std::nullopt;
}

void CommandTreeEditor::EnableTreeItem()
{
    const TreeItem item = contextItem_;
    TreeItemRecord* record = tree_.Record(item);
    const int file = FileOfItem(item);
    // Both tests come before any change, so an entry without a record or without a custom file
    // stays as it is.
    if (record == nullptr || file < 0)
        return;
    // The flag has to be set before the save, because the file is written from the root table and
    // the tree. No rebuild follows, so the colour is set here by hand.
    record->disabled = false;
    tree_.SetItemColor(item, kBaseColour);
    SaveCustomFile(file);
}

void CommandTreeEditor::DisableTreeItem()
{
    const TreeItem item = contextItem_;
    TreeItemRecord* record = tree_.Record(item);
    const int file = FileOfItem(item);
    if (record == nullptr || file < 0)
        return;
    record->disabled = true;
    tree_.SetItemColor(item, kDisabledColour);
    SaveCustomFile(file);
}

namespace {

enum class MoveDirection { Down, Up };

// Nothing is reordered in the tree itself. The mark makes the writer swap two lines in the file,
// and the rebuild then shows the new order.
void MoveTreeItem(CommandTreeEditor& editor, MoveDirection direction)
{
    CommandTree& tree = editor.Tree();
    const TreeItem clicked = editor.ContextItem();
    const auto mark = direction == MoveDirection::Down ? MoveDownMark(tree, editor.Roots(), clicked)
                                                       : MoveUpMark(tree, editor.Roots(), clicked);
    if (!mark)
        return;
    std::string parentText;
    int file = -1;
    if (mark->item != kNoItem) {
        // The parent's text and the file number are taken now, because the rebuild deletes all
        // items and `clicked` is of no use afterwards.
        parentText = tree.Text(tree.Parent(clicked));
        file = editor.FileOfItem(clicked);
        // The "down" mark serves both directions: for a move up, `mark->item` is already the
        // previous sibling.
        tree.SetText(mark->item, kMarkMoveLeafDown + tree.Text(mark->item));
    } else {
        file = mark->file;
        std::string& slotText = editor.Roots().Slot(mark->file, mark->slot).currentText;
        slotText = kMarkMoveRootDown + slotText;
    }
    if (file >= 0)
        editor.SaveCustomFile(file);
    editor.Rebuild(false);
    // The parent has become a new item, so it is found again by its text. A moved root needs no
    // such step.
    if (mark->item != kNoItem)
        ExpandRootsNamed(tree, parentText);
}

} // namespace

void CommandTreeEditor::MoveTreeItemDown()
{
    MoveTreeItem(*this, MoveDirection::Down);
}

void CommandTreeEditor::MoveTreeItemUp()
{
    MoveTreeItem(*this, MoveDirection::Up);
}

void CommandTreeEditor::OnCheckWokRunSeq()
{
    host_.SetWokSequencing(!host_.WokSequencing());
}

void CommandTreeEditor::OnSequenceRoots(int count)
{
    // Unlike OnPostedTreeCommand, this start needs a connection and leaves the origin at its
    // default, the user.
    if (host_.Connected() && !sequences_.Sequencing())
        sequences_.StartSequence(count, false, 0);
}

void CommandTreeEditor::OnLoopOnRoots(int count)
{
    if (host_.Connected() && !sequences_.Looping())
        sequences_.StartLooping(count);
}

void CommandTreeEditor::OnStopSequencing()
{
    if (sequences_.Sequencing())
        sequences_.StopSequencing();
}

void CommandTreeEditor::OnStopLooping()
{
    if (sequences_.Looping())
        sequences_.StopLooping();
}

void CommandTreeEditor::OnTreeDeleteItem()
{
    // A disabled entry cannot be selected, so the click names it.
    const TreeItemRecord* record = tree_.Record(contextItem_);
    DeleteTreeItem(record != nullptr && record->disabled);
}

void CommandTreeEditor::DeleteTreeItem(bool useClicked)
{
    const TreeItem item = useClicked ? contextItem_ : tree_.Selected();
    const TreeItem parent = tree_.Parent(item);
    // A root has no parent and ends here; roots are removed by DeleteRootItem.
    if (item == kNoItem || parent == kNoItem)
        return;
    // Only a line under a root of a custom file can be removed from its file; a root name shared with the
    // base file must not make a base entry deletable.
    if (!IsCustomItem(tree_.Record(item)) || !IsCustomRoot(tree_.Record(parent)) || tree_.HasChildren(item))
        return;
    const std::string question = useClicked ? "Are you sure to delete the active item?\n\n>>>   "
                                            : "Are you sure to delete the selected item?\n\n>>>   ";
    if (!host_.Dialogs().Box("Delete Item", question + tree_.Text(item), BoxKind::Question))
        return;
    // The file number comes from the item's record, so it must be read before the item is deleted.
    const int file = FileOfItem(item);
    tree_.DeleteItem(item);
    // When the selection has ended up on the parent, it is opened so that the remaining lines stay
    // in view.
    if (tree_.Selected() == parent)
        tree_.Expand(parent, true);
    if (file >= 0)
        SaveCustomFile(file);
}

void CommandTreeEditor::DeleteRootItem()
{
    const TreeItem root = contextItem_;
    const TreeItemRecord* record = tree_.Record(root);
    if (!IsCustomRoot(record) || !record->HasSlot())
        return;
    const int file = record->slotFile;
    // An empty slot 1 is taken to mean that slot 0 holds the file's only root, and a file keeps at
    // least one.
    if (roots_.Slot(file, 1).currentText.empty()) {
        host_.Dialogs().Box(
            "", "It is not possible to delete all the roots in file \"Custom " + std::to_string(file) + "\"",
            BoxKind::Warning);
        return;
    }
    // The question names the root that goes, which is the clicked one even when the selection is elsewhere.
    const std::string question = record->disabled
                                     ? "Are you sure to delete the active ROOT item?\n\n>>>   "
                                     : "Are you sure to delete the selected ROOT item?\n\n>>>   ";
    if (!host_.Dialogs().Box("", question + tree_.Text(root), BoxKind::Question))
        return;
    // The record belongs to the root, so its slot is used before DeleteItem and not after it. The
    // root's text stays in the table behind the mark, which tells the writer what to drop.
    std::string& slotText = roots_.Slot(file, record->slot).currentText;
    slotText = kMarkDeleted + slotText;
    tree_.DeleteItem(root);
    SaveCustomFile(file);
    Rebuild(false);
}

void CommandTreeEditor::AddRootItem()
{
    const TreeItemRecord* record = tree_.Record(contextItem_);
    // Any entry that belongs to a custom file will do here, an item as well as a root.
    const int file = record == nullptr ? -1 : record->File();
    if (file < 0)
        return;
    // One empty slot from 1 upwards is enough to go on; slot 0 is not looked at.
    bool full = true;
    for (int slot = 1; slot < kRootSlotCount; ++slot)
        full = full && !roots_.Slot(file, slot).currentText.empty();
    if (full) {
        host_.Dialogs().Box("", "There are already 16 root items in file " + std::to_string(file),
                            BoxKind::Plain);
        return;
    }
    // The new root is made by the writer, in the file; it reaches the tree only through the
    // rebuild.
    SaveCustomFile(file, true);
    Rebuild(false);
}

void CommandTreeEditor::ToggleHideFile(int file)
{
    if (file < 0 || file >= kCustomFileCount)
        return;
    // No file is written: the flag lives with the host, and the rebuild makes the tree follow it.
    host_.SetFileHidden(file, !host_.FileHidden(file));
    Rebuild(false);
}

bool CommandTreeEditor::FindItem(const std::string& text, bool matchCase, bool wholeText, bool searchDown)
{
    // Without matchCase both sides are compared in upper case; the sought text is converted once,
    // each entry as it is visited.
    const std::string sought = matchCase ? text : treetext::Upper(text);
    const auto matches = [&](TreeItem item) {
        const std::string entry = matchCase ? tree_.Text(item) : treetext::Upper(tree_.Text(item));
        return wholeText ? entry == sought : entry.find(sought) != std::string::npos;
    };
    const auto step = [&](TreeItem item) {
        return searchDown ? tree_.NextInOrder(item) : tree_.PrevInOrder(item);
    };
    const TreeItem first = searchDown ? tree_.FirstRoot() : tree_.LastInOrder();
    const TreeItem start = tree_.Selected();

    TreeItem found = kNoItem;
    if (start == kNoItem) {
        for (TreeItem item = first; item != kNoItem && found == kNoItem; item = step(item))
            if (matches(item))
                found = item;
    } else {
        // The search goes once round and stops before the selected entry, which is not tested
        // itself. With A, B, C, D and C selected, a search down visits D, wraps, then visits A and
        // B. `wrapped` ends the loop at the second end of the tree, should the start not be met
        // again.
        bool wrapped = false;
        TreeItem item = step(start);
        while (item != start) {
            if (item == kNoItem) {
                if (wrapped)
                    break;
                wrapped = true;
                item = first;
                continue;
            }
            if (matches(item)) {
                found = item;
                break;
            }
            item = step(item);
        }
    }
    if (found == kNoItem)
        return false;
    // A disabled entry refuses the selection; the next search then meets it again.
    if (OnTreeSelChanging(found)) {
        tree_.SelectItem(found);
        OnTreeSelChanged();
    }
    // True reports the match, even when a disabled entry has refused the selection.
    return true;
}

} // namespace pemro
