/*
 * Drives the modem line event commands on a script bench and checks both halves of their life:
 * storing a flag with two actions, and firing one of them when a line changes state. A command
 * text goes into Run, which changes the record that LineEvents returns. FireLineEvent later reads
 * that record and, if it is enabled, puts the chosen action into the command edit and posts it to
 * the queue, where Drain runs it. The origin of the storing command stays with the record and is
 * given to the fired action. Records keep their values between commands, so cases that must not
 * affect one another get a bench each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pemro/script/helptexts.h"
#include "support/scripthost.h"

namespace {

using pemro::SendOrigin;
using pemro::script::ModemLine;
using testsupport::ScriptBench;

using namespace std::string_literals;

// The three expected values describe the record after the last command. Earlier commands give it
// something to keep or replace, since a field left out must not clear what was stored.
struct EventCase {
    const char* name;
    std::vector<std::string> commands; // run in order on one bench
    bool enabled;
    std::string raise;
    std::string drop;
};

TEST(LineEventCommands, StoreTheFlagAndOnlyTheActionsGiven)
{
    // 12 characters of command and 100,000 of filler, so a fixed buffer or a silent cut on the way
    // into the record would show as a mismatch.
    const std::string longAction = "VH##RUN_SEQ " + std::string(100000, 'x');
    // Fields are split at commas before quotes are looked at, and a run of commas counts as one:
    // 1,,X gives 1 and X, so X becomes the raise action. For the same reason a quoted A,B is torn
    // in two, and each half keeps its single quote because only a complete outer pair is taken
    // off. The case with a NUL byte needs std::string literals, as a plain literal would end at
    // that byte.
    const EventCase cases[] = {
        {"both actions, quotes taken off",
         {R"(VH##DTR_EVENTS 1,"VH##RUN_SEQ "Test 0"","VH##STOP_SEQ")"},
         true,
         R"(VH##RUN_SEQ "Test 0")",
         "VH##STOP_SEQ"},
        {"0 disables and keeps both; 1 alone brings them back",
         {"VH##DTR_EVENTS 1,A,B", "VH##DTR_EVENTS 0"},
         false,
         "A",
         "B"},
        {"re-enabled", {"VH##DTR_EVENTS 1,A,B", "VH##DTR_EVENTS 0", "VH##DTR_EVENTS 1"}, true, "A", "B"},
        {"a trailing empty field keeps the drop action",
         {"VH##DTR_EVENTS 1,A,B", "VH##DTR_EVENTS 1,C,"},
         true,
         "C",
         "B"},
        {"an empty field between commas vanishes", {"VH##DTR_EVENTS 1,,X"}, true, "X", ""},
        {"commas right after the keyword are skipped", {"VH##DTR_EVENTS  ,,1,A"}, true, "A", ""},
        // The flag is always replaced: without a field nothing says 1.
        {"the keyword alone disables and keeps both",
         {"VH##DTR_EVENTS 1,A,B", "VH##DTR_EVENTS"},
         false,
         "A",
         "B"},
        {"the keyword alone keeps a cleared flag", {"VH##DTR_EVENTS 0,A", "VH##DTR_EVENTS"}, false, "A", ""},
        {"blanks only are no field", {"VH##DTR_EVENTS 1,A", "VH##DTR_EVENTS    "}, false, "A", ""},
        {"commas only are no field", {"VH##DTR_EVENTS 1,A", "VH##DTR_EVENTS ,,"}, false, "A", ""},
        {"a blank field ends the fields", {"VH##DTR_EVENTS 1, ,X"}, true, "", ""},
        {"only 1 enables", {"VH##DTR_EVENTS 2,A,B"}, false, "A", "B"},
        {"01 is not 1", {"VH##DTR_EVENTS 1,A", "VH##DTR_EVENTS 01"}, false, "A", ""},
        {"-1 is not 1", {"VH##DTR_EVENTS -1,A"}, false, "A", ""},
        {"a word is not 1", {"VH##DTR_EVENTS YES,A"}, false, "A", ""},
        {"fields after the third are ignored", {"VH##DTR_EVENTS 1,A,B,C,D"}, true, "A", "B"},
        {"a comma inside quotes ends the field", {R"(VH##DTR_EVENTS 1,"A,B",C)"}, true, "\"A", "B\""},
        {"a lone quote stays", {R"(VH##DTR_EVENTS 1,"A)"}, true, "\"A", ""},
        {"quoted empty keeps the action",
         {"VH##DTR_EVENTS 1,A,B", R"(VH##DTR_EVENTS 1,"","")"},
         true,
         "A",
         "B"},
        {"white space around fields is trimmed", {"VH##DTR_EVENTS \t1 ,\tA\t, B \r\n"}, true, "A", "B"},
        {"CP1252 bytes kept as they are",
         {"VH##DTR_EVENTS 1,\xA7\xE9\xFF,\x80"},
         true,
         "\xA7\xE9\xFF",
         "\x80"},
        {"a NUL byte is part of the action", {"VH##DTR_EVENTS 1,A\0B,C"s}, true, "A\0B"s, "C"},
        {"an over-long action", {"VH##DTR_EVENTS 1," + longAction}, true, longAction, ""},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptBench bench;
        // The order matters: 1,A,B followed by 0 must end disabled with A and B still there, which
        // a single command could not show.
        for (const std::string& command : c.commands)
            EXPECT_TRUE(bench.Run(command).Handled) << command;
        const pemro::script::LineEventRecord& record = bench.interpreter.LineEvents(ModemLine::Dtr);
        EXPECT_EQ(record.Enabled, c.enabled);
        EXPECT_EQ(record.RaiseAction, c.raise);
        EXPECT_EQ(record.DropAction, c.drop);
        // Silence holds for odd flags too: YES or 01 is stored as disabled without a word to the
        // user.
        EXPECT_EQ(bench.host.output, "");
        EXPECT_TRUE(bench.host.queue.empty()) << "storing runs nothing";
    }
}

TEST(LineEventCommands, EachLineHasItsOwnRecordAndShowsItUnderItsName)
{
    // All four commands go to one bench, so a record shared between lines would surface as the
    // last stored values under the other names.
    ScriptBench bench;
    (void)bench.Run("VH##DTR_EVENTS 1,d1,d0");
    (void)bench.Run("VH##RTS_EVENTS 0,r1");
    (void)bench.Run("VH##CTS_EVENTS 1,,c0"); // the drop field moves up: c0 is the raise action
    (void)bench.Run("VH##RI_EVENTS 1,i1,i0");

    // RTS is stored with flag 0 and still lists r1. A missing action leaves its label and the
    // blank after it in the reply.
    const std::pair<const char*, const char*> shows[] = {
        {"VH##SHOW_DTR_EVENTS",
         "VH##SHOW_DTR_EVENTS: Enabled\r\nOnDTRRaiseActive: d1\r\nOnDTRDropInactive: d0\r\n"},
        {"VH##SHOW_RTS_EVENTS",
         "VH##SHOW_RTS_EVENTS: Disabled\r\nOnRTSRaiseActive: r1\r\nOnRTSDropInactive: \r\n"},
        {"VH##SHOW_CTS_EVENTS",
         "VH##SHOW_CTS_EVENTS: Enabled\r\nOnCTSRaiseActive: c0\r\nOnCTSDropInactive: \r\n"},
        {"VH##SHOW_RI_EVENTS",
         "VH##SHOW_RI_EVENTS: Enabled\r\nOnRIRaiseActive: i1\r\nOnRIDropInactive: i0\r\n"},
    };
    for (const auto& [command, expected] : shows) {
        SCOPED_TRACE(command);
        // Output piles up in the host, so what the previous command printed has to go before an
        // exact comparison.
        bench.host.output.clear();
        EXPECT_TRUE(bench.Run(command).Handled);
        EXPECT_EQ(bench.host.output, expected);
    }
}

TEST(LineEventCommands, HelpRequestStoresNothing)
{
    ScriptBench bench;
    (void)bench.Run("VH##RI_EVENTS 1,A,B");
    bench.host.output.clear();
    // Read as a field, -H would be a flag other than 1 and would disable the record. Enabled
    // staying true shows that the help form never gets as far as storing.
    EXPECT_TRUE(bench.Run("VH##RI_EVENTS -H").Handled);
    EXPECT_EQ(bench.host.output, *pemro::script::HelpText("VH##RI_EVENTS", true));
    const pemro::script::LineEventRecord& record = bench.interpreter.LineEvents(ModemLine::Ri);
    EXPECT_TRUE(record.Enabled);
    EXPECT_EQ(record.RaiseAction, "A");
    EXPECT_EQ(record.DropAction, "B");
}

TEST(LineEventFiring, RunsTheActionForTheStateOnlyWhileEnabled)
{
    // The action alone cannot tell whether anything is posted: one case posts an empty action,
    // others post nothing. That is why posts is a field of its own.
    struct FireCase {
        const char* name;
        const char* store;
        int state;
        bool posts;
        const char* action;
    };
    // State 1 picks the raise action, while 0, -1 and 7 all pick the drop action. The last case
    // runs a command that only shows the record, so firing meets the default one, which is
    // disabled.
    const FireCase cases[] = {
        {"became active", "VH##DTR_EVENTS 1,VH##RUN_SEQ \"Test 0\",VH##STOP_SEQ", 1, true,
         "VH##RUN_SEQ \"Test 0\""},
        {"became inactive", "VH##DTR_EVENTS 1,up,down", 0, true, "down"},
        {"unreadable counts as inactive", "VH##DTR_EVENTS 1,up,down", -1, true, "down"},
        {"any other state is inactive", "VH##DTR_EVENTS 1,up,down", 7, true, "down"},
        {"an empty drop action still empties the edit and clicks", "VH##DTR_EVENTS 1,up", 0, true, ""},
        {"disabled", "VH##DTR_EVENTS 0,up,down", 1, false, ""},
        {"never set", "VH##SHOW_DTR_EVENTS", 1, false, ""},
    };
    for (const FireCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptBench bench;
        (void)bench.Run(c.store);
        // Text left in the edit tells the two empty outcomes apart: a posted empty action
        // overwrites it, a disabled record leaves it alone.
        bench.host.commandEdit = "left over";
        bench.interpreter.FireLineEvent(ModemLine::Dtr, c.state);
        if (!c.posts) {
            EXPECT_TRUE(bench.host.queue.empty());
            EXPECT_EQ(bench.host.commandEdit, "left over");
            continue;
        }
        // An ASSERT, because calling front on an empty queue is undefined.
        ASSERT_EQ(bench.host.queue.size(), 1u);
        EXPECT_EQ(bench.host.queue.front().text, c.action);
        EXPECT_EQ(bench.host.commandEdit, c.action);
        EXPECT_EQ(bench.host.queue.front().origin, SendOrigin::Script);
    }
}

TEST(LineEventFiring, OnlyTheLineThatChangedFires)
{
    ScriptBench bench;
    (void)bench.Run("VH##DTR_EVENTS 1,dtr");
    (void)bench.Run("VH##CTS_EVENTS 1,cts");
    bench.interpreter.FireLineEvent(ModemLine::Cts, 1);
    ASSERT_EQ(bench.host.queue.size(), 1u);
    EXPECT_EQ(bench.host.queue.front().text, "cts");
    // The queue is not drained in between, so a size still at 1 means that this call added
    // nothing.
    bench.interpreter.FireLineEvent(ModemLine::Rts, 1);
    EXPECT_EQ(bench.host.queue.size(), 1u) << "RTS events were never enabled";
}

TEST(LineEventFiring, ActionsStoredThroughTheControlInterfaceKeepItsLimits)
{
    ScriptBench bench;
    (void)bench.Run("VH##RTS_EVENTS 1,VH##RUN_PEMRO x", SendOrigin::ControlInterface);
    // FireLineEvent is given no origin, so the one found on the queued entry can only come from
    // what the storing command left behind.
    bench.interpreter.FireLineEvent(ModemLine::Rts, 1);
    ASSERT_EQ(bench.host.queue.size(), 1u);
    EXPECT_EQ(bench.host.queue.front().origin, SendOrigin::ControlInterface);
    // The fired action runs under the interface's limits: the program is not started.
    EXPECT_EQ(bench.Drain(), 1);
    EXPECT_TRUE(bench.host.spawned.empty());
    EXPECT_TRUE(bench.host.output.starts_with(pemro::script::kRefusedFromInterfaceText));

    // Enabling them again from the terminal does not lift the limits of what the interface stored; only
    // replacing both actions does.
    (void)bench.Run("VH##RTS_EVENTS 1");
    // The drain above emptied the queue, so the single entry is the one fired here. The bare flag
    // 1 kept the old action and with it the old origin.
    bench.interpreter.FireLineEvent(ModemLine::Rts, 1);
    ASSERT_EQ(bench.host.queue.size(), 1u);
    EXPECT_EQ(bench.host.queue.front().origin, SendOrigin::ControlInterface);
    // Dropped without running, so the next size check counts just the entry fired after both
    // actions were replaced.
    bench.host.queue.clear();
    (void)bench.Run("VH##RTS_EVENTS 1,AT,ATH");
    bench.interpreter.FireLineEvent(ModemLine::Rts, 1);
    ASSERT_EQ(bench.host.queue.size(), 1u);
    EXPECT_EQ(bench.host.queue.front().origin, SendOrigin::Script);
}

} // namespace
