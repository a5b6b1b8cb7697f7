// The simulator's event monitor entries, alert address and service blocks on its line, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modemsim.h"
#include "support/atrig.h"

namespace {

// Pacing is switched off and one monitor entry, the alert address and the port are preset, so a
// test can tell configured start values from what its own commands wrote. Index 1 of consume is
// the entry that the answers call CONSUME2.
modemsim::AtOptions EventsSimUnpaced()
{
    modemsim::AtOptions options;
    options.pace = false;
    options.events.consume[1] = {1, 0, "AT#BLOCKCONSUME=3,1"};
    options.events.ipAddress = "10.0.0.7";
    options.events.port = 5000;
    return options;
}

// Both strings carry their own line ends: the command ends in "\r", the answer in whatever the
// simulator sends last.
struct EventStep {
    std::string command;
    std::string answer; // after the echo
};

// Plays the steps in order on one rig, so a write in one step shows in the reads after it. The
// expected bytes begin with the command itself because the line echoes it. A mismatch doesn't stop
// the run.
void PlayEventSteps(testsupport::AtRig& rig, const std::vector<EventStep>& steps)
{
    for (const EventStep& step : steps) {
        const std::string expected = step.command + step.answer;
        EXPECT_EQ(rig.Exchange(step.command, expected), expected);
    }
}

// Builds the answer to AT#EVMONI? with everything but CONSUME2 at 0,0 and an empty command.
// "between" is what separates two entries, and "second" is the text after CONSUME2's name.
std::string EventList(const std::string& between, const std::string& second)
{
    return "\r\n#EVMONI: \"CONSUME1\",0,0,\"\"" + between + "#EVMONI: \"CONSUME2\"," + second + between +
           "#EVMONI: \"CONSUME3\",0,0,\"\"" + between + "#EVMONI: \"CONSUME4\",0,0,\"\"" + between +
           "#EVMONI: \"CONSUME5\",0,0,\"\"\r\n\r\nOK\r\n";
}

TEST(ModemsimEvents, EntriesAddressAndBlocks)
{
    testsupport::AtRig rig(EventsSimUnpaced());
    PlayEventSteps(rig,
                   {
                       {"AT#EVMONI?\r", EventList("\r\n", "1,0,\"AT#BLOCKCONSUME=3,1\"")},
                       // "\22" inside the quoted command is one of its own quotes.
                       {"AT#EVMONI=\"CONSUME2\",0,5,\"AT#SSENDLINE=\\22hi\\22\"\r", "\r\nOK\r\n"},
                       {"AT#EVMONI?\r", EventList("\r\n", "0,5,\"AT#SSENDLINE=\"hi\"\"")},
                       {"AT#EVMONI=\"CONSUME2\",1\r", "\r\nOK\r\n"},
                       {"AT#EVMONI=\"CONSUME6\",1,0,\"AT\"\r", "\r\nERROR\r\n"},
                       {"AT#EVMONI=,1,0,\"AT\"\r", "\r\nERROR\r\n"},
                       {"AT#EVMONI=\"CONSUME1\",2\r", "\r\nERROR\r\n"},
                       {"AT#EVMONI=\"CONSUME1\",1,0,\"AT\r", "\r\nERROR\r\n"},
                       {"AT#ENAEVMONI=1\r", "\r\nOK\r\n"},
                       {"AT#ENAEVMONI?\r", "\r\n#ENAEVMONI: 1\r\n\r\nOK\r\n"},
                       {"AT#ENAEVMONI=2\r", "\r\nERROR\r\n"},
                       {"AT#IPCONSUMECFG?\r", "\r\n#IPCONSUMECFG: 1,0,\"10.0.0.7\",5000,0\r\n\r\nOK\r\n"},
                       {"AT#IPCONSUMECFG=1,0,\"192.168.1.20\",80\r", "\r\nOK\r\n"},
                       {"AT#IPCONSUMECFG=1,0,\"192.168.1\",80\r", "\r\nERROR\r\n"},
                       {"AT#IPCONSUMECFG=1,0,\"192.168.1.20\",0\r", "\r\nERROR\r\n"},
                       {"AT#IPCONSUMECFG?\r", "\r\n#IPCONSUMECFG: 1,0,\"192.168.1.20\",80,0\r\n\r\nOK\r\n"},
                       {"AT#BLOCKCONSUME=7,1\r", "\r\nOK\r\n"},
                       {"AT#BLOCKCONSUME=8,1\r", "\r\nERROR\r\n"},
                   });
    const modemsim::EventRecord record = rig.sim.Module().Events().Record();
    // The later write gave only the mode, 1, so the 5 and the command come from the longer write
    // before it.
    EXPECT_EQ(record.consume[1], (modemsim::EventEntry{1, 5, "AT#SSENDLINE=\"hi\""}));
    EXPECT_EQ(record.monitorEnabled, 1);
    EXPECT_EQ(record.ipAddress, "192.168.1.20");
    EXPECT_EQ(record.port, 80u);
    // Block numbers start at 1 on the line and at 0 here: AT#BLOCKCONSUME=7,1 sets index 6, and 8
    // is refused.
    EXPECT_EQ(record.blocked, (std::array<int, 7>{0, 0, 0, 0, 0, 0, 1}));
    // Only accepted writes are recorded: two of AT#EVMONI and one each of AT#ENAEVMONI,
    // AT#IPCONSUMECFG and AT#BLOCKCONSUME. Queries and refused commands add nothing.
    EXPECT_EQ(record.writes.size(), 5u);
}

TEST(ModemsimEvents, Misbehaviours)
{
    auto options = EventsSimUnpaced();
    // With this set the entries follow one another without "\r\n", hence the empty separator given
    // to EventList below.
    options.events.entriesWithoutLineEnds = true;
    options.events.refuseEntryWrite = true;
    options.events.refuseEnable = true;
    options.events.refuseIpSettings = true;
    testsupport::AtRig rig(options);
    PlayEventSteps(rig, {
                            {"AT#EVMONI?\r", EventList("", "1,0,\"AT#BLOCKCONSUME=3,1\"")},
                            {"AT#EVMONI=\"CONSUME1\",1\r", "\r\nERROR\r\n"},
                            {"AT#ENAEVMONI=1\r", "\r\nERROR\r\n"},
                            {"AT#ENAEVMONI?\r", "\r\n#ENAEVMONI: 0\r\n\r\nOK\r\n"},
                            {"AT#IPCONSUMECFG=1,0,\"1.2.3.4\",80\r", "\r\nERROR\r\n"},
                        });
    // A refused write must leave no trace, just as the enable flag still reads 0 after its ERROR.
    EXPECT_EQ(rig.sim.Module().Events().Record().writes.size(), 0u);
}

} // namespace
