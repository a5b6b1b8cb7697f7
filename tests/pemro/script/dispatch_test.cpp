#include <gtest/gtest.h>

#include "pemro/script/clac.h"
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
    const char* const texts[] = {
        "VH##RESTART_PEMRO",       "VH##RUN_PEMRO a b",          "VH##KILL_PEMRO",
        "VH##CHANGE_FILE_0 x.txt", "VH##SILENT_ROLLBACK_FILE_0", "VH##KOLVANE_UPLOAD app.bin"};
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

// From outside, a new port is only a port: any other path would be opened read-write and kept as the port.
// One rule for every request that names one.
TEST(ScriptDispatch, ControlInterfaceChangesThePortOnlyToAPortName)
{
    struct Case {
        const char* text;
        SendOrigin origin;
        bool accepted;
    };
    const Case cases[] = {
        {"VH##CHANGE_COM COM7", SendOrigin::ControlInterface, true},
        {"VH##CHANGE_COM_NOOVER /dev/ttyUSB0", SendOrigin::ControlInterface, true},
        {"VH##DELAYED_CHANGE_COM /dev/ttyACM12", SendOrigin::ControlInterface, true},
        {"VH##CHANGE_COM /home/user/.bashrc", SendOrigin::ControlInterface, false},
        {"VH##CHANGE_COM /dev/sda", SendOrigin::ControlInterface, false},
        {"VH##CHANGE_COM COM7x", SendOrigin::ControlInterface, false},
        {"VH##DELAYED_CHANGE_COM_NOOVER ../COM7", SendOrigin::ControlInterface, false},
        {"VH##CHANGE_COM /tmp/ptyfile", SendOrigin::User, true},
        {"VH##CONNECT COM7 115200", SendOrigin::ControlInterface, true},
        {"VH##CONNECT /dev/ttyS3", SendOrigin::ControlInterface, true},
        {"VH##CONNECT /dev/pts/3", SendOrigin::ControlInterface, false},
        {"VH##CONNECT /home/user/notes.txt 9600", SendOrigin::ControlInterface, false},
        {"VH##CONNECT /dev/pts/3", SendOrigin::User, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        bench.host.connected = false;
        bench.host.settings.ComPort = "COM1";
        (void)bench.Run(c.text, c.origin);
        EXPECT_EQ(bench.host.mainCommands.size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(bench.host.settings.ComPort == "COM1", !c.accepted);
        EXPECT_EQ(bench.host.output.find(pemro::script::kRefusedFromInterfaceText) != std::string::npos,
                  !c.accepted);
    }
}

// What a control request starts runs under the control interface's rules: the items of a root it runs
// as a sequence, and of a root that sequence runs in turn.
TEST(ScriptDispatch, ASequenceStartedThroughTheControlInterfaceKeepsItsRules)
{
    struct Case {
        SendOrigin origin;
        bool allowed; // ServerAllowsProgramCommands
        bool runs;
    };
    const Case cases[] = {
        {SendOrigin::ControlInterface, false, false},
        {SendOrigin::ControlInterface, true, true},
        {SendOrigin::User, false, true},
        {SendOrigin::Autorun, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.origin)) + (c.allowed ? " allowed" : ""));
        ScriptBench bench;
        bench.host.interfaceMayRunPrograms = c.allowed;
        bench.Load("<B>First\r\n\t;VH##RUN_PEMRO one [10ms]\r\n\t;VH##RUN_SEQ \"Second\"\r\n"
                   "<B>Second\r\n\t;VH##RUN_PEMRO two\r\n");
        (void)bench.Run("VH##RUN_SEQ \"First\"", c.origin);
        EXPECT_LT(bench.RunWithSequencer(100), 100);
        EXPECT_EQ(bench.host.spawned.size(), c.runs ? 2u : 0u);
        const std::string refused =
            std::string(pemro::script::kRefusedFromInterfaceText) + "VH##RUN_PEMRO\r\n";
        std::size_t refusals = 0;
        for (std::size_t at = bench.host.output.find(refused); at != std::string::npos;
             at = bench.host.output.find(refused, at + 1))
            ++refusals;
        EXPECT_EQ(refusals, c.runs ? 0u : 2u) << bench.host.output;
    }
}

} // namespace

namespace {

// Every form the table knows, as a text that names it.
std::vector<std::string> EveryForm()
{
    std::vector<std::string> forms;
    for (const pemro::script::KeywordEntry& entry : pemro::script::KeywordTable()) {
        // "VH##GET_CI" is a placeholder: preparation has replaced it before any keyword is matched.
        if (!entry.section)
            continue;
        if (entry.speedForms) {
            for (std::string_view speed : pemro::script::kReconnectSpeeds)
                forms.push_back(std::string(entry.literal) + " " + std::string(speed));
            continue;
        }
        forms.emplace_back(entry.literal);
        if (!entry.otherForm.empty())
            forms.emplace_back(entry.otherForm);
    }
    return forms;
}

// The forms whose " -H" is no help request: they run, or go on to the module (see below).
bool HelpFormAnswered(const std::string& form)
{
    for (const pemro::script::KeywordEntry& entry : pemro::script::KeywordTable())
        if (entry.literal == form)
            return !entry.noHelpForm && !entry.helpUnread;
    return true;
}

} // namespace

// A help request only prints: for every keyword, its help form prints its printer's text (or nothing)
// and does nothing else, whatever the command would do.
TEST(ScriptDispatch, EveryHelpFormPrintsAndDoesNothingElse)
{
    for (const std::string& form : EveryForm()) {
        SCOPED_TRACE(form);
        if (!HelpFormAnswered(form))
            continue;
        ScriptBench bench;
        const std::string speedBefore = bench.host.settings.ComSpeed;
        const pemro::SendRun run = bench.Run(form + " -H");
        EXPECT_TRUE(run.Handled);
        EXPECT_FALSE(run.NoTransmit);
        EXPECT_FALSE(run.StopLoggingPending);
        EXPECT_TRUE(bench.host.queue.empty());
        EXPECT_TRUE(bench.host.terminalCommands.empty());
        EXPECT_TRUE(bench.host.mainCommands.empty());
        EXPECT_TRUE(bench.host.treeCommands.empty());
        EXPECT_TRUE(bench.host.timers.empty());
        EXPECT_TRUE(bench.host.holds.empty());
        EXPECT_TRUE(bench.host.spawned.empty());
        EXPECT_TRUE(bench.host.boxHandlers.empty());
        EXPECT_TRUE(bench.host.lineDrives.empty());
        EXPECT_EQ(bench.host.exits + bench.host.restarts + bench.host.disconnects + bench.host.viewClears, 0);
        EXPECT_EQ(bench.host.settings.ComSpeed, speedBefore);
        // "VH##SLEEP_1000 -H" and its siblings also name "VH##SLEEP", which then has nothing to wait for.
        const std::vector<pemro::script::KeywordRequest> requests =
            pemro::script::MatchKeywords(form + " -H", bench.console).requests;
        std::string expected;
        for (const pemro::script::KeywordRequest& request : requests) {
            if (request.kind != pemro::script::RequestKind::Help)
                continue;
            const std::string_view printer = pemro::script::SectionEntry(request.section).printer;
            if (!printer.empty())
                expected += pemro::script::HelpText(printer, true).value_or("");
        }
        EXPECT_EQ(bench.host.output, expected);
    }
}

struct UnansweredHelpCase {
    std::string text;
    std::string printed;
    bool handled; // false: the text goes on to the module as plain text
};

// The command list and the complete help take no argument, the help switch included: printing is all they
// do. The character delay's help form is recognised and runs nothing, so the text goes to the module.
TEST(ScriptDispatch, HelpSwitchesThatAreNoHelpRequests)
{
    std::string completeHelp;
    for (const std::string& block : pemro::script::CompleteHelp())
        completeHelp += block;
    const std::vector<UnansweredHelpCase> cases = {
        {"VH##CLAC", pemro::script::CommandList(), true},
        {"VH##CLAC -H", pemro::script::CommandList(), true},
        {"VH##CLAC -h  ", pemro::script::CommandList(), true},
        {"VH##CLACX", pemro::script::CommandList(), true},
        {"VH##CLAC_HELP", completeHelp, true},
        {"VH##CLAC_HELP -H", completeHelp, true},
        {"VH##SET_CHAR_DELAY -H", "", false},
        {"VH##GET_CHAR_DELAY -H", "", false},
    };
    for (const UnansweredHelpCase& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        bench.host.charDelayText = "20";
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_EQ(run.Handled, c.handled);
        EXPECT_EQ(bench.host.output, c.printed);
        EXPECT_TRUE(bench.host.warnings.empty());
        EXPECT_EQ(bench.host.charDelayText, "20");
    }
}

// Every keyword runs without its arguments and with hostile ones, from the user and from the control
// interface, and every run ends (nothing blocks, nothing recurses).
TEST(ScriptDispatch, EveryKeywordRunsWithMissingAndHostileArguments)
{
    const std::string tails[] = {"",
                                 " ",
                                 " -1",
                                 " 99999999999999999999",
                                 " \"",
                                 " \"\"\"",
                                 " ,,,,",
                                 std::string(" x\0y", 4),
                                 " \xe9\xa7\x80",
                                 " " + std::string(5000, 'A'),
                                 " \"a\",\"b\",\"c\",\"d\",\"e\""};
    for (const std::string& form : EveryForm()) {
        for (const SendOrigin origin : {SendOrigin::User, SendOrigin::ControlInterface}) {
            ScriptBench bench;
            for (const std::string& tail : tails) {
                SCOPED_TRACE(form + tail.substr(0, 40));
                (void)bench.Run(form + tail, origin);
                (void)bench.Drain(50);
            }
            if (origin == SendOrigin::ControlInterface) {
                EXPECT_TRUE(bench.host.spawned.empty()) << form;
                EXPECT_EQ(bench.host.exits + bench.host.restarts, 0) << form;
            }
        }
    }
}
