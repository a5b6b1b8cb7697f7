/*
 * Runs the boot and link sequences against a scripted module and checks what was sent, how long
 * the host paused and what the job reports at the end. A rule on the module sees all the text
 * received so far and decides when to answer, so a test picks the attempt that succeeds by
 * counting boot characters. The virtual clock lets pauses of seconds pass at once and adds them
 * up. A job keeps a bare pointer to its channel, so a test that opens a new module must give its
 * own jobs the new channel.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/flash/fplib.h"
#include "support/flashjob.h"

using namespace std::chrono_literals;
using testsupport::AnswerNth;
using testsupport::ScriptedDevice;

namespace {

// Keeps each warning instead of showing it and returns at once, so the sequence under test goes on
// without anyone to confirm it.
class RecordingUi : public FlashUserInterface {
public:
    void ShowWarning(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

class BootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Open();
        job.Clock = &clock;
        job.ProgressCallback = [this](int, int percentage, int) { progress.push_back(percentage); };
        gbLinked = false;
    }
    void TearDown() override { gbLinked = false; }
    // A new module behind a new channel for the job.
    void Open()
    {
        // The assignment destroys the previous channel, and module then points to the new device,
        // whose received text starts empty and which has no rule yet. Rules therefore have to be
        // set after this call.
        channel = testsupport::ScriptedChannel(testsupport::PortConfig(), clock, &module);
        ASSERT_TRUE(channel->IsOpen());
        job.Channel = channel.get();
    }

    // Ticks start just before the 32-bit wrap, so the waits cross it.
    platform::ManualClock clock{platform::Clock::TimePoint{} + std::chrono::milliseconds(0xFFFFF000u)};
    ScriptedDevice* module = nullptr;
    std::unique_ptr<CChannel> channel;
    FlashProgrammerStruct job;
    std::vector<int> progress;
};

TEST_F(BootTest, BootStringsPerTypeUntilTheModuleAnswers)
{
    struct Case {
        const char* name;
        int bootType;
        bool usb;
        int attempts;
        int answerOn; // n-th boot string answered with 0xA5; 0: never
        // This is everything the module received, so its length shows how many attempts were
        // really made. Type 9 may try 1000 times yet sends a single 0x55, while type 10 over USB
        // sends AT for each of its three attempts.
        std::string sent;
        int result;
        const char* text;
    } cases[] = {
        {"answer on the last attempt links", 0, false, 3, 3, "\x55\x55\x55", 0, ""},
        {"one silent attempt", 1, false, 1, 0, "\x55", -4, " - Boot timeout!"},
        {"ARM boot string", 3, false, 5, 1, "Z", 0, ""},
        {"type 9 gives up after one silent attempt", 9, false, 1000, 0, "\x55", -4, " - Boot timeout!"},
        {"type 9 answered at once", 9, false, 1000, 1, "\x55", 0, ""},
        {"type 5 over USB doubles the string once", 5, true, 1000, 0, "ATAT", -4, " - Boot timeout!"},
        {"type 8 over USB sends one character once", 8, true, 1000, 0, "\x55", -4, " - Boot timeout!"},
        {"type 10 over USB keeps trying", 10, true, 3, 0, "ATATAT", -4, " - Boot timeout!"},
        {"type 14 refused over USB", 14, true, 1000, 0, "", -2, " - Flash USB not supported by this chipset"},
        {"type 4 not implemented", 4, false, 1000, 0, "", -1, " - Boot not implemented"},
        {"type 26 not implemented", 26, false, 1000, 0, "", -1, " - Boot not implemented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        // A fresh job for each case, so that no status, error code or text is carried over from
        // the one before.
        FlashProgrammerStruct j;
        j.Channel = channel.get();
        j.Clock = &clock;
        j.BootType = c.bootType;
        j.UsbMode = c.usb;
        j.LinkAttempts = c.attempts;
        // The rule counts one character, so for a type whose boot string is AT, each A stands for
        // one whole string.
        const char bootChar =
            c.bootType == 3 ? 'Z'
            : c.bootType >= 5 && c.bootType <= 12 && c.bootType != 8 && c.bootType != 9 && c.bootType != 11
                ? 'A'
                : '\x55';
        if (c.answerOn)
            module->SetRule(AnswerNth(bootChar, c.answerOn, "\xA5"));
        EXPECT_EQ(FlashBoot(&j), c.result);
        EXPECT_EQ(module->Received(), c.sent);
        EXPECT_EQ(j.Status, c.result == 0 ? PS_LINKED : PS_ERROR);
        // The percentage ends at 100 after a failure too; only the status and the error code tell
        // the outcomes apart.
        EXPECT_EQ(j.Percentage, 100);
        EXPECT_EQ(j.ErrorCode, c.result);
        EXPECT_EQ(j.GetErrorText(), c.text);
    }
}

TEST_F(BootTest, BreakAbortsWithTheTypesText)
{
    struct Case {
        int bootType;
        const char* text;
    } cases[] = {
        {0, " - Boot aborted [LITE]"},
        {3, " - Boot aborted [ARM]"},
        {6, " - Boot aborted [XG618]"},
        {9, " - Boot aborted [BT_MDM_9x15 / BT_TROX462K]"},
        {12, " - Boot aborted [BT_XG716 / BT_TROX482P]"},
        {20, " - Boot aborted [BT_TROX452Jx]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bootType);
        FlashProgrammerStruct j;
        j.Channel = channel.get();
        j.Clock = &clock;
        j.BootType = c.bootType;
        j.LinkAttempts = 1000;
        // Set before the call, so the loop of up to 1000 attempts has to notice it by itself. The
        // result -2 is also what an unsupported USB boot returns, which leaves the text to tell
        // the two apart.
        j.Break = true;
        EXPECT_EQ(FlashBoot(&j), -2);
        EXPECT_EQ(j.GetErrorText(), c.text);
        EXPECT_EQ(j.Status, PS_ERROR);
    }
}

TEST_F(BootTest, LinkReportsProgressAndClearsTheXgLinkWhereTheTypeSays)
{
    // Starting from true shows that the link is cleared first: the 22-byte answer beginning 0xF0
    // 0x16 is meant for the first-answer rule, which applies only while gbLinked is false.
    gbLinked = true;
    job.BootType = 7;
    job.LinkAttempts = 2;
    module->SetRule(AnswerNth('A', 2, "\xF0\x16" + std::string(20, '\x01')));
    EXPECT_EQ(FlashBoot(&job), 0);
    EXPECT_EQ(module->Received(), "ATAT");
    EXPECT_TRUE(gbLinked.load()); // cleared at the start, set again by the accepted first answer
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), -1);
    EXPECT_EQ(progress.back(), 100);
}

// The job's worker reports a failed link with its own code: until then nobody polling may see the job end.
TEST_F(BootTest, HeldFailureLeavesTheStatusToTheWorker)
{
    job.BootType = 0;
    job.LinkAttempts = 2;
    job.HoldStatus = true;
    EXPECT_EQ(FlashBoot(&job), FPL_ERR_BOOT_TIMEOUT);
    // The same failure without HoldStatus ends in PS_ERROR. Here the code and the text are already
    // stored while the status still says that linking goes on.
    EXPECT_EQ(job.Status, PS_LINKING);
    EXPECT_EQ(job.ErrorCode, FPL_ERR_BOOT_TIMEOUT);
    EXPECT_EQ(job.GetErrorText(), " - Boot timeout!");
    EXPECT_EQ(module->Received(), "\x55\x55");
}

TEST(LinkAttempts, ScaledFromTheLinkTimeout)
{
    // The count depends on the type: 50 seconds over 818 attempts is about 61 ms for each, over
    // 2000 it is 25 ms and over 416 about 120 ms. A timeout of 0 gives 1000 for the types tried,
    // and types 4, 9 and 26 get 1000 at 50 seconds as well.
    struct Case {
        int bootType, seconds, attempts;
    } cases[] = {{0, 50, 818},   {3, 50, 2000}, {18, 50, 416}, {9, 50, 1000}, {4, 50, 1000},
                 {26, 50, 1000}, {13, 50, 416}, {25, 50, 818}, {0, 0, 1000},  {3, 0, 1000}};
    for (const Case& c : cases)
        EXPECT_EQ(LinkAttemptsFor(c.bootType, c.seconds), c.attempts) << c.bootType << " " << c.seconds;
}

TEST_F(BootTest, UsbStreamModeEntryWaitsForA0)
{
    module->SetRule(AnswerNth('\x55', 4, "\xA0"));
    EXPECT_EQ(VAAK432Y__USB__EnterStreamMode(&job), 0);
    EXPECT_EQ(module->Received(), std::string(4, '\x55'));
    Open();
    // The module would answer the second character, but this function sends only one and gives up,
    // unlike the one above, which went on to its fourth.
    module->SetRule(AnswerNth('\x55', 2, "\xA0"));
    EXPECT_EQ(TROX452J6_OWZ__USB__EnterStreamMode(&job), -1);
    EXPECT_EQ(module->Received(), "\x55");
    EXPECT_EQ(job.Status, PS_IDLE);
}

TEST_F(BootTest, SequenceAlreadyInBootModeNeedsTwoAcksInTwentyCycles)
{
    job.AlreadyInBootMode = true;
    // The rule may be asked again while the count is unchanged, so it remembers the count it last
    // answered and sends one acknowledgement for each. The memory is behind a shared pointer
    // because the lambda's own captures are const and copies of it must agree.
    auto acks = [answered = std::make_shared<long>(0)](const std::string& all) {
        const long n = std::count(all.begin(), all.end(), '\x55');
        if ((n == 3 || n == 17) && *answered != n) {
            *answered = n;
            return std::string("\xA0");
        }
        return std::string();
    };
    module->SetRule(acks);
    EXPECT_EQ(TROX452J6_OWZ__BootSequence(&job), 0);
    // The acknowledgements come on cycles 3 and 17, so they need not be in a row, and sending
    // stops with the second.
    EXPECT_EQ(module->Received(), std::string(17, '\x55'));
    EXPECT_EQ(job.Status, PS_LINKED);
    EXPECT_EQ(clock.Slept(), 2 * 30ms)
        << "only the pauses after the two acknowledgements, no boot-character phase";
}

TEST_F(BootTest, SequenceFromNormalModeSendsTenBootCharsThenCycles)
{
    module->SetRule([](const std::string& all) {
        // The first ten characters are the boot phase and stay unanswered; 11 and 12 are the first
        // two cycles. The pauses add up to 1500 + 1250 + 7000 + 60 = 9810 ms.
        const auto n = std::count(all.begin(), all.end(), '\x55');
        return n == 11 || n == 12 ? std::string("\xA0") : std::string();
    });
    EXPECT_EQ(TROX452J6_OWZ__BootSequence(&job), 0);
    EXPECT_EQ(module->Received(), std::string(12, '\x55'));
    // 1500, ten boot characters 125 ms apart, 7000, then 30 after each acknowledgement.
    EXPECT_EQ(clock.Slept(), 1500ms + 10 * 125ms + 7000ms + 2 * 30ms);
    EXPECT_EQ(progress.front(), -1);
    EXPECT_EQ(job.Status, PS_LINKED);

    // A silent module: twenty cycles, then not ready.
    Open();
    FlashProgrammerStruct silent;
    silent.Channel = channel.get();
    silent.Clock = &clock;
    // Skips the ten boot characters, so the twenty received below are exactly the twenty cycles.
    silent.AlreadyInBootMode = true;
    EXPECT_EQ(TROX452J6_OWZ__BootSequence(&silent), -1);
    EXPECT_EQ(module->Received(), std::string(20, '\x55'));
}

TEST_F(BootTest, DiagptWithoutAnswerWarnsThroughTheInterfaceOrOnlyLogs)
{
    RecordingUi ui;
    job.Ui = &ui;
    EXPECT_EQ(TROX452Jx__BootSequence(&job), -1);
    // Nothing follows the command: without an OK the sequence stops before the first boot
    // character.
    EXPECT_EQ(module->Received(), "AT#DIAGPT=0,1\r");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], "#DIAGPT Timeout\nNo Response while expecting \"OK\"");
    EXPECT_EQ(job.Status, PS_BOOTMODE);

    // Unattended: nobody to ask, the entry fails at once.
    job.Ui = nullptr;
    EXPECT_EQ(TROX452Jx__BootSequence(&job), -1);
}

TEST_F(BootTest, DiagptAnsweredThenBootCharsAndCycles)
{
    // The answer to the port switch comes in two pieces.
    module->Expect("AT#DIAGPT=0,1\r").AnswerSplit("\r\nOK\r\n", 3);
    module->SetRule([](const std::string& all) {
        // The thirteenth character gets no answer, so the two acknowledgements again have a silent
        // cycle between them.
        const auto n = std::count(all.begin(), all.end(), '\x55');
        return n == 12 || n == 14 ? std::string("\xA0") : std::string();
    });
    EXPECT_EQ(TROX452Jx__BootSequence(&job), 0);
    EXPECT_EQ(module->Received(), "AT#DIAGPT=0,1\r" + std::string(14, '\x55'));
    EXPECT_EQ(job.Status, PS_LINKED);
    EXPECT_GE(clock.Slept(), 8500ms);
}

} // namespace
