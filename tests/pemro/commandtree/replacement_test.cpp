// Replacing custom command files with files prepared elsewhere: numbered backups, the four commands with
// their boxes, the silent change and rollback of file 0, and what a failing copy leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pemro/commandtree/commandfiles.h"
#include "pemro/commandtree/treeeditor.h"
#include "support/fifo.h"
#include "support/treehost.h"

namespace {

namespace fs = std::filesystem;
using pemro::BoxKind;
using pemro::kNoItem;
using pemro::TreeItem;
using testsupport::ShownBox;

// Every test works on its own fake host and editor, so nothing carries over between tests. The
// starting point is three custom files at their default content, and a folder of three
// replacements with different content.
class Replacement : public testing::Test {
protected:
    void SetUp() override
    {
        // Loading comes first, because the tests compare against the default files and the tree
        // that are in place after it. If it fails, the test stops here instead of reporting
        // misleading differences later.
        ASSERT_TRUE(editor.LoadCommandFiles(false));
        fs::create_directories(sources);
        // The prepared files carry the same names as the custom files. A folder change looks for
        // exactly these names; a single change takes whatever path it is given.
        for (int n = 0; n < 3; ++n)
            testsupport::WriteFile(Source(n), NewContent(n));
    }

    static std::string Name(int file) { return pemro::kCustomFileNames[static_cast<std::size_t>(file)]; }
    // One "<B>" line makes one root whose text is the rest of the line, so file 2 shows up in the
    // tree as "New 2".
    static std::string NewContent(int file) { return "<B>New " + std::to_string(file) + "\r\n\t;ATI\r\n"; }
    fs::path Source(int file) const { return sources / Name(file); }
    // Backup(1, 0) is BACKUP/ATCommands_Custom1_0.txt in the data folder. The name is spelled out
    // here and not asked from the editor, so a change in the naming makes the tests fail.
    fs::path Backup(int file, int serial) const
    {
        return host.dataFolder / "BACKUP" /
               ("ATCommands_Custom" + std::to_string(file) + "_" + std::to_string(serial) + ".txt");
    }
    std::string Read(const fs::path& path) const { return testsupport::ReadFile(path); }

    // Gives the roots in tree order. With one root per file, as in the default and the prepared
    // files, the index is also the file number, which is what RootTexts()[1] relies on.
    std::vector<std::string> RootTexts() const
    {
        std::vector<std::string> texts;
        for (const TreeItem item : editor.Tree().Children(kNoItem))
            texts.push_back(editor.Tree().Text(item));
        return texts;
    }

    static std::string Saved(int file, const fs::path& backup)
    {
        return "Old file \"Custom " + std::to_string(file) + "\" saved as\n" + backup.string();
    }

    // The order of these members matters: the editor is built from the two fakes and sources from
    // the host's root, so both must come after them. Destruction runs the other way, which ends
    // the editor before its host.
    testsupport::FakeTreeEditorHost host;
    testsupport::FakeSequenceControl sequences;
    pemro::CommandTreeEditor editor{host, sequences};
    fs::path sources = host.root.path() / "prepared";
};

TEST_F(Replacement, BackupsTakeTheFirstFreeSerial)
{
    // No backup folder yet: it is made by the first backup.
    EXPECT_EQ(editor.NextBackupPath(1), Backup(1, 0));
    editor.VhChangeFile(1, Source(1).string(), false);
    EXPECT_EQ(Read(Backup(1, 0)), pemro::DefaultCustomFileContent(1));
    // The source gets new content so that the two changes can be told apart: backup 1 must hold
    // what the first change put in, not the default and not the new text.
    testsupport::WriteFile(Source(1), "Second\r\n");
    editor.VhChangeFile(1, Source(1).string(), false);
    EXPECT_EQ(Read(Backup(1, 1)), NewContent(1));
    EXPECT_EQ(host.Read(Name(1)), "Second\r\n");

    // A gap left by a deleted backup is filled first; other files count on their own.
    testsupport::WriteFile(Backup(1, 2), "x");
    // Serials 0 and 2 are now taken. The next path is 1, the lowest free one, and not 3, one past
    // the highest.
    fs::remove(Backup(1, 1));
    EXPECT_EQ(editor.NextBackupPath(1), Backup(1, 1));
    EXPECT_EQ(editor.NextBackupPath(0), Backup(0, 0));
}

TEST_F(Replacement, ScriptChangeOfOneFileReplacesBacksUpAndRebuilds)
{
    // The last argument says whether the tree is hidden afterwards: with true, as in the second
    // call below, it is no longer visible.
    editor.VhChangeFile(2, Source(2).string(), false);
    EXPECT_EQ(host.Read(Name(2)), NewContent(2));
    // Only the third root differs, so the other files keep their places and their content when the
    // tree is rebuilt.
    EXPECT_EQ(RootTexts(), (std::vector<std::string>{"File 0 Test 0", "File 1 Test 0", "New 2"}));
    EXPECT_EQ(host.dialogs.boxes, (std::vector<ShownBox>{{"", Saved(2, Backup(2, 0)), BoxKind::Plain}}));
    // Only file 0 has a rollback source.
    EXPECT_TRUE(editor.RollbackSource().empty());

    editor.VhChangeFile(0, Source(0).string(), true);
    // The serial is 0 although file 2 was backed up before, and the source is the backup of the
    // file just replaced, not the file that replaced it.
    EXPECT_EQ(editor.RollbackSource(), Backup(0, 0));
    EXPECT_FALSE(editor.Tree().Visible());
}

// A path that does not exist and an empty path are both ignored without a box, unlike a source
// that exists but cannot be copied.
TEST_F(Replacement, ScriptChangeWithoutSourceDoesNothing)
{
    const TreeItem before = editor.Tree().FirstRoot();
    editor.VhChangeFile(2, (sources / "none.txt").string(), false);
    editor.VhChangeFile(2, "", false);
    EXPECT_TRUE(host.dialogs.boxes.empty());
    EXPECT_FALSE(fs::exists(host.dataFolder / "BACKUP"));
    EXPECT_EQ(host.Read(Name(2)), pemro::DefaultCustomFileContent(2));
    // The item itself is compared, because a rebuild from unchanged files would give the same
    // texts and go unnoticed.
    EXPECT_EQ(editor.Tree().FirstRoot(), before);
}

// The steps are question, file dialog, backup and copy. Leaving at either of the first two must
// touch neither the file nor the backup folder.
TEST_F(Replacement, MenuChangeOfOneFileAsksThenChoosesThenReplaces)
{
    const ShownBox question{"Change Custom File 1", "Are you sure to change the file \"Custom 1\"?",
                            BoxKind::Question};
    // No.
    editor.ChangeCustomFile(1);
    // No answer was prepared, which the fake dialogs treat as No; the file dialog must then not
    // open at all.
    EXPECT_EQ(host.dialogs.boxes, std::vector<ShownBox>{question});
    EXPECT_TRUE(host.dialogs.fileDialogFolders.empty());
    // Yes, then cancel; Yes, then a file that is not there.
    host.dialogs.answers = {true, true};
    // No file has been chosen yet, so this dialog ends as cancelled. The next call does get a
    // path, but one that does not exist, and ends the same way.
    editor.ChangeCustomFile(1);
    host.dialogs.chosenFile = sources / "gone.txt";
    editor.ChangeCustomFile(1);
    // Two entries, one for each Yes: the No before them opened no dialog, and both dialogs started
    // in the data folder.
    EXPECT_EQ(host.dialogs.fileDialogFolders, (std::vector<fs::path>{host.dataFolder, host.dataFolder}));
    EXPECT_EQ(host.Read(Name(1)), pemro::DefaultCustomFileContent(1));
    EXPECT_FALSE(fs::exists(host.dataFolder / "BACKUP"));

    // The boxes of the earlier calls are still in the list and would spoil the exact comparison
    // below.
    host.dialogs.boxes.clear();
    host.dialogs.answers = {true};
    host.dialogs.chosenFile = Source(1);
    editor.ChangeCustomFile(1);
    EXPECT_EQ(host.Read(Name(1)), NewContent(1));
    EXPECT_EQ(Read(Backup(1, 0)), pemro::DefaultCustomFileContent(1));
    EXPECT_EQ(host.dialogs.boxes,
              (std::vector<ShownBox>{question, {"", Saved(1, Backup(1, 0)), BoxKind::Plain}}));
    EXPECT_EQ(RootTexts()[1], "New 1");
    // The menu's replacement keeps no rollback source.
    EXPECT_TRUE(editor.RollbackSource().empty());
}

TEST_F(Replacement, MenuChangeWhoseCopyFailsKeepsTheFileAndSaysSo)
{
    // A folder exists, so it gets past the check that stopped "gone.txt" and fails only when it is
    // copied.
    fs::create_directories(sources / "folder.txt");
    host.dialogs.answers = {true};
    host.dialogs.chosenFile = sources / "folder.txt";
    editor.ChangeCustomFile(0);
    EXPECT_EQ(host.Read(Name(0)), pemro::DefaultCustomFileContent(0));
    // Box 0 is the question. The size must be certain before box 1 is read.
    ASSERT_EQ(host.dialogs.boxes.size(), 2u);
    // The reason is taken from the system's own message for EISDIR, so the test does not depend on
    // its wording.
    EXPECT_EQ(host.dialogs.boxes[1], (ShownBox{"",
                                               "Failed to copy:\n" + (sources / "folder.txt").string() +
                                                   "\n" + std::generic_category().message(EISDIR) + ".",
                                               BoxKind::Error}));
}

TEST_F(Replacement, SourceThatIsNoRegularFileIsRefusedBeforeAnythingChanges)
{
    // Opening a FIFO for reading normally waits until somebody opens it for writing. Such a source
    // must be refused without that wait, which is why the calls below go through
    // ReturnsWithoutWriter.
    const testsupport::Fifo fifo(sources / "fifo");
    testsupport::WriteFile(sources / "big", "<B>Big\r\n");
    // One byte over the limit is the smallest size that must be refused. Resizing pads the file,
    // so no large text has to be written.
    fs::resize_file(sources / "big", pemro::kMaxCommandFileBytes + 1);
    struct Case {
        fs::path source;
        std::string why;
    };
    // The first two are told apart from files by their type, since /dev/zero delivers data without
    // end and a size tells nothing there. The third is a regular file and fails on its size alone.
    const Case cases[] = {
        {fifo.path(), "Not a regular file."},
        {"/dev/zero", "Not a regular file."},
        {sources / "big", "Larger than " + std::to_string(pemro::kMaxCommandFileBytes) + " bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.string());
        host.dialogs.boxes.clear();
        EXPECT_TRUE(fifo.ReturnsWithoutWriter([&] { editor.VhChangeFile(1, c.source.string(), false); }));
        EXPECT_EQ(host.Read(Name(1)), pemro::DefaultCustomFileContent(1));
        EXPECT_EQ(host.dialogs.boxes,
                  (std::vector<ShownBox>{
                      {"", "Failed to copy:\n" + c.source.string() + "\n" + c.why, BoxKind::Error}}));
        // Nothing was replaced, so nothing was backed up.
        EXPECT_FALSE(fs::exists(Backup(1, 0)));
    }

    // One of the three files of a folder: the others are put back.
    fs::remove(Source(1));
    // The FIFO now stands under the name expected for file 1, so the folder looks complete and the
    // failure comes from the copy.
    fs::rename(fifo.path(), Source(1));
    host.dialogs.boxes.clear();
    EXPECT_TRUE(fifo.ReturnsWithoutWriter([&] { editor.VhChangeAllFiles(sources.string(), false); }));
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(host.Read(Name(n)), pemro::DefaultCustomFileContent(n));
    ASSERT_EQ(host.dialogs.boxes.size(), 1u);
    // The folder change names the file that failed but, unlike the single change above, gives no
    // reason for it.
    EXPECT_EQ(host.dialogs.boxes[0].text, "Failed to copy:\n" + Source(1).string() + "\nOperation aborted.");
}

TEST_F(Replacement, FailedBackupStopsTheReplacement)
{
    // Where the backup folder should be there is a file: no backup can be made.
    testsupport::WriteFile(host.dataFolder / "BACKUP", "in the way");
    const TreeItem before = editor.Tree().FirstRoot();
    // The backup is made before the copy, so its failure must leave file, tree and rollback source
    // as they were.
    editor.VhChangeFile(0, Source(0).string(), false);
    EXPECT_EQ(host.Read(Name(0)), pemro::DefaultCustomFileContent(0));
    ASSERT_EQ(host.dialogs.boxes.size(), 1u);
    const ShownBox& box = host.dialogs.boxes[0];
    EXPECT_EQ(box.kind, BoxKind::Error);
    // Between the start and the end stands a reason that is not fixed here, so only the two ends
    // are compared.
    EXPECT_TRUE(
        box.text.starts_with("Failed to save a backup of \"Custom 0\" as\n" + Backup(0, 0).string() + "\n"))
        << box.text;
    EXPECT_TRUE(box.text.ends_with(".\nThe file was not replaced.")) << box.text;
    EXPECT_TRUE(editor.RollbackSource().empty());
    EXPECT_EQ(editor.Tree().FirstRoot(), before);

    host.dialogs.boxes.clear();
    editor.VhChangeAllFiles(sources.string(), false);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(host.Read(Name(n)), pemro::DefaultCustomFileContent(n));
    // One box for the whole operation, not one for each file.
    ASSERT_EQ(host.dialogs.boxes.size(), 1u);
    EXPECT_EQ(host.dialogs.boxes[0].caption, "Change All Custom Files");
    EXPECT_TRUE(host.dialogs.boxes[0].text.ends_with("\nOperation aborted."));
}

TEST_F(Replacement, MenuChangeOfAllFiles)
{
    const ShownBox question{"Change All Custom Files",
                            "Are you sure to change ALL Custom files (0, 1, 2) from a folder?",
                            BoxKind::Question};
    editor.ChangeAllCustomFiles();
    EXPECT_EQ(host.dialogs.boxes, std::vector<ShownBox>{question});

    // Checked before anything is copied.
    fs::remove(Source(1));
    host.dialogs.boxes.clear();
    host.dialogs.answers = {true};
    host.dialogs.chosenFolder = sources;
    editor.ChangeAllCustomFiles();
    EXPECT_EQ(host.dialogs.boxes,
              (std::vector<ShownBox>{
                  question, {"Invalid folder", "Missing file:\nATCommands_Custom1.txt", BoxKind::Error}}));
    // File 0 is present in the folder and could have been copied, but the check covers all three
    // names first.
    EXPECT_FALSE(fs::exists(host.dataFolder / "BACKUP"));
    EXPECT_EQ(host.Read(Name(0)), pemro::DefaultCustomFileContent(0));

    testsupport::WriteFile(Source(1), NewContent(1));
    host.dialogs.boxes.clear();
    host.dialogs.answers = {true};
    // The chosen folder is still set from the run before; only the answer had to be given again.
    editor.ChangeAllCustomFiles();
    EXPECT_EQ(host.dialogs.boxes,
              (std::vector<ShownBox>{
                  question,
                  {"Operation completed",
                   "All Custom files were successfully replaced.\nBackup files have been created.",
                   BoxKind::Information}}));
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(host.Read(Name(n)), NewContent(n));
        EXPECT_EQ(Read(Backup(n, 0)), pemro::DefaultCustomFileContent(n));
    }
    EXPECT_EQ(RootTexts(), (std::vector<std::string>{"New 0", "New 1", "New 2"}));
    EXPECT_TRUE(editor.Tree().Visible());
}

TEST_F(Replacement, ScriptChangeOfAllFilesRefusesAnEmptyFolder)
{
    // Blanks and quotes around a path do not count, whether the quotes are single, double,
    // unpaired or mixed. Each of these texts therefore comes down to an empty path: " '' " loses
    // its blanks, then its quotes.
    for (const std::string text : {"", "  \t ", "\"\"", " '' ", "\"", "'\""}) {
        SCOPED_TRACE(text);
        host.dialogs.boxes.clear();
        editor.VhChangeAllFiles(text, false);
        EXPECT_EQ(host.dialogs.boxes, (std::vector<ShownBox>{{"Change All Custom Files",
                                                              "Folder path is empty.", BoxKind::Error}}));
    }
    EXPECT_FALSE(fs::exists(host.dataFolder / "BACKUP"));
}

TEST_F(Replacement, ScriptChangeOfAllFilesNamesTheMissingFile)
{
    // A script gets no question, and its box differs from the menu's in caption and wording. Both
    // give the bare file name without the folder.
    fs::remove(Source(1));
    editor.VhChangeAllFiles(sources.string(), false);
    EXPECT_EQ(host.dialogs.boxes,
              (std::vector<ShownBox>{{"Change All Custom Files",
                                      "Missing file in the selected folder:\nATCommands_Custom1.txt",
                                      BoxKind::Error}}));
    EXPECT_FALSE(fs::exists(host.dataFolder / "BACKUP"));
}

TEST_F(Replacement, ScriptChangeOfAllFilesTakesAQuotedFolder)
{
    editor.VhChangeAllFiles(" \t\"" + sources.string() + "\"  ", true);
    // The backups are listed in file order, each behind "- ", with no line break after the last
    // one.
    const std::string backups =
        "- " + Backup(0, 0).string() + "\n- " + Backup(1, 0).string() + "\n- " + Backup(2, 0).string();
    EXPECT_EQ(host.dialogs.boxes, (std::vector<ShownBox>{{"Change All Custom Files",
                                                          "All Custom files replaced.\nBackups:\n" + backups,
                                                          BoxKind::Information}}));
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(host.Read(Name(n)), NewContent(n));
    // File 0 is among the replaced files, so a folder change by script sets the rollback source
    // just as a single one does.
    EXPECT_EQ(editor.RollbackSource(), Backup(0, 0));
    EXPECT_FALSE(editor.Tree().Visible());
    EXPECT_EQ(RootTexts(), (std::vector<std::string>{"New 0", "New 1", "New 2"}));
}

TEST_F(Replacement, ScriptChangeOfAllFilesPutsBackWhatItReplacedWhenACopyFails)
{
    // A folder of the right name exists, but cannot be copied.
    fs::remove(Source(2));
    // The folder passes the check for missing files, so the operation has already begun when file
    // 2 fails.
    fs::create_directories(Source(2));
    const TreeItem before = editor.Tree().FirstRoot();
    editor.VhChangeAllFiles(sources.string(), false);
    EXPECT_EQ(host.dialogs.boxes,
              (std::vector<ShownBox>{{"Change All Custom Files",
                                      "Failed to copy:\n" + Source(2).string() + "\nOperation aborted.",
                                      BoxKind::Error}}));
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(host.Read(Name(n)), pemro::DefaultCustomFileContent(n));
        // The backups stay after the files have been put back, including that of file 2, whose own
        // copy never succeeded.
        EXPECT_EQ(Read(Backup(n, 0)), pemro::DefaultCustomFileContent(n));
    }
    EXPECT_EQ(editor.Tree().FirstRoot(), before);
    // File 0 is back at its old content, so there is nothing to roll back to.
    EXPECT_TRUE(editor.RollbackSource().empty());
}

TEST_F(Replacement, SilentChangeAndRollbackOfFile0)
{
    // Nothing to roll back yet.
    editor.SilentRollbackFile0();
    EXPECT_EQ(host.Read(Name(0)), pemro::DefaultCustomFileContent(0));

    editor.SilentChangeFile0(Source(0).string(), true);
    EXPECT_EQ(host.Read(Name(0)), NewContent(0));
    EXPECT_FALSE(editor.Tree().Visible());
    EXPECT_EQ(editor.RollbackSource(), Backup(0, 0));

    // The rollback is a replacement with Backup(0, 0) as its source. It saves "New 0" as Backup(0,
    // 1), makes that the new source and shows the tree again.
    editor.SilentRollbackFile0();
    EXPECT_EQ(host.Read(Name(0)), pemro::DefaultCustomFileContent(0));
    EXPECT_TRUE(editor.Tree().Visible());
    EXPECT_EQ(editor.RollbackSource(), Backup(0, 1));

    // The rollback backed up what it replaced, so a second one brings that back.
    editor.SilentRollbackFile0();
    EXPECT_EQ(host.Read(Name(0)), NewContent(0));
    EXPECT_EQ(RootTexts()[0], "New 0");
    // Covers all the silent calls above, among them two that replaced the file and one that found
    // nothing to do.
    EXPECT_TRUE(host.dialogs.boxes.empty());

    // The silence ends with the call.
    editor.VhChangeFile(0, Source(1).string(), false);
    EXPECT_EQ(host.dialogs.boxes.size(), 1u);
}

} // namespace
