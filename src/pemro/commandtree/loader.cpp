#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pemro/commandtree/commandfiles.h"
#include "pemro/commandtree/treeeditor.h"

namespace pemro {

namespace {

constexpr const char* kGetFileSizeFailed = "Function GetFileSize(...) failed";

// As ParseCustomLine classifies, without copying the text: CRs are white space too.
bool IsRootLine(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t\n\v\f\r");
    return first != std::string_view::npos && line[first] != ';';
}

bool Exists(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The tree item's text carries a mark only when an editing command put it there; a text that comes from
// the file with one would be taken for a pending change on the next save and dropped or moved.
bool StartsWithMark(std::string_view text, bool item)
{
    if (item)
        return text.starts_with(kMarkMoveLeafDown);
    return text.starts_with(kMarkDeleted) || text.starts_with(kMarkMoveRootDown);
}

void Decorate(CommandTree& tree, TreeItem item, Colour colour, bool italic, bool bold)
{
    tree.SetItemColor(item, colour);
    tree.SetItemFont(item, ItemFont{italic});
    tree.SetItemBold(item, bold);
}

// Fills the tree and the root slots of custom file n. False when the tree cannot show the file as it is,
// so that it must never be rewritten from the tree.
bool BuildCustomFile(CommandTree& tree, RootTable& roots, int n, std::string bytes)
{
    bool whole = true;
    if (const std::size_t nul = bytes.find('\0'); nul != std::string::npos) {
        bytes.resize(nul);
        whole = false;
    }
    const std::vector<std::string> lines = SplitString(bytes, '\n');

    int rootsLeft = 0;
    for (const std::string& line : lines)
        if (IsRootLine(line))
            ++rootsLeft;
    rootsLeft = std::min(rootsLeft, kRootSlotCount);

    const Colour fileColour = FileColour(n);
    TreeItem currentRoot = kNoItem;
    int rootsRead = 0;
    bool firstItemPending = false;
    TreeItemRecord* previousItem = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        CustomLine parsed = ParseCustomLine(lines[i]);
        if (parsed.kind == CustomLineKind::Blank)
            continue;
        if (parsed.kind == CustomLineKind::Item) {
            auto record = std::make_unique<TreeItemRecord>();
            record->leaf = true;
            record->SetFile(n);
            if (firstItemPending) {
                record->firstItem = true;
                firstItemPending = false;
            } else if (previousItem != nullptr) {
                previousItem->lastItem = false;
            }
            record->lastItem = true;
            record->bold = parsed.bold;
            record->italic = parsed.italic;
            record->disabled = parsed.disabled;
            record->comment = parsed.comment;
            if (StartsWithMark(parsed.text, true))
                whole = false;
            const TreeItem item = tree.InsertItem(std::move(parsed.text), currentRoot);
            const Colour colour = parsed.disabled  ? kDisabledColour
                                  : parsed.comment ? kCommentColour
                                                   : fileColour;
            previousItem = record.get();
            tree.SetRecord(item, std::move(record));
            Decorate(tree, item, colour, parsed.italic, parsed.bold);
            continue;
        }
        if (rootsLeft == 0) {
            // Roots past the sixteenth are not shown, but the writer puts them back unchanged.
            auto& tail = roots.tail[static_cast<std::size_t>(n)];
            for (std::size_t j = i; j < lines.size(); ++j) {
                std::string line = lines[j];
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                tail.push_back(std::move(line));
            }
            break;
        }
        auto record = std::make_unique<TreeItemRecord>();
        --rootsLeft;
        firstItemPending = true;
        record->firstRoot = rootsRead == 0;
        record->lastRoot = rootsLeft == 0;
        record->SetFile(n);
        record->bold = parsed.bold;
        record->italic = parsed.italic;
        record->disabled = parsed.disabled;
        record->slotFile = n;
        record->slot = rootsRead;
        if (StartsWithMark(parsed.text, false))
            whole = false;
        RootSlot& slot = roots.Slot(n, rootsRead);
        slot.currentText = parsed.text;
        slot.loadedName = parsed.text;
        const TreeItem root = tree.InsertItem(std::move(parsed.text));
        slot.rootItem = root;
        tree.SetRecord(root, std::move(record));
        Decorate(tree, root, parsed.disabled ? kDisabledColour : fileColour, parsed.italic, parsed.bold);
        currentRoot = root;
        ++rootsRead;
    }
    return whole;
}

void BuildBaseFile(CommandTree& tree, const std::string& bytes)
{
    std::vector<std::string> lines = SplitString(bytes, '\n');
    // Text mode: a CR right before a LF is part of the line end.
    const std::size_t ended = bytes.empty() || bytes.back() == '\n' ? lines.size() : lines.size() - 1;
    for (std::size_t i = 0; i < ended; ++i)
        if (!lines[i].empty() && lines[i].back() == '\r')
            lines[i].pop_back();

    TreeItem currentTop = kNoItem;
    TreeItem currentLevel2 = kNoItem;
    for (const std::string& line : lines) {
        BaseLine parsed = ParseBaseLine(line);
        auto record = std::make_unique<TreeItemRecord>();
        record->base = true;
        record->disabled = parsed.disabled;
        TreeItem item = kNoItem;
        bool bold = parsed.bold;
        switch (parsed.level) {
        case BaseLevel::Level3:
            record->leaf = true;
            item = tree.InsertItem(std::move(parsed.text), currentLevel2);
            break;
        case BaseLevel::Level2:
            item = tree.InsertItem(std::move(parsed.text), currentTop);
            currentLevel2 = item;
            break;
        case BaseLevel::Top:
            record->baseTopLevel = true;
            item = tree.InsertItem(std::move(parsed.text));
            currentTop = item;
            currentLevel2 = kNoItem;
            bold = true;
            break;
        }
        tree.SetRecord(item, std::move(record));
        Decorate(tree, item, parsed.disabled ? kDisabledColour : kBaseColour, parsed.italic, bold);
    }
}

} // namespace

CommandTreeEditor::CommandTreeEditor(ITreeEditorHost& host, ISequenceControl& sequences)
    : host_(host), sequences_(sequences)
{
}

bool CommandTreeEditor::Rebuild(bool hideTree)
{
    // The sequence walks the items that are about to go. Looping first: it lowers the loop flag, which
    // stopping the sequence alone would leave raised.
    if (sequences_.SequenceTimerRunning()) {
        sequences_.StopLooping();
        sequences_.StopSequencing();
    }
    tree_.FreeTreeItemRecords();
    tree_.DeleteAllItems();
    return LoadCommandFiles(hideTree);
}

bool CommandTreeEditor::LoadCommandFiles(bool hideTree)
{
    ITreeDialogs& dialogs = host_.Dialogs();
    const std::filesystem::path folder = host_.DataFolder();
    roots_.Clear();

    // A fresh user has no data folder yet; the default files need one.
    if (!Exists(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            dialogs.FileError(folder, ec.value());
            return false;
        }
    }

    for (int n = 0; n < kCustomFileCount; ++n) {
        if (host_.FileHidden(n))
            continue;
        const std::filesystem::path path = folder / kCustomFileNames[static_cast<std::size_t>(n)];
        if (Exists(path))
            continue;
        if (n == 0 && Exists(folder / kOlderCustomFileName)) {
            (void)CopyFileAtomically(folder / kOlderCustomFileName, path, false);
            continue;
        }
        if (const int error = WriteFileAtomically(path, DefaultCustomFileContent(n)); error != 0) {
            dialogs.FileError(path, error);
            return false;
        }
    }

    for (int n = 0; n < kCustomFileCount; ++n) {
        if (host_.FileHidden(n))
            continue;
        const std::filesystem::path path = folder / kCustomFileNames[static_cast<std::size_t>(n)];
        if (!Exists(path))
            return false;
        platform::FileRead read = ReadCommandFile(path);
        if (!read.Ok()) {
            // Its slots stay empty and readWhole false, so no save can rewrite it from nothing.
            dialogs.Box("", kGetFileSizeFailed, BoxKind::Warning);
            continue;
        }
        roots_.readWhole[static_cast<std::size_t>(n)] =
            BuildCustomFile(tree_, roots_, n, std::move(read.bytes));
    }

    if (!host_.CustomOnly()) {
        const std::filesystem::path path = folder / kBaseFileName;
        // The reference list comes with the program; once it is there the program only reads it.
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
            if (const int error = WriteFileAtomically(path, DefaultBaseFileContent()); error != 0) {
                dialogs.FileError(path, error);
                return false;
            }
        }
        const platform::FileRead read = ReadCommandFile(path);
        switch (read.status) {
        case platform::FileReadStatus::Missing:
        case platform::FileReadStatus::NotOpened:
            dialogs.FileError(path, read.error);
            return false;
        case platform::FileReadStatus::NotRegular:
        case platform::FileReadStatus::TooLarge:
            dialogs.Box("", path.string() + "\n" + ReadFailureText(read), BoxKind::Error);
            return false;
        case platform::FileReadStatus::ReadFailed:
            return false;
        case platform::FileReadStatus::Read:
            BuildBaseFile(tree_, read.bytes);
            break;
        }
    }

    tree_.SetVisible(!hideTree);
    return true;
}

} // namespace pemro
