// The simulator's AT personality, driven over its pseudo-terminal as a host drives a module: commands in,
// echo and answers out, byte for byte.
#include "modemsim.h"

#include <gtest/gtest.h>

#include "platform/portnames.h"
#include "support/atrig.h"
#include "support/peer.h"
#include "support/simprogram.h"
#include "support/wait.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

using modemsim::AtOptions;
using modemsim::AtSimulator;
using modemsim::Bytes;
using modemsim::SimState;
using testsupport::Peer;
using namespace std::chrono_literals;

namespace {

// A limit for waits on the simulator. The two large bursts further down get 30 s instead, because
// they carry megabytes.
const auto kLong = 5s;

// Copies the bytes one for one, NULs included, so lengths stay comparable and a mismatch prints as
// text.
std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The starting point of the in-process tests: default options with pace off. Each test then
// changes only the options it examines.
AtOptions Unpaced()
{
    AtOptions opt;
    opt.pace = false;
    return opt;
}

using Rig = testsupport::AtRig;

} // namespace

TEST(AtModule, AnswersEachCommandInTheShapeOfItsModes)
{
    // Both columns hold the full reply. In the verbose form the echoed line with its CR comes
    // first, then the information text and the result, each framed by CR LF on both sides:
    // "AT+CGMI\r", "\r\nVorel\r\n", "\r\nOK\r\n". In the numeric form the text has only a CR LF
    // after it, and the result is a digit with a bare CR: "Vorel\r\n", "0\r".
    struct Case {
        const char* line;
        std::string verbose; // echo on, ATV1
        std::string numeric; // echo off, ATV0
    } cases[] = {
        {"AT\r", "AT\r\r\nOK\r\n", "0\r"},
        {"at\r", "at\r\r\nOK\r\n", "0\r"},
        {"AT+CGSN\r", "AT+CGSN\r\r\n351234567890124\r\n\r\nOK\r\n", "351234567890124\r\n0\r"},
        {"AT+CGMI\r", "AT+CGMI\r\r\nVorel\r\n\r\nOK\r\n", "Vorel\r\n0\r"},
        {"at+cgmm\r", "at+cgmm\r\r\nVM910\r\n\r\nOK\r\n", "VM910\r\n0\r"},
        {"AT+CGMR\r", "AT+CGMR\r\r\n25.30.226\r\n\r\nOK\r\n", "25.30.226\r\n0\r"},
        {"AT#SWPKGV\r",
         "AT#SWPKGV\r\r\n25.30.226-P0F.225302\r\nM0F.223006\r\nP0F.225302\r\nA0F.223006\r\n\r\nOK\r\n",
         "25.30.226-P0F.225302\r\nM0F.223006\r\nP0F.225302\r\nA0F.223006\r\n0\r"},
        {"AT#CIMI=?\r", "AT#CIMI=?\r\r\nOK\r\n", "0\r"},
        {"AT#CIMI\r", "AT#CIMI\r\r\n#CIMI: 222015550123456\r\n\r\nOK\r\n", "#CIMI: 222015550123456\r\n0\r"},
        {"AT+CCID=?\r", "AT+CCID=?\r\r\nOK\r\n", "0\r"},
        {"AT+CCID\r", "AT+CCID\r\r\n+CCID: 89390100001234567890\r\n\r\nOK\r\n",
         "+CCID: 89390100001234567890\r\n0\r"},
        {"AT+ICCID=?\r", "AT+ICCID=?\r\r\nOK\r\n", "0\r"},
        {"AT+ICCID\r", "AT+ICCID\r\r\n+ICCID: 89390100001234567890\r\n\r\nOK\r\n",
         "+ICCID: 89390100001234567890\r\n0\r"},
        {"AT#BND=?\r", "AT#BND=?\r\r\n#BND: (0-5),(0-4),(1-1F),(0-3FFFFF)\r\n\r\nOK\r\n",
         "#BND: (0-5),(0-4),(1-1F),(0-3FFFFF)\r\n0\r"},
        {"AT#BND?\r", "AT#BND?\r\r\n#BND: 0,4,1F,3FFFFF\r\n\r\nOK\r\n", "#BND: 0,4,1F,3FFFFF\r\n0\r"},
        {"AT+CPIN?\r", "AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n", "+CPIN: READY\r\n0\r"},
        {"AT+CMEE?\r", "AT+CMEE?\r\r\n+CMEE: 1\r\n\r\nOK\r\n", "+CMEE: 1\r\n0\r"},
        {"AT+CSQ\r", "AT+CSQ\r\r\n+CSQ: 21,99\r\n\r\nOK\r\n", "+CSQ: 21,99\r\n0\r"},
        {"AT+CSQ=?\r", "AT+CSQ=?\r\r\n+CSQ: (0-31,99),(0-7,99)\r\n\r\nOK\r\n",
         "+CSQ: (0-31,99),(0-7,99)\r\n0\r"},
        {"AT+COPS?\r", "AT+COPS?\r\r\n+COPS: 0,0,\"Vorel Net\",7\r\n\r\nOK\r\n",
         "+COPS: 0,0,\"Vorel Net\",7\r\n0\r"},
        // What the module does not know, or not in this form; chained commands it does not take.
        {"AT+XYZ\r", "AT+XYZ\r\r\nERROR\r\n", "4\r"},
        {"AT#BND\r", "AT#BND\r\r\nERROR\r\n", "4\r"},
        {"AT+CGSN?\r", "AT+CGSN?\r\r\nERROR\r\n", "4\r"},
        {"AT+CSQ?\r", "AT+CSQ?\r\r\nERROR\r\n", "4\r"},
        {"AT+COPS\r", "AT+COPS\r\r\nERROR\r\n", "4\r"},
        {"ATE0;+CGSN\r", "ATE0;+CGSN\r\r\nERROR\r\n", "4\r"},
        {"ATE2\r", "ATE2\r\r\nERROR\r\n", "4\r"},
        // Anything before "AT" is ignored, the echo keeps it.
        {"xxAT\r", "xxAT\r\r\nOK\r\n", "0\r"},
    };
    // One rig per mode runs the whole table, so no row may change the modes for the rows after it.
    // The refused ATE0;+CGSN proves this on the way: had its ATE0 taken effect, the verbose reply
    // to ATE2 would lack its echo.
    for (bool numeric : {false, true}) {
        AtOptions opt = Unpaced();
        opt.echo = !numeric;
        opt.numeric = numeric;
        Rig rig(opt);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(numeric ? "numeric " : "verbose ") + c.line);
            const std::string& expected = numeric ? c.numeric : c.verbose;
            EXPECT_EQ(rig.Exchange(c.line, expected), expected);
        }
        // Nothing more than that came, and every line was a command.
        ASSERT_TRUE(rig.sim.WaitCommands(std::size(cases), kLong));
        // Checked after the wait for the last command, so that a surplus byte sent along with an
        // answer has had its chance to arrive.
        EXPECT_TRUE(rig.peer->NothingWaiting());
        EXPECT_EQ(rig.sim.Record().commands.size(), std::size(cases));
        // Commands are recorded as they were typed, in their own case and without the closing CR.
        EXPECT_EQ(rig.sim.Record().commands[1], "at");
    }
}

TEST(AtModule, SwitchesEchoAndResultCodesAsTold)
{
    // The steps share one rig, and each starts in the modes the step before it left, so their
    // order matters. Whether a line is echoed depends on the echo mode when it arrives, while the
    // form of its result depends on the modes after it has run. The two AT+CPIN rows show +CMEE at
    // work: level 2 gives the error in words, level 0 a plain ERROR.
    Rig rig(Unpaced());
    const std::pair<const char*, const char*> steps[] = {
        {"ATE0\r", "ATE0\r\r\nOK\r\n"}, // echoed: it came while echo was on
        {"AT\r\n", "\r\nOK\r\n"},       // CR LF ends a line as CR does
        {"ATV0\r", "0\r"},              // the new form already answers ATV0
        {"AT+CGMI\r", "Vorel\r\n0\r"},
        {"AT+CMEE=2\r", "0\r"},
        {"AT+CPIN=\"1\"\r", "+CME ERROR: operation not allowed\r"},
        {"ATV1\r", "\r\nOK\r\n"},
        {"ATV\r", "0\r"}, // no digit stands for 0
        {"ATV1\r", "\r\nOK\r\n"},
        {"ATE1\r", "\r\nOK\r\n"}, // not echoed: echo was off when it came
        {"AT+CMEE=0\r", "AT+CMEE=0\r\r\nOK\r\n"},
        {"AT+CPIN=1\r", "AT+CPIN=1\r\r\nERROR\r\n"},
    };
    for (const auto& [line, expected] : steps) {
        SCOPED_TRACE(line);
        EXPECT_EQ(rig.Exchange(line, expected), expected);
    }
    ASSERT_TRUE(rig.sim.WaitCommands(std::size(steps), kLong));
    // The record must agree with what the replies showed: the last ATE1 and ATV1 leave echo on and
    // verbose results.
    const auto record = rig.sim.Record();
    EXPECT_TRUE(record.echo);
    EXPECT_FALSE(record.numeric);
}

TEST(AtModule, IdentityIsConfigurable)
{
    AtOptions opt = Unpaced();
    opt.echo = false;
    // Puts the command's name in front of the identity values, as in "+CGSN: 490154203237518",
    // where the default answer is the bare number. Answers such as +CSQ and +COPS carry their name
    // without this option.
    opt.identity.prefixed = true;
    opt.identity.manufacturer = "Pellgrave";
    // The quotes are part of the value and come back exactly as set here; the module adds none of
    // its own.
    opt.identity.model = "\"M1\",\"M2\"";
    opt.identity.imei = "490154203237518";
    // A value may span lines. The module writes "#BND: " only before the first one, so the second
    // line has to bring its own prefix and the CR LF before it.
    opt.identity.bandTest = "(0-5)\r\n#BND: (1-1F)";
    opt.identity.rssi = 99;
    opt.identity.ber = 7;
    opt.identity.operatorName = "Test Net 2";
    Rig rig(opt);
    const std::pair<const char*, const char*> steps[] = {
        {"AT+CGSN\r", "\r\n+CGSN: 490154203237518\r\n\r\nOK\r\n"},
        {"AT+CGMI\r", "\r\n+CGMI: Pellgrave\r\n\r\nOK\r\n"},
        {"AT+CGMM\r", "\r\n+CGMM: \"M1\",\"M2\"\r\n\r\nOK\r\n"},
        {"AT+CGMR\r", "\r\n+CGMR: 25.30.226\r\n\r\nOK\r\n"},
        {"AT#BND=?\r", "\r\n#BND: (0-5)\r\n#BND: (1-1F)\r\n\r\nOK\r\n"},
        {"AT+CSQ\r", "\r\n+CSQ: 99,7\r\n\r\nOK\r\n"},
        {"AT+COPS?\r", "\r\n+COPS: 0,0,\"Test Net 2\",7\r\n\r\nOK\r\n"},
    };
    for (const auto& [line, expected] : steps) {
        SCOPED_TRACE(line);
        EXPECT_EQ(rig.Exchange(line, expected), expected);
    }
}

TEST(AtModule, ChosenCommandsAreUnsupported)
{
    AtOptions opt = Unpaced();
    opt.echo = false;
    // Entries match whatever the case: the lower-case one refuses AT#SWPKGV. An entry with "=?"
    // covers that form alone, so AT+CCID still answers below.
    opt.errorFor = {"at#swpkgv", "AT+CCID=?"};
    Rig rig(opt);
    EXPECT_EQ(rig.Exchange("AT#SWPKGV\r", "\r\nERROR\r\n"), "\r\nERROR\r\n");
    // Only the chosen form of +CCID is refused.
    EXPECT_EQ(rig.Exchange("AT+CCID=?\r", "\r\nERROR\r\n"), "\r\nERROR\r\n");
    const std::string iccid = "\r\n+CCID: 89390100001234567890\r\n\r\nOK\r\n";
    EXPECT_EQ(rig.Exchange("AT+CCID\r", iccid), iccid);
    EXPECT_EQ(rig.Exchange("AT+CGMR\r", "\r\n25.30.226\r\n\r\nOK\r\n"), "\r\n25.30.226\r\n\r\nOK\r\n");
}

TEST(AtModule, LteBandsInEachForm)
{
    using modemsim::BandForm;
    using Steps = std::vector<std::pair<std::string, std::string>>;
    const std::string ok = "\r\nOK\r\n";
    const std::string error = "\r\nERROR\r\n";
    // The third field is a bit mask of bands, with bit 0 for B1. Hexadecimal 80800C5 and decimal
    // 134742213 are the same mask, 134217728 + 524288 + 197. A setting may use only bits of the
    // offered mask: 4 is bit 2 (B3) and passes, 134217733 is 134217728 + 4 + 1 and passes, 2 is
    // bit 1 and is refused. 18446744073709551616 is 2 to the power 64, one more than 64 bits can
    // hold. In the "refused" row the bare name AT#BND refuses both the test and the set form.
    const struct {
        const char* name;
        BandForm form;
        modemsim::CommandSet errorFor;
        Steps steps;
        std::string current;
    } cases[] = {
        {"hexadecimal",
         BandForm::Hex,
         {},
         {{"AT#BND=?\r", "\r\n#BND: (0-5),(0-22),(80800C5)\r\n" + ok},
          {"AT#BND?\r", "\r\n#BND: 0,5,80800C5\r\n" + ok},
          {"AT#BND=0,5,4\r", ok},
          {"AT#BND=0,5,2\r", error}, // B2 is not offered
          {"AT#BND=0,5,\r", error},  // no band at all
          {"AT#BND=0,5,4,0,0\r", error},
          {"AT#BND?\r", "\r\n#BND: 0,5,4\r\n" + ok}},
         "0,5,4"},
        {"decimal",
         BandForm::Decimal,
         {},
         {{"AT#BND=?\r", "\r\n#BND: (0-5),(0-22),(1-134742213)\r\n" + ok},
          {"AT#BND=1,2,134217733\r", ok},
          {"AT#BND=1,2,8x\r", error},
          {"AT#BND=1,2,18446744073709551616\r", error},
          {"AT#BND?\r", "\r\n#BND: 1,2,134217733\r\n" + ok}},
         "1,2,134217733"},
        {"decimal with bands 65-128",
         BandForm::Decimal128,
         {},
         {{"AT#BND=?\r", "\r\n#BND: (0-5),(0-22),(1-134742213),(0-2),(0-3)\r\n" + ok},
          {"AT#BND?\r", "\r\n#BND: 0,5,134742213,0,2\r\n" + ok},
          {"AT#BND=0,5,4\r", error}, // the group of bands 65-128 is missing
          {"AT#BND=0,5,4,0,4\r", error},
          {"AT#BND=0,5,0,0,1\r", ok}},
         "0,5,0,0,1"},
        {"refused",
         BandForm::Hex,
         {"AT#BND"},
         {{"AT#BND=?\r", error}, {"AT#BND=0,5,4\r", error}},
         "0,5,80800C5"},
        {"text", BandForm::Text, {}, {{"AT#BND=9,x\r", ok}, {"AT#BND?\r", "\r\n#BND: 9,x\r\n" + ok}}, "9,x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtOptions opt = Unpaced();
        opt.echo = false;
        opt.errorFor = c.errorFor;
        // Must come before the rig is made, because the rig takes the options, with the band texts
        // in them, at construction.
        modemsim::UseBandForm(opt.identity, c.form);
        Rig rig(opt);
        for (const auto& [line, expected] : c.steps) {
            SCOPED_TRACE(line);
            EXPECT_EQ(rig.Exchange(line, expected), expected);
        }
        // Only an accepted setting changes the current bands. The hexadecimal case ends at "0,5,4"
        // although a refused line came after that setting, and the "refused" case still has its
        // initial value.
        EXPECT_EQ(rig.sim.Record().bandCurrent, c.current);
    }
}

TEST(AtModule, SimPinCountsDownAndBlocks)
{
    AtOptions opt = Unpaced();
    opt.echo = false;
    // The options are shared by both cases, but each case builds its own rig from them and so
    // starts with a locked SIM and three attempts.
    opt.sim = SimState::Pin;
    opt.pin = "4321";
    // attemptsLeft is the count after the line has been answered. A wrong PIN lowers it by one,
    // while queries and commands refused for the SIM's state leave it alone.
    struct Step {
        const char* line;
        const char* answer;
        unsigned attemptsLeft;
    };
    // pins lists each PIN that was sent, with quotes removed, whether or not it could be used: the
    // second 4321 of the first case reaches a SIM that is already open, and the 4321 of the second
    // case a blocked one. The errors are numbers here because +CMEE starts at 1: 11 asks for the
    // PIN, 16 means a wrong one, 12 asks for the PUK, 3 is an operation not allowed.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        SimState end;
        std::vector<std::string> pins;
    } cases[] = {
        {"the right PIN",
         {{"AT+CPIN?\r", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", 3},
          {"AT#CIMI\r", "\r\n+CME ERROR: 11\r\n", 3}, // the IMSI lies behind the PIN
          {"AT+CPIN=\"0000\"\r", "\r\n+CME ERROR: 16\r\n", 2},
          {"AT+CPIN=\"4321\"\r", "\r\nOK\r\n", 3}, // a right PIN restores the attempts
          {"AT+CPIN?\r", "\r\n+CPIN: READY\r\n\r\nOK\r\n", 3},
          {"AT#CIMI\r", "\r\n#CIMI: 222015550123456\r\n\r\nOK\r\n", 3},
          {"AT+CPIN=4321\r", "\r\n+CME ERROR: 3\r\n", 3}},
         SimState::Ready,
         {"0000", "4321", "4321"}},
        {"three wrong PINs",
         {{"AT+CPIN=\"1111\"\r", "\r\n+CME ERROR: 16\r\n", 2},
          {"AT+CPIN=\"2222\"\r", "\r\n+CME ERROR: 16\r\n", 1},
          {"AT+CPIN=3333\r", "\r\n+CME ERROR: 16\r\n", 0},
          {"AT+CPIN?\r", "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n", 0},
          {"AT+CPIN=\"4321\"\r", "\r\n+CME ERROR: 12\r\n", 0},
          {"AT#CIMI\r", "\r\n+CME ERROR: 12\r\n", 0}},
         SimState::Puk,
         {"1111", "2222", "3333", "4321"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(opt);
        std::size_t lines = 0;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.line);
            EXPECT_EQ(rig.Exchange(step.line, step.answer), step.answer);
            // The answer can reach the test before the command is counted, so the record is read
            // only after the count has caught up. The number grows by one per step because each
            // step sends one line.
            ASSERT_TRUE(rig.sim.WaitCommands(++lines, kLong));
            EXPECT_EQ(rig.sim.Record().pinAttemptsLeft, step.attemptsLeft);
        }
        const auto record = rig.sim.Record();
        EXPECT_EQ(record.sim, c.end);
        EXPECT_EQ(record.pinEntries, c.pins);
    }
}

TEST(AtModule, SplitReplyComesInTwoReads)
{
    AtOptions opt = Unpaced();
    opt.echo = false;
    // Cuts the answer to this one command in two. The pause set below keeps the parts from running
    // together into a single read on the host's side.
    opt.splitFor = {{"AT#BND=?", 12}};
    opt.splitPauseMs = 20;
    Rig rig(opt);
    const std::string answer = "\r\n#BND: (0-5),(0-4),(1-1F),(0-3FFFFF)\r\n\r\nOK\r\n";
    int reads = 0;
    EXPECT_EQ(rig.Exchange("AT#BND=?\r", answer, &reads), answer);
    EXPECT_EQ(reads, 2);
    reads = 0;
    EXPECT_EQ(rig.Exchange("AT\r", "\r\nOK\r\n", &reads), "\r\nOK\r\n");
    // A command that is not named in splitFor still arrives whole.
    EXPECT_EQ(reads, 1);
}

TEST(AtModule, LateAndSilentAnswers)
{
    AtOptions opt = Unpaced();
    opt.delayFor = {{"AT+CGSN", 300}};
    opt.silentFor = {"AT+CGMI"};
    Rig rig(opt);
    // The echo comes at once, the answer after the delay.
    const auto start = std::chrono::steady_clock::now();
    rig.peer->Send("AT+CGSN\r");
    EXPECT_EQ(Text(rig.peer->Read(8, kLong)), "AT+CGSN\r");
    // The echo is not part of this text: it was already read above, before the delayed answer was
    // due.
    const std::string answer = "\r\n351234567890124\r\n\r\nOK\r\n";
    EXPECT_EQ(Text(rig.peer->Read(answer.size(), kLong)), answer);
    // Only the lower limit is checked, so a slow machine cannot fail the test. The clock was
    // started before the command was sent, so the measured time includes the whole delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // A silenced command gets its echo and nothing else: the next command's echo follows it at once.
    EXPECT_EQ(rig.Exchange("AT+CGMI\rAT\r", "AT+CGMI\rAT\r\r\nOK\r\n"), "AT+CGMI\rAT\r\r\nOK\r\n");
}

TEST(AtModule, SilentModuleSaysNothingAtAll)
{
    AtOptions opt = Unpaced();
    opt.silent = true;
    Rig rig(opt);
    rig.peer->Send("ATE1\r");
    // Waiting until the command is counted shows that the module has taken it. Without this, an
    // empty terminal could just mean that the test looked too early.
    ASSERT_TRUE(rig.sim.WaitCommands(1, kLong));
    EXPECT_TRUE(rig.peer->NothingWaiting());
    // Silence affects the answers only; the command is still received and recorded.
    EXPECT_EQ(rig.sim.Record().commands, std::vector<std::string>{"ATE1"});
}

TEST(AtModule, RefusesAndStopsByCommandLineIndex)
{
    AtOptions opt = Unpaced();
    opt.echo = false;
    opt.nackBlocks = {1};
    opt.stopAfterBlocks = 2;
    Rig rig(opt);
    EXPECT_EQ(rig.Exchange("AT\r", "\r\nOK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(rig.Exchange("AT\r", "\r\nERROR\r\n"), "\r\nERROR\r\n");
    rig.peer->Send("AT\r");
    ASSERT_TRUE(rig.sim.WaitCommands(3, kLong));
    EXPECT_TRUE(rig.peer->NothingWaiting());
}

TEST(AtModule, InjectsUnsolicitedTexts)
{
    AtOptions opt = Unpaced();
    opt.echo = false;
    // The first text is started by time, 50 ms, and needs no command. The second has no time and
    // follows each AT+CGMI, matched without regard to case, after the complete answer.
    opt.unsolicited = {{{50, ""}, "\r\nRING\r\n"}, {{std::nullopt, "at+cgmi"}, "\r\n+CREG: 1\r\n"}};
    Rig rig(opt);
    // The timed one comes by itself, once.
    EXPECT_EQ(Text(rig.peer->Read(8, kLong)), "\r\nRING\r\n");
    const std::string answer = "\r\nVorel\r\n\r\nOK\r\n\r\n+CREG: 1\r\n";
    EXPECT_EQ(rig.Exchange("AT+CGMI\r", answer), answer);
    // Another command in between brings no text, which shows that the second entry is tied to its
    // own command.
    EXPECT_EQ(rig.Exchange("AT+CGMM\r", "\r\nVM910\r\n\r\nOK\r\n"), "\r\nVM910\r\n\r\nOK\r\n");
    EXPECT_EQ(rig.Exchange("AT+CGMI\r", answer), answer);
    ASSERT_TRUE(rig.sim.WaitCommands(3, kLong)); // counted once its text has gone out
    // One RING and two +CREG texts, one for each AT+CGMI.
    EXPECT_EQ(rig.sim.Record().unsolicitedSent, 3u);
}

// Data calls connect, voice calls and registration answer as a module does, verbose and numeric.
TEST(AtModule, AnswersCallsAndRegistration)
{
    struct Case {
        bool numeric;
        const char* line;
        const char* answer;
    };
    // The semicolon at the end makes ATD a voice call, which ends in OK, while ATD*99# opens a
    // data connection and ends in CONNECT, or 1 in numeric form. ATD without a number is an error.
    const Case cases[] = {
        {false, "ATD*99#\r", "\r\nCONNECT\r\n"},
        {false, "ATD+390123456;\r", "\r\nOK\r\n"},
        {false, "ATO\r", "\r\nCONNECT\r\n"},
        {false, "ATD\r", "\r\nERROR\r\n"},
        {false, "AT+CREG?\r", "\r\n+CREG: 0,5\r\n\r\nOK\r\n"},
        {true, "ATD*99#\r", "1\r"},
        {true, "AT+CREG?\r", "+CREG: 0,5\r\n0\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AtOptions opt = Unpaced();
        opt.echo = false;
        opt.numeric = c.numeric;
        opt.identity.registration = 5;
        // Each case gets a fresh module, so a connection opened by one cannot change how the next
        // line is taken.
        Rig rig(opt);
        EXPECT_EQ(rig.Exchange(c.line, c.answer), c.answer);
    }
}

// After "> " the module takes text, line ends included, up to Ctrl-Z, which sends it, or ESC, which
// drops it; then it takes commands again.
TEST(AtModule, PromptTakesTextUpToCtrlZ)
{
    Rig rig(Unpaced());
    EXPECT_EQ(rig.Exchange("AT+CMGS=\"+390123456\"\r", "AT+CMGS=\"+390123456\"\r\r\n> "),
              "AT+CMGS=\"+390123456\"\r\r\n> ");
    // The typed text is echoed with its line ends, but the closing Ctrl-Z is not: "+CMGS: 1"
    // follows directly after "there" and a CR LF.
    const std::string answer = "Hello\r\nthere\r\n+CMGS: 1\r\n\r\nOK\r\n";
    EXPECT_EQ(rig.Exchange("Hello\r\nthere\x1a", answer), answer);
    EXPECT_EQ(rig.Exchange("AT+CMGS=\"1\"\r", "AT+CMGS=\"1\"\r\r\n> "), "AT+CMGS=\"1\"\r\r\n> ");
    // At the prompt even "AT\r" is text, not a command. ESC ends the entry with a plain OK and no
    // +CMGS line, since nothing was sent.
    EXPECT_EQ(rig.Exchange("AT\rdropped\x1b", "AT\rdropped\r\nOK\r\n"), "AT\rdropped\r\nOK\r\n");
    EXPECT_EQ(rig.Exchange("AT\r", "AT\r\r\nOK\r\n"), "AT\r\r\nOK\r\n");
    const auto sent = rig.sim.Module().Sms().Record().sent;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "Hello\r\nthere");
    // Only the lines typed outside the prompt count as commands, so neither text appears here, not
    // even the one that began with AT.
    EXPECT_EQ(rig.sim.Record().commands,
              (std::vector<std::string>{"AT+CMGS=\"+390123456\"", "AT+CMGS=\"1\"", "AT"}));
}

TEST(AtModule, SendsBurstsOfTheirExactSize)
{
    const std::size_t noise = 3 * 1024 * 1024 + 7; // not a whole number of the module's writes
    const std::size_t atStart = 100000;
    const std::size_t streamed = 1000003;
    AtOptions opt = Unpaced();
    opt.echo = false;
    // The first burst starts by itself at time 0; the others follow the answers to their commands.
    // "AT" matches only the bare command, so AT+CGMI does not set off the large burst again. The
    // third burst repeats its seven bytes until its size is reached.
    opt.bursts = {{{0, ""}, atStart, {}},
                  {{std::nullopt, "AT"}, noise, {}},
                  {{std::nullopt, "AT+CGMI"}, streamed, {'0', '1', '2', '3', '4', '5', '6'}}};
    Rig rig(opt);
    // Has to be read before the first command is sent, or these bytes would stand in front of its
    // answer.
    EXPECT_EQ(rig.peer->Read(atStart, kLong).size(), atStart);

    rig.peer->Send("AT\r");
    EXPECT_EQ(Text(rig.peer->Read(6, kLong)), "\r\nOK\r\n");
    const Bytes burst = rig.peer->Read(noise, 30s);
    ASSERT_EQ(burst.size(), noise);
    // The burst has to carry NUL bytes through the terminal as well. If all byte values were
    // equally likely, its 3,145,735 bytes would hold about 12,288 zeros, so 1000 leaves a wide
    // margin.
    EXPECT_GT(std::count(burst.begin(), burst.end(), 0), 1000);

    const std::string identity = "\r\nVorel\r\n\r\nOK\r\n";
    EXPECT_EQ(rig.Exchange("AT+CGMI\r", identity), identity);
    const Bytes stream = rig.peer->Read(streamed, 30s);
    ASSERT_EQ(stream.size(), streamed);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        // Stops at the first wrong byte instead of reporting up to a million. The size is 7 *
        // 142857 + 4, so the last repetition is cut short and the stream ends in '3'.
        ASSERT_EQ(stream[i], '0' + i % 7) << "at " << i;
    }
    // Not one byte more: the next answer follows at once.
    EXPECT_EQ(rig.Exchange("AT+CGMM\r", "\r\nVM910\r\n\r\nOK\r\n"), "\r\nVM910\r\n\r\nOK\r\n");
    // 100000 + 3145735 + 1000003 = 4245738 bytes; the ordinary answers are not counted.
    EXPECT_EQ(rig.sim.Record().burstBytesSent, atStart + noise + streamed);
}

// The program itself, as a test of another program starts it: its path on standard output, its COM name
// linked, ended by a signal.
TEST(AtModule, ProgramServesTheATPersonality)
{
    // The doubled backslashes reach the program as single ones, and the program turns them into
    // characters itself: "\\r\\n" becomes a line end and "\\x20" the blank in "Net X".
    const testsupport::StartedSimulator started = testsupport::StartSimulatorForPath(
        {"--personality", "at", "--no-pace", "--link", "COM41", "--imei", "123456789012347", "--urc-after",
         "AT+CGSN", "\\r\\nRING\\r\\n", "--rssi", "9", "--ber", "0", "--operator", "Net\\x20X",
         "--registration", "5"});
    const pid_t pid = started.pid;
    const std::string& path = started.path;
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(path.empty());
    // The link's name is in lower case although the option says COM41.
    const auto link = platform::DosDevicesFolder() / "com41";
    EXPECT_EQ(std::filesystem::read_symlink(link), path);
    {
        // Opens the terminal through the link, as a host would by its COM name. The block closes
        // it again before the program is told to stop.
        Peer peer(link.string());
        ASSERT_TRUE(peer.IsOpen());
        peer.Send("AT+CGSN\r");
        const std::string answer = "AT+CGSN\r\r\n123456789012347\r\n\r\nOK\r\n\r\nRING\r\n";
        EXPECT_EQ(Text(peer.Read(answer.size(), kLong)), answer);
        peer.Send("AT+CSQ\r");
        peer.Send("AT+COPS?\r");
        peer.Send("AT+CREG?\r");
        // The three commands were sent without waiting for answers. They are still handled one at
        // a time, so each echo stands directly before its own answer and not next to the other
        // echoes.
        const std::string network = "AT+CSQ\r\r\n+CSQ: 9,0\r\n\r\nOK\r\n"
                                    "AT+COPS?\r\r\n+COPS: 0,0,\"Net X\",7\r\n\r\nOK\r\n"
                                    "AT+CREG?\r\r\n+CREG: 0,5\r\n\r\nOK\r\n";
        EXPECT_EQ(Text(peer.Read(network.size(), kLong)), network);
    }
    ::kill(pid, SIGTERM);
    // Status 0 means the program caught the signal and ended in order. Its link is looked for only
    // after that, since removing it is part of the shutdown.
    EXPECT_EQ(testsupport::ProgramExitStatus(pid), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST(AtModule, ProgramRefusesOptionsItCannotServe)
{
    const std::vector<std::vector<std::string>> lines = {
        {"--personality", "at", "--stream", "image.bin"}, // the boot loader's
        {"--imei", "1"},                                  // the AT personality's, without it
        {"--personality", "at", "--once"},
        {"--personality", "modem"},
        {"--personality", "at", "--sim", "locked"},
        {"--personality", "at", "--urc-after", "AT", "\\q"},
        {"--personality", "at", "--late", "AT"},
        {"--personality", "at", "--rssi", "100"},
        {"--personality", "at", "--band-form", "octal"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.back());
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = testsupport::StartSimulatorProgram(line, devNull);
        ::close(devNull);
        ASSERT_GT(pid, 0);
        // Status 2 tells a refused command line from the 0 of a normal end. Each row starts its
        // own process, so one refusal cannot hide another.
        EXPECT_EQ(testsupport::ProgramExitStatus(pid), 2);
    }
}
