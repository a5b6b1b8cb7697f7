// Restarting, starting another instance and ending the program from a script: the files a restart
// leaves for the new instance, the argument vector of a further instance, and what each leaves undone
// when it cannot go on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pemro/connection/restartfiles.h"
#include "pemro/script/helptexts.h"
#include "support/scripthost.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using pemro::SendOrigin;
using testsupport::ScriptBench;

// On Linux this link leads to the running executable, here the test binary itself, which is the
// program path the run command is expected to start.
std::string SelfPath()
{
    return fs::read_symlink("/proc/self/exe").string();
}

// Uses symlink_status so that a link is judged as itself and not by its target. The mask limits
// the result to the permission bits.
fs::perms Permissions(const fs::path& path)
{
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

TEST(ScriptRestart, LeavesTheMarkerAndTheViewsAndEndsTheProgram)
{
    struct Case {
        const char* text;
        bool withoutConnect; // the console raised RestartWithoutConnect
        // The girl and boy forms set ItsAGirl to 1 and 0. Their rows start from the opposite
        // value, so the change shows; the plain restart must leave either value alone.
        int girlBefore;
        int girlAfter;
        const char* marker;
    };
    const Case cases[] = {
        {"VH##RESTART_PEMRO", false, 1, 1, pemro::kRestartAndConnectMarker},
        {"VH##RESTART_PEMRO", true, 0, 0, pemro::kRestartMarker},
        {"VH##RESTART_GIRL", false, 0, 1, pemro::kRestartAndConnectMarker},
        {"VH##RESTART_BOY", true, 1, 0, pemro::kRestartMarker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        bench.console.restartWithoutConnect = c.withoutConnect;
        bench.host.settings.ItsAGirl = c.girlBefore;
        bench.host.mainViewText = ">>>:  AT\r\n<<<:  OK\r\n";
        bench.host.hexViewText = "41 54 0D";
        const fs::path folder = bench.host.dataFolder;

        const pemro::SendRun run = bench.Run(c.text);
        // Not claimed: the text goes on to be echoed and logged, but never written to the module.
        EXPECT_FALSE(run.Handled);
        EXPECT_TRUE(run.NoTransmit);
        EXPECT_EQ(bench.host.settings.ItsAGirl, c.girlAfter);
        EXPECT_EQ(bench.host.exits, 1);
        EXPECT_EQ(bench.host.restarts, 1);
        EXPECT_TRUE(bench.host.fileErrors.empty());
        EXPECT_TRUE(bench.host.spawned.empty());

        // The views may hold whatever passed through the terminal, so all three files must be
        // readable and writable by the owner alone, with no group or other bits.
        for (const char* name : {c.marker, pemro::kRestartMainViewFile, pemro::kRestartHexViewFile})
            EXPECT_EQ(Permissions(folder / name), fs::perms::owner_read | fs::perms::owner_write) << name;
        // What the new instance finds.
        const pemro::RestartMarkers markers = pemro::TakeRestartMarkers(folder);
        // Just one of the two markers may be found: with withoutConnect true, restart is set and
        // restartAndConnect is not.
        EXPECT_EQ(markers.restart, c.withoutConnect);
        EXPECT_EQ(markers.restartAndConnect, !c.withoutConnect);
        // Line ends come back as a lone carriage return: "AT\r\n" in the view is read as "AT\r".
        EXPECT_EQ(markers.mainView, ">>>:  AT\r<<<:  OK\r");
        EXPECT_EQ(markers.hexView, "41 54 0D");
    }
}

TEST(ScriptRestart, FilesAreWrittenAnewAndNeverThroughALink)
{
    ScriptBench bench;
    const fs::path folder = bench.host.dataFolder;
    const fs::path victim = bench.treeHost.root.path() / "victim.txt";
    testsupport::WriteFile(victim, "keep me");
    // The link sits where the main view will be written. Opening that name for writing in the
    // ordinary way would follow it and overwrite victim.txt.
    fs::create_symlink(victim, folder / pemro::kRestartMainViewFile);
    // A file left over from an earlier restart that never started.
    testsupport::WriteFile(folder / pemro::kRestartHexViewFile, "an older and longer text");
    bench.host.mainViewText = "new";
    // Shorter than the text left in the file, so a write that did not discard the old content
    // would leave a visible tail.
    bench.host.hexViewText = "41";

    (void)bench.Run("VH##RESTART_PEMRO");

    EXPECT_TRUE(bench.host.fileErrors.empty());
    EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
    // The link itself has to be replaced by a regular file; leaving the victim unchanged is not
    // enough, as the new text must also arrive under this name.
    EXPECT_FALSE(fs::is_symlink(folder / pemro::kRestartMainViewFile));
    EXPECT_EQ(testsupport::ReadFile(folder / pemro::kRestartMainViewFile), "new");
    EXPECT_EQ(testsupport::ReadFile(folder / pemro::kRestartHexViewFile), "41");
    EXPECT_EQ(bench.host.restarts, 1);
}

TEST(ScriptRestart, AMarkerThatCannotBeWrittenAbandonsTheRestart)
{
    ScriptBench bench;
    // The data folder cannot be made: a plain file stands where its parent should be.
    const fs::path blocker = bench.treeHost.root.path() / "blocker";
    // A plain file in the path makes creating the folder fail for every user, root included, which
    // removing write permission would not do.
    testsupport::WriteFile(blocker, "");
    bench.host.dataFolder = blocker / "DATA";

    const pemro::SendRun run = bench.Run("VH##RESTART_PEMRO");

    // The views would fail in the same folder, so a second entry would mean that they were still
    // tried after the marker had failed.
    ASSERT_EQ(bench.host.fileErrors.size(), 1u);
    EXPECT_TRUE(
        bench.host.fileErrors[0].starts_with((blocker / "DATA" / pemro::kRestartAndConnectMarker).string()))
        << bench.host.fileErrors[0];
    // The program keeps running and the text is treated as any text no command claims.
    EXPECT_FALSE(run.Handled);
    EXPECT_FALSE(run.NoTransmit);
    EXPECT_EQ(bench.host.exits, 0);
    EXPECT_EQ(bench.host.restarts, 0);
}

TEST(ScriptRestart, AViewThatCannotBeWrittenIsReportedAndTheRestartGoesOn)
{
    ScriptBench bench;
    const fs::path folder = bench.host.dataFolder;
    // A directory occupying the file's name makes this one write fail while the rest of the folder
    // stays writable.
    fs::create_directory(folder / pemro::kRestartHexViewFile);
    bench.host.mainViewText = "kept";

    const pemro::SendRun run = bench.Run("VH##RESTART_PEMRO");

    ASSERT_EQ(bench.host.fileErrors.size(), 1u);
    EXPECT_TRUE(bench.host.fileErrors[0].starts_with((folder / pemro::kRestartHexViewFile).string()));
    EXPECT_TRUE(run.NoTransmit);
    // Only the marker is essential to a restart. A lost view costs the new instance that text and
    // is reported, but the program still ends and restarts.
    EXPECT_EQ(bench.host.exits, 1);
    EXPECT_EQ(bench.host.restarts, 1);
    EXPECT_EQ(testsupport::ReadFile(folder / pemro::kRestartMainViewFile), "kept");
}

TEST(ScriptRunPemro, StartsTheProgramWithUpToThreeWordsAndNoShell)
{
    struct Case {
        std::string text;
        // The words expected after the program path, which the loop puts in front.
        std::vector<std::string> words;
    };
    // Words are split at runs of spaces and anything after the third is dropped: "a b c d e" gives
    // a, b, c. The quoted row splits into \"a, b\", ;rm and $(id), so the last is lost. A word of
    // 100000 characters has to arrive uncut.
    const std::vector<Case> cases = {
        {"VH##RUN_PEMRO COM3 115200", {"COM3", "115200"}},
        {"VH##RUN_PEMRO", {}},
        {"VH##RUN_PEMRO   COM3     115200   x  ", {"COM3", "115200", "x"}},
        {"VH##RUN_PEMRO a b c d e", {"a", "b", "c"}},
        // Nothing interprets the words: quotes, separators and substitutions arrive as written.
        {"VH##RUN_PEMRO \"a b\" ;rm $(id)", {"\"a", "b\"", ";rm"}},
        {"VH##RUN_PEMRO \xB5\xE4 -5", {"\xB5\xE4", "-5"}},
        {"VH##RUN_PEMRO " + std::string(100000, 'w'), {std::string(100000, 'w')}},
    };
    for (const Case& c : cases) {
        // Cut short so that a failure in the last row does not print 100000 characters.
        SCOPED_TRACE(c.text.substr(0, 60));
        ScriptBench bench;
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_TRUE(run.Handled);
        ASSERT_EQ(bench.host.spawned.size(), 1u);
        std::vector<std::string> expected{SelfPath()};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(bench.host.spawned[0], expected);
        // The command text keeps its line end for the rest of the run.
        EXPECT_EQ(bench.host.output, c.text + "\r\n");
        EXPECT_EQ(run.command, c.text + "\r\n");
        // Starting a further instance leaves this one running, unlike the restart commands.
        EXPECT_EQ(bench.host.exits, 0);
    }
}

TEST(ScriptRunPemro, AFailedStartChangesNothingElse)
{
    ScriptBench bench;
    // The host records the attempt even when it is told to fail, so spawned still holds one entry
    // below.
    bench.host.spawnError = "No such file or directory";
    const pemro::SendRun run = bench.Run("VH##RUN_PEMRO COM1");
    EXPECT_TRUE(run.Handled);
    EXPECT_EQ(bench.host.spawned.size(), 1u);
    // The echo is the same as after a successful start, with no error text added to the output.
    EXPECT_EQ(bench.host.output, "VH##RUN_PEMRO COM1\r\n");
}

TEST(ScriptProgramCommands, HelpFormsRunNothing)
{
    struct Case {
        const char* text;
        std::string output;
    };
    // The first two print their help text; the kill command's help form is claimed as well but
    // prints nothing.
    const Case cases[] = {
        {"VH##RUN_PEMRO -H", *pemro::script::HelpText("VH##RUN_PEMRO", true)},
        {"VH##RESTART_PEMRO -H", *pemro::script::HelpText("VH##RESTART_PEMRO", true)},
        {"VH##KILL_PEMRO -H", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_TRUE(run.Handled);
        EXPECT_EQ(bench.host.output, c.output);
        EXPECT_TRUE(bench.host.spawned.empty());
        EXPECT_EQ(bench.host.exits, 0);
        EXPECT_EQ(bench.host.restarts, 0);
        EXPECT_EQ(bench.host.disconnects, 0);
        // A marker left behind by a help request would make the next start look like a restart, so
        // the file must not exist.
        EXPECT_FALSE(fs::exists(bench.host.dataFolder / pemro::kRestartAndConnectMarker));
    }
}

TEST(ScriptKillPemro, DisconnectsThenEndsTheProgram)
{
    // The three origins must give the same result; the command is not reserved for text the user
    // typed.
    for (const SendOrigin origin : {SendOrigin::User, SendOrigin::Script, SendOrigin::Sequence}) {
        ScriptBench bench;
        // The trailing word is ignored and does not keep the command from being claimed.
        const pemro::SendRun run = bench.Run("VH##KILL_PEMRO now", origin);
        EXPECT_TRUE(run.Handled);
        EXPECT_EQ(bench.host.disconnects, 1);
        EXPECT_EQ(bench.host.exits, 1);
        EXPECT_EQ(bench.host.restarts, 0);
        EXPECT_EQ(bench.host.output, "");
    }
}

} // namespace
