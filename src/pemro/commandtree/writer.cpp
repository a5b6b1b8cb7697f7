/*
 * Turns one custom file's share of the command tree back into text lines and saves it. Item lines
 * that belong above the first root come first, then the roots in slot order with their children,
 * then the stored tail lines. Pending marks are carried out on the way: a root marked deleted is
 * left out, and a root or item marked to move down is written after its successor. Building the
 * text also strips these marks from the tree and the slot table, so SaveCustomFile keeps copies
 * and restores both when the write fails.
 */
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pemro/commandtree/commandfiles.h"
#include "pemro/commandtree/treeeditor.h"

namespace pemro {

namespace {

constexpr const char* kErrorOpening = "Error opening ATCommands_Custom";
constexpr std::string_view kRootDown = kMarkMoveRootDown;
constexpr std::string_view kLeafDown = kMarkMoveLeafDown;

// Item texts whose mark the writer removed, so that a failed save can put them back.
using RemovedMarks = std::vector<std::pair<TreeItem, std::string>>;

// Good for one Write only: the text is moved out at the end, and the marks it acted on are gone by
// then. With a null removed, the cut item marks are not recorded.
class FileWriter {
public:
    FileWriter(CommandTree& tree, RootTable& roots, int file, RemovedMarks* removed)
        : tree_(tree), roots_(roots), file_(file), removed_(removed)
    {
    }

    std::string Write(bool addRoot)
    {
        WriteItems(Orphans());

        std::optional<int> held;
        for (int k = 0; k < kRootSlotCount; ++k) {
            // Emptying held first makes a root wait for one slot only, even a free one. With A
            // marked in slot 0 and B plain in slot 1, B is written and then A. If B is marked too,
            // A is written at slot 1 and B after slot 2.
            const std::optional<int> wasHeld = std::exchange(held, std::nullopt);
            RootSlot& slot = roots_.Slot(file_, k);
            if (!InUse(k)) {
                if (addRoot) {
                    char line[32];
                    // In file 0 the number is the slot itself, in hex: slot 3 gives "<B>new item
                    // 03". Clearing addRoot limits this to the first free slot; with none free, no
                    // line is added.
                    std::snprintf(line, sizeof line, "<B>new item %02X", kRootSlotCount * file_ + k);
                    Line(line);
                    addRoot = false;
                }
            } else if (slot.currentText.starts_with(kMarkDeleted)) {
                // WriteRoot is not called, so neither the root nor its children get a line.
                slot.currentText.clear();
            } else if (slot.currentText.starts_with(kRootDown)) {
                slot.currentText.erase(0, kRootDown.size());
                held = k;
            } else {
                WriteRoot(k);
            }
            if (wasHeld)
                WriteRoot(*wasHeld);
        }
        // A held root without a successor still gets its line.
        if (held)
            WriteRoot(*held);

        for (const std::string& line : roots_.tail.at(static_cast<std::size_t>(file_)))
            Line(line);
        return std::move(out_);
    }

private:
    // A root named "" (a line of tags only) still owns its slot: it is in use while its item stands.
    bool InUse(int k) const
    {
        const RootSlot& slot = roots_.Slot(file_, k);
        if (!slot.currentText.empty())
            return true;
        const TreeItemRecord* record = tree_.Record(slot.rootItem);
        return record != nullptr && record->slotFile == file_ && record->slot == k;
    }

    // Item lines of this file above its first root stand on the top level.
    std::vector<TreeItem> Orphans() const
    {
        std::vector<TreeItem> items;
        for (const TreeItem top : tree_.Children(kNoItem)) {
            const TreeItemRecord* record = tree_.Record(top);
            if (record != nullptr && record->leaf && !record->base && record->File() == file_)
                items.push_back(top);
        }
        return items;
    }

    void WriteRoot(int k)
    {
        const RootSlot& slot = roots_.Slot(file_, k);
        const TreeItemRecord* record = tree_.Record(slot.rootItem);
        Line(RootLine(record != nullptr ? *record : TreeItemRecord{}, slot.currentText));
        // Children(kNoItem) is the top level, as Orphans uses it; without this test a slot that
        // has no item would write that level below its root.
        if (slot.rootItem != kNoItem)
            WriteItems(tree_.Children(slot.rootItem));
    }

    void WriteItems(const std::vector<TreeItem>& items)
    {
        std::optional<std::string> held;
        for (const TreeItem item : items) {
            std::optional<std::string> wasHeld = std::exchange(held, std::nullopt);
            const std::string& text = tree_.Text(item);
            const TreeItemRecord* record = tree_.Record(item);
            const TreeItemRecord flags = record != nullptr ? *record : TreeItemRecord{};
            if (text.starts_with(kLeafDown)) {
                if (removed_ != nullptr)
                    removed_->emplace_back(item, text);
                // The marked text had to be copied before this call replaces it. The held line is
                // built from the shortened text. A and B marked with C plain comes out as A, C, B.
                tree_.SetText(item, text.substr(kLeafDown.size()));
                held = ItemLine(flags, tree_.Text(item));
            } else {
                Line(ItemLine(flags, text));
            }
            if (wasHeld)
                Line(*wasHeld);
        }
        // A held item without a successor stays last.
        if (held)
            Line(*held);
    }

    void Line(std::string_view line)
    {
        out_ += line;
        out_ += "\r\n";
    }

    CommandTree& tree_;
    RootTable& roots_;
    int file_;
    RemovedMarks* removed_;
    std::string out_;
};

} // namespace

int CommandTreeEditor::FileOfItem(TreeItem item) const
{
    const TreeItemRecord* record = tree_.Record(item);
    // Unknown items and base entries belong to no custom file, hence -1.
    if (record == nullptr || record->base)
        return -1;
    if (const int file = record->File(); file >= 0)
        return file;
    return record->slotFile;
}

std::string CommandTreeEditor::WriteCustomFile(int file, bool addRoot)
{
    if (file < 0 || file >= kCustomFileCount)
        return {};
    // Nothing is recorded here, so marks cut while building the text stay cut.
    return FileWriter(tree_, roots_, file, nullptr).Write(addRoot);
}

bool CommandTreeEditor::SaveCustomFile(int file, bool addRoot)
{
    if (file < 0 || file >= kCustomFileCount)
        return false;
    const char* name = kCustomFileNames[static_cast<std::size_t>(file)];
    ITreeDialogs& dialogs = host_.Dialogs();
    if (!roots_.readWhole[static_cast<std::size_t>(file)]) {
        dialogs.Box("",
                    std::string(name) +
                        " is not saved: it was not read whole when the command tree was loaded, and saving "
                        "it would lose some of its lines.",
                    BoxKind::Warning);
        return false;
    }

    // A failed save keeps the pending marks, as if nothing had been written.
    const std::array<RootSlot, kRootSlotCount> slots = roots_.slots[static_cast<std::size_t>(file)];
    RemovedMarks removed;
    const std::string bytes = FileWriter(tree_, roots_, file, &removed).Write(addRoot);
    const std::filesystem::path path = host_.DataFolder() / name;
    if (const int error = WriteFileAtomically(path, bytes); error != 0) {
        // Root marks live in the slots and item marks in the tree texts, so both have to go back;
        // this is done before the boxes open.
        roots_.slots[static_cast<std::size_t>(file)] = slots;
        for (auto& [item, text] : removed)
            tree_.SetText(item, std::move(text));
        dialogs.FileError(path, error);
        dialogs.Box("", kErrorOpening, BoxKind::Warning);
        return false;
    }
    return true;
}

} // namespace pemro
