// The simulator's registration and operator commands, as a host on its line sees them.
#include "modemsim.h"

#include <gtest/gtest.h>

#include <string>

#include "support/atrig.h"

namespace {

using modemsim::AtOptions;

// With echo off, the expected replies begin at the module's own line break instead of repeating
// the command. Both tests start from these options, and the second puts its own settings on top.
AtOptions AtNetworkModule()
{
    AtOptions opt;
    opt.pace = false;
    opt.echo = false;
    return opt;
}

// Entries give status, long name, short name, number and technology. Orbel stops after its number
// and Barrow Telecom has an empty short name, so the list holds both a missing field and a blank
// one. The empty place between two commas parts the networks from the supported ranges.
const std::string kDefaultScanList =
    "\r\n+COPS: (2,\"Vorel Net\",\"VNet\",\"22201\",7),(1,\"Hollin Mobile\",\"Hollin\",\"22210\",2),"
    "(1,\"Barrow Telecom\",\"\",\"22288\",0),(3,\"Quent Wireless\",\"QW\",\"22299\",7),"
    "(0,\"Orbel\",\"\",\"22250\"),,(0-4),(0-2)\r\n\r\nOK\r\n";

// The steps share one module and run in order, so an answer can depend on earlier commands: moving
// or dropping a step can change later answers and the totals at the end. Barrow Telecom, for
// example, is chosen by number without a technology, yet reads back by long name with 0, the
// technology in its scan entry.
TEST(AtNetwork, AnswersInTheShapesOfTheStandard)
{
    testsupport::AtRig rig(AtNetworkModule());
    const struct {
        std::string line;
        std::string answer;
    } steps[] = {
        {"AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
        {"AT+CREG=?\r", "\r\n+CREG: (0-2)\r\n\r\nOK\r\n"},
        {"AT+CREG=7\r", "\r\n+CME ERROR: 50\r\n"},
        {"AT+COPS?\r", "\r\n+COPS: 0,0,\"Vorel Net\",7\r\n\r\nOK\r\n"},
        {"AT+COPS=?\r", kDefaultScanList},
        // Manual selection by long name, with and without access technology, then back to automatic.
        {"AT+COPS=1,0,\"Hollin Mobile\",2\r", "\r\nOK\r\n"},
        {"AT+COPS?\r", "\r\n+COPS: 1,0,\"Hollin Mobile\",2\r\n\r\nOK\r\n"},
        {"AT+COPS=1,2,\"22288\"\r", "\r\nOK\r\n"},
        {"AT+COPS?\r", "\r\n+COPS: 1,0,\"Barrow Telecom\",0\r\n\r\nOK\r\n"},
        {"AT+COPS=1,0,\"Quent Wireless\"\r", "\r\n+CME ERROR: 32\r\n"}, // forbidden
        {"AT+COPS=1,0,\"Nobody\"\r", "\r\n+CME ERROR: 30\r\n"},
        {"AT+COPS=0\r", "\r\nOK\r\n"},
        {"AT+COPS?\r", "\r\n+COPS: 0,0,\"Vorel Net\",7\r\n\r\nOK\r\n"},
        {"AT+COPS=2\r", "\r\nOK\r\n"},
        {"AT+COPS?\r", "\r\n+COPS: 2\r\n\r\nOK\r\n"},
        {"AT+COPS\r", "\r\nERROR\r\n"},
        {"AT+COPN\r", "\r\n+COPN: \"20201\",\"Adamant GR\"\r\n+COPN: \"20404\",\"Lowland NL\"\r\n+COPN: "
                      "\"20801\",\"Ferrand FR\"\r\n"
                      "+COPN: \"21401\",\"Castell ES\"\r\n+COPN: \"22201\",\"Vorel Net\"\r\n+COPN: "
                      "\"22210\",\"Hollin Mobile\"\r\n"
                      "+COPN: \"22250\",\"Orbel\"\r\n+COPN: \"22288\",\"Barrow Telecom\"\r\n+COPN: "
                      "\"22299\",\"Quent Wireless\"\r\n"
                      "+COPN: \"23415\",\"Alder UK\"\r\n+COPN: \"26201\",\"Rhein Funk\"\r\n+COPN: "
                      "\"310410\",\"Prairie Wireless\"\r\n"
                      "\r\nOK\r\n"},
        {"AT+WS46=?\r", "\r\n+WS46: (12,22,25,28,29,30,31)\r\n\r\nOK\r\n"},
        {"AT+WS46?\r", "\r\n+WS46: 25\r\n\r\nOK\r\n"},
        {"AT+WS46=28\r", "\r\nOK\r\n"},
        {"AT+WS46?\r", "\r\n+WS46: 28\r\n\r\nOK\r\n"},
        {"AT#WS46=?\r", "\r\n#WS46: (0-2)\r\n\r\nOK\r\n"},
        {"AT#WS46=1\r", "\r\nOK\r\n"},
        {"AT#WS46?\r", "\r\n#WS46: 1\r\n\r\nOK\r\n"},
        {"AT#WS46=3\r", "\r\n+CME ERROR: 50\r\n"},
    };
    for (const auto& s : steps)
        EXPECT_EQ(rig.Exchange(s.line, s.answer), s.answer) << s.line;
    const modemsim::NetworkRecord record = rig.sim.Module().Network().Record();
    EXPECT_EQ(record.scans, 1u);
    EXPECT_EQ(record.networkMode, 28u);
    // The refused AT#WS46=3 came after AT#WS46=1 and must leave the 1 in place.
    EXPECT_EQ(record.iotCurrent, 1u);
    // Refused selections count too: Hollin Mobile, 22288, Quent Wireless, Nobody, AT+COPS=0 and
    // AT+COPS=2 make six, while reads and the scan add nothing.
    EXPECT_EQ(record.selects.size(), 6u);
}

TEST(AtNetwork, SlowAndRefusedScansAndModulesWithoutIot)
{
    {
        AtOptions opt = AtNetworkModule();
        opt.network.scanMs = 300;
        testsupport::AtRig rig(opt);
        // Sent without collecting its reply, so that the next command reaches the module while the
        // 300 ms scan is still running.
        rig.peer->Send("AT+COPS=?\r");
        // The module still answers while it scans; the list comes once the scan is over.
        EXPECT_EQ(rig.Exchange("AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"), "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
        EXPECT_EQ(testsupport::BytesText(rig.peer->Read(kDefaultScanList.size(), testsupport::AtRig::kLong)),
                  kDefaultScanList);
    }
    {
        AtOptions opt = AtNetworkModule();
        opt.network.scanRefused = true;
        opt.network.registration = 5;
        opt.network.iotTechnology = false;
        // This acts on AT+COPS?, which then gives its mode 0 without an operator. The 5 set above
        // shows up separately, in AT+CREG?.
        opt.network.registered = false;
        testsupport::AtRig rig(opt);
        EXPECT_EQ(rig.Exchange("AT+COPS=?\r", "\r\n+CME ERROR: 30\r\n"), "\r\n+CME ERROR: 30\r\n");
        EXPECT_EQ(rig.Exchange("AT+CREG?\r", "\r\n+CREG: 0,5\r\n\r\nOK\r\n"), "\r\n+CREG: 0,5\r\n\r\nOK\r\n");
        EXPECT_EQ(rig.Exchange("AT+COPS?\r", "\r\n+COPS: 0\r\n\r\nOK\r\n"), "\r\n+COPS: 0\r\n\r\nOK\r\n");
        // Without the IoT technology the command gets a plain ERROR, not the +CME ERROR: 50 that a
        // bad value draws from a module that has it.
        EXPECT_EQ(rig.Exchange("AT#WS46=?\r", "\r\nERROR\r\n"), "\r\nERROR\r\n");
    }
}

} // namespace
