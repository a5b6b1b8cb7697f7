#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/commandtree/commandfiles.h"
#include "pemro/commandtree/commandtree.h"
#include "pemro/connection/sendorigin.h"

// The command tree of the AT terminal with its command files: loading, saving, replacing, the tree
// menu's decisions and its editing commands, the row forms, Add New and the terminal's reactions to the
// tree. Plain C++ on the GUI thread; the tree control on the screen mirrors `Tree()` and hands the user's
// actions to the members here.
namespace pemro {

// What the editor needs of the terminal and the main window.
class ITreeEditorHost {
public:
    virtual ~ITreeEditorHost() = default;
    virtual ITreeDialogs& Dialogs() = 0;
    // The data folder ("...\Vorel\RUVO\DATA\").
    [[nodiscard]] virtual std::filesystem::path DataFolder() const = 0;
    // The main window's hide flags of the custom files (Hide_Unhide_0..2), read and toggled.
    [[nodiscard]] virtual bool FileHidden(int file) const = 0;
    virtual void SetFileHidden(int file, bool hidden) = 0;
    // The terminal's Custom Only value: the base file is not read while it is set.
    [[nodiscard]] virtual bool CustomOnly() const = 0;
    [[nodiscard]] virtual bool Connected() const = 0;
    // The terminal's command edit: the text goes into it (and so into the command text).
    virtual void SetCommandEditText(const std::string& text) = 0;
    // A posted click on Send/Execute for the edit's text.
    virtual void PostSendExecute(const std::string& text) = 0;
    // "check to sequence via ##WOK".
    [[nodiscard]] virtual bool WokSequencing() const = 0;
    virtual void SetWokSequencing(bool on) = 0;
};

// What the tree menu starts and stops; the sequencer implements it.
class ISequenceControl {
public:
    virtual ~ISequenceControl() = default;
    // The sequence timer exists (a sequence or a loop runs).
    [[nodiscard]] virtual bool SequenceTimerRunning() const = 0;
    [[nodiscard]] virtual bool Sequencing() const = 0; // the tree's m_bSequencing
    [[nodiscard]] virtual bool Looping() const = 0;    // the tree's m_bLooping
    // `origin`: who started it; the items of a sequence the control interface started run under its rules.
    virtual void StartSequence(int rootCount, bool fromIndex, int startIndex,
                               SendOrigin origin = SendOrigin::User) = 0;
    virtual void StartLooping(int rootCount) = 0;
    virtual void StopSequencing() = 0;
    virtual void StopLooping() = 0;
};

// Menu 221 as it is shown for one right-click: entries in resource order, with their labels and states.
struct TreeMenuEntry {
    enum class Kind { Command, Separator, Submenu };
    Kind kind = Kind::Command;
    int command = 0;   // commands only
    std::string label; // commands and submenus
    bool enabled = true;
    bool checked = false;
    std::vector<TreeMenuEntry> submenu;
};

// Tree menu command identifiers.
namespace tree_ids {
inline constexpr int ID_SEQUENCE_ROOTS_1 = 32795;
inline constexpr int ID_STOP_SEQUENCING = 32796;
inline constexpr int ID_LOOP_ON_ROOTS_1 = 32813;
inline constexpr int ID_STOP_LOOPING = 32814;
inline constexpr int ID_EDIT_LABEL = 32816;
inline constexpr int ID_TREE_ENABLE = 32817;
inline constexpr int ID_TREE_DISABLE = 32818;
inline constexpr int ID_HIDE_FILE_0 = 32819; // 32820, 32821
inline constexpr int ID_TREE_DELETE_ROOT = 32822;
inline constexpr int ID_TREE_ADD_ROOT = 32823;
inline constexpr int ID_TREE_MOVE_DOWN = 32827;
inline constexpr int ID_TREE_MOVE_UP = 32828;
inline constexpr int ID_SEQUENCE_ROOTS_2 = 32840; // .. 32843 for 5
inline constexpr int ID_LOOP_ON_ROOTS_2 = 32845;  // .. 32848 for 5
inline constexpr int ID_TREE_DELETE_ITEM = 32849;
inline constexpr int ID_TREE_FIND = 32857;
inline constexpr int ID_OPEN_FIND_DIALOG = 32858;
inline constexpr int ID_TREE_SINGLE_MULTI_ROW = 32872;
inline constexpr int ID_TREE_CHANGE_FILE_0 = 32879; // 32880, 32881
inline constexpr int ID_TREE_CHECK_WOK_RUN_SEQ = 32917;
inline constexpr int ID_TREE_CHANGE_ALL_FILES = 32921;
inline constexpr int ID_SEQ_SEND_ITEM = 32883;
} // namespace tree_ids

class CommandTreeEditor {
public:
    CommandTreeEditor(ITreeEditorHost& host, ISequenceControl& sequences);

    CommandTree& Tree() { return tree_; }
    [[nodiscard]] const CommandTree& Tree() const { return tree_; }
    RootTable& Roots() { return roots_; }
    [[nodiscard]] const RootTable& Roots() const { return roots_; }

    // ---- Loading (loader.cpp) ----
    // Fills the tree from the command files; expects an empty tree. True when every file that had to be
    // read was read.
    bool LoadCommandFiles(bool hideTree);
    // Records freed, all items deleted, then LoadCommandFiles(hideTree).
    bool Rebuild(bool hideTree = false);
    bool RefreshTree() { return Rebuild(false); }
    bool RefreshHideTree() { return Rebuild(true); }

    // ---- Saving (writer.cpp) ----
    // Rewrites custom file `file` (0..2) from the root table and the tree, adding one root when addRoot
    // is set. A file that was not read whole at the last load is never rewritten (a box says so). The
    // file is written through a temporary file; a failure shows the file-error box and "Error opening
    // ATCommands_Custom" and leaves the file as it was. Returns true when the file was written.
    bool SaveCustomFile(int file, bool addRoot = false);
    // The file an entry belongs to by its record (a root, an item, a field line); -1 for none (base).
    [[nodiscard]] int FileOfItem(TreeItem item) const;
    // The bytes of custom file `file` as the writer writes them; consumes the pending marks.
    [[nodiscard]] std::string WriteCustomFile(int file, bool addRoot);

    // ---- Replacement and backups (backups.cpp) ----
    void ChangeCustomFile(int file); // tree menu, with confirmation and file dialog
    void ChangeAllCustomFiles();     // tree menu, with confirmation and folder dialog
    void VhChangeFile(int file, const std::string& path, bool hideTree);
    void VhChangeAllFiles(const std::string& folderText, bool hideTree);
    void SilentChangeFile0(const std::string& path, bool hideTree);
    void SilentRollbackFile0();
    [[nodiscard]] const std::filesystem::path& RollbackSource() const { return rollbackSource_; }
    // The first free backup name of custom file n in the backup folder.
    [[nodiscard]] std::filesystem::path NextBackupPath(int file) const;

    // ---- Tree menu (treemenu.cpp) ----
    // The menu for a right-click on `clicked` (already stored as the context item and, when the hit was
    // on the label, selected). Empty, so no menu opens, while the sequence timer runs.
    [[nodiscard]] std::vector<TreeMenuEntry> BuildTreeMenu(TreeItem clicked) const;
    TreeItem ContextItem() const { return contextItem_; }
    void SetContextItem(TreeItem item) { contextItem_ = item; }
    // Runs a menu command on the context item (the find commands and the start of a label edit belong to
    // the control and are not here).
    void OnTreeCommand(int command);
    // A command another part of the program posted to the tree (the script's). The start of a sequence
    // comes from VH##MODULE_NOT_CONNECTED, for the time no module is connected, so it starts without one;
    // the sequencer sends nothing then that needs the module. `origin`: that of the run that posted it.
    void OnPostedTreeCommand(int command, SendOrigin origin);

    // ---- Editing commands (treecommands.cpp) ----
    void EnableTreeItem();
    void DisableTreeItem();
    void MoveTreeItemDown();
    void MoveTreeItemUp();
    void OnCheckWokRunSeq();
    // "check to sequence via ##WOK", as the script commands that switch it read it.
    [[nodiscard]] bool WokSequencing() const { return host_.WokSequencing(); }
    void OnSequenceRoots(int count);
    void OnLoopOnRoots(int count);
    void OnStopSequencing();
    void OnStopLooping();
    void OnTreeDeleteItem();
    // useClicked: the context item, else the selected item. The confirmation names the item deleted.
    void DeleteTreeItem(bool useClicked);
    void DeleteRootItem();
    void AddRootItem();
    void ToggleHideFile(int file);
    // Walks the tree in order from the selection; selects the first match. True when found.
    bool FindItem(const std::string& text, bool matchCase, bool wholeText, bool searchDown);

    // ---- Row forms (rowforms.cpp) ----
    void ToggleSingleMultiRow();

    // ---- The terminal's side (terminalactions.cpp) ----
    // Add New (button 1063) with the command edit's text; false when refused while sequencing.
    void OnAddNewCommand(const std::string& commandText);
    // The text a click or a selection puts into the command edit, tokens replaced when the item has its
    // own font; nothing for a root, an item with children or a comment.
    [[nodiscard]] std::optional<std::string> CommandTextOfItem(TreeItem item) const;
    void OnTreeClick();
    void OnTreeSelChanged();
    // False refuses a selection change to a disabled item (and sets the swallow flag).
    bool OnTreeSelChanging(TreeItem item);
    // Selects the entry for a script, as the tree lets a user: a disabled entry cannot be selected. True
    // when the entry is selected afterwards.
    bool SelectForScript(TreeItem item);
    // False refuses expanding or collapsing a disabled item.
    [[nodiscard]] bool OnTreeItemExpanding(TreeItem item) const;
    // True: the double click is swallowed (the tree does nothing more).
    bool OnTreeDblClick();
    void TokensToControlChars(bool toggleExpansion);
    // The end of a label edit on `item`: false keeps the old label (cancelled or empty text).
    bool OnTreeEndLabelEdit(TreeItem item, const std::optional<std::string>& newText);
    // The Custom Only box changed: save, rebuild with or without the base file.
    void OnCustomOnlyChanged();

private:
    // Backs up custom file `file`, then copies the source over it; the backup's path, or nothing after a
    // box has said what failed (the file then is as it was).
    std::optional<std::filesystem::path> ReplaceCustomFile(int file, const std::filesystem::path& source);

    ITreeEditorHost& host_;
    ISequenceControl& sequences_;
    CommandTree tree_;
    RootTable roots_;
    TreeItem contextItem_ = kNoItem;
    std::filesystem::path rollbackSource_;
    bool silent_ = false;
    bool swallowDoubleClick_ = false;
};

// Control-character tokens: "<CTRL-Z>", "<ESC>", "<CR>", "<LF>" and their lower-case forms to bytes 26,
// 27, 13, 10 (upper-case forms first); mixed case stays.
[[nodiscard]] std::string TokensToControlBytes(std::string text);
// The other way, for Add New: each of the four bytes to its upper-case token.
[[nodiscard]] std::string ControlBytesToTokens(std::string text);

} // namespace pemro
