// Module identification against scripted modules in virtual time, and its answer parsers.
#include "pemro/connection/identification.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "pemro/connection/mccmnc.h"
#include "platform/clock.h"
#include "support/delivering_clock.h"
#include "support/linkrecorders.h"
#include "support/scripted_device.h"

using namespace std::chrono_literals;
using namespace pemro;
using testsupport::ScriptedDevice;

namespace {

using testsupport::RecordingTerminal;

// ---- Answers shaped as a module sends them ----

// Echo, information line, empty line and OK (verbose result codes).
std::string Verbose(const std::string& command, const std::string& info)
{
    // The command already ends in "\r", so the information starts two characters after it: for
    // "AT+CGSN\r" (8 characters) at offset 10.
    return command + "\r\n" + info + "\r\n\r\nOK\r\n";
}
std::string VerboseOk(const std::string& command)
{
    return command + "\r\nOK\r\n";
}
std::string VerboseError(const std::string& command)
{
    return command + "\r\nERROR\r\n";
}
// Echo, information line and "0" (numeric result codes).
std::string Numeric(const std::string& command, const std::string& info)
{
    // Nothing stands between echo and information here, so the information starts at the command's
    // own length, and the final "0" is followed by "\r" alone.
    return command + info + "\r\n0\r";
}
// No echo.
std::string Quiet(const std::string& info)
{
    return "\r\n" + info + "\r\n\r\nOK\r\n";
}

// The release is what stands before the first "-", here "25.30.226"; the lines after it are
// packages that must not end up in the firmware text.
const std::string kSwpkgvInfo = "25.30.226-P0F.225302\r\nM0F.223006\r\nP0F.225302\r\nA0F.223006";

// The commands of a full identification of a module that has all of them, in their order, with the
// answers of a module that echoes.
std::vector<std::pair<std::string, std::string>> EchoModule()
{
    // The order is part of the test, since the device expects the commands one by one. AT+ICCID=?
    // is refused, so the ICCID is read with AT+CCID. AT#SWPKGV must stay last: the fallback test
    // replaces the final entry and appends AT+CGMR behind it.
    return {
        {"ATE1\r", VerboseOk("ATE1\r")},
        {"AT+CGSN\r", Verbose("AT+CGSN\r", "356938035643809")},
        {"AT#CIMI=?\r", VerboseOk("AT#CIMI=?\r")},
        {"AT#CIMI\r", Verbose("AT#CIMI\r", "#CIMI: 310260123456789")},
        {"AT+CCID=?\r", VerboseOk("AT+CCID=?\r")},
        {"AT+ICCID=?\r", VerboseError("AT+ICCID=?\r")},
        {"AT+CCID\r", Verbose("AT+CCID\r", "+CCID: 8901410321111851072")},
        {"AT#BND=?\r", Verbose("AT#BND=?\r", "#BND: (0-9),(0-19),(1-7FFFFFFF)")},
        {"AT#BND?\r", Verbose("AT#BND?\r", "#BND: 3,10,80800C5")},
        {"AT+CGMI\r", Verbose("AT+CGMI\r", "Vorel")},
        {"AT+CGMM\r", Verbose("AT+CGMM\r", "+CGMM: \"LE910C1-EU\"")},
        {"AT#SWPKGV\r", Verbose("AT#SWPKGV\r", kSwpkgvInfo)},
    };
}

class IdentificationTest : public ::testing::Test {
protected:
    // The library variant is global to the process, so the old one is kept for TearDown. `start_`
    // is taken after the channel opens, so that opening does not count as dialogue time. One test
    // calls this again for each of its cases, so it has to work after a TearDown.
    void SetUp() override
    {
        previousVariant_ = hoz::GetLibraryVariant();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        channel = testsupport::OpenScriptedChannel(manual_, device, clock);
        ASSERT_TRUE(channel->IsOpen());
        start_ = manual_.Now();
    }
    void TearDown() override
    {
        // The channel goes first, so it closes under the variant it was opened with. `device` must
        // not be used after this until SetUp has run again.
        channel.reset();
        hoz::SetLibraryVariant(previousVariant_);
    }

    // Each command expected in turn and answered at once.
    void Script(const std::vector<std::pair<std::string, std::string>>& dialogue)
    {
        for (const auto& [command, answer] : dialogue) {
            device->Expect(command);
            // An empty answer sets no reply at all, so the module is silent to that command.
            if (!answer.empty())
                device->Answer(answer);
        }
    }
    // Answers whatever command comes from `answers` (nothing for one it lacks).
    void AnswerBy(std::map<std::string, std::string> answers)
    {
        device->SetRule([answers = std::move(answers)](const std::string& received) {
            const std::size_t begin = received.rfind('\r', received.size() - 2);
            const std::string command = received.substr(begin == std::string::npos ? 0 : begin + 1);
            const auto it = answers.find(command);
            return it == answers.end() ? std::string() : it->second;
        });
    }

    // The context refers to the fixture's own members, so mode, identity and package flag are
    // changed in place and the tests read them there after the call.
    IdentifyResult Identify()
    {
        IdentificationContext context{*channel, terminal, *clock, mode, identity, firmwarePackageFlag};
        return IdentifyModule(context, labels);
    }
    std::chrono::milliseconds Elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(manual_.Now() - start_);
    }
    // Both checks are needed: the first finds a command that was not expected, the second an
    // expected command that was never sent.
    void ExpectScriptDone()
    {
        EXPECT_TRUE(device->Mismatch().empty()) << "unexpected: " << device->Mismatch();
        EXPECT_TRUE(device->ScriptDone());
    }

    platform::ManualClock manual_;
    hoz::LibraryVariant previousVariant_{};
    platform::Clock::TimePoint start_;

    ScriptedDevice* device = nullptr;
    std::unique_ptr<testsupport::DeliveringClock> clock;
    std::shared_ptr<CChannel> channel;
    RecordingTerminal terminal;
    // Both flags start set, so a test that finds them false knows that the dialogue cleared them.
    ModeFlags mode{true, true};
    IdentityFields identity;
    // Neither 0 (AT+CGMR was used) nor 1 (AT#SWPKGV answered), so a flag that was not written
    // shows.
    int firmwarePackageFlag = -1;
    LabelTexts labels;
};

TEST_F(IdentificationTest, EchoingModuleGivesItsWholeIdentityAndShowsOnlyTheRealAnswers)
{
    const auto dialogue = EchoModule();
    Script(dialogue);
    ASSERT_EQ(Identify(), IdentifyResult::Identified);
    ExpectScriptDone();

    EXPECT_FALSE(mode.noEcho);
    EXPECT_FALSE(mode.numericResult);
    EXPECT_EQ(identity.Imei, "356938035643809");
    EXPECT_EQ(identity.Imsi, "310260123456789");
    // The table gives this network a three-digit MNC, so the first six digits of the IMSI are
    // taken.
    EXPECT_EQ(identity.HomeNetwork, "310260");
    EXPECT_EQ(identity.Iccid, "8901410321111851072");
    EXPECT_EQ(identity.BandTestReply, "(0-9),(0-19),(1-7FFFFFFF)");
    EXPECT_EQ(identity.CurrentBandReply, "3,10,80800C5");
    EXPECT_EQ(identity.FirmwareRelease, "25.30.226");
    EXPECT_EQ(firmwarePackageFlag, 1);
    EXPECT_EQ(labels.Imei, "356938035643809");
    EXPECT_EQ(labels.Manufacturer, "Vorel");
    EXPECT_EQ(labels.Model, "LE910C1-EU");
    EXPECT_EQ(labels.Firmware, "25.30.226");

    // The test commands' answers are never shown.
    std::vector<std::string> shown;
    // AT#BND=? is the exception among the "=?" commands: its answer carries the band list itself
    // and is shown, while the others only tell whether a command exists.
    for (const auto& [command, answer] : dialogue)
        if (command.find("=?") == std::string::npos || command == "AT#BND=?\r")
            shown.push_back(answer);
    EXPECT_EQ(terminal.writes, shown);
}

TEST_F(IdentificationTest, ModuleWithoutEchoIsAskedNoOptionalValueAndItsImeiIsItsDigits)
{
    // Old values show what is left alone: the module below accepts the test commands for IMSI and
    // ICCID, yet neither value is read.
    identity.Imsi = "222013456789012";
    identity.Iccid = "old";
    // The missing "ATE1\r" before ERROR is what marks the module as one without echo. After that
    // AT#CIMI, AT+CCID and AT#BND? are not sent, although their test commands succeed, and the
    // band list that does arrive is not stored. The refused AT#SWPKGV leads to AT+CGMR.
    Script({
        {"ATE1\r", "\r\nERROR\r\n"},
        {"AT+CGSN\r", Quiet("356938035643809")},
        {"AT#CIMI=?\r", "\r\nOK\r\n"},
        {"AT+CCID=?\r", "\r\nOK\r\n"},
        {"AT+ICCID=?\r", "\r\nOK\r\n"},
        {"AT#BND=?\r", Quiet("#BND: (0-9),(0-19)")},
        {"AT+CGMI\r", Quiet("Vorel")},
        {"AT+CGMM\r", Quiet("LE910")},
        {"AT#SWPKGV\r", "\r\nERROR\r\n"},
        {"AT+CGMR\r", Quiet("M0F.223006")},
    });
    ASSERT_EQ(Identify(), IdentifyResult::Identified);
    ExpectScriptDone();

    EXPECT_TRUE(mode.noEcho);
    EXPECT_FALSE(mode.numericResult);
    EXPECT_EQ(identity.Imei, "356938035643809");
    EXPECT_EQ(identity.Imsi, "222013456789012");
    EXPECT_EQ(identity.Iccid, "old");
    EXPECT_EQ(identity.BandTestReply, "");
    EXPECT_EQ(labels.Manufacturer, "Vorel");
    EXPECT_EQ(labels.Model, "LE910");
    EXPECT_EQ(labels.Firmware, "M0F.223006");
    EXPECT_EQ(identity.FirmwareRelease, "M0F.223006");
    EXPECT_EQ(firmwarePackageFlag, 0);
    // The refusal of ATE1 is shown, but the refusal of AT#SWPKGV and the band list are not.
    const std::vector<std::string> shown = {"\r\nERROR\r\n", Quiet("356938035643809"), Quiet("Vorel"),
                                            Quiet("LE910"), Quiet("M0F.223006")};
    EXPECT_EQ(terminal.writes, shown);
}

// The first ATE1 is answered at once, but with "0" instead of OK, so it counts only after its wait
// of 2500 ms has run out and a second ATE1 has brought the same answer. Later answers are then
// read with the numeric layout.
TEST_F(IdentificationTest, NumericModuleIsFoundBySecondAteAndReadAtTheCommandsLength)
{
    std::vector<platform::Clock::TimePoint> sent;
    // The send times let the test measure the gap between the two ATE1 commands.
    device->OnReceived([&](const std::string&) { sent.push_back(manual_.Now()); });
    Script({
        {"ATE1\r", "ATE1\r0\r"},
        {"ATE1\r", "ATE1\r0\r"},
        {"AT+CGSN\r", Numeric("AT+CGSN\r", "356938035643809")},
        {"AT#CIMI=?\r", "AT#CIMI=?\r0\r"},
        {"AT+CCID=?\r", "AT+CCID=?\r0\r"},
        {"AT+ICCID=?\r", "AT+ICCID=?\r0\r"},
        {"AT#BND=?\r", Numeric("AT#BND=?\r", "#BND: (0-9),(0-19)")},
        {"AT#BND?\r", Numeric("AT#BND?\r", "#BND: 3,10")},
        {"AT+CGMI\r", Numeric("AT+CGMI\r", "Vorel")},
        {"AT+CGMM\r", Numeric("AT+CGMM\r", "LE910")},
        {"AT#SWPKGV\r", Numeric("AT#SWPKGV\r", "25.30.224-P0F.225302")},
    });
    ASSERT_EQ(Identify(), IdentifyResult::Identified);
    ExpectScriptDone();

    ASSERT_GE(sent.size(), 2u);
    // The lower bound proves that the first wait ran to its end, the upper one that little was
    // added to it.
    EXPECT_GE(sent[1] - sent[0], 2500ms);
    EXPECT_LT(sent[1] - sent[0], 2600ms);
    EXPECT_TRUE(mode.numericResult);
    EXPECT_FALSE(mode.noEcho);
    EXPECT_EQ(identity.Imei, "356938035643809");
    EXPECT_EQ(identity.BandTestReply, "(0-9),(0-19)");
    EXPECT_EQ(identity.CurrentBandReply, "3,10");
    EXPECT_EQ(labels.Manufacturer, "Vorel");
    EXPECT_EQ(labels.Model, "LE910");
    EXPECT_EQ(labels.Firmware, "25.30.224");
    EXPECT_EQ(firmwarePackageFlag, 1);
}

// The program closes while the module keeps an answer back: the dialogue stops at that wait, sends
// nothing more and says so, whether it was deciding the mode or asking for the identity.
TEST_F(IdentificationTest, AClosingProgramStopsTheDialogueAtTheWaitItCut)
{
    // `sent` is everything the device may have received by the end, the command it kept silent on
    // included.
    struct Case {
        const char* silentTo;
        std::string sent;
    };
    const Case cases[] = {
        {"ATE1\r", "ATE1\r"},
        {"AT#CIMI=?\r", "ATE1\rAT+CGSN\rAT#CIMI=?\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silentTo);
        // Each case needs a new channel, since the one before was interrupted, and a device that
        // has received nothing yet. GoogleTest's own TearDown call then closes the last case's
        // channel.
        TearDown();
        SetUp();
        std::map<std::string, std::string> answers;
        for (const auto& [command, answer] : EchoModule())
            answers[command] = answer;
        // The rule refers to `answers` and `c`, which live for one turn of the loop, so the
        // dialogue has to run within that turn.
        device->SetRule([&](const std::string& received) {
            // Finds the last command in the received text. The search starts before the final "\r"
            // and so stops at the one that ended the command before: in "ATE1\rAT+CGSN\r" (13
            // characters) it starts at index 11, finds index 4 and leaves "AT+CGSN\r". A first
            // command has no earlier "\r" and is taken from 0.
            const std::size_t begin = received.rfind('\r', received.size() - 2);
            const std::string command = received.substr(begin == std::string::npos ? 0 : begin + 1);
            if (command == c.silentTo) {
                // Interrupting from inside the rule puts the cut exactly at this command, with no
                // second thread and no timing to tune.
                channel->InterruptWaits();
                return std::string();
            }
            return answers[command];
        });
        EXPECT_EQ(Identify(), IdentifyResult::Interrupted);
        EXPECT_EQ(device->Received(), c.sent);
        // Less than a single 2500 ms wait, so the wait was cut short and did not simply time out.
        EXPECT_LT(Elapsed(), 1000ms);
    }
}

TEST_F(IdentificationTest, SilentModuleIsNoResponseAfterTwoWaits)
{
    device->Expect("ATE1\r").Expect("ATE1\r");
    EXPECT_EQ(Identify(), IdentifyResult::NoResponse);
    ExpectScriptDone();
    EXPECT_EQ(device->Received(), "ATE1\rATE1\r");
    // Two ATE1 waits of 2500 ms each, with 200 ms of slack for polling; a third try would pass the
    // upper bound.
    EXPECT_GE(Elapsed(), 5000ms);
    EXPECT_LT(Elapsed(), 5200ms);
    EXPECT_TRUE(terminal.writes.empty());
}

TEST_F(IdentificationTest, FirmwareErrorFallsBackToCgmr)
{
    auto dialogue = EchoModule();
    // The last entry is AT#SWPKGV; its error must make the dialogue ask AT+CGMR, whose prefix and
    // quotes do not belong in the stored text.
    dialogue.back().second = VerboseError("AT#SWPKGV\r");
    dialogue.push_back({"AT+CGMR\r", Verbose("AT+CGMR\r", "+CGMR: \"M0F.223006\"")});
    Script(dialogue);
    ASSERT_EQ(Identify(), IdentifyResult::Identified);
    ExpectScriptDone();
    EXPECT_EQ(firmwarePackageFlag, 0);
    EXPECT_EQ(identity.FirmwareRelease, "M0F.223006");
    EXPECT_EQ(labels.Firmware, "M0F.223006");
}

TEST_F(IdentificationTest, ModelListShowsItsFirstName)
{
    auto dialogue = EchoModule();
    // Changes the model answer alone and leaves the rest of the dialogue as it was.
    for (auto& [command, answer] : dialogue)
        if (command == "AT+CGMM\r")
            answer = Verbose(command, "+CGMM: \"LE910C1-EU\",\"LE910C1-NF\"");
    Script(dialogue);
    ASSERT_EQ(Identify(), IdentifyResult::Identified);
    EXPECT_EQ(labels.Model, "LE910C1-EU,...");
}

// The band list that arrives in two parts.
struct SplitCase {
    // `gap` is the virtual time between the two parts, and `stored` tells whether the second one
    // still comes in time to count.
    const char* name;
    std::chrono::milliseconds gap;
    bool stored;
};

class BandSplitTest : public IdentificationTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(BandSplitTest, RestWithinTwoSecondsIsShownApartAndStoredWhole)
{
    const SplitCase& c = GetParam();
    const std::string answer = Verbose("AT#BND=?\r", "#BND: (0-9),(0-19),(1-7FFFFFFF)");
    // Cuts between two list items, so the first part ends in "(0-9)," and has no final result yet.
    const std::size_t at = answer.find("(0-19)");
    auto dialogue = EchoModule();
    for (const auto& [command, reply] : dialogue) {
        device->Expect(command);
        if (command == "AT#BND=?\r")
            device->AnswerSplit(answer, at, c.gap);
        else if (c.stored || command.find("BND?") == std::string::npos)
            device->Answer(reply);
        if (!c.stored && command == "AT#BND=?\r")
            device->Silence(); // the rest is too late: what follows does not matter here
    }
    ASSERT_EQ(Identify(), IdentifyResult::Identified);
    if (c.stored) {
        ExpectScriptDone();
        EXPECT_EQ(identity.BandTestReply, "(0-9),(0-19),(1-7FFFFFFF)");
        EXPECT_EQ(identity.CurrentBandReply, "3,10,80800C5");
        const std::vector<std::string> parts = {answer.substr(0, at), answer.substr(at)};
        // The parts have to be two writes, one directly after the other: what came first is shown
        // when it comes, not held back until the list is whole.
        EXPECT_NE(std::search(terminal.writes.begin(), terminal.writes.end(), parts.begin(), parts.end()),
                  terminal.writes.end());
    } else {
        EXPECT_EQ(identity.BandTestReply, "");
        // Without a complete list the current band is not asked for at all, and the identification
        // still succeeds.
        EXPECT_EQ(device->Received().find("AT#BND?\r"), std::string::npos);
        EXPECT_LT(Elapsed(), 45s);
    }
}

INSTANTIATE_TEST_SUITE_P(Gaps, BandSplitTest,
                         ::testing::Values(SplitCase{"within", 700ms, true},
                                           SplitCase{"late", 2500ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Modules that misbehave ----

struct BadCase {
    // Also names the test instance, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // The answer to a command other than "ATE1" (its echo included).
    std::string (*answer)(const std::string& command);
    bool valuesKept; // the identity fields keep what they held
};

// Far more than any answer holds, to show that the amount received does not set the amount kept,
// shown or waited for.
const std::string kNoise(10 * 1024 * 1024, 'x');

// "NulBytes" gives its length, 20, because a string built from the bare literal would end at the
// first NUL, after "\r\n". "Overlong" is the one well-formed answer with information in it, so it
// is also the one that replaces the old values, cut to each field's width.
const BadCase kBadCases[] = {
    {"Nothing", [](const std::string&) { return std::string(); }, true},
    {"Garbage", [](const std::string&) { return std::string("\x01\xfe\x7f garbage \x1b[0m"); }, true},
    {"HalfALine", [](const std::string& c) { return c + "\r\n+CGSN: 35693"; }, true},
    {"EchoWithoutFinalResult", [](const std::string& c) { return c; }, true},
    {"TenMegabytesOfNoise", [](const std::string& c) { return c + kNoise; }, true},
    {"NoiseThenOk", [](const std::string& c) { return c + kNoise + "\r\nOK\r\n"; }, true},
    {"NulBytes", [](const std::string& c) { return c + std::string("\r\n\0\0+CCID: 1\r\n\r\nOK\r\n", 20); },
     true},
    {"ShorterThanTheEcho", [](const std::string&) { return std::string("\r\nOK\r\n"); }, true},
    {"ErrorToEverything", [](const std::string& c) { return VerboseError(c); }, true},
    {"Overlong", [](const std::string& c) { return Verbose(c, std::string(3000, '7')); }, false},
};

class BadModuleTest : public IdentificationTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadModuleTest, EndsWithinTheTimeOutsAndKeepsEveryFieldInItsWidth)
{
    const BadCase& c = GetParam();
    // A different digit in each field, so a value that lands in the wrong one is noticed.
    const IdentityFields before{
        "111111111111111", "222222222222222", "222222", "3333333333333333333333", "b", "c", "fw"};
    identity = before;
    device->SetRule([&c](const std::string& received) {
        const std::size_t begin = received.rfind('\r', received.size() - 2);
        const std::string command = received.substr(begin == std::string::npos ? 0 : begin + 1);
        // ATE1 is answered properly in each case. Otherwise the dialogue would end as NoResponse
        // and the bad answers to the later commands would never be tried.
        return command == "ATE1\r" ? VerboseOk(command) : c.answer(command);
    });
    // Bad answers after ATE1 do not fail the identification; they just leave values unread.
    ASSERT_EQ(Identify(), IdentifyResult::Identified);
    EXPECT_LE(Elapsed(), 45s);
    EXPECT_LE(identity.Imei.size(), IdentityFields::kImeiMax);
    EXPECT_LE(identity.Imsi.size(), IdentityFields::kImsiMax);
    EXPECT_LE(identity.HomeNetwork.size(), IdentityFields::kHomeNetworkMax);
    EXPECT_LE(identity.Iccid.size(), IdentityFields::kIccidMax);
    EXPECT_LE(identity.BandTestReply.size(), IdentityFields::kBandReplyMax);
    EXPECT_LE(identity.CurrentBandReply.size(), IdentityFields::kBandReplyMax);
    EXPECT_LE(identity.FirmwareRelease.size(), IdentityFields::kFirmwareMax);
    // What goes to the terminal has a limit per write as well, even when megabytes arrive.
    for (const std::string& write : terminal.writes)
        EXPECT_LE(write.size(), 1023u);
    if (c.valuesKept) {
        EXPECT_EQ(identity.Imei, before.Imei);
        EXPECT_EQ(identity.Imsi, before.Imsi);
        EXPECT_EQ(identity.HomeNetwork, before.HomeNetwork);
        EXPECT_EQ(identity.Iccid, before.Iccid);
        EXPECT_EQ(identity.FirmwareRelease, before.FirmwareRelease);
        // A label that was never set is empty, not a copy of the old identity value.
        EXPECT_FALSE(labels.Imei);
        EXPECT_FALSE(labels.Firmware);
    } else {
        // 3000 sevens are cut to the 15 digits of an IMEI and the 22 of an ICCID.
        EXPECT_EQ(identity.Imei, std::string(15, '7'));
        EXPECT_EQ(identity.Iccid, std::string(22, '7'));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, BadModuleTest, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdentificationTest, NoiseInsteadOfAnyAnswerIsNoResponse)
{
    // Here even ATE1 gets noise, which holds neither OK nor "0", so the mode stays undecided and
    // the two waits are the limit again.
    device->SetRule([](const std::string&) { return kNoise; });
    EXPECT_EQ(Identify(), IdentifyResult::NoResponse);
    EXPECT_LT(Elapsed(), 5200ms);
}

// ---- The parsers ----

struct TextCase {
    std::string answer;
    std::string expected;
};

TEST(IdentificationParsers, TextAfterPrefix)
{
    const ModeFlags verbose;
    const std::size_t start = TextStart("AT+CGSN\r", verbose);
    // Eight characters of command plus "\r\n" in verbose mode; the numeric layout has no line
    // break there and starts at 8.
    EXPECT_EQ(start, 10u);
    EXPECT_EQ(TextStart("AT+CGSN\r", ModeFlags{false, true}), 8u);
    // The prefix is optional, and an opening quote is dropped even if its partner is missing. A
    // NUL ends the text as a line end does: the last case gives 16 as its length to keep the
    // characters behind the NUL. Its literal is split because "\034" would be read as one octal
    // escape.
    const TextCase cases[] = {
        {Verbose("AT+CGSN\r", "+CGSN: 356938035643809"), "356938035643809"},
        {Verbose("AT+CGSN\r", "356938035643809"), "356938035643809"},
        {Verbose("AT+CGSN\r", "+CGSN: \"356938035643809\""), "356938035643809"},
        {Verbose("AT+CGSN\r", "+CGSN: \"3569"), "3569"},
        {"AT+CGSN\r\r\n+CGSN:", ""},
        {"AT+CGSN\r\r\n+CGSN: 12", "12"},
        {"AT+CGSN\r", ""},
        {"", ""},
        {std::string("AT+CGSN\r\r\n12\0"
                     "34\r\n",
                     16),
         "12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextAfterPrefix(c.answer, start, "+CGSN:"), c.expected) << c.answer;
    // A start beyond the end gives an empty text, which matters for answers shorter than the echo.
    EXPECT_EQ(TextAfterPrefix("AT\r\r\nx", 1000, "+X:"), "");
    // With `Keep` the text runs on over line ends, as a band list spread over lines needs. The
    // start is 9 characters of command plus 2.
    EXPECT_EQ(TextAfterPrefix("AT#BND=?\r\r\n#BND: (1),\r\n(2)", 11, "#BND:", LineCut::Keep), "(1),\r\n(2)");
}

TEST(IdentificationParsers, DigitRuleTakesOneRunOfDigitsWithinTheField)
{
    // Only the first run counts, so "12 and 345" gives "12", and 40 nines are cut to the 15 of the
    // field. A NUL in front leaves nothing to read. That literal is split too, since "\012" would
    // be a line feed.
    const TextCase cases[] = {
        {Quiet("356938035643809"), "356938035643809"},
        {"\r\nIMEI 12 and 345\r\n", "12"},
        {std::string(40, '9'), std::string(15, '9')},
        {"\r\nOK\r\n", ""},
        {"", ""},
        {std::string("\0"
                     "12",
                     3),
         ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DigitRuleText(c.answer, IdentityFields::kImeiMax), c.expected) << c.answer;
}

TEST(IdentificationParsers, OkRule)
{
    // The final OK marks where the text ends, so an OK that comes before it is passed over and an
    // answer without one gives nothing. "K" is shorter than the mark that is looked for.
    const TextCase cases[] = {
        {Quiet("Vorel"), "Vorel"}, {"OK\r\nVorel\r\n\r\nOK\r\n", "Vorel"},
        {"\r\nVorel\r\n", ""},     {"K", ""},
        {"\r\nOK\r\n", ""},        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OkRuleText(c.answer), c.expected) << c.answer;
}

TEST(IdentificationParsers, ModelListsShowTheirFirstName)
{
    const std::string command = "AT+CGMM\r";
    const std::size_t start = TextStart(command, ModeFlags{});
    // The dots stand for what follows the comma, one for each character up to three: "C" with its
    // quotes gives three, an empty pair of quotes two, a single quote one. A name without a list
    // after it gets none.
    const TextCase cases[] = {
        {Verbose(command, "+CGMM: \"LE910C1-EU\",\"LE910C1-NF\""), "LE910C1-EU,..."},
        {Verbose(command, "+CGMM: \"AB\",\"C\""), "AB,..."},
        {Verbose(command, "+CGMM: \"AB\",\"\""), "AB,.."},
        {Verbose(command, "+CGMM: \"AB\",\""), "AB,."},
        {Verbose(command, "+CGMM: \"LE910\""), "LE910"},
        {Verbose(command, "LE910C1-EU"), "LE910C1-EU"},
        {command + "\r\n+CGMM: \"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelText(c.answer, start), c.expected) << c.answer;
}

TEST(IdentificationParsers, FirmwareReleases)
{
    const std::string swpkgv = "AT#SWPKGV\r";
    const std::size_t swpkgvStart = TextStart(swpkgv, ModeFlags{});
    // The text ends at the first "-" of the release line, and the packages on the following lines
    // are dropped.
    EXPECT_EQ(SwpkgvText(Verbose(swpkgv, kSwpkgvInfo), swpkgvStart), "25.30.226");
    // Without a package part, only the release line: never the result code after it.
    EXPECT_EQ(SwpkgvText(Verbose(swpkgv, "25.30.226"), swpkgvStart), "25.30.226");
    // An answer that stops after the echo has nothing at the start offset and gives an empty text.
    EXPECT_EQ(SwpkgvText(swpkgv, swpkgvStart), "");

    const std::string cgmr = "AT+CGMR\r";
    const std::size_t cgmrStart = TextStart(cgmr, ModeFlags{});
    // Blanks around the value go, and quotes go only as a pair: an opening quote without its
    // partner stays, unlike in TextAfterPrefix, and so does a lone quote.
    const TextCase cases[] = {
        {Verbose(cgmr, "M0F.223006"), "M0F.223006"},
        {Verbose(cgmr, "+CGMR: M0F.223006"), "M0F.223006"},
        {Verbose(cgmr, "+CGMR: \"M0F.223006\""), "M0F.223006"},
        {Verbose(cgmr, "+CGMR:  \"M0F\"  "), "M0F"},
        {Verbose(cgmr, "+CGMR: \"M0F"), "\"M0F"},
        {Verbose(cgmr, "\""), "\""},
        {cgmr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CgmrText(c.answer, cgmrStart), c.expected) << c.answer;
}

TEST(IdentificationParsers, BandListIsTakenOnceComplete)
{
    const std::string command = "AT#BND=?\r";
    const ModeFlags verbose;
    const ModeFlags numeric{false, true};
    // The offset has to fit the mode: 9 characters of command plus "\r\n" make 11, while numeric
    // answers start at 9.
    EXPECT_EQ(BandTestText(Verbose(command, "#BND: (0-9),(0-19)"), 11, verbose), "(0-9),(0-19)");
    EXPECT_EQ(BandTestText(Numeric(command, "#BND: (0-9),(0-19)"), 9, numeric), "(0-9),(0-19)");
    // No value means that the final result has not come yet, which differs from an empty list. The
    // answer after this one is 8 characters long and ends before the offset.
    EXPECT_EQ(BandTestText(command + "\r\n#BND: (0-9),", 11, verbose), std::nullopt);
    EXPECT_EQ(BandTestText("\r\n\r\nOK\r\n", 11, verbose), std::nullopt);
}

TEST(HomeNetwork, MncLengthComesFromTheTable)
{
    // The first three digits are the country; the table decides whether two or three more belong
    // to the network. Neighbours can differ: 405039 and 405041 have three, 405040 has two and
    // gives "40504". A letter in the sixth place falls back to five characters, and an IMSI too
    // short for the choice comes back whole.
    const TextCase cases[] = {
        {"310260123456789", "310260"},
        {"222013456789012", "22201"},
        {"405025123456789", "405025"},
        {"405040123456789", "40504"},
        {"405039000000000", "405039"},
        {"405041000000000", "405041"},
        {"405876000000000", "40587"},
        {"510996000000000", "510996"},
        {"510994000000000", "51099"},
        {"40502a000000000", "40502"},
        {"3102", "3102"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HomeNetwork(c.answer), c.expected) << c.answer;
}

} // namespace
