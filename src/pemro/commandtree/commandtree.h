#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The command tree as plain data: the roots and items of the command files with their records, colours,
// fonts and bold states, the selection and the expansion. The loader, the writer, the editing commands,
// the row forms and the sequencer all work on this model; the tree control on the screen only mirrors it
// through ITreeObserver, so every decision is testable without a window.
// RootTable has a member named like one of Qt's keyword macros; the header must compile after Qt's.
#pragma push_macro("slots")
#undef slots

namespace pemro {

// An item handle. Handles are never reused while the tree lives, so a handle kept across a rebuild names
// nothing rather than a stranger.
using TreeItem = std::uint32_t;
inline constexpr TreeItem kNoItem = 0;

// Where InsertItem puts a new item among its siblings.
inline constexpr TreeItem kInsertFirst = 0xFFFF0001u;
inline constexpr TreeItem kInsertLast = 0xFFFF0002u;

inline constexpr int kCustomFileCount = 3;
inline constexpr int kRootSlotCount = 16;

// Text colours, 0x00BBGGRR.
using Colour = std::uint32_t;
inline constexpr Colour kNoColour = 0xFFFFFFFFu;
inline constexpr Colour kFile0Colour = 0x800000u;
inline constexpr Colour kFile1Colour = 0xC00080u;
inline constexpr Colour kFile2Colour = 0xC04000u;
inline constexpr Colour kCommentColour = 0x4A6D00u;
inline constexpr Colour kDisabledColour = 0xC0C0C0u;
inline constexpr Colour kBaseColour = 0x000000u;
[[nodiscard]] Colour FileColour(int file);

// Pending change marks, put in front of a root slot's text or an item's text and consumed by the writer.
inline constexpr const char* kMarkDeleted = "%&deleted%&";
inline constexpr const char* kMarkMoveRootDown = "%&move_root_down%&";
inline constexpr const char* kMarkMoveLeafDown = "%&move_leaf_down%&";
// The mark a text begins with, empty when none. Only the editing commands put marks; a text the user typed
// that begins with one must not reach the tree, or the next save would carry it out.
[[nodiscard]] std::string_view PendingMarkAtStart(std::string_view text);

// What ties a tree entry to the command files. A root of a custom file names its root slot by file and
// slot number (the slot holds the current text and the load-time name).
struct TreeItemRecord {
    bool disabled = false;
    bool leaf = false;
    bool base = false;
    bool italic = false;
    bool bold = false;
    bool comment = false;
    int slotFile = -1; // custom root: its slot's file; -1 for every other entry
    int slot = -1;     // custom root: its slot number 0..15
    bool inFile0 = false;
    bool inFile1 = false;
    bool inFile2 = false;
    bool firstRoot = false;
    bool lastRoot = false;
    bool firstItem = false;
    bool lastItem = false;
    bool baseTopLevel = false;

    // The custom file the entry belongs to (the first file flag set), -1 for none.
    [[nodiscard]] int File() const;
    void SetFile(int file);
    [[nodiscard]] bool HasSlot() const { return slotFile >= 0 && slot >= 0; }
};

struct RootSlot {
    std::string currentText; // empty: the slot is free
    std::string loadedName;
    TreeItem rootItem = kNoItem;
};

// The roots of the three custom files by slot, and what the writer must keep of each file.
struct RootTable {
    std::array<std::array<RootSlot, kRootSlotCount>, kCustomFileCount> slots;
    // Lines from the 17th root line on, as read; the writer appends them unchanged, so a file with more
    // roots than the tree shows never loses them.
    std::array<std::vector<std::string>, kCustomFileCount> tail;
    // The file was read whole at the last load; the writer never rewrites a file that was not.
    std::array<bool, kCustomFileCount> readWhole{};

    RootSlot& Slot(int file, int slot) { return slots.at(file).at(slot); }
    [[nodiscard]] const RootSlot& Slot(int file, int slot) const { return slots.at(file).at(slot); }
    void Clear();
};

// An item's own font: the tree's font with or without italic.
struct ItemFont {
    bool italic = false;
};

// Told of every change so that a view can mirror the tree.
class ITreeObserver {
public:
    virtual ~ITreeObserver() = default;
    virtual void ItemInserted(TreeItem item) = 0;
    // The item and its descendants are going (called before they are removed).
    virtual void ItemDeleting(TreeItem item) = 0;
    virtual void AllDeleted() = 0;
    // Text, colour, font or bold state.
    virtual void ItemChanged(TreeItem item) = 0;
    virtual void SelectionChanged(TreeItem item) = 0;
    virtual void ExpansionChanged(TreeItem item, bool expanded) = 0;
    virtual void VisibilityChanged(bool visible) = 0;
};

class CommandTree {
public:
    CommandTree();
    ~CommandTree();
    CommandTree(const CommandTree&) = delete;
    CommandTree& operator=(const CommandTree&) = delete;

    void SetObserver(ITreeObserver* observer) { observer_ = observer; }

    // Inserts under parent (kNoItem: the top level) after `after` (a sibling, kInsertFirst or kInsertLast).
    TreeItem InsertItem(std::string text, TreeItem parent = kNoItem, TreeItem after = kInsertLast);
    // Removes the item with its descendants, their records and their colour and font entries.
    void DeleteItem(TreeItem item);
    void DeleteAllItems();
    [[nodiscard]] bool Exists(TreeItem item) const;
    [[nodiscard]] std::size_t Count() const { return nodes_.size(); }

    [[nodiscard]] TreeItem FirstRoot() const;
    [[nodiscard]] TreeItem Parent(TreeItem item) const;
    [[nodiscard]] TreeItem FirstChild(TreeItem item) const;
    [[nodiscard]] TreeItem LastChild(TreeItem item) const;
    [[nodiscard]] TreeItem NextSibling(TreeItem item) const;
    [[nodiscard]] TreeItem PrevSibling(TreeItem item) const;
    [[nodiscard]] bool HasChildren(TreeItem item) const;
    [[nodiscard]] std::vector<TreeItem> Children(TreeItem parent) const; // kNoItem: the roots
    // Depth-first order: first child, else next sibling, else the next sibling of the nearest ancestor.
    [[nodiscard]] TreeItem NextInOrder(TreeItem item) const;
    // The last descendant of the previous sibling, else the parent.
    [[nodiscard]] TreeItem PrevInOrder(TreeItem item) const;
    // The last descendant of the last root.
    [[nodiscard]] TreeItem LastInOrder() const;

    [[nodiscard]] const std::string& Text(TreeItem item) const;
    void SetText(TreeItem item, std::string text);

    // The record is owned by the tree; FreeTreeItemRecords drops them all, the items stay.
    [[nodiscard]] TreeItemRecord* Record(TreeItem item);
    [[nodiscard]] const TreeItemRecord* Record(TreeItem item) const;
    void SetRecord(TreeItem item, std::unique_ptr<TreeItemRecord> record);
    void FreeTreeItemRecords();

    // Colour and font entries. Setting one keeps the other half of the entry.
    void SetItemColor(TreeItem item, Colour colour);
    void SetItemFont(TreeItem item, ItemFont font);
    // True with the item's own font copied out; false (out untouched) when it has none.
    bool GetItemFont(TreeItem item, ItemFont* font) const;
    // kNoColour when the item has no colour of its own.
    [[nodiscard]] Colour ItemColor(TreeItem item) const;
    void SetItemBold(TreeItem item, bool bold);
    [[nodiscard]] bool IsItemBold(TreeItem item) const;

    [[nodiscard]] TreeItem Selected() const { return selected_; }
    // Selects the item (kNoItem clears the selection) and tells the observer.
    void SelectItem(TreeItem item);
    [[nodiscard]] bool Expanded(TreeItem item) const;
    void Expand(TreeItem item, bool expanded);

    [[nodiscard]] bool Visible() const { return visible_; }
    void SetVisible(bool visible);

private:
    struct Node {
        std::string text;
        TreeItem parent = kNoItem;
        std::vector<TreeItem> children;
        std::unique_ptr<TreeItemRecord> record;
        bool hasColour = false;
        Colour colour = kNoColour;
        bool hasFont = false;
        ItemFont font;
        bool bold = false;
        bool expanded = false;
    };

    [[nodiscard]] const Node* Find(TreeItem item) const;
    [[nodiscard]] Node* Find(TreeItem item);
    [[nodiscard]] const std::vector<TreeItem>& Siblings(TreeItem item) const;
    void Erase(TreeItem item);

    std::unordered_map<TreeItem, Node> nodes_;
    std::vector<TreeItem> roots_;
    TreeItem next_ = 1;
    TreeItem selected_ = kNoItem;
    bool visible_ = true;
    ITreeObserver* observer_ = nullptr;
};

} // namespace pemro

#pragma pop_macro("slots")
