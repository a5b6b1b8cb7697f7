/*
 * Checks how CBootPrep gets a module ready for flashing over a serial port, over USB, or after
 * waiting for it to be powered on. The module is a script that answers the bytes it is sent, the
 * USB interfaces come from a list the test lays out, and the window records what it is asked to
 * show. A test builds an input for a boot type, runs one of the preparations and compares the
 * channel written to the configuration, the bytes sent and the texts shown. Configuration, window
 * and state belong to the fixture and carry over between runs within a test unless it resets them.
 */
#include "hoz/flash/bootprep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/flashjob.h"

namespace {

namespace fs = std::filesystem;
using hoz::PrepResult;
using namespace std::chrono_literals;
using testsupport::AnswerNth;
using testsupport::ScriptedDevice;

// Records what the preparations show, in order.
class RecordingWindow : public hoz::BootPrepWindow {
public:
    // `calls` holds the switching of controls and of the window in one list, so their order can be
    // checked; the texts are kept by kind.
    std::vector<std::string> status, results, warnings, messages, ports, calls;
    void SetStatusText(const std::string& t) override { status.push_back(t); }
    void ShowResultBox(const std::string& t) override { results.push_back(t); }
    void ShowWarningBox(const std::string& t) override { warnings.push_back(t); }
    void ShowMessageBox(const std::string& t) override { messages.push_back(t); }
    void SetPortText(const std::string& p) override { ports.push_back(p); }
    void EnableControls() override { calls.push_back("EnableControls"); }
    void EnableProgramButton() override { calls.push_back("EnableProgramButton"); }
    void SetWindowEnabled(bool on) override { calls.push_back(on ? "WindowOn" : "WindowOff"); }
    void ToggleProgressBlink() override { ++blinks; }
    int blinks = 0;
};

// USB interfaces a test lays out; a hook may change them as the preparation goes on.
class FakeSource : public hoz::UsbInterfaceSource {
public:
    std::vector<hoz::UsbInterfaceEntry> entries;
    std::function<void(FakeSource&)> beforeList;
    int lists = 0;
    bool List(std::vector<hoz::UsbInterfaceEntry>& out) override
    {
        // The count goes up before the hook runs, so the hook sees 1 on the first listing. What
        // the hook changes is already part of the list returned by that same call.
        ++lists;
        if (beforeList)
            beforeList(*this);
        out = entries;
        return true;
    }
    // `dev` names the attached device, so entries with the same `dev` are interfaces of one
    // module. `sn` can tie a module to its later self when it comes back under another device name
    // and port.
    void Add(const std::string& dev, const std::string& desc, const std::string& port, const std::string& sn,
             unsigned pid = 0x1000)
    {
        entries.push_back({dev, desc, port, "", sn, 0x216F, pid});
    }
};

// A scripted module on COM5; no other port opens.
class Prep : public ::testing::Test {
protected:
    void SetUp() override
    {
        modules_.OnlyPorts({"COM5"});
        // The interface source is shared by the whole process. The previous one is kept so that
        // TearDown() can put it back; otherwise later tests would go on listing this fixture's
        // interfaces.
        previous_ = hoz::SetUsbInterfaceSource(source_);
    }
    void TearDown() override { hoz::SetUsbInterfaceSource(previous_); }

    // Stream version 8 is one the preparations accept; the USB table overrides it with 6 to get a
    // refusal.
    hoz::BootPrepInput Input(int bootType, const std::string& port = "COM5")
    {
        hoz::BootPrepInput in;
        in.bootType = bootType;
        in.portText = port;
        in.speedText = "921600";
        in.streamVer = 8;
        return in;
    }
    // Returns a new preparation on the fixture's shared configuration, window and state, so what
    // one run leaves in them is seen by the next.
    std::unique_ptr<hoz::CBootPrep> Make(platform::ManualClock* clock = nullptr)
    {
        return std::make_unique<hoz::CBootPrep>(config_, window_, state_, clock ? clock : &clock_,
                                                modules_.Factory());
    }

    // `modules_` is constructed from the clock, so `clock_` has to be declared before it.
    platform::ManualClock clock_;
    testsupport::ScriptedModules modules_{clock_};
    Config config_;
    RecordingWindow window_;
    hoz::BootPrepState state_;
    std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
    std::shared_ptr<hoz::UsbInterfaceSource> previous_;
};

// Answers the AT probe in the chosen form and, unless told not to, the port switch in the same form.
ScriptedDevice::Rule AtModule(const std::string& answer, bool answerDiagpt)
{
    // Counts the lines already dealt with. The rule may be copied, and a shared counter keeps the
    // copies in step.
    auto sent = std::make_shared<int>(0);
    return [=](const std::string& all) {
        int lines = 0;
        // `all` is everything sent so far, not just the latest write, so the number of lines grows
        // from call to call.
        for (std::size_t p = 0; (p = all.find('\r', p)) != std::string::npos; ++p)
            ++lines;
        std::string reply;
        // Deals with the lines that are new since the last call. After "AT" has been answered,
        // "AT#DIAGPT=0" raises the count from 1 to 2 and gets one more answer. An unanswered line
        // is counted as well, so it is not answered late.
        for (; *sent < lines; ++*sent)
            if (*sent == 0 || answerDiagpt)
                reply += answer;
        return reply;
    };
}

TEST_F(Prep, SerialProbeSelectsTheAwaitedAnswerOrTakesTheModuleAsInBootMode)
{
    // Silence is not an error here: the module is taken to be in boot mode already and the port
    // switch is left out. Of the two types, 18 switches the port after an answer, while 20 stops
    // after the probe. Both the text and the numeric form of OK have to be understood.
    struct Case {
        const char* what;
        int bootType;
        const char* answer; // nullptr: silent module
        int chnlType;
        bool inBootMode;
        std::string sent;
    } cases[] = {
        {"18 answers OK", 18, "\r\nOK\r\n", 16, false, "AT\rAT#DIAGPT=0\r"},
        {"18 answers numerically", 18, "0\r", 16, false, "AT\rAT#DIAGPT=0\r"},
        {"18 silent", 18, nullptr, 16, true, "AT\r"},
        {"20 answers: only the probe", 20, "\r\nOK\r\n", 15, false, "AT\r"},
        {"20 silent", 20, nullptr, 15, true, "AT\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the transcript and the rule of the previous case. The silent cases rely on this,
        // since they set no rule of their own.
        modules_.Reset();
        if (c.answer)
            modules_.SetRule(AtModule(c.answer, true));
        auto prep = Make();
        EXPECT_EQ(prep->PrepareSerialPort(Input(c.bootType)), PrepResult::Ready);
        EXPECT_EQ(config_.ChnlType, c.chnlType);
        EXPECT_EQ(config_.ChnlPort, "COM5");
        EXPECT_EQ(config_.ChnlMaxSpeed, "921600");
        EXPECT_EQ(prep->AlreadyInBootMode(), c.inBootMode);
        EXPECT_EQ(modules_.Transcript(), c.sent);
        EXPECT_TRUE(window_.warnings.empty());
    }
}

// Without a screen the port-switch time-out box would hold the run until somebody closed it; with one it
// is shown, also to a run started from the command line.
TEST_F(Prep, PortSwitchTimeoutShowsItsBoxOnlyToAPerson)
{
    for (bool noScreen : {false, true}) {
        SCOPED_TRACE(noScreen ? "without a screen" : "with a screen");
        window_ = RecordingWindow{};
        // Command line mode is on in both rounds, so the missing screen alone decides whether the
        // box appears.
        state_.commandLineMode = true;
        state_.noScreen = noScreen;
        modules_.Reset();
        // The probe is answered and the port switch is not, which is what leads to the time-out
        // result.
        modules_.SetRule(AtModule("\r\nOK\r\n", false));
        auto prep = Make();
        EXPECT_EQ(prep->PrepareSerialPort(Input(18)), PrepResult::DiagptTimeout);
        EXPECT_EQ(window_.calls, std::vector<std::string>{"EnableProgramButton"});
        if (noScreen)
            EXPECT_TRUE(window_.warnings.empty());
        else
            EXPECT_EQ(window_.warnings,
                      std::vector<std::string>{"#DIAGPT Timeout\nNo Response while expecting \"OK\""});
    }
}

TEST_F(Prep, BootType13SwitchesThePortAndSendsBootCharactersUnlessInFastboot)
{
    {
        modules_.SetRule(AtModule("\r\nOK\r\n", true));
        auto prep = Make();
        EXPECT_EQ(prep->PrepareSerialPort(Input(13)), PrepResult::Ready);
        EXPECT_EQ(config_.ChnlType, 0);
        // This type sends no "AT" probe: the port switch comes first, in its form with two
        // arguments, followed by eleven boot characters.
        const std::string expected = "AT#DIAGPT=0,1\r" + std::string(11, '\x55');
        EXPECT_EQ(modules_.Transcript(), expected);
    }
    {
        // With a fastboot device present the port is not even opened.
        modules_.Reset();
        auto prep = Make();
        // The check has to be installed before the preparation runs, because its result decides
        // whether the serial port is used.
        prep->SetFastbootCheck([] { return true; });
        EXPECT_EQ(prep->PrepareSerialPort(Input(13)), PrepResult::Ready);
        EXPECT_EQ(config_.ChnlType, 0);
        EXPECT_TRUE(modules_.Configs().empty());
    }
}

TEST_F(Prep, BootType8HandshakeAndItsFailures)
{
    {
        // The module answers the 20th boot character, the last one that is sent. An answer at that
        // point must still count as success; the silent module below gets the same 20 characters
        // and fails.
        modules_.SetRule(AnswerNth('\x55', 20, "\xA1"));
        auto prep = Make();
        EXPECT_EQ(prep->PrepareSerialPort(Input(8)), PrepResult::Ready);
        EXPECT_EQ(modules_.Transcript(), std::string(20, '\x55'));
        EXPECT_GE(clock_.Slept(), 5000ms);
        EXPECT_EQ(prep->UsbOpenWindow(), 14);
        EXPECT_EQ(config_.ChnlType, 0);
    }
    {
        modules_.Reset(); // a silent module
        auto prep = Make();
        EXPECT_EQ(prep->PrepareSerialPort(Input(8)), PrepResult::Failed);
        EXPECT_EQ(modules_.Transcript(), std::string(20, '\x55'));
        EXPECT_EQ(window_.status.back(), "Can't enter boot mode-timeout Com");
        EXPECT_EQ(window_.calls.back(), "EnableControls");
    }
    {
        auto prep = Make();
        // COM77 is not among the ports that open, so this fails before any handshake and shows the
        // text without "timeout".
        EXPECT_EQ(prep->PrepareSerialPort(Input(8, "COM77")), PrepResult::Failed);
        EXPECT_EQ(window_.status.back(), "Can't enter boot mode Com");
    }
}

TEST_F(Prep, OtherSerialBootTypesTalkToNobody)
{
    // These types set the channel type and leave the port alone: 11 and 22 end with 11, and 3 with
    // 0.
    for (int bt : {11, 22, 3}) {
        auto prep = Make();
        EXPECT_EQ(prep->PrepareSerialPort(Input(bt)), PrepResult::Ready);
        EXPECT_EQ(config_.ChnlType, bt == 3 ? 0 : 11);
    }
    EXPECT_EQ(modules_.Transcript(), "");
    EXPECT_TRUE(modules_.Configs().empty());
}

TEST_F(Prep, PowerOnWaitCountsDownAndFindsTheModule)
{
    platform::ManualClock manual;
    // The module turns up at the fifth listing and stays, so the wait has to go on looking while
    // it counts down.
    source_->beforeList = [](FakeSource& s) {
        if (s.lists == 5)
            s.Add("usb1", "if0", "COM12", "S1", 0x0051);
    };
    hoz::CBootPrep prep(config_, window_, state_, &manual, modules_.Factory());
    EXPECT_EQ(prep.PowerOnWait(Input(11, "USB")), PrepResult::Ready);
    ASSERT_GE(window_.status.size(), 3u);
    EXPECT_EQ(window_.status[0], "Power on the module");
    // The countdown is in milliseconds and moves in steps of 50: from 90 s, the first value shown
    // is 90000 - 50 = 89950.
    EXPECT_EQ(window_.status[1], "Power on the module - 89950");
    EXPECT_EQ(window_.status[2], "Power on the module - 89900");
    EXPECT_EQ(config_.ChnlType, 11);
    EXPECT_EQ(config_.ChnlPort, "COM12");
    EXPECT_EQ(window_.ports, std::vector<std::string>{"COM12"});
    // The window is disabled for the wait and has to be usable again once the module is found.
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"WindowOff", "WindowOn"}));
}

TEST_F(Prep, PowerOnWaitFailures)
{
    platform::ManualClock manual;
    // Two seconds make a countdown from 2000, short enough to follow down to 0.
    state_.linkTimeout = 2;
    {
        hoz::CBootPrep prep(config_, window_, state_, &manual, modules_.Factory());
        EXPECT_EQ(prep.PowerOnWait(Input(11, "USB")), PrepResult::Failed);
        EXPECT_EQ(window_.status.back(), "error finding usb port");
        EXPECT_EQ(window_.status[window_.status.size() - 2], "Power on the module - 0");
        // The values are 1800, 1600 and so on down to 200, which makes nine. The starting value of
        // 2000 is not among those shown, and 0 does not blink.
        EXPECT_EQ(window_.blinks, 9); // every 200 ms above 0
    }
    {
        // Two modules: no guess, the choice is asked for.
        window_ = RecordingWindow{};
        source_->Add("usb1", "if0", "COM12", "S1", 0x0051);
        source_->Add("usb2", "if0", "COM14", "S2", 0x0051);
        hoz::CBootPrep prep(config_, window_, state_, &manual, modules_.Factory());
        EXPECT_EQ(prep.PowerOnWait(Input(11, "USB")), PrepResult::Failed);
        EXPECT_EQ(window_.results, std::vector<std::string>{"Several modules found: COM12, COM14"});
        // Naming a serial number settles the choice, and the same preparation can simply be run
        // again.
        state_.module.serial = "S2";
        EXPECT_EQ(prep.PowerOnWait(Input(11, "USB")), PrepResult::Ready);
        EXPECT_EQ(config_.ChnlPort, "COM14");
    }
}

TEST_F(Prep, UsbProceduresByBootTypeAndHeader)
{
    // Both interfaces belong to one module, so this is not a case of several modules; what differs
    // between the rows is which of the two is wanted.
    source_->Add("usb1", "Vorel Serial Auxiliary Interface", "COM30", "S1");
    source_->Add("usb1", "Vorel USB VDLoader", "COM31", "S1");
    // The loader's port COM31 is taken when the boot type works with a module already in boot
    // mode, and the auxiliary port COM30 for the named product. Two rows end on a Windows device
    // path instead of a COM port, and a fastboot device needs no port at all.
    struct Case {
        const char* what;
        int bootType;
        const char* product;
        const char* chipset;
        std::uint16_t streamVer;
        bool fastboot;
        PrepResult result;
        int chnlType;
        const char* port;
    } cases[] = {
        {"12: the module's own serial port", 12, "", "", 8, false, PrepResult::Ready, 7, "\\\\.\\USB1"},
        {"22 with QC: generic", 22, "", "QC1", 8, false, PrepResult::Ready, 7, "\\\\.\\USB1"},
        {"auxiliary interface", 0, "XWOOX452", "", 8, false, PrepResult::Ready, 0, "COM30"},
        {"17 already in boot mode", 17, "", "", 8, false, PrepResult::Ready, 13, "COM31"},
        {"18 already in boot mode", 18, "", "", 8, false, PrepResult::Ready, 14, "COM31"},
        {"16 with the loader present", 16, "", "", 8, false, PrepResult::Ready, 17, "COM31"},
        {"11 with QC with the loader present", 11, "", "QC", 8, false, PrepResult::Ready, 11, "COM31"},
        {"fastboot present", 13, "", "", 8, true, PrepResult::Ready, 10, ""},
        {"16 of stream version 6", 16, "", "", 6, false, PrepResult::Failed, 7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from a fresh configuration, so a channel left by the previous row
        // cannot pass for a result of this one.
        config_ = Config{};
        window_ = RecordingWindow{};
        hoz::BootPrepInput in = Input(c.bootType, "USB");
        in.productName = c.product;
        in.chipsetTag = c.chipset;
        in.streamVer = c.streamVer;
        auto prep = Make();
        prep->SetFastbootCheck([&] { return c.fastboot; });
        EXPECT_EQ(prep->PrepareUsbPort(in), c.result);
        EXPECT_EQ(config_.ChnlType, c.chnlType);
        EXPECT_EQ(config_.ChnlPort, c.port);
        if (c.bootType == 17 || c.bootType == 18) {
            EXPECT_EQ(state_.serialBufferSize, 65536);
        }
    }
    // The window was reset at the start of each case, so these two lines see what the last row
    // left behind. The row with stream version 6 therefore has to stay at the end of the table.
    EXPECT_EQ(window_.results, std::vector<std::string>{"STREAM NOT VALID!"});
    EXPECT_EQ(window_.status, std::vector<std::string>{"Flashing via USB not supported"});
}

TEST_F(Prep, UsbFailureTextsWhenNoPortIsFound)
{
    // A null text means that the row makes no claim about that kind of message. Some types report
    // in the status line and others in a result box, but in each case the controls are enabled
    // again so that the person can retry.
    struct Case {
        int bootType;
        const char* product;
        const char* status;
        const char* result;
    } cases[] = {
        {8, "", "Can't find Vorel Diagnostic Port", nullptr},
        {17, "", "Can't find Vorel Diagnostic Port", nullptr},
        {16, "", "Can't find Vorel Diagnostics Interface", nullptr},
        {9, "", nullptr, "Cannot find the Vorel Diagnostic Port - Ret[-5]"},
        {0, "WOOX452", nullptr, "Cannot find the Vorel Diagnostic Port - Ret[-5]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bootType);
        window_ = RecordingWindow{};
        hoz::BootPrepInput in = Input(c.bootType, "USB");
        in.productName = c.product;
        EXPECT_EQ(Make()->PrepareUsbPort(in), PrepResult::Failed);
        if (c.status) {
            EXPECT_EQ(window_.status, std::vector<std::string>{c.status});
        }
        if (c.result) {
            EXPECT_EQ(window_.results, std::vector<std::string>{c.result});
        }
        EXPECT_EQ(window_.calls, std::vector<std::string>{"EnableControls"});
    }
}

TEST_F(Prep, LinkRuleSetsTheOpenWindowAndResetsTheLinkTimeout)
{
    struct Case {
        int linkTimeout;
        bool commandLine;
        int window;
    } cases[] = {{90, false, 10}, {30, true, 30}, {90, true, 90}, {5, false, 5}};
    for (const auto& c : cases) {
        state_.linkTimeout = c.linkTimeout;
        state_.commandLineMode = c.commandLine;
        auto prep = Make();
        EXPECT_EQ(prep->PrepareUsbPort(Input(22, "USB")), PrepResult::Ready);
        EXPECT_EQ(prep->UsbOpenWindow(), c.window);
        // The timeout goes back to 90 after a run, so a special value has to be set again before
        // the next one.
        EXPECT_EQ(state_.linkTimeout, 90);
    }
}

// Two modules attached, the person chose one by its diagnostic port: after the boot characters the
// loader port of that module is taken, not the first loader port seen.
TEST_F(Prep, BootLoaderEntryStaysWithTheChosenModule)
{
    source_->Add("usbA", "Vorel Diagnostic Port", "COM5", "SN-A");
    source_->Add("usbB", "Vorel Diagnostic Port", "COM6", "SN-B");
    modules_.SetRule(AnswerNth('\x55', 1, "\xA1"));
    // The modules re-enumerate once a boot character has gone out: device names and ports change
    // and only the serial numbers stay. SN-B is listed first on purpose, so taking the first
    // loader port would give COM41 and fail the test.
    source_->beforeList = [&](FakeSource& s) {
        if (modules_.Transcript().empty() || s.entries.size() != 2)
            return;
        s.entries.clear();
        s.Add("usbB2", "Vorel USB VDLoader", "COM41", "SN-B");
        s.Add("usbA2", "Vorel USB VDLoader", "COM40", "SN-A");
    };
    {
        auto prep = Make();
        // With two modules and no choice made, nothing may be sent. The single boot character
        // expected in the transcript at the end covers this run too.
        EXPECT_EQ(prep->PrepareUsbPort(Input(17, "USB")), PrepResult::Failed);
        EXPECT_EQ(window_.results, std::vector<std::string>{"Several modules found: COM5, COM6"});
    }
    window_ = RecordingWindow{};
    // COM5 belongs to SN-A, and that serial number leads on to COM40 after the change.
    state_.module.port = "COM5";
    auto prep = Make();
    EXPECT_EQ(prep->PrepareUsbPort(Input(17, "USB")), PrepResult::Ready);
    EXPECT_EQ(config_.ChnlType, 13);
    EXPECT_EQ(config_.ChnlPort, "COM40");
    EXPECT_EQ(window_.ports, (std::vector<std::string>{"COM5", "COM40"}));
    EXPECT_EQ(modules_.Transcript(), "\x55");
    // Animation A: the empty pane first, 22 steps in all.
    ASSERT_GE(window_.status.size(), 23u);
    EXPECT_EQ(window_.status[0], "       Entering Boot Mode");
    EXPECT_EQ(window_.status[1], "");
    EXPECT_EQ(window_.status[2], "  > > > >   Boot Mode");
    EXPECT_EQ(window_.status[22], "  > > > >  Boot Mode  > > > >  Stream Mode");
}

TEST_F(Prep, Mdm9205WaitsForTheLoaderPortToAppear)
{
    // Boot type 16 starts from an interface with this description, not from the diagnostic port
    // used for type 17.
    source_->Add("usbA", "Vorel Diagnostics Interface", "COM5", "SN-A");
    modules_.SetRule(AnswerNth('\x55', 1, "\xA1"));
    source_->beforeList = [&](FakeSource& s) {
        // The loader port is held back until after the tenth listing, so a single look after the
        // boot character would miss it. The size check lets it be added once, since the list then
        // has two entries.
        if (!modules_.Transcript().empty() && s.lists > 10 && s.entries.size() == 1)
            s.Add("usbA2", "Qualcomm USB QDLoader", "COM50", "SN-A");
    };
    auto prep = Make();
    EXPECT_EQ(prep->PrepareUsbPort(Input(16, "USB")), PrepResult::Ready);
    EXPECT_EQ(config_.ChnlType, 17);
    EXPECT_EQ(config_.ChnlPort, "COM50");
    // One status line for the whole search: repeated looks must not repeat the text.
    EXPECT_EQ(window_.status, std::vector<std::string>{"Looking for QDLoader port..."});
}

} // namespace
