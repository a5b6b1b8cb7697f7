#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fp_module.h"
#include "hoz/channel/channel.h"
#include "hoz/flash/fplib.h"

using namespace std::chrono_literals;

namespace {

class RecordingUi : public FlashUserInterface {
public:
    void ShowWarning(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

class BootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.empty());
        channel = std::make_unique<CChannel>(fptest::SerialConfig(pty.path), &clock);
        ASSERT_TRUE(channel->IsOpen());
        job.Channel = channel.get();
        job.Clock = &clock;
        job.ProgressCallback = [this](int, int percentage, int) { progress.push_back(percentage); };
        gbLinked = false;
    }
    void TearDown() override { gbLinked = false; }

    fptest::Pty pty;
    fptest::StepClock clock;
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
        FlashProgrammerStruct j;
        j.Channel = channel.get();
        j.Clock = &clock;
        j.BootType = c.bootType;
        j.UsbMode = c.usb;
        j.LinkAttempts = c.attempts;
        const char bootChar =
            c.bootType == 3 ? 'Z'
            : c.bootType >= 5 && c.bootType <= 12 && c.bootType != 8 && c.bootType != 9 && c.bootType != 11
                ? 'A'
                : '\x55';
        std::string received;
        {
            fptest::ModulePeer module(pty, c.answerOn ? fptest::AnswerNth(bootChar, c.answerOn, "\xA5")
                                                      : fptest::ModulePeer::Rule());
            EXPECT_EQ(FlashBoot(&j), c.result);
            std::this_thread::sleep_for(20ms);
            received = module.Received();
        }
        EXPECT_EQ(received, c.sent);
        EXPECT_EQ(j.Status, c.result == 0 ? PS_LINKED : PS_ERROR);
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
        j.Break = true;
        EXPECT_EQ(FlashBoot(&j), -2);
        EXPECT_EQ(j.GetErrorText(), c.text);
        EXPECT_EQ(j.Status, PS_ERROR);
    }
}

TEST_F(BootTest, LinkReportsProgressAndClearsTheXgLinkWhereTheTypeSays)
{
    gbLinked = true;
    job.BootType = 7;
    job.LinkAttempts = 2;
    {
        fptest::ModulePeer module(pty, fptest::AnswerNth('A', 2, "\xF0\x16" + std::string(20, '\x01')));
        EXPECT_EQ(FlashBoot(&job), 0);
    }
    EXPECT_TRUE(gbLinked.load()); // cleared at the start, set again by the accepted first answer
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), -1);
    EXPECT_EQ(progress.back(), 100);
}

TEST(LinkAttempts, ScaledFromTheLinkTimeout)
{
    struct Case {
        int bootType, seconds, attempts;
    } cases[] = {{0, 50, 818},   {3, 50, 2000}, {18, 50, 416}, {9, 50, 1000}, {4, 50, 1000},
                 {26, 50, 1000}, {13, 50, 416}, {25, 50, 818}, {0, 0, 1000},  {3, 0, 1000}};
    for (const Case& c : cases)
        EXPECT_EQ(LinkAttemptsFor(c.bootType, c.seconds), c.attempts) << c.bootType << " " << c.seconds;
}

TEST_F(BootTest, UsbStreamModeEntryWaitsForA0)
{
    {
        fptest::ModulePeer module(pty, fptest::AnswerNth('\x55', 4, "\xA0"));
        EXPECT_EQ(VAAK432Y__USB__EnterStreamMode(&job), 0);
        EXPECT_EQ(module.Received(), std::string(4, '\x55'));
    }
    channel->RxClear();
    {
        fptest::ModulePeer module(pty, fptest::AnswerNth('\x55', 2, "\xA0"));
        EXPECT_EQ(TROX452J6_OWZ__USB__EnterStreamMode(&job), -1);
    }
    EXPECT_EQ(job.Status, PS_IDLE);
}

TEST_F(BootTest, SequenceAlreadyInBootModeNeedsTwoAcksInTwentyCycles)
{
    job.AlreadyInBootMode = true;
    auto acks = [answered = std::make_shared<long>(0)](const std::string& all) {
        const long n = std::count(all.begin(), all.end(), '\x55');
        if ((n == 3 || n == 17) && *answered != n) {
            *answered = n;
            return std::string("\xA0");
        }
        return std::string();
    };
    {
        fptest::ModulePeer module(pty, acks);
        EXPECT_EQ(TROX452J6_OWZ__BootSequence(&job), 0);
        EXPECT_EQ(module.Received(), std::string(17, '\x55'));
    }
    EXPECT_EQ(job.Status, PS_LINKED);
    EXPECT_EQ(clock.Jumped(), 0ms); // no boot-character phase
}

TEST_F(BootTest, SequenceFromNormalModeSendsTenBootCharsThenCycles)
{
    {
        fptest::ModulePeer module(pty, [](const std::string& all) {
            const auto n = std::count(all.begin(), all.end(), '\x55');
            return n == 11 || n == 12 ? std::string("\xA0") : std::string();
        });
        EXPECT_EQ(TROX452J6_OWZ__BootSequence(&job), 0);
        EXPECT_EQ(module.Received(), std::string(12, '\x55'));
    }
    EXPECT_GE(clock.Jumped(), 8500ms); // 1500 + 7000 in virtual time
    EXPECT_EQ(progress.front(), -1);
    EXPECT_EQ(job.Status, PS_LINKED);

    // A silent module: twenty cycles, then not ready.
    FlashProgrammerStruct silent;
    silent.Channel = channel.get();
    silent.Clock = &clock;
    silent.AlreadyInBootMode = true;
    EXPECT_EQ(TROX452J6_OWZ__BootSequence(&silent), -1);
}

TEST_F(BootTest, DiagptWithoutAnswerWarnsThroughTheInterfaceOrOnlyLogs)
{
    RecordingUi ui;
    job.Ui = &ui;
    {
        fptest::ModulePeer module(pty, nullptr);
        EXPECT_EQ(TROX452Jx__BootSequence(&job), -1);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(module.Received(), "AT#DIAGPT=0,1\r");
    }
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], "#DIAGPT Timeout\nNo Response while expecting \"OK\"");
    EXPECT_EQ(job.Status, PS_BOOTMODE);

    // Unattended: nobody to ask, the entry fails at once.
    job.Ui = nullptr;
    EXPECT_EQ(TROX452Jx__BootSequence(&job), -1);
}

TEST_F(BootTest, DiagptAnsweredThenBootCharsAndCycles)
{
    {
        fptest::ModulePeer module(pty, [](const std::string& all) {
            if (all == "AT#DIAGPT=0,1\r")
                return std::string("\r\nOK\r\n");
            const auto n = std::count(all.begin(), all.end(), '\x55');
            return n == 12 || n == 14 ? std::string("\xA0") : std::string();
        });
        EXPECT_EQ(TROX452Jx__BootSequence(&job), 0);
        EXPECT_EQ(module.Received(), "AT#DIAGPT=0,1\r" + std::string(14, '\x55'));
    }
    EXPECT_EQ(job.Status, PS_LINKED);
    EXPECT_GE(clock.Jumped(), 8500ms);
}

} // namespace
