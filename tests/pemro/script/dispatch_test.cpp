#include <gtest/gtest.h>

#include "pemro/script/helptexts.h"
#include "support/scripthost.h"

namespace {

using pemro::SendOrigin;
using testsupport::ScriptBench;

TEST(ScriptDispatch, HelpRequestPrintsTheHelpAndRunsNothing)
{
    ScriptBench bench;
    const pemro::SendRun run = bench.Run("VH##SET_WOK_TIMEOUT 5000 -H");
    // The help switch needs the keyword alone before " -H": this one executes.
    EXPECT_TRUE(run.Handled);

    ScriptBench help;
    const pemro::SendRun asked = help.Run("VH##DISCONNECT -h");
    EXPECT_TRUE(asked.Handled);
    EXPECT_EQ(help.host.output, *pemro::script::HelpText("VH##DISCONNECT", true));
    EXPECT_TRUE(help.host.mainCommands.empty());
}

TEST(ScriptDispatch, UnclaimedScriptTextGoesOnAsPlainText)
{
    ScriptBench bench;
    const pemro::SendRun run = bench.Run("VH##NO_SUCH_KEYWORD 1");
    EXPECT_FALSE(run.Handled);
    EXPECT_EQ(bench.host.output, "");
}

TEST(ScriptDispatch, ConsoleFlagIsTakenBackAndTheButtonDisabled)
{
    ScriptBench bench;
    bench.console.clac = true;
    (void)bench.Run("VH##CLEAR_SCREEN");
    EXPECT_FALSE(bench.console.clac);
    EXPECT_EQ(bench.host.sendExecuteDisabled, 1);
    EXPECT_EQ(bench.host.viewClears, 1);
}

TEST(ScriptDispatch, ControlInterfaceMayNotRunProgramCommandsUnlessAllowed)
{
    const char* const texts[] = {"VH##RESTART_PEMRO", "VH##RUN_PEMRO a b", "VH##KILL_PEMRO",
                                 "VH##CHANGE_FILE_0 x.txt", "VH##SILENT_ROLLBACK_FILE_0",
                                 "VH##KOLVANE_UPLOAD app.bin"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ScriptBench bench;
        const pemro::SendRun run = bench.Run(text, SendOrigin::ControlInterface);
        EXPECT_TRUE(run.Handled);
        EXPECT_TRUE(bench.host.output.starts_with(pemro::script::kRefusedFromInterfaceText));
        EXPECT_EQ(bench.host.exits, 0);
        EXPECT_TRUE(bench.host.spawned.empty());
    }
}

} // namespace
