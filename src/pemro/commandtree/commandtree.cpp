/*
 * Holds the command tree as a map from item handles to nodes, with the order kept in roots_ and in
 * the nodes' child lists. Lookups go through Find, so an unknown handle yields an empty answer or
 * no change instead of a failure. kNoItem serves both as the parent of a root and as the answer
 * for nothing found. An observer, if set, hears of changes to structure, looks, selection and
 * visibility once they are made, except that ItemDeleting comes while the item is still there.
 */
#include "pemro/commandtree/commandtree.h"

#include <algorithm>

namespace pemro {

// Numbers other than 0 and 1 get file 2's colour, including the -1 that File() returns for no
// file.
Colour FileColour(int file)
{
    switch (file) {
    case 0:
        return kFile0Colour;
    case 1:
        return kFile1Colour;
    default:
        return kFile2Colour;
    }
}

// Tries the marks in the listed order and returns the matching constant, not a part of text, so
// the result does not depend on how long text lives. Empty when none matches.
std::string_view PendingMarkAtStart(std::string_view text)
{
    for (const std::string_view mark : {kMarkDeleted, kMarkMoveRootDown, kMarkMoveLeafDown})
        if (text.starts_with(mark))
            return mark;
    return {};
}

// The lowest file wins if more than one flag is set.
int TreeItemRecord::File() const
{
    if (inFile0)
        return 0;
    if (inFile1)
        return 1;
    if (inFile2)
        return 2;
    return -1;
}

// Sets at most one flag, so a record belongs to one file. A number outside 0 to 2, such as -1,
// clears all three, and File() then returns -1.
void TreeItemRecord::SetFile(int file)
{
    inFile0 = file == 0;
    inFile1 = file == 1;
    inFile2 = file == 2;
}

void RootTable::Clear()
{
    // Slots are reset in place, so the table keeps its dimensions and can be indexed as before.
    for (auto& file : slots)
        for (auto& slot : file)
            slot = RootSlot{};
    for (auto& lines : tail)
        lines.clear();
    readWhole.fill(false);
}

CommandTree::CommandTree() = default;
CommandTree::~CommandTree() = default;

const CommandTree::Node* CommandTree::Find(TreeItem item) const
{
    const auto it = nodes_.find(item);
    return it == nodes_.end() ? nullptr : &it->second;
}

CommandTree::Node* CommandTree::Find(TreeItem item)
{
    const auto it = nodes_.find(item);
    return it == nodes_.end() ? nullptr : &it->second;
}

bool CommandTree::Exists(TreeItem item) const { return Find(item) != nullptr; }

// Unknown items get the root list as well, which is why NextSibling and PrevSibling check the item
// first.
const std::vector<TreeItem>& CommandTree::Siblings(TreeItem item) const
{
    const Node* node = Find(item);
    if (node == nullptr || node->parent == kNoItem)
        return roots_;
    // The parent is sure to be found: InsertItem accepts only an existing one, and deleting a node
    // takes its descendants with it.
    return Find(node->parent)->children;
}

// Returns the new handle, or kNoItem with nothing changed when the parent is unknown. The observer
// is called last, when the item is already in its list and can be queried.
TreeItem CommandTree::InsertItem(std::string text, TreeItem parent, TreeItem after)
{
    std::vector<TreeItem>* siblings = &roots_;
    if (parent != kNoItem) {
        Node* p = Find(parent);
        if (p == nullptr)
            return kNoItem;
        siblings = &p->children;
    }
    const TreeItem item = next_++;
    Node node;
    node.text = std::move(text);
    node.parent = parent;
    nodes_.emplace(item, std::move(node));
    if (after == kInsertFirst) {
        siblings->insert(siblings->begin(), item);
    } else if (after == kInsertLast) {
        // The loader appends every line; a search for the sibling would make a load quadratic.
        siblings->push_back(item);
    } else {
        // With siblings 4 and 7, inserting 9 after 4 gives 4, 9, 7. If the given sibling is not in
        // this list, the item goes to the end.
        const auto at = std::find(siblings->begin(), siblings->end(), after);
        siblings->insert(at == siblings->end() ? siblings->end() : at + 1, item);
    }
    if (observer_ != nullptr)
        observer_->ItemInserted(item);
    return item;
}

// Removes a subtree from the map, children first. It leaves the parent's list alone and tells no
// observer; DeleteItem does both, once for the whole subtree.
void CommandTree::Erase(TreeItem item)
{
    Node* node = Find(item);
    if (node == nullptr)
        return;
    const std::vector<TreeItem> children = node->children;
    for (const TreeItem child : children)
        Erase(child);
    if (selected_ == item)
        selected_ = kNoItem;
    nodes_.erase(item);
}

void CommandTree::DeleteItem(TreeItem item)
{
    Node* node = Find(item);
    if (node == nullptr)
        return;
    // Called before anything is unlinked, so the observer can still read the item, its place and
    // its children.
    if (observer_ != nullptr)
        observer_->ItemDeleting(item);
    const TreeItem parent = node->parent;
    std::vector<TreeItem>& siblings = parent == kNoItem ? roots_ : Find(parent)->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    // Climbs from the selection to see whether it lies in the subtree. This has to come before
    // Erase, which removes the parent links and may clear selected_ itself.
    const bool wasSelected = [&] {
        for (TreeItem s = selected_; s != kNoItem; s = Parent(s))
            if (s == item)
                return true;
        return false;
    }();
    Erase(item);
    if (wasSelected) {
        selected_ = kNoItem;
        if (observer_ != nullptr)
            observer_->SelectionChanged(kNoItem);
    }
}

// The observer gets one AllDeleted, with no ItemDeleting or SelectionChanged. next_ is not reset,
// so old handles do not come to mean new items.
void CommandTree::DeleteAllItems()
{
    nodes_.clear();
    roots_.clear();
    selected_ = kNoItem;
    if (observer_ != nullptr)
        observer_->AllDeleted();
}

TreeItem CommandTree::FirstRoot() const { return roots_.empty() ? kNoItem : roots_.front(); }

TreeItem CommandTree::Parent(TreeItem item) const
{
    const Node* node = Find(item);
    return node == nullptr ? kNoItem : node->parent;
}

TreeItem CommandTree::FirstChild(TreeItem item) const
{
    const Node* node = Find(item);
    return node == nullptr || node->children.empty() ? kNoItem : node->children.front();
}

TreeItem CommandTree::LastChild(TreeItem item) const
{
    const Node* node = Find(item);
    return node == nullptr || node->children.empty() ? kNoItem : node->children.back();
}

// Searches the sibling list from its start, so stepping through a long list this way takes
// quadratic time; Children gives the list at once.
TreeItem CommandTree::NextSibling(TreeItem item) const
{
    if (Find(item) == nullptr)
        return kNoItem;
    const auto& siblings = Siblings(item);
    const auto it = std::find(siblings.begin(), siblings.end(), item);
    return it == siblings.end() || it + 1 == siblings.end() ? kNoItem : *(it + 1);
}

TreeItem CommandTree::PrevSibling(TreeItem item) const
{
    if (Find(item) == nullptr)
        return kNoItem;
    const auto& siblings = Siblings(item);
    const auto it = std::find(siblings.begin(), siblings.end(), item);
    return it == siblings.end() || it == siblings.begin() ? kNoItem : *(it - 1);
}

bool CommandTree::HasChildren(TreeItem item) const
{
    const Node* node = Find(item);
    return node != nullptr && !node->children.empty();
}

// Returns a copy, so a caller can delete or insert items while looping over it. kNoItem asks for
// the roots.
std::vector<TreeItem> CommandTree::Children(TreeItem parent) const
{
    if (parent == kNoItem)
        return roots_;
    const Node* node = Find(parent);
    return node == nullptr ? std::vector<TreeItem>{} : node->children;
}

// Parent before children, whether expanded or not. With root 1 holding 2 and 3, followed by root
// 4, the order is 1, 2, 3, 4: item 3 has no next sibling, so the search climbs to 1 and finds 4.
TreeItem CommandTree::NextInOrder(TreeItem item) const
{
    if (const TreeItem child = FirstChild(item); child != kNoItem)
        return child;
    for (TreeItem at = item; at != kNoItem; at = Parent(at))
        if (const TreeItem next = NextSibling(at); next != kNoItem)
            return next;
    return kNoItem;
}

// The reverse of NextInOrder: in the same tree, item 4 steps back to root 1 and then down its last
// children to 3. A first child goes to its parent.
TreeItem CommandTree::PrevInOrder(TreeItem item) const
{
    TreeItem prev = PrevSibling(item);
    if (prev == kNoItem)
        return Parent(item);
    while (HasChildren(prev))
        prev = LastChild(prev);
    return prev;
}

TreeItem CommandTree::LastInOrder() const
{
    if (roots_.empty())
        return kNoItem;
    TreeItem last = roots_.back();
    while (HasChildren(last))
        last = LastChild(last);
    return last;
}

const std::string& CommandTree::Text(TreeItem item) const
{
    // Gives unknown items something lasting to refer to, since the text is returned by reference.
    static const std::string kEmpty;
    const Node* node = Find(item);
    return node == nullptr ? kEmpty : node->text;
}

void CommandTree::SetText(TreeItem item, std::string text)
{
    Node* node = Find(item);
    if (node == nullptr)
        return;
    node->text = std::move(text);
    if (observer_ != nullptr)
        observer_->ItemChanged(item);
}

TreeItemRecord* CommandTree::Record(TreeItem item)
{
    Node* node = Find(item);
    return node == nullptr ? nullptr : node->record.get();
}

const TreeItemRecord* CommandTree::Record(TreeItem item) const
{
    const Node* node = Find(item);
    return node == nullptr ? nullptr : node->record.get();
}

// The tree owns the record and frees the one it replaces, so pointers from Record() to the old one
// become invalid. For an unknown item the passed record is destroyed.
void CommandTree::SetRecord(TreeItem item, std::unique_ptr<TreeItemRecord> record)
{
    if (Node* node = Find(item))
        node->record = std::move(record);
}

// The items stay, but Record() returns null for them until SetRecord is called again.
void CommandTree::FreeTreeItemRecords()
{
    for (auto& [item, node] : nodes_)
        node.record.reset();
}

void CommandTree::SetItemColor(TreeItem item, Colour colour)
{
    Node* node = Find(item);
    if (node == nullptr)
        return;
    node->hasColour = true;
    node->colour = colour;
    if (observer_ != nullptr)
        observer_->ItemChanged(item);
}

void CommandTree::SetItemFont(TreeItem item, ItemFont font)
{
    Node* node = Find(item);
    if (node == nullptr)
        return;
    node->hasFont = true;
    node->font = font;
    if (observer_ != nullptr)
        observer_->ItemChanged(item);
}

// font may be null to ask only whether one was set; it is left untouched when the result is false.
bool CommandTree::GetItemFont(TreeItem item, ItemFont* font) const
{
    const Node* node = Find(item);
    if (node == nullptr || !node->hasFont)
        return false;
    if (font != nullptr)
        *font = node->font;
    return true;
}

// hasColour tells a colour that was set from the node's initial value, so an item without one
// reports kNoColour.
Colour CommandTree::ItemColor(TreeItem item) const
{
    const Node* node = Find(item);
    return node == nullptr || !node->hasColour ? kNoColour : node->colour;
}

void CommandTree::SetItemBold(TreeItem item, bool bold)
{
    Node* node = Find(item);
    if (node == nullptr)
        return;
    node->bold = bold;
    if (observer_ != nullptr)
        observer_->ItemChanged(item);
}

bool CommandTree::IsItemBold(TreeItem item) const
{
    const Node* node = Find(item);
    return node != nullptr && node->bold;
}

// kNoItem clears the selection, while an unknown item leaves it as it was. The observer is told
// even when the same item is selected again.
void CommandTree::SelectItem(TreeItem item)
{
    if (item != kNoItem && Find(item) == nullptr)
        return;
    selected_ = item;
    if (observer_ != nullptr)
        observer_->SelectionChanged(item);
}

bool CommandTree::Expanded(TreeItem item) const
{
    const Node* node = Find(item);
    return node != nullptr && node->expanded;
}

// Stores the state for an item without children too, and reports it even if unchanged.
void CommandTree::Expand(TreeItem item, bool expanded)
{
    Node* node = Find(item);
    if (node == nullptr)
        return;
    node->expanded = expanded;
    if (observer_ != nullptr)
        observer_->ExpansionChanged(item, expanded);
}

void CommandTree::SetVisible(bool visible)
{
    visible_ = visible;
    if (observer_ != nullptr)
        observer_->VisibilityChanged(visible);
}

} // namespace pemro
