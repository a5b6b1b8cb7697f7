/*
 * Replaces one or all three custom command files, keeping a numbered copy of the old contents in
 * the backup folder. A command checks its input, then calls ReplaceCustomFile or ReplaceAllFiles,
 * which copy the current files to names from NextBackupPath before writing the new contents;
 * Rebuild runs only after a replacement succeeded. The Change commands ask the user through
 * dialogs, while the Vh ones take a path and remember file 0's backup in rollbackSource_, from
 * which SilentRollbackFile0 restores it. silent_ is true during the silent commands and holds back
 * the success box, while failures are still shown.
 */
#include <array>
#include <cstdio>
#include <string>
#include <system_error>

#include "pemro/commandtree/commandfiles.h"
#include "pemro/commandtree/treeeditor.h"

namespace pemro {

namespace {

constexpr const char* kChangeAllCaption = "Change All Custom Files";

// Looks at the name itself without following a link, so a dangling link counts as existing and its
// name is not picked for a backup. An error other than a missing file, such as a folder that may
// not be searched, gives false.
bool Exists(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string CustomName(int file)
{
    return "\"Custom " + std::to_string(file) + "\"";
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

} // namespace

// Takes the lowest free number, not one past the highest: with _0 and _2 present, file 1 gets
// ATCommands_Custom1_1.txt, so the number does not tell a copy's age. Nothing is reserved here;
// the name is taken once MakeBackup creates it.
std::filesystem::path CommandTreeEditor::NextBackupPath(int file) const
{
    const std::filesystem::path folder = host_.DataFolder() / kBackupFolderName;
    for (int k = 0;; ++k) {
        // Two ints of up to 11 characters make the name at most 44 bytes long, so 64 holds it with
        // its NUL.
        char name[64];
        std::snprintf(name, sizeof name, "ATCommands_Custom%d_%d.txt", file, k);
        if (!Exists(folder / name))
            return folder / name;
    }
}

namespace {

// The copy of the current file under its backup name; empty, or why it failed. The folder is made on
// first use.
std::string MakeBackup(const std::filesystem::path& current, const std::filesystem::path& backup)
{
    std::error_code ec;
    std::filesystem::create_directories(backup.parent_path(), ec);
    if (ec)
        return std::generic_category().message(ec.value()) + ".";
    // Without overwrite, a name taken since NextBackupPath looked fails the backup instead of
    // destroying the older copy. A missing current file fails it too, and then the replacement
    // does not go ahead.
    return CopyFileAtomically(current, backup, false);
}

std::string BackupFailedText(int file, const std::filesystem::path& backup, const std::string& why,
                             const char* outcome)
{
    return "Failed to save a backup of " + CustomName(file) + " as\n" + backup.string() + "\n" + why + "\n" +
           outcome;
}

} // namespace

void CommandTreeEditor::ChangeCustomFile(int file)
{
    // The number later indexes kCustomFileNames, so one out of range must stop here.
    if (file < 0 || file >= kCustomFileCount)
        return;
    ITreeDialogs& dialogs = host_.Dialogs();
    if (!dialogs.Box("Change Custom File " + std::to_string(file),
                     "Are you sure to change the file " + CustomName(file) + "?", BoxKind::Question))
        return;
    const std::optional<std::filesystem::path> chosen = dialogs.ChooseFile(host_.DataFolder());
    if (!chosen || !Exists(*chosen))
        return;
    // ReplaceCustomFile has already shown a box for a failure, so an empty result just ends the
    // command.
    const std::optional<std::filesystem::path> backup = ReplaceCustomFile(file, *chosen);
    if (!backup)
        return;
    Rebuild(false);
    dialogs.Box("", "Old file " + CustomName(file) + " saved as\n" + backup->string(), BoxKind::Plain);
}

void CommandTreeEditor::VhChangeFile(int file, const std::string& path, bool hideTree)
{
    if (file < 0 || file >= kCustomFileCount || path.empty() || !Exists(path))
        return;
    const std::optional<std::filesystem::path> backup = ReplaceCustomFile(file, path);
    if (!backup)
        return;
    Rebuild(hideTree);
    // After file 0 goes from A to B this names the copy of A. A rollback then saves B and names
    // that copy, so a second rollback brings B back.
    if (file == 0)
        rollbackSource_ = *backup;
    if (!silent_)
        host_.Dialogs().Box("", "Old file " + CustomName(file) + " saved as\n" + backup->string(),
                            BoxKind::Plain);
}

// Returns the backup's path, or nothing after showing why it failed. The new contents are in
// memory before the backup is made and the target is written last, so a failure at any step leaves
// the target as it was. A failed write still leaves the new backup in the folder.
std::optional<std::filesystem::path> CommandTreeEditor::ReplaceCustomFile(int file,
                                                                          const std::filesystem::path& source)
{
    ITreeDialogs& dialogs = host_.Dialogs();
    const auto copyFailed = [&](const std::string& why) {
        dialogs.Box("", "Failed to copy:\n" + source.string() + "\n" + why, BoxKind::Error);
    };
    // Read first: a source that is no file to take changes nothing, not even the backups.
    const platform::FileRead read = ReadCommandFile(source);
    if (!read.Ok()) {
        copyFailed(ReadFailureText(read));
        return std::nullopt;
    }
    const std::filesystem::path target =
        host_.DataFolder() / kCustomFileNames[static_cast<std::size_t>(file)];
    const std::filesystem::path backup = NextBackupPath(file);
    if (const std::string why = MakeBackup(target, backup); !why.empty()) {
        dialogs.Box("", BackupFailedText(file, backup, why, "The file was not replaced."), BoxKind::Error);
        return std::nullopt;
    }
    if (const int error = WriteFileAtomically(target, read.bytes); error != 0) {
        copyFailed(std::generic_category().message(error) + ".");
        return std::nullopt;
    }
    return backup;
}

namespace {

// Keeps the flag true until the enclosing call ends, by whatever return. The destructor sets
// false, not the former value, so two scopes on the same flag must not be nested.
class SilentScope {
public:
    explicit SilentScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~SilentScope() { flag_ = false; }
    SilentScope(const SilentScope&) = delete;
    SilentScope& operator=(const SilentScope&) = delete;

private:
    bool& flag_;
};

} // namespace

void CommandTreeEditor::SilentChangeFile0(const std::string& path, bool hideTree)
{
    const SilentScope silent(silent_);
    VhChangeFile(0, path, hideTree);
}

// An empty rollbackSource_ makes VhChangeFile return without doing anything.
void CommandTreeEditor::SilentRollbackFile0()
{
    const SilentScope silent(silent_);
    // A copy: the replacement names its new backup in the member.
    const std::string source = rollbackSource_.string();
    VhChangeFile(0, source, false);
}

namespace {

// replaced becomes true only once all three files are copied. backups repeats the names passed in,
// whether or not the copies were made.
struct AllFilesOutcome {
    bool replaced = false;
    std::array<std::filesystem::path, kCustomFileCount> backups;
};

// Both all-files commands: every backup is made before any file is replaced, so a failed backup leaves all
// three files as they were, and a failed copy puts back the files already replaced.
AllFilesOutcome ReplaceAllFiles(ITreeDialogs& dialogs, const std::filesystem::path& dataFolder,
                                const std::filesystem::path& sourceFolder,
                                const std::array<std::filesystem::path, kCustomFileCount>& backups)
{
    AllFilesOutcome outcome;
    outcome.backups = backups;
    std::array<std::filesystem::path, kCustomFileCount> targets;
    for (int n = 0; n < kCustomFileCount; ++n) {
        targets[static_cast<std::size_t>(n)] = dataFolder / kCustomFileNames[static_cast<std::size_t>(n)];
        const std::filesystem::path& backup = backups[static_cast<std::size_t>(n)];
        if (const std::string why = MakeBackup(targets[static_cast<std::size_t>(n)], backup); !why.empty()) {
            dialogs.Box(kChangeAllCaption, BackupFailedText(n, backup, why, "Operation aborted."),
                        BoxKind::Error);
            return outcome;
        }
    }
    for (int n = 0; n < kCustomFileCount; ++n) {
        const std::filesystem::path source = sourceFolder / kCustomFileNames[static_cast<std::size_t>(n)];
        if (!CopyFileAtomically(source, targets[static_cast<std::size_t>(n)], true).empty()) {
            // If file 2 fails, files 0 and 1 go back from their backups. File n itself needs no
            // restoring, because a failed atomic copy leaves its target unchanged.
            for (int before = 0; before < n; ++before)
                (void)CopyFileAtomically(backups[static_cast<std::size_t>(before)],
                                         targets[static_cast<std::size_t>(before)], true);
            dialogs.Box(kChangeAllCaption, "Failed to copy:\n" + source.string() + "\nOperation aborted.",
                        BoxKind::Error);
            return outcome;
        }
    }
    outcome.replaced = true;
    return outcome;
}

} // namespace

void CommandTreeEditor::ChangeAllCustomFiles()
{
    ITreeDialogs& dialogs = host_.Dialogs();
    if (!dialogs.Box(kChangeAllCaption, "Are you sure to change ALL Custom files (0, 1, 2) from a folder?",
                     BoxKind::Question))
        return;
    const std::optional<std::filesystem::path> folder = dialogs.ChooseFolder();
    if (!folder)
        return;
    // Checked before the first backup, so a folder lacking one of the names changes nothing on
    // disk.
    for (const char* name : kCustomFileNames) {
        if (!Exists(*folder / name)) {
            dialogs.Box("Invalid folder", std::string("Missing file:\n") + name, BoxKind::Error);
            return;
        }
    }
    // The three names can be chosen before a copy exists, because the file number in them keeps
    // them apart.
    const AllFilesOutcome outcome = ReplaceAllFiles(
        dialogs, host_.DataFolder(), *folder, {NextBackupPath(0), NextBackupPath(1), NextBackupPath(2)});
    if (!outcome.replaced)
        return;
    Rebuild(false);
    dialogs.Box("Operation completed",
                "All Custom files were successfully replaced.\nBackup files have been created.",
                BoxKind::Information);
}

void CommandTreeEditor::VhChangeAllFiles(const std::string& folderText, bool hideTree)
{
    ITreeDialogs& dialogs = host_.Dialogs();
    std::string text = folderText;
    // White space goes first, then one quote at each end, of either kind and not necessarily a
    // pair: a quoted "/tmp/new" with blanks around it gives /tmp/new. Blanks inside the quotes
    // stay.
    while (!text.empty() && IsSpace(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && IsSpace(text[start]))
        ++start;
    text.erase(0, start);
    if (!text.empty() && IsQuote(text.front()))
        text.erase(0, 1);
    // A text that was a single quote is empty by now, so back() needs the check again.
    if (!text.empty() && IsQuote(text.back()))
        text.pop_back();
    if (text.empty()) {
        dialogs.Box(kChangeAllCaption, "Folder path is empty.", BoxKind::Error);
        return;
    }
    const std::filesystem::path folder = text;
    for (const char* name : kCustomFileNames) {
        if (!Exists(folder / name)) {
            dialogs.Box(kChangeAllCaption, std::string("Missing file in the selected folder:\n") + name,
                        BoxKind::Error);
            return;
        }
    }
    const AllFilesOutcome outcome = ReplaceAllFiles(
        dialogs, host_.DataFolder(), folder, {NextBackupPath(0), NextBackupPath(1), NextBackupPath(2)});
    if (!outcome.replaced)
        return;
    Rebuild(hideTree);
    // Only file 0 has a rollback; the copies of files 1 and 2 are just named in the box.
    rollbackSource_ = outcome.backups[0];
    dialogs.Box(kChangeAllCaption,
                "All Custom files replaced.\nBackups:\n- " + outcome.backups[0].string() + "\n- " +
                    outcome.backups[1].string() + "\n- " + outcome.backups[2].string(),
                BoxKind::Information);
}

} // namespace pemro
