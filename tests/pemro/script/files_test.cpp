// Reloading the command tree and replacing the custom command files from a script: the path as written,
// the tree shown or hidden afterwards, the silent change and its rollback, and a reload from inside a
// running sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "pemro/commandtree/commandfiles.h"
#include "support/scripthost.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using pemro::kNoItem;
using pemro::SendOrigin;
using pemro::TreeItem;
using testsupport::ScriptBench;

class ScriptTreeFiles : public testing::Test {
protected:
    void SetUp() override
    {
        bench.Load(pemro::DefaultCustomFileContent(0));
        fs::create_directories(sources);
        for (int n = 0; n < 3; ++n)
            testsupport::WriteFile(Source(n), Prepared(n));
    }

    static std::string Name(int file) { return pemro::kCustomFileNames[static_cast<std::size_t>(file)]; }
    static std::string Prepared(int file) { return "<B>Prepared " + std::to_string(file) + "\r\n\t;ATI\r\n"; }
    fs::path Source(int file) const { return sources / Name(file); }
    std::string Custom(int file) const { return bench.treeHost.Read(Name(file)); }

    std::vector<std::string> RootTexts() const
    {
        std::vector<std::string> texts;
        for (const TreeItem item : bench.editor.Tree().Children(kNoItem))
            texts.push_back(bench.editor.Tree().Text(item));
        return texts;
    }
    bool HasRoot(const std::string& text) const { return std::ranges::count(RootTexts(), text) == 1; }

    ScriptBench bench;
    // Blanks in the folder's name: a path written without quotes must still be read whole.
    fs::path sources = bench.treeHost.root.path() / "prepared files";
};

TEST_F(ScriptTreeFiles, EachChangeCommandReplacesItsFileQuotedOrNot)
{
    struct Case {
        const char* keyword;
        int file;
        bool hidden; // the tree afterwards
        bool silent; // no box says what was saved
    };
    const Case cases[] = {
        {"VH##CHANGE_FILE_0", 0, false, false},       {"VH##CHANGE_FILE_1", 1, false, false},
        {"VH##CHANGE_FILE_2", 2, false, false},       {"VH##CHANGE_F0_HIDDENTREE", 0, true, false},
        {"VH##CHANGE_F1_HIDDENTREE", 1, true, false}, {"VH##CHANGE_F2_HIDDENTREE", 2, true, false},
        {"VH##SILENT_CHANGE_FILE_0", 0, true, true},
    };
    for (const Case& c : cases) {
        // Every double quote at either end goes, paired or not.
        for (const char* const form : {"\"%\"", "%", "\"%", "\"\"%\""}) {
            std::string path = form;
            path.replace(path.find('%'), 1, Source(c.file).string());
            const std::string text = std::string(c.keyword) + "   " + path + "  ";
            SCOPED_TRACE(text);
            const std::string before = Custom(c.file);
            const fs::path backup = bench.editor.NextBackupPath(c.file);
            testsupport::WriteFile(Source(c.file), Prepared(c.file) + text + "\r\n");
            bench.treeHost.dialogs.boxes.clear();

            EXPECT_TRUE(bench.Run(text).Handled);
            EXPECT_EQ(Custom(c.file), Prepared(c.file) + text + "\r\n");
            EXPECT_EQ(bench.editor.Tree().Visible(), !c.hidden);
            EXPECT_EQ(bench.treeHost.dialogs.boxes.empty(), c.silent);
            EXPECT_TRUE(HasRoot("Prepared " + std::to_string(c.file)));
            EXPECT_EQ(testsupport::ReadFile(backup), before);
            EXPECT_EQ(bench.host.output, "");
            (void)bench.Run("VH##REFRESH_TREE");
        }
    }
}

TEST_F(ScriptTreeFiles, ChangeAllFilesTakesTheFolderQuotedOrNot)
{
    for (const bool quoted : {true, false}) {
        const std::string folder = quoted ? "\"" + sources.string() + "\"" : sources.string();
        SCOPED_TRACE(folder);
        for (int n = 0; n < 3; ++n)
            testsupport::WriteFile(Source(n), Prepared(n) + folder + "\r\n");

        EXPECT_TRUE(bench.Run("VH##CHANGE_ALL_FILES " + folder).Handled);
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(Custom(n), Prepared(n) + folder + "\r\n");
        EXPECT_TRUE(bench.editor.Tree().Visible());
        EXPECT_TRUE(HasRoot("Prepared 2"));
    }
}

TEST_F(ScriptTreeFiles, RefreshReloadsIgnoringItsTextAndShowsOrHides)
{
    bench.treeHost.Write(Name(1), "<B>Edited elsewhere\r\n\t;AT\r\n");
    EXPECT_TRUE(bench.Run("VH##REFRESH_HIDE_TREE \"whatever\" 12").Handled);
    EXPECT_FALSE(bench.editor.Tree().Visible());
    EXPECT_TRUE(HasRoot("Edited elsewhere"));

    bench.treeHost.Write(Name(1), "<B>Edited again\r\n\t;AT\r\n");
    EXPECT_TRUE(bench.Run("VH##REFRESH_TREE and \xB5 more").Handled);
    EXPECT_TRUE(bench.editor.Tree().Visible());
    EXPECT_TRUE(HasRoot("Edited again"));
    EXPECT_FALSE(HasRoot("Edited elsewhere"));
    EXPECT_EQ(bench.host.output, "");
}

TEST_F(ScriptTreeFiles, SilentRollbackPutsTheOldFileBackAndSwapsAgain)
{
    const std::string original = Custom(0);
    // Before any change there is nothing to roll back to.
    EXPECT_TRUE(bench.Run("VH##SILENT_ROLLBACK_FILE_0").Handled);
    EXPECT_EQ(Custom(0), original);

    (void)bench.Run("VH##SILENT_CHANGE_FILE_0 \"" + Source(0).string() + "\"");
    EXPECT_EQ(Custom(0), Prepared(0));
    EXPECT_FALSE(bench.editor.Tree().Visible());

    (void)bench.Run("VH##SILENT_ROLLBACK_FILE_0 ignored");
    EXPECT_EQ(Custom(0), original);
    EXPECT_TRUE(bench.editor.Tree().Visible());
    (void)bench.Run("VH##SILENT_ROLLBACK_FILE_0");
    EXPECT_EQ(Custom(0), Prepared(0));
    EXPECT_TRUE(bench.treeHost.dialogs.boxes.empty());
}

TEST_F(ScriptTreeFiles, HelpFormsAndPathsThatNameNoFileReplaceNothing)
{
    const std::string prepared = Source(0).string();
    const std::vector<std::string> texts = {
        "VH##REFRESH_TREE -H",
        "VH##SILENT_CHANGE_FILE_0 -H",
        "VH##SILENT_ROLLBACK_FILE_0 -H",
        "VH##CHANGE_F0_HIDDENTREE -H",
        "VH##CHANGE_FILE_0",
        "VH##CHANGE_FILE_0 \"\"",
        "VH##CHANGE_FILE_0 " + (sources / "missing.txt").string(),
        "VH##CHANGE_FILE_0 " + prepared + " extra",
        "VH##CHANGE_FILE_0 " + sources.string(),
        "VH##CHANGE_FILE_0 " + std::string(100000, 'x'),
        "VH##CHANGE_FILE_0 " + (sources / "\xB5\xE4.txt").string(),
        // Cut at the NUL, the text would name the prepared file.
        "VH##CHANGE_FILE_0 " + prepared + std::string("\0.bak", 5),
        "VH##SILENT_CHANGE_FILE_0 " + prepared + std::string("\0", 1),
        "VH##CHANGE_ALL_FILES " + sources.string() + std::string("\0x", 2),
        "VH##CHANGE_ALL_FILES " + (sources / "none").string(),
    };
    const std::string original = Custom(0);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_TRUE(bench.Run(text).Handled);
        EXPECT_EQ(Custom(0), original);
        EXPECT_EQ(bench.host.output, "");
    }
}

TEST_F(ScriptTreeFiles, AReloadFromInsideARunningSequenceEndsIt)
{
    // The old tree's items are gone after the reload: the sequence ends there and sends nothing of the
    // new tree.
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "sequence");
        bench.treeHost.Write(Name(0), "<B>Seq\r\n\t;VH##REFRESH_TREE\r\n\t;AT+A\r\n\t;AT+B\r\n");
        (void)bench.Run("VH##REFRESH_TREE");
        bench.sequencerHost.sent.clear();
        ASSERT_TRUE(bench.StartRoot("Seq", loop));
        bench.timer.AdvanceBy(0);
        ASSERT_EQ(bench.sequencerHost.sent, std::vector<std::string>{"VH##REFRESH_TREE"});

        bench.treeHost.Write(Name(0), "<B>Other\r\n\t;AT+DANGER1\r\n\t;AT+DANGER2\r\n\t;AT+DANGER3\r\n");
        EXPECT_TRUE(bench.Run(bench.sequencerHost.sent.back(), SendOrigin::Sequence).Handled);
        EXPECT_TRUE(HasRoot("Other"));

        EXPECT_TRUE(bench.timer.RunUntilIdle());
        EXPECT_EQ(bench.sequencerHost.sent, std::vector<std::string>{"VH##REFRESH_TREE"});
        EXPECT_FALSE(bench.sequencer.Sequencing());
        EXPECT_FALSE(bench.sequencer.Looping());
        EXPECT_FALSE(bench.sequencer.SequenceTimerRunning());
    }
}

} // namespace
