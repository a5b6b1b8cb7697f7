/*
 * Runs VH## commands on a ScriptBench and checks what its host has recorded afterwards: settings,
 * posted command ids, status panes, box handler calls and queued clicks. Table rows get a fresh
 * bench, so no row depends on what an earlier one left behind. ScanHexInput is tested on its own
 * first and then by way of VH##INPUT_HEX, which types the accepted digits and queues a click.
 * Handled in the returned SendRun tells whether a command claimed the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pemro/connection/modulelink.h"
#include "pemro/script/helptexts.h"
#include "support/scripthost.h"

namespace {

using pemro::SendOrigin;
using pemro::script::HexInput;
using pemro::script::ScanHexInput;
using pemro::script::ViewBox;
using testsupport::ScriptBench;

using namespace std::string_literals;

TEST(PortCommands, NewPortIsStoredShownAndReconnectedTo)
{
    struct PortCase {
        std::string text;
        int posted; // 0: nothing
        std::string port;
    };
    // The port is the first word after the keyword: "   /dev/ttyACM0   more words" stores
    // "/dev/ttyACM0", with the spaces skipped and the rest dropped. VH##CHANGE_COM is a prefix of
    // VH##CHANGE_COM_NOOVER, so the differing ids also show that the longer keyword is not taken
    // for the shorter one.
    const PortCase cases[] = {
        {"VH##CHANGE_COM COM7", pemro::ID_RECONNECT, "COM7"},
        {"VH##CHANGE_COM_NOOVER COM7", pemro::ID_CHANGE_COM_NOOVER, "COM7"},
        {"VH##DELAYED_CHANGE_COM COM7", pemro::ID_DELAYED_CHANGE_COM, "COM7"},
        {"VH##DELAYED_CHANGE_COM_NOOVER COM7", pemro::ID_DELAYED_CHANGE_COM_NOOVER, "COM7"},
        {"VH##CHANGE_COM    /dev/ttyACM0   more words", pemro::ID_RECONNECT, "/dev/ttyACM0"},
        {"VH##CHANGE_COM \xA7\xE9", pemro::ID_RECONNECT, "\xA7\xE9"},
        // No port named: the stored one stays and nothing reconnects.
        {"VH##CHANGE_COM", 0, "COM1"},
        {"VH##CHANGE_COM    ", 0, "COM1"},
        {"VH##DELAYED_CHANGE_COM_NOOVER", 0, "COM1"},
        {"VH##CHANGE_COM_NOOVER \t", 0, "COM1"},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        // A missing port still counts as handled; the command is claimed and simply does nothing.
        EXPECT_TRUE(bench.Run(c.text).Handled);
        EXPECT_EQ(bench.host.settings.ComPort, c.port);
        // The whole list is compared, so a second post fails the row as well. Zero stands for an
        // empty list, not for a posted id of 0.
        EXPECT_EQ(bench.host.mainCommands, c.posted == 0 ? std::vector<int>{} : std::vector<int>{c.posted});
        // An empty pane means that the command never wrote to it, even though a port is stored.
        EXPECT_EQ(bench.host.portPane, c.posted == 0 ? "" : c.port);
        EXPECT_EQ(bench.host.output, "");
    }
}

TEST(PortCommands, ReconnectAtShowsTheStoredSpeedAndReconnects)
{
    ScriptBench bench;
    EXPECT_TRUE(bench.Run("VH##RECONNECT_AT 921600").Handled);
    EXPECT_EQ(bench.host.settings.ComSpeed, "921600");
    EXPECT_EQ(bench.host.speedPane, "921600");
    EXPECT_EQ(bench.host.mainCommands, std::vector<int>{pemro::ID_RECONNECT});

    // Unlike a port command without a port, a speed that is missing or not accepted leaves the
    // text unclaimed. 12345 is a plain number and is refused too, so being numeric is not enough.
    for (const char* text : {"VH##RECONNECT_AT 12345", "VH##RECONNECT_AT", "VH##RECONNECT_AT -1"}) {
        SCOPED_TRACE(text);
        ScriptBench other;
        EXPECT_FALSE(other.Run(text).Handled);
        EXPECT_TRUE(other.host.mainCommands.empty());
        // 115200 is the speed a new bench starts with, so a refused argument must not overwrite
        // it.
        EXPECT_EQ(other.host.settings.ComSpeed, "115200");
    }
}

TEST(LoggingCommands, StartNowAndStopAfterTheLineIsLogged)
{
    ScriptBench bench;
    const pemro::SendRun start = bench.Run("VH##START_LOGGING");
    EXPECT_TRUE(start.Handled);
    EXPECT_TRUE(bench.host.logging);
    EXPECT_TRUE(bench.host.loggingButtonChecked);
    EXPECT_FALSE(start.StopLoggingPending);
    // The same bench is used again so that logging is already on when the stop arrives.
    const pemro::SendRun stop = bench.Run("VH##STOP_LOGGING");
    EXPECT_TRUE(stop.Handled);
    // Starting takes effect during the run, while stopping is handed back as a flag in the result,
    // so the line that asks for it can still be logged.
    EXPECT_TRUE(stop.StopLoggingPending);
}

TEST(ViewCommands, TextVsHexSwitchesTheInputAndEmptiesBothEdits)
{
    struct SwitchCase {
        const char* text;
        bool checked;
    };
    const SwitchCase cases[] = {{"VH##TEXT_VS_HEX YES", true},
                                {"VH##TEXT_VS_HEX 1", true},
                                {"VH##TEXT_VS_HEX NO", false},
                                {"VH##TEXT_VS_HEX 0", false},
                                {"VH##TEXT_VS_HEX 1 anything after", true}};
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        // The box starts in the opposite state, which makes each row a real switch: for YES it
        // goes from false to true.
        bench.host.boxes[static_cast<std::size_t>(ViewBox::TextVsHex)] = !c.checked;
        bench.host.commandEdit = "old";
        bench.host.hexEdit = "6f 6c 64";
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_TRUE(run.Handled);
        // Exactly one handler call with the new state is expected; changing the box without its
        // handler would fail here.
        EXPECT_EQ(bench.host.boxHandlers,
                  (std::vector<std::pair<ViewBox, bool>>{{ViewBox::TextVsHex, c.checked}}));
        EXPECT_EQ(bench.host.commandEdit, "");
        EXPECT_EQ(bench.host.hexEdit, "");
        EXPECT_EQ(run.command, "");
    }
    // The accepted words are case-sensitive: YES switches, while yes is refused and no handler
    // runs.
    for (const char* text : {"VH##TEXT_VS_HEX yes", "VH##TEXT_VS_HEX ON", "VH##TEXT_VS_HEX 2"}) {
        SCOPED_TRACE(text);
        ScriptBench bench;
        EXPECT_FALSE(bench.Run(text).Handled);
        EXPECT_TRUE(bench.host.boxHandlers.empty());
    }
}

TEST(ViewCommands, ViewBoxesAreSetWithTheirHandlersAndUncheckAllClearsTheFour)
{
    struct BoxCase {
        const char* text;
        ViewBox box;
        bool checked;
    };
    // VH##LOCAL_ECHO is a prefix of VH##LOCAL_ECHO_TIME_STAMP; if matching stopped at the shorter
    // keyword, the last two rows would report LocalEcho instead of LocEchoTs.
    const BoxCase cases[] = {
        {"VH##HEX_VIEW 1", ViewBox::HexView, true},
        {"VH##HEX_VIEW NO", ViewBox::HexView, false},
        {"VH##TIME_STAMP YES", ViewBox::TimeStamp, true},
        {"VH##TIME_STAMP 0", ViewBox::TimeStamp, false},
        {"VH##LOCAL_ECHO 1", ViewBox::LocalEcho, true},
        {"VH##LOCAL_ECHO NO", ViewBox::LocalEcho, false},
        {"VH##LOCAL_ECHO_TIME_STAMP YES", ViewBox::LocEchoTs, true},
        {"VH##LOCAL_ECHO_TIME_STAMP 0", ViewBox::LocEchoTs, false},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        EXPECT_TRUE(bench.Run(c.text).Handled);
        EXPECT_EQ(bench.host.boxHandlers, (std::vector<std::pair<ViewBox, bool>>{{c.box, c.checked}}));
    }

    ScriptBench on;
    EXPECT_FALSE(on.Run("VH##HEX_VIEW ON").Handled);
    EXPECT_TRUE(on.host.boxHandlers.empty());

    ScriptBench all;
    // Every box starts checked, so the clearing is visible and TextVsHex has a state it could
    // lose.
    all.host.boxes.fill(true);
    EXPECT_TRUE(all.Run("VH##UNCHECK_ALL").Handled);
    // The vector comparison fixes the order of the handler calls as well as their number.
    EXPECT_EQ(all.host.boxHandlers, (std::vector<std::pair<ViewBox, bool>>{{ViewBox::HexView, false},
                                                                           {ViewBox::TimeStamp, false},
                                                                           {ViewBox::LocalEcho, false},
                                                                           {ViewBox::LocEchoTs, false}}));
    EXPECT_TRUE(all.host.boxes[static_cast<std::size_t>(ViewBox::TextVsHex)])
        << "hex input is not a view box";

    ScriptBench help;
    EXPECT_TRUE(help.Run("VH##UNCHECK_ALL -H").Handled);
    EXPECT_TRUE(help.host.boxHandlers.empty());
    EXPECT_EQ(help.host.output, "");
}

TEST(HexInputScan, TypesDigitsUntilTheFirstFaultAndSendsOnlyWholeBytes)
{
    struct ScanCase {
        // A std::string, because one row holds a zero byte. Its literal is split after \0, since
        // "\054" would be read as one octal escape, a comma, and the s suffix keeps the full
        // length.
        std::string text;
        std::string typed;
        bool send;
    };
    // One space may stand between bytes or at the end. "41 5" types 415 but is not sent, because 5
    // is half a byte; "41  54" stops at the second space with 41 typed. A leading space is a fault
    // at once, so nothing is typed.
    const ScanCase cases[] = {
        {"41 54 0D", "41540D", true},
        {"4154", "4154", true},
        {"41 5", "415", false},
        {"41  54", "41", false},
        {"415", "415", false},
        {" 41", "", false},
        {"41 ", "41", true},
        {"41 54 ", "4154", true},
        {"4G 54", "4", false},
        {"41 54 0", "41540", false},
        {"41,54", "41", false},
        {"FF 00 A7", "FF00A7", true},
        {"\xA7\xE9", "", false},
        {"41\0"
         "54"s,
         "41", false},
        {"", "", false}, // nothing named: nothing sent
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.text);
        const HexInput input = ScanHexInput(c.text);
        EXPECT_EQ(input.typed, c.typed);
        EXPECT_EQ(input.send, c.send);
    }
    const std::string many = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i)
            text += "AB ";
        return text;
    }();
    // 20000 times "AB " is 60000 characters and yields 40000 digits; the trailing space does not
    // prevent sending.
    const HexInput longInput = ScanHexInput(many);
    EXPECT_EQ(longInput.typed.size(), 40000u);
    EXPECT_TRUE(longInput.send);
}

TEST(HexInputCommand, TypesIntoEmptyHexEditAndClicksUnderTheRunsOrigin)
{
    struct InputCase {
        std::string text;
        SendOrigin origin;
        std::string hexEdit;
        bool clicks;
        // Compared only when clicks is true; in the other rows the value is a filler.
        SendOrigin clickOrigin;
    };
    // A click from a User run is queued as Script, while Sequence and ControlInterface keep their
    // own origin. "  4154  " is sent although the bare scan rejects a leading space, so the blanks
    // are gone before scanning. Digits are typed in upper case: 0d becomes 0D.
    const InputCase cases[] = {
        {"VH##INPUT_HEX 41 54 0d", SendOrigin::User, "41540D", true, SendOrigin::Script},
        {"VH##INPUT_HEX   4154  ", SendOrigin::Sequence, "4154", true, SendOrigin::Sequence},
        {"VH##INPUT_HEX 41 5", SendOrigin::User, "415", false, SendOrigin::Script},
        {"VH##INPUT_HEX 41  54", SendOrigin::User, "41", false, SendOrigin::Script},
        {"VH##INPUT_HEX", SendOrigin::User, "", false, SendOrigin::Script},
        {"VH##INPUT_HEX 56 48 23 23", SendOrigin::ControlInterface, "56482323", true,
         SendOrigin::ControlInterface},
    };
    for (const bool alreadyHex : {false, true}) {
        for (const InputCase& c : cases) {
            SCOPED_TRACE(c.text + (alreadyHex ? " (hex input already on)" : ""));
            ScriptBench bench;
            bench.host.boxes[static_cast<std::size_t>(ViewBox::TextVsHex)] = alreadyHex;
            bench.host.commandEdit = c.text;
            // When hex input is already on there is no switch that would empty the edits, so the
            // stale text shows that the command replaces the old digits itself.
            bench.host.hexEdit = "stale";
            EXPECT_TRUE(bench.Run(c.text, c.origin).Handled);
            EXPECT_TRUE(bench.host.boxes[static_cast<std::size_t>(ViewBox::TextVsHex)]);
            // The handler runs only on a change of the box, so no call is expected when it was
            // already checked.
            EXPECT_EQ(bench.host.boxHandlers.size(), alreadyHex ? 0u : 1u);
            EXPECT_EQ(bench.host.commandEdit, "");
            EXPECT_EQ(bench.host.hexEdit, c.hexEdit);
            if (c.clicks) {
                ASSERT_EQ(bench.host.queue.size(), 1u);
                EXPECT_TRUE(bench.host.queue.front().click);
                EXPECT_EQ(bench.host.queue.front().origin, c.clickOrigin);
            } else {
                // After a fault the digits typed so far stay in the edit, but no click is queued.
                EXPECT_TRUE(bench.host.queue.empty());
            }
        }
    }
}

} // namespace
