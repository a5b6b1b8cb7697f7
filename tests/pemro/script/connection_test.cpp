#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "pemro/connection/modulelink.h"
#include "pemro/script/helptexts.h"
#include "pemro/terminal/timers.h"
#include "support/scripthost.h"

namespace {

using pemro::SendOrigin;
using testsupport::ScriptBench;

using namespace std::string_literals;

const std::string kMarker(pemro::script::kScriptMarker);

constexpr const char* kTree = "<B>Test 0\r\n"
                              "\t;AT\r\n"
                              "\t;AT+CGMM\r\n"
                              "Second Root\r\n"
                              "\t;ATI\r\n";

pemro::TreeItem RootNamed(ScriptBench& bench, const std::string& name)
{
    for (const pemro::TreeItem root : bench.editor.Tree().Children(pemro::kNoItem)) {
        if (bench.editor.Tree().Text(root) == name)
            return root;
    }
    return pemro::kNoItem;
}

TEST(SleepCommands, HoldTheFollowingRunsForTheTimeNamed)
{
    struct SleepCase {
        std::string text;
        std::vector<int> holds;
    };
    const SleepCase cases[] = {
        {"VH##SLEEP 500", {500}},
        {"VH##SLEEP    42 ms", {42}},
        {"VH##SLEEP +7", {7}},
        {"VH##SLEEP_1000", {1000}}, // once, although VH##SLEEP matches as well
        {"VH##SLEEP_3000", {3000}},
        {"VH##SLEEP_3MIN", {180000}},
        {"VH##SLEEP_30MIN", {1800000}},
        {"VH##SLEEP 2147483647", {INT_MAX}},
        // No time, or none that can be waited: no sleep. A number too large for one is no number.
        {"VH##SLEEP 2147483648", {}},
        {"VH##SLEEP 99999999999999", {}},
        {"VH##SLEEP 99999999999999999999", {}},
        {"VH##SLEEP", {}},
        {"VH##SLEEP ", {}},
        {"VH##SLEEP 0", {}},
        {"VH##SLEEP -500", {}},
        {"VH##SLEEP -99999999999999", {}},
        {"VH##SLEEP five", {}},
        {"VH##SLEEP \"500\"", {}},
        {"VH##SLEEP\t500", {}},
        {"VH##SLEEPY 500", {}},
        {"VH##SLEEP \xA7\xE9", {}},
        {"VH##SLEEP \0"
         "500"s,
         {}},
    };
    for (const SleepCase& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        EXPECT_TRUE(bench.Run(c.text).Handled);
        EXPECT_EQ(bench.host.holds, c.holds);
        EXPECT_EQ(bench.host.output, "");
        // The wait cursor comes and goes around each sleep section, and is off at the end.
        ASSERT_FALSE(bench.host.cursorCalls.empty());
        for (std::size_t i = 0; i < bench.host.cursorCalls.size(); ++i)
            EXPECT_EQ(bench.host.cursorCalls[i], i % 2 == 0) << i;
        EXPECT_EQ(bench.host.cursorCalls.size() % 2, 0u);
    }
}

TEST(SleepCommands, HelpRequestSleepsNot)
{
    ScriptBench bench;
    EXPECT_TRUE(bench.Run("VH##SLEEP -H").Handled);
    EXPECT_TRUE(bench.host.holds.empty());
    EXPECT_EQ(bench.host.output, *pemro::script::HelpText("VH##SLEEP", true));
}

TEST(SleepCommands, DelayedSequenceStartLeavesTheRunSeqLineAndArmsTheTimer)
{
    ScriptBench bench;
    const pemro::SendRun run = bench.Run("VH##SLEEP_AND_RUN_SEQ \"Test 0\"");
    EXPECT_TRUE(run.Handled);
    EXPECT_EQ(run.command, "VH##RUN_SEQ \"Test 0\"") << "the line logged is the rewritten one";
    EXPECT_EQ(bench.host.commandEdit, "VH##RUN_SEQ \"Test 0\"");
    EXPECT_EQ(bench.host.timers, (std::map<int, int>{{pemro::IDT_SLEEP_AND_RUN_SEQ, 1800000}}));
    EXPECT_TRUE(bench.host.holds.empty()) << "nothing sleeps meanwhile";
    EXPECT_TRUE(bench.host.queue.empty());
    // The VH##SLEEP section matches too and sleeps not: the cursor shows twice and ends off.
    EXPECT_EQ(bench.host.cursorCalls, (std::vector<bool>{true, false, true, false}));

    // A second one re-arms the same timer for its own root.
    (void)bench.Run("VH##SLEEP_AND_RUN_SEQ \"Second Root\"");
    EXPECT_EQ(bench.host.commandEdit, "VH##RUN_SEQ \"Second Root\"");
    EXPECT_EQ(bench.host.timers.size(), 1u);

    ScriptBench bare;
    EXPECT_EQ(bare.Run("VH##SLEEP_AND_RUN_SEQ").command, "VH##RUN_SEQ");
    EXPECT_EQ(bare.host.timers.at(pemro::IDT_SLEEP_AND_RUN_SEQ), 1800000);
}

TEST(ListCommands, ListTheRootsAndTheItemsOfTheRootNamedExactly)
{
    ScriptBench bench;
    bench.Load(kTree);
    EXPECT_TRUE(bench.Run("VH##LIST_ROOTS").Handled);
    std::string roots = "Root List\r\n";
    for (const pemro::TreeItem root : bench.editor.Tree().Children(pemro::kNoItem))
        roots += bench.editor.Tree().Text(root) + "\r\n";
    EXPECT_EQ(bench.host.output, roots);
    EXPECT_TRUE(bench.host.output.starts_with("Root List\r\nTest 0\r\nSecond Root\r\n"));

    struct ItemsCase {
        std::string text;
        std::string output;
    };
    const ItemsCase cases[] = {
        {"VH##LIST_ITEMS Test 0", "Root \"Test 0\" Items List\r\nAT\r\nAT+CGMM\r\n"},
        {"VH##LIST_ITEMS  \"Test 0\"  ", "Root \"Test 0\" Items List\r\nAT\r\nAT+CGMM\r\n"},
        {"VH##LIST_ITEMS \"\"Second Root\"", "Root \"Second Root\" Items List\r\nATI\r\n"},
        {"VH##LIST_ITEMS test 0", ""},
        {"VH##LIST_ITEMS Test", ""},
        {"VH##LIST_ITEMS", ""},
        {"VH##LIST_ITEMS \xA7\xE9", ""},
        {"VH##LIST_ITEMS Test 0\0x"s, ""},
        {"VH##LIST_ITEMS " + std::string(70000, 'T'), ""},
    };
    for (const ItemsCase& c : cases) {
        SCOPED_TRACE(c.text);
        bench.host.output.clear();
        EXPECT_TRUE(bench.Run(c.text).Handled);
        EXPECT_EQ(bench.host.output, c.output);
    }
}

TEST(ConnectionCommands, ConnectStoresWhatIsGivenAndPostsTheScriptConnect)
{
    struct ConnectCase {
        std::string text;
        std::string port, speed;         // the settings after
        std::string portPane, speedPane; // what the panes show after
    };
    const ConnectCase cases[] = {
        {"VH##CONNECT COM5 921600", "COM5", "921600", "COM5", "921600"},
        {"VH##CONNECT   /dev/ttyUSB0    9600  extra", "/dev/ttyUSB0", "9600", "/dev/ttyUSB0", "9600"},
        {"VH##CONNECT COM5", "COM5", "115200", "COM5", ""},
        {"VH##CONNECT", "COM1", "115200", "", ""},
        {"VH##CONNECT   ", "COM1", "115200", "", ""},
        {"VH##CONNECT \xA7\xE9", "\xA7\xE9", "115200", "\xA7\xE9", ""},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        bench.host.connected = false;
        EXPECT_TRUE(bench.Run(c.text).Handled);
        EXPECT_EQ(bench.host.settings.ComPort, c.port);
        EXPECT_EQ(bench.host.settings.ComSpeed, c.speed);
        EXPECT_EQ(bench.host.portPane, c.portPane);
        EXPECT_EQ(bench.host.speedPane, c.speedPane);
        EXPECT_EQ(bench.host.mainCommands, std::vector<int>{pemro::ID_SCRIPT_CONNECT});
    }

    ScriptBench connected;
    EXPECT_TRUE(connected.Run("VH##CONNECT COM5 921600").Handled);
    EXPECT_EQ(connected.host.settings.ComPort, "COM1");
    EXPECT_TRUE(connected.host.mainCommands.empty());
    EXPECT_EQ(connected.host.portPane, "");
}

TEST(ConnectionCommands, DisconnectAndTheQueryFollowTheConnectedFlag)
{
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected);
        ScriptBench bench;
        bench.host.connected = connected;
        EXPECT_TRUE(bench.Run("VH##DISCONNECT").Handled);
        EXPECT_EQ(bench.host.mainCommands,
                  connected ? std::vector<int>{pemro::ID_SCRIPT_DISCONNECT} : std::vector<int>{});
        EXPECT_TRUE(bench.Run("VH##Q_CONNECTION").Handled);
        EXPECT_EQ(bench.host.output, connected ? "Module Connected? YES\r\n" : "Module Connected? NO\r\n");
    }
}

TEST(ConnectionCommands, ModuleNotConnectedStartsTheNamedRootOnlyWithoutAModule)
{
    ScriptBench bench;
    bench.Load(kTree);
    bench.host.connected = false;
    bench.sequencer.SetLooping(true);
    const pemro::SendRun run = bench.Run("VH##MODULE_NOT_CONNECTED \"Second Root\"");
    EXPECT_TRUE(run.Handled);
    EXPECT_TRUE(run.NotConnectedRunFlag);
    EXPECT_EQ(bench.editor.Tree().Selected(), RootNamed(bench, "Second Root"));
    EXPECT_FALSE(bench.sequencer.Looping());
    EXPECT_FALSE(bench.sequencer.Sequencing());
    EXPECT_EQ(bench.host.output, kMarker + "Run Sequence  \"Second Root\"\r\n");
    EXPECT_EQ(bench.host.treeCommands, std::vector<int>{pemro::script::ID_TREE_SEND_SEQUENCE});

    struct NotConnectedCase {
        std::string text;
        bool connected;
        bool handled; // a connected run goes on, to be logged as a comment and not sent
    };
    const NotConnectedCase quiet[] = {
        {"VH##MODULE_NOT_CONNECTED Test 0", true, false},    {"VH##MODULE_NOT_CONNECTED test 0", false, true},
        {"VH##MODULE_NOT_CONNECTED", false, true},           {"VH##MODULE_NOT_CONNECTED \xA7", false, true},
        {"VH##MODULE_NOT_CONNECTED Test 0\0"s, false, true},
    };
    for (const NotConnectedCase& c : quiet) {
        SCOPED_TRACE(c.text);
        ScriptBench other;
        other.Load(kTree);
        other.host.connected = c.connected;
        const pemro::TreeItem selectedBefore = other.editor.Tree().Selected();
        const pemro::SendRun quietRun = other.Run(c.text);
        EXPECT_EQ(quietRun.Handled, c.handled);
        EXPECT_TRUE(quietRun.NotConnectedRunFlag);
        EXPECT_EQ(other.host.output, "");
        EXPECT_TRUE(other.host.treeCommands.empty());
        EXPECT_EQ(other.editor.Tree().Selected(), selectedBefore);
    }
}

} // namespace
