// Connect, Disconnect and the reconnect commands against a scripted module in virtual time.
#include "pemro/connection/modulelink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/report.h"
#include "hoz/support/variant.h"
#include "pemro/connection/ftdilist.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"
#include "platform/clock.h"
#include "support/linkrecorders.h"
#include "support/scripted_device.h"
#include "support/tempdir.h"
#include "support/ticking_clock.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using pemro::CModuleLink;
using testsupport::FakeFtdi;
using testsupport::RecordingNotice;
using testsupport::RecordingSink;
using testsupport::RecordingTerminal;
using testsupport::RecordingView;
using testsupport::ScriptedDevice;

namespace {

// The tests look for these digits, and for the first two alone, in what was shown, so they must
// not occur in any identity text the fake module answers with.
constexpr const char* kPin = "8642";
const std::string kPinCommand = std::string("AT+CPIN=\"") + kPin + "\"";

// A module that answers each command line as it comes: echo (when on), information lines, final result.
struct FakeModule {
    // When on, the reply opens with the command and its CR. An echoed PIN command therefore brings
    // the PIN back to the link, which is what the masking tests need.
    bool echo = true;
    std::string manufacturer = "Vorel";
    std::string pinState = "SIM PIN";
    std::string pin = kPin;
    // A refused PIN takes one off, and at zero the state turns to SIM PUK. A right PIN does not
    // set the count back.
    int attemptsLeft = 3;
    std::optional<std::string> pinReply; // replaces the whole answer to the PIN command (echo included)
    std::function<void()> onPin;         // told when the PIN command arrives
    std::vector<std::string> commands;
    // Offset just past the last CR already answered. It belongs to one device's received text, so
    // MakeChannel sets it to 0 for a new device, while commands and pinState carry on across
    // connections.
    std::size_t done = 0;

    // Takes the text received so far, not just the newest bytes, and answers the lines completed
    // since the last call. With "ATE1\rAT+C" and done at 0, it answers ATE1, moves done to 5 and
    // leaves "AT+C" until its CR arrives.
    std::string operator()(const std::string& received)
    {
        std::string out;
        for (auto cr = received.find('\r', done); cr != std::string::npos; cr = received.find('\r', done)) {
            const std::string command = received.substr(done, cr - done);
            done = cr + 1;
            commands.push_back(command);
            out += Reply(command);
        }
        return out;
    }
    std::string Reply(const std::string& command)
    {
        const std::string e = echo ? command + "\r" : "";
        // With echo on, ok("LE910C4") for AT+CGMM gives "AT+CGMM\r\r\nLE910C4\r\n\r\nOK\r\n". An
        // empty body drops the information line altogether, so ATE1 gives "ATE1\r\r\nOK\r\n".
        const auto ok = [&](const std::string& body) {
            return e + (body.empty() ? "" : "\r\n" + body + "\r\n") + "\r\nOK\r\n";
        };
        if (command == "ATE1")
            return ok("");
        if (command == "AT+CGSN")
            return ok("351756051523999");
        if (command == "AT+CGMI")
            return ok(manufacturer);
        if (command == "AT+CGMM")
            return ok("LE910C4");
        if (command == "AT+CGMR")
            return ok("25.30.226");
        if (command == "AT+CPIN?")
            return ok("+CPIN: " + pinState);
        if (command.rfind("AT+CPIN=", 0) == 0) {
            // Called before any answer is chosen, so a test can act at the moment when the link
            // has sent the PIN and has no reply yet.
            if (onPin)
                onPin();
            // Leaves before the PIN is compared: neither attemptsLeft nor pinState changes, so the
            // module still says SIM PIN at the next Connect and the PIN is tried again.
            if (pinReply)
                return *pinReply;
            if (command == "AT+CPIN=\"" + pin + "\"" && attemptsLeft > 0) {
                pinState = "READY";
                return ok("");
            }
            // Three attempts become two after one wrong PIN. The test of the right PIN above also
            // needs attempts left, so once the count has reached zero even the right one ends
            // here.
            if (--attemptsLeft <= 0)
                pinState = "SIM PUK";
            return e + "\r\n+CME ERROR: 16\r\n";
        }
        return e + "\r\nERROR\r\n";
    }
    // Matches the start of a command: "AT+CPIN" counts the query and the entry together,
    // "AT+CPIN=" the entry alone.
    int Count(const std::string& prefix) const
    {
        return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

// Two entries are enough to tell the counting apart: the terminal lists them as Dev 0 and Dev 1,
// while the device number that opens them is 2 for Board B and 1 for Board A.
std::vector<pemro::FtdiNode> TwoBoards()
{
    std::vector<pemro::FtdiNode> nodes(2);
    nodes[0].Description = "Board A";
    nodes[1].Description = "Board B";
    return nodes;
}

// Holds the link with recorders in place of the windows, and one fake module that outlives the
// channels. The link works in virtual time, so its long waits cost nothing, but the receive thread
// runs in real time: what it shows has to be awaited with Eventually. The link is declared last
// because it refers to the members above it.
class ModuleLinkTest : public ::testing::Test {
protected:
    ModuleLinkTest()
    {
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        view.clock = &clock;
        settings.ComPort = "COM7";
        settings.ComFlowControl = 0;
        MakeLink();
    }
    ~ModuleLinkTest() override
    {
        // Checks the icon of the boxes still recorded when a test ends. Boxes that a test cleared
        // on the way are not seen here.
        for (const auto& box : notice.boxes)
            EXPECT_EQ(box.icon, pemro::NoticeIcon::Warning) << box.text;
        // Some tests end while still connected. The link goes here, while the port, the recorders
        // and the clock exist and before the library variant is switched back.
        link.reset();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Yub);
    }

    // The constructor calls this once, and a test calls it again to give the link another clock.
    // On such a call the new link is built before the assignment destroys the old one, unless the
    // test has reset link first.
    void MakeLink()
    {
        port.SetReceiveSink(&sink);
        link = std::make_unique<CModuleLink>(CModuleLink::Parts{
            .settings = settings,
            .view = view,
            .notice = notice,
            .terminal = terminal,
            .ftdi = ftdi,
            .port = port,
            .clock = linkClock != nullptr ? linkClock : &clock,
            .channelFactory = [this](const Config& config) { return MakeChannel(config); },
        });
    }
    // Called by the link when a Connect builds its channel. The flags are read at that moment, so
    // changing one affects the next Connect and not an open channel. If several are set, openFails
    // wins over silent, and silent over diesAfterFirstCommand.
    std::unique_ptr<CChannel> MakeChannel(const Config& config)
    {
        // Recorded before anything can fail, so an empty configs proves that Connect gave up
        // before building a channel.
        configs.push_back(config);
        if (openFails)
            return std::make_unique<CChannel>(config, &clock); // a COM name that names no device
        auto owned = std::make_unique<ScriptedDevice>(clock);
        // The channel takes ownership below. This pointer is for delivering text and reading the
        // format, and is valid only as long as that channel lives.
        device = owned.get();
        // The new device starts with no received text. An offset left from the last connection
        // would lie beyond its first commands, and the module would never answer them.
        module->done = 0;
        if (silent)
            device->Silence();
        else if (diesAfterFirstCommand)
            device->Expect("ATE1\r").Answer("ATE1\r\r\nOK\r\n").Silence();
        else
            device->SetRule([m = module](const std::string& received) { return (*m)(received); });
        return std::make_unique<CChannel>(config, std::move(owned), &clock);
    }
    // Has to be called again after a refused or unanswered PIN, because the link then sets
    // AutoEnterPIN to 0.
    void SetPin()
    {
        settings.AutoEnterPIN = 1;
        settings.CPIN_pin = kPin;
    }

    // Virtual time for the link, the channels, the devices and the view. A time limit checked
    // against it measures what the link would have waited, not how long the test ran.
    platform::ManualClock clock;
    // The link's own time, when not `clock` (MakeLink again after setting it).
    platform::Clock* linkClock = nullptr;
    pemro::SettingsRecord settings;
    RecordingView view;
    RecordingNotice notice;
    RecordingTerminal terminal;
    // Receives what the receive thread passes on once reception runs. Text shown while Connect is
    // still talking to the module goes to terminal instead, so the PIN tests search both.
    RecordingSink sink;
    FakeFtdi ftdi;
    pemro::ModulePort port;
    // The receive thread runs in real time: its passes must not move the link's virtual clock.
    pemro::ReceiveFlags& flags = port.Flags();
    pemro::CThreadEx1& receiver = port.Receiver();
    // Shared with the rule inside the device, which belongs to the channel and not to the fixture.
    std::shared_ptr<FakeModule> module = std::make_shared<FakeModule>();
    bool silent = false;
    bool openFails = false;
    bool diesAfterFirstCommand = false;
    std::vector<Config> configs;
    ScriptedDevice* device = nullptr;
    std::unique_ptr<CModuleLink> link;
};

// ---- channel set-up --------------------------------------------------------------------------------------

TEST_F(ModuleLinkTest, LineFormatAndFlowFollowTheSettings)
{
    struct Case {
        int parity, dataBits, stopBits, flow;
        const char* format;
        const char* flowText;
    };
    // The settings are list positions: parity 0 to 4 gives N, E, O, M, S, data bits 0 and 1 give 8
    // and 7, stop bits 0 and 1 give 1 and 2. So 0, 1, 1 becomes "N72". Flow 2 gives "H" and the
    // other values tried give "N". The last two rows are out of range on both sides and fall back
    // to "N81" without flow control.
    const Case cases[] = {
        {0, 0, 0, 0, "N81", "N"}, {0, 1, 1, 2, "N72", "H"}, {0, 1, 1, 1, "N72", "N"},
        {1, 0, 0, 2, "E81", "H"}, {2, 0, 0, 0, "O81", "N"}, {3, 0, 0, 0, "M81", "N"},
        {4, 0, 0, 0, "S81", "N"}, {5, 2, 2, 3, "N81", "N"}, {-1, -1, -1, -1, "N81", "N"},
    };
    // Without the initial commands, and with no PIN to enter, Connect sends the module nothing, so
    // the cases test the set-up of the channel alone.
    settings.SendInitialATCommands = 0;
    settings.ComSpeed = "921600";
    for (const Case& c : cases) {
        settings.ComParity = c.parity;
        settings.ComDataBits = c.dataBits;
        settings.ComStopBits = c.stopBits;
        settings.ComFlowControl = c.flow;
        configs.clear();
        link->OnConnect();
        ASSERT_EQ(configs.size(), 1u);
        EXPECT_EQ(configs[0].ChnlFormat, c.format) << c.parity << c.dataBits << c.stopBits;
        EXPECT_EQ(configs[0].ChnlFlow, c.flowText) << c.flow;
        EXPECT_EQ(configs[0].ChnlType, 0);
        EXPECT_EQ(configs[0].ChnlPort, "COM7");
        EXPECT_EQ(configs[0].ChnlSpeed, "921600");
        EXPECT_EQ(configs[0].ChnlMaxSpeed, "921600");
        EXPECT_TRUE(configs[0].SerialOverlapped) << "on from construction";
        // The config only shows what was asked for; this shows that the format also reached the
        // device.
        EXPECT_EQ(device->Format(), c.format);
        // Needed between cases: a Connect while connected opens nothing, and configs would stay
        // empty.
        link->OnDisconnect();
    }
}

TEST_F(ModuleLinkTest, FtdiPortListsTheDevicesAndOpensTheChosenOne)
{
    settings.SendInitialATCommands = 0;
    settings.ComPort = "FTDI(SPI)";
    ftdi.nodes = TwoBoards();
    // With two boards, -1 leads to the same board as 2.
    for (int number : {2, -1}) {
        terminal.writes.clear();
        configs.clear();
        port.SetSpiDeviceNumber(number);
        link->OnConnect();
        ASSERT_EQ(configs.size(), 1u);
        EXPECT_EQ(configs[0].ChnlType, 9);
        EXPECT_EQ(configs[0].ChnlPort, "Board B");
        // The list counts from 0 and the choice from 1, so number 2 opens the board listed as Dev
        // 1.
        EXPECT_EQ(terminal.writes, (std::vector<std::string>{"Dev 0:\r\n", "  Description=Board A\r\n",
                                                             "Dev 1:\r\n", "  Description=Board B\r\n"}));
        EXPECT_TRUE(link->Connected());
        link->OnDisconnect();
    }
    port.SetSpiDeviceNumber(1);
    link->OnConnect();
    EXPECT_EQ(configs.back().ChnlPort, "Board A");
}

// The port name is compared with regard to case: "ftdi" is passed on as an ordinary port name, and
// the FTDI library is not asked at all.
TEST_F(ModuleLinkTest, LowerCaseFtdiIsAComPort)
{
    settings.SendInitialATCommands = 0;
    settings.ComPort = "ftdi";
    link->OnConnect();
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].ChnlType, 0);
    EXPECT_EQ(configs[0].ChnlPort, "ftdi");
    EXPECT_EQ(ftdi.calls, 0);
}

TEST_F(ModuleLinkTest, FtdiFailuresEndConnectWithTheRestore)
{
    struct Case {
        const char* name;
        std::function<void(FakeFtdi&, pemro::ModulePort&)> arrange;
        // Null where the text is to come from SelectSpiDevice. The test then calls that function
        // with the same nodes and number, so it checks that its error is passed on, not the
        // wording.
        const char* box;
    };
    const Case cases[] = {
        {"version", [](FakeFtdi& f, pemro::ModulePort&) { f.versionStatus = 1; },
         "Error reading FTDI library version"},
        {"count", [](FakeFtdi& f, pemro::ModulePort&) { f.countStatus = 7; },
         "SPI Can not get number of devices, err: 7\n"},
        {"number 0", [](FakeFtdi&, pemro::ModulePort& l) { l.SetSpiDeviceNumber(0); }, nullptr},
        {"number above", [](FakeFtdi&, pemro::ModulePort& l) { l.SetSpiDeviceNumber(3); }, nullptr},
        {"no device", [](FakeFtdi& f, pemro::ModulePort&) { f.nodes.clear(); }, nullptr},
    };
    settings.ComPort = "FTDI(SPI)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from two boards and a valid choice, so that what arrange changes is the one
        // reason for the failure.
        ftdi = FakeFtdi{};
        ftdi.nodes = TwoBoards();
        port.SetSpiDeviceNumber(2);
        c.arrange(ftdi, port);
        notice.boxes.clear();
        configs.clear();
        const pemro::ConnectResult result = link->Connect();
        EXPECT_EQ(result.outcome, pemro::ConnectOutcome::DeviceNotSelected);
        EXPECT_TRUE(result.Failed());
        ASSERT_EQ(notice.boxes.size(), 1u);
        if (c.box)
            EXPECT_EQ(notice.boxes[0].text, c.box);
        else
            EXPECT_EQ(notice.boxes[0].text,
                      pemro::SelectSpiDevice(ftdi.nodes, port.Choice().spiDeviceNumber).error);
        EXPECT_TRUE(configs.empty()) << "no channel is built";
        EXPECT_FALSE(link->Channel());
        EXPECT_FALSE(link->Connected());
        EXPECT_EQ(view.connectButton, true);
        EXPECT_FALSE(view.cursor);
        // A failed Connect must not leave the abort flag up, unlike Disconnect, which does.
        EXPECT_FALSE(flags.abort);
    }
}

// When the list can't be read, Connect neither complains nor prints anything: it opens the board
// whose description it found the last time.
TEST_F(ModuleLinkTest, FtdiListFailureKeepsThePreviousDescription)
{
    settings.SendInitialATCommands = 0;
    settings.ComPort = "FTDI(SPI)";
    ftdi.nodes = TwoBoards();
    link->OnConnect();
    link->OnDisconnect();
    ftdi.listStatus = 4;
    terminal.writes.clear();
    link->OnConnect();
    EXPECT_TRUE(terminal.writes.empty());
    EXPECT_EQ(configs.back().ChnlPort, "Board B");
    EXPECT_TRUE(notice.boxes.empty());
}

TEST_F(ModuleLinkTest, ChannelOpenFailureGoesToABoxOrToTheTerminal)
{
    openFails = true;
    settings.ComPort = "COM250";
    const pemro::ConnectResult result = link->Connect();
    EXPECT_EQ(result.outcome, pemro::ConnectOutcome::PortNotOpened);
    EXPECT_TRUE(result.Failed());
    ASSERT_EQ(notice.boxes.size(), 1u);
    EXPECT_EQ(notice.boxes[0].text.rfind("RS232 ", 0), 0u) << notice.boxes[0].text;
    EXPECT_NE(notice.boxes[0].text.find("Cannot open Communication Port"), std::string::npos)
        << notice.boxes[0].text;
    // The text ends with a line break, which lets the same string serve as a box and as a line in
    // the terminal further down.
    EXPECT_EQ(notice.boxes[0].text.substr(notice.boxes[0].text.size() - 2), "\r\n");
    EXPECT_TRUE(terminal.writes.empty());
    EXPECT_FALSE(link->Channel());
    EXPECT_EQ(view.connectButton, true);
    EXPECT_FALSE(view.cursor);

    // A script's connection writes the failure into the terminal instead.
    link->OnScriptConnect();
    // Still the one box from the first Connect, so the script's failure opened none.
    EXPECT_EQ(notice.boxes.size(), 1u);
    ASSERT_EQ(terminal.writes.size(), 1u);
    EXPECT_EQ(terminal.writes[0], notice.boxes[0].text);
    // The diversion lasts for one script connection. Were it to stay on, the failures of a later
    // Connect by hand would go to the terminal too.
    EXPECT_FALSE(link->ErrorsToTerminal());
    link->OnScriptConnectBox();
    EXPECT_EQ(notice.boxes.size(), 2u);
}

TEST_F(ModuleLinkTest, FirstCommandUnansweredFailsConnectWithOrWithoutTheBox)
{
    silent = true;
    const auto start = clock.Now();
    const pemro::ConnectResult result = link->Connect();
    EXPECT_EQ(result.outcome, pemro::ConnectOutcome::NoResponse);
    EXPECT_TRUE(result.Failed());
    // Two waits of 2500 ms make 5000 ms, which leaves less than a second for the line to settle.
    EXPECT_LE(clock.Now() - start, 6s) << "two waits of 2500 ms and the line settling";
    EXPECT_EQ(notice.Texts(), std::vector<std::string>{"Timeout\nNo Response while expecting \"OK\""});
    EXPECT_EQ(terminal.writes.back(), " - - - Timeout - - - \r\n");
    EXPECT_FALSE(link->Channel());
    EXPECT_FALSE(link->Connected());
    EXPECT_EQ(view.connectButton, true);
    EXPECT_FALSE(view.cursor);

    // The flag works once: the next timeout still writes its line to the terminal but opens no
    // box, and clears the flag. The third Connect therefore brings the second box.
    link->SetSilentTimeout(true);
    link->OnConnect();
    EXPECT_EQ(notice.boxes.size(), 1u) << "the silent flag swallows one box";
    EXPECT_FALSE(link->SilentTimeout());
    EXPECT_EQ(terminal.writes.back(), " - - - Timeout - - - \r\n");
    link->OnConnect();
    EXPECT_EQ(notice.boxes.size(), 2u);
}

// ATE1 is answered, so this is not the NoResponse case. The later queries get nothing, the
// manufacturer stays unknown, and Connect ends in the brand check with its text instead of a
// timeout's.
TEST_F(ModuleLinkTest, ModuleThatStopsAnsweringMidIdentificationIsRefused)
{
    diesAfterFirstCommand = true;
    const auto start = clock.Now();
    link->OnConnect();
    EXPECT_LE(clock.Now() - start, 60s);
    EXPECT_EQ(notice.Texts(), std::vector<std::string>{"You can connect Vorel devices only"});
    EXPECT_FALSE(link->Connected());
    EXPECT_EQ(view.connectButton, true);
    EXPECT_FALSE(view.cursor);
}

// ---- what Connect leaves behind ---------------------------------------------------------------------------

// Windows and other threads read the connection through the module's port: it must agree with the link
// by the time the windows hear of a change, and keep what Disconnect keeps.
TEST_F(ModuleLinkTest, PortPublishesWhatConnectLearnt)
{
    // The spaces and the bypass show two things at once: the name is published trimmed, and
    // otherBrand is judged on the trimmed name.
    module->manufacturer = " Pellgrave ";
    settings.ByPass = 1;
    std::vector<bool> portConnectedWhenTold;
    // Reads the port from inside the notice to the view. If the link told the windows first and
    // updated the port afterwards, a window reading it at once would see the old state, and this
    // would record false.
    view.onConnected = [&] { portConnectedWhenTold.push_back(port.Connected() && port.State().connected); };

    EXPECT_EQ(link->Connect().outcome, pemro::ConnectOutcome::Connected);
    EXPECT_EQ(portConnectedWhenTold, std::vector<bool>{true});
    pemro::ConnectionState state = port.State();
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.manufacturer, "Pellgrave");
    EXPECT_TRUE(state.otherBrand);
    EXPECT_EQ(state.model, "LE910C4");
    EXPECT_EQ(state.identity.Imei, "351756051523999");
    EXPECT_EQ(state.identity.FirmwareRelease, link->Identity().FirmwareRelease);
    EXPECT_FALSE(state.identity.FirmwareRelease.empty());

    // A second Connect opens nothing.
    configs.clear();
    EXPECT_EQ(link->Connect().outcome, pemro::ConnectOutcome::AlreadyConnected);
    EXPECT_TRUE(configs.empty());

    EXPECT_EQ(link->Disconnect(), pemro::DisconnectOutcome::Disconnected);
    // The windows get a closing state as well, so they need not ask the port to learn of the
    // Disconnect.
    ASSERT_FALSE(view.states.empty());
    EXPECT_FALSE(view.states.back().connected);
    state = port.State();
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(state.connected);
    // The model is cleared while the identity fields stay, so an IMEI in the port's state does not
    // mean that a module is connected.
    EXPECT_EQ(state.model, "");
    EXPECT_EQ(state.identity.Imei, "351756051523999") << "Disconnect leaves the identity fields";
    EXPECT_EQ(link->Disconnect(), pemro::DisconnectOutcome::NotConnected);
}

// The identification fills the fields before Connect fails on the brand: they are readable all the same.
TEST_F(ModuleLinkTest, RefusedBrandStillPublishesTheIdentity)
{
    // With ByPass at 0 this brand is refused, but only after the identification has been read.
    module->manufacturer = "Acme";
    EXPECT_EQ(link->Connect().outcome, pemro::ConnectOutcome::BrandRefused);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.State().identity.Imei, "351756051523999");
}

// Whoever sets how the channel opens, through the link or the port, sets it for the next Connect.
TEST_F(ModuleLinkTest, ChannelChoiceOnThePortReachesConnect)
{
    settings.SendInitialATCommands = 0;
    // The choice is read when a channel is built. It decides the next Connect and leaves an open
    // channel as it is, hence the Disconnect before it is changed back.
    port.SetOverlappedIo(false);
    EXPECT_FALSE(port.Choice().overlappedIo);
    link->OnConnect();
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_FALSE(configs[0].SerialOverlapped);
    link->OnDisconnect();
    port.SetOverlappedIo(true);
    EXPECT_TRUE(port.Choice().overlappedIo);
    link->OnConnect();
    EXPECT_TRUE(configs.back().SerialOverlapped);
}

// ---- brand check -----------------------------------------------------------------------------------------

TEST_F(ModuleLinkTest, EveryAcceptedBrandConnects)
{
    for (const char* brand : pemro::kAcceptedManufacturers) {
        module->manufacturer = brand;
        notice.boxes.clear();
        link->OnConnect();
        EXPECT_TRUE(link->Connected()) << brand;
        EXPECT_TRUE(notice.boxes.empty()) << brand;
        EXPECT_EQ(link->Manufacturer(), brand);
        EXPECT_EQ(link->OtherBrand(), std::string(brand) == "Pellgrave");
        // Labels pile up over the brands, so the checks below look at the last entry, and back()
        // needs one to be there.
        ASSERT_FALSE(view.labels.empty());
        EXPECT_EQ(view.labels.back().first.Manufacturer, brand);
        EXPECT_TRUE(view.labels.back().second) << "the IMEI caption is written after the check";
        link->OnDisconnect();
    }
}

TEST_F(ModuleLinkTest, BrandCheckTable)
{
    struct Case {
        const char* manufacturer;
        int byPass;
        bool connects;
        const char* member;
        bool otherBrand;
    };
    // Without the bypass the name must match exactly: a trailing space or a small first letter is
    // enough for a refusal. With it even Acme connects, and the link keeps the name trimmed, so "
    // Pellgrave " becomes "Pellgrave" and counts as the other brand.
    const Case cases[] = {
        {"Vorel ", 0, false, "", false},
        {"vorel", 0, false, "", false},
        {"Acme", 0, false, "", false},
        {"Acme", 1, true, "Acme", false},
        {" Pellgrave ", 1, true, "Pellgrave", true},
        {" Pellgrave ", 0, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manufacturer + std::string(" bypass ") + std::to_string(c.byPass));
        // The link goes before the view it reports to is replaced, and a new one starts each row
        // without a manufacturer left from the row before.
        link = nullptr;
        view = RecordingView{};
        view.clock = &clock;
        notice.boxes.clear();
        MakeLink();
        module->manufacturer = c.manufacturer;
        settings.ByPass = c.byPass;
        const pemro::ConnectResult result = link->Connect();
        EXPECT_EQ(result.outcome,
                  c.connects ? pemro::ConnectOutcome::Connected : pemro::ConnectOutcome::BrandRefused);
        EXPECT_EQ(link->Connected(), c.connects);
        EXPECT_EQ(link->Manufacturer(), c.member);
        EXPECT_EQ(link->OtherBrand(), c.otherBrand);
        if (c.connects) {
            EXPECT_TRUE(notice.boxes.empty());
            ASSERT_EQ(view.labels.size(), 1u);
            // The label shows the name just as the module sent it, spaces included. Only the
            // link's own copy is trimmed.
            EXPECT_EQ(view.labels[0].first.Manufacturer, c.manufacturer);
            EXPECT_EQ(view.labels[0].first.Model, "LE910C4");
            EXPECT_FALSE(view.labels[0].second) << "no check, no IMEI caption";
            EXPECT_EQ(view.connectButton, false);
            EXPECT_EQ(view.disconnectButton, true);
        } else {
            EXPECT_EQ(notice.Texts(), std::vector<std::string>{"You can connect Vorel devices only"});
            EXPECT_TRUE(view.labels.empty()) << "no label changes";
            EXPECT_TRUE(view.states.empty());
            EXPECT_EQ(view.connectButton, true);
            EXPECT_FALSE(result.Failed()) << "the properties window takes it as done";
            EXPECT_TRUE(link->Channel()) << "the refused module's channel stays open";
            EXPECT_FALSE(receiver.Receiving());
            // Disconnect leaves it; the next Connect replaces it.
            std::weak_ptr<CChannel> old = link->Channel();
            // The link does not count as connected after a refusal, so Disconnect has nothing to
            // close and the channel stays.
            link->OnDisconnect();
            EXPECT_FALSE(old.expired());
            // Lets the same module through, so the next Connect succeeds and its new channel takes
            // the place of the old one.
            settings.ByPass = 1;
            link->OnConnect();
            EXPECT_TRUE(old.expired());
            EXPECT_TRUE(link->Connected());
        }
        link->OnDisconnect();
        settings.ByPass = 0;
    }
}

TEST_F(ModuleLinkTest, WithoutInitialCommandsOnlyThePinQueryIsSent)
{
    settings.SendInitialATCommands = 0;
    // A brand that would be refused if it were read. Without the initial commands it isn't read,
    // so there is no brand check even though ByPass is 0.
    module->manufacturer = "Acme";
    link->OnConnect();
    EXPECT_TRUE(link->Connected());
    EXPECT_TRUE(module->commands.empty());
    ASSERT_EQ(view.labels.size(), 1u);
    // The fields have no value at all, which differs from an empty text: the module was never
    // asked.
    EXPECT_FALSE(view.labels[0].first.Manufacturer);
    EXPECT_FALSE(view.labels[0].first.Imei);
    link->OnDisconnect();

    SetPin();
    // The PIN is switched on but not needed, so the query is sent and no entry follows it.
    module->pinState = "READY";
    link->OnConnect();
    EXPECT_EQ(module->commands, std::vector<std::string>{"AT+CPIN?"});
}

// ---- SIM PIN ---------------------------------------------------------------------------------------------

TEST_F(ModuleLinkTest, RightPinIsEnteredOnceAndNeverShown)
{
    testsupport::TempDir dir;
    const auto trace = dir / "trace.txt";
    // Connect runs with a trace file, since the trace is one more place where the PIN could show
    // up in the clear.
    Reporter::Install(std::make_unique<Reporter>(trace.string(), 0));
    SetPin();
    link->OnConnect();
    Reporter::Install(nullptr);
    ASSERT_TRUE(link->Connected());
    EXPECT_EQ(module->Count("AT+CPIN="), 1);
    EXPECT_EQ(module->pinState, "READY");
    EXPECT_TRUE(notice.boxes.empty());
    EXPECT_EQ(settings.AutoEnterPIN, 1);
    EXPECT_NE(terminal.All().find("+CPIN: SIM PIN"), std::string::npos) << "the state is shown";

    const std::string traced = testsupport::ReadFile(trace);
    // Shows first that the trace recorded the PIN exchange. Without this, an empty file would pass
    // the next check.
    EXPECT_NE(traced.find("CPIN?"), std::string::npos) << "the trace is on: " << traced;
    EXPECT_EQ(traced.find(kPin), std::string::npos) << traced;
    EXPECT_EQ(terminal.All().find(kPin), std::string::npos);
    module->echo = true;
    // Unasked text sent after the start of reception. Once it has come through, the receive thread
    // has passed on what lay before it, and the search for the PIN means something.
    device->Deliver("\r\n+CREG: 1\r\n");
    EXPECT_TRUE(testsupport::Eventually([&] { return sink.Text().find("+CREG: 1") != std::string::npos; }));
    EXPECT_EQ(sink.Text().find(kPin), std::string::npos);
}

TEST_F(ModuleLinkTest, WrongPinSwitchesAutomaticEntryOffSoNoMoreAttemptsBurn)
{
    SetPin();
    // The module now wants another PIN than the one in the settings, so the entry costs one of its
    // three attempts.
    module->pin = "1111";
    link->OnConnect();
    EXPECT_TRUE(link->Connected()) << "reception starts all the same";
    EXPECT_EQ(notice.Texts(), std::vector<std::string>{pemro::kPinRefusedText});
    EXPECT_EQ(settings.AutoEnterPIN, 0);
    EXPECT_EQ(module->attemptsLeft, 2);
    EXPECT_EQ(terminal.All().find(kPin), std::string::npos);
    EXPECT_EQ(sink.Text().find(kPin), std::string::npos);
    link->OnDisconnect();

    // The refusal switched AutoEnterPIN off, so this Connect asks nothing about the PIN and the
    // count stays at two. If the link tried again at each Connect, two more would block the SIM.
    module->commands.clear();
    link->OnConnect();
    EXPECT_EQ(module->Count("AT+CPIN"), 0) << "not even the query";
    EXPECT_EQ(module->attemptsLeft, 2);
    EXPECT_EQ(notice.boxes.size(), 1u);
}

TEST_F(ModuleLinkTest, OnlySimPinStateGetsThePin)
{
    // The state must be exactly "SIM PIN". The longer "SIM PIN2" and the one with a trailing space
    // begin the same way and must not get the PIN, nor does SIM PUK, where an entry can't help.
    for (const char* state : {"READY", "SIM PIN2", "SIM PUK", "SIM PIN "}) {
        SCOPED_TRACE(state);
        SetPin();
        module->pinState = state;
        module->commands.clear();
        link->OnConnect();
        EXPECT_TRUE(link->Connected());
        EXPECT_EQ(module->Count("AT+CPIN?"), 1);
        EXPECT_EQ(module->Count("AT+CPIN="), 0);
        EXPECT_TRUE(notice.boxes.empty());
        EXPECT_EQ(settings.AutoEnterPIN, 1);
        link->OnDisconnect();
    }
}

TEST_F(ModuleLinkTest, BadAnswersToThePinCommandEndWithinTheBound)
{
    struct Case {
        const char* name;
        std::string reply;
        const char* box;
    };
    const std::string echo = kPinCommand + "\r";
    // An OK counts only as a complete line: "half line" lacks the line end and is taken as
    // unanswered. A CME error counts as a refusal even when cut short. The NUL case gives its
    // length explicitly, since otherwise the string would end at its first byte.
    const Case cases[] = {
        {"nothing", "", pemro::kPinUnansweredText},
        {"garbage", "\x7f#!garbage", pemro::kPinUnansweredText},
        {"half line", echo + "\r\nOK", pemro::kPinUnansweredText},
        {"NUL bytes", std::string("\0\0\r\n\0OK\0\r\n", 11), pemro::kPinUnansweredText},
        {"echo only", echo, pemro::kPinUnansweredText},
        {"ERROR", echo + "\r\nERROR\r\n", pemro::kPinRefusedText},
        {"CME error cut short", echo + "\r\n+CME ERROR: 1", pemro::kPinRefusedText},
        {"OK", echo + "\r\nOK\r\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetPin();
        // The canned reply leaves the module's state at SIM PIN, so the entry is reached in every
        // case, whatever the case before it did.
        module->pinReply = c.reply;
        notice.boxes.clear();
        sink.Clear();
        const auto start = clock.Now();
        link->OnConnect();
        EXPECT_LE(clock.Now() - start, 30s);
        // A PIN that fails does not fail Connect; the user gets a box and reception starts.
        EXPECT_TRUE(link->Connected());
        if (c.box) {
            EXPECT_EQ(notice.Texts(), std::vector<std::string>{c.box});
            EXPECT_EQ(settings.AutoEnterPIN, 0);
        } else {
            EXPECT_TRUE(notice.boxes.empty());
            EXPECT_EQ(settings.AutoEnterPIN, 1);
        }
        EXPECT_EQ(terminal.All().find(kPin), std::string::npos);
        link->OnDisconnect();
        // Searched after the Disconnect has stopped the receive thread, so nothing can be added to
        // the sink behind the check.
        EXPECT_EQ(sink.Text().find(kPin), std::string::npos);
    }
}

// The program began to close while the PIN's answer was awaited: every wait on the channel returns at once
// now, and the PIN's wait ends with them instead of going round until its bound.
TEST_F(ModuleLinkTest, PinWaitEndsAtOnceWhenTheWaitsAreInterrupted)
{
    // Counts how often the time is read. The test uses that to see how many turns the PIN's wait
    // takes, which the virtual time alone would not show.
    testsupport::TickingClock ticking(clock);
    linkClock = &ticking;
    MakeLink();
    SetPin();
    module->pinReply = "";
    std::uint64_t readsAtPin = 0;
    // Runs while the PIN command is being delivered, so the interruption is already in place when
    // the link begins to wait for the answer. The count taken here leaves out the reads made
    // earlier in Connect.
    module->onPin = [&] {
        link->Channel()->InterruptWaits();
        readsAtPin = ticking.Reads();
    };
    link->OnConnect();
    ASSERT_GT(readsAtPin, 0u) << "the PIN went out";
    EXPECT_LT(ticking.Reads() - readsAtPin, CModuleLink::kPinAnswerMs / 3)
        << "the PIN's wait went round and round";
    // An interrupted wait ends like one that ran out, with the same text and without failing
    // Connect.
    EXPECT_EQ(notice.Texts(), std::vector<std::string>{pemro::kPinUnansweredText});
    link->OnDisconnect();
    // Before the clock it uses goes.
    link.reset();
}

TEST_F(ModuleLinkTest, PinEchoedAfterTheLinkGaveUpNeverReachesTheViews)
{
    SetPin();
    module->pinReply = ""; // nothing within the bound
    link->OnConnect();
    ASSERT_TRUE(link->Connected());
    EXPECT_EQ(notice.Texts(), std::vector<std::string>{pemro::kPinUnansweredText});
    // Now, with reception running, the module gets round to its echo, split across two reads; a quiet pass
    // may fall between them or not: either way no digit of the PIN is shown.
    const std::string late = "\r\n+CREG: 1\r\n" + kPinCommand + "\r\r\nOK\r\n";
    // Two digits past the start of the PIN, so both deliveries carry a part of it. A filter that
    // looked for the whole command within a single read would let both parts through.
    const std::size_t cut = late.find(kPin) + 2;
    device->Deliver(late.substr(0, cut));
    // The line before the echo must appear although the rest of the echo is still missing: only
    // the text that could be the PIN command is held back.
    EXPECT_TRUE(testsupport::Eventually([&] { return sink.Text().find("+CREG: 1") != std::string::npos; }));
    device->Deliver(late.substr(cut));
    EXPECT_TRUE(testsupport::Eventually([&] { return sink.Text().find("\r\nOK\r\n") != std::string::npos; }));
    // Half a PIN is a leak too, so the first two digits are searched for, not the whole.
    EXPECT_EQ(sink.Text().find(std::string(kPin).substr(0, 2)), std::string::npos) << sink.Text();
    // Four digits and the closing quote make five stars. The CR after them and the OK come through
    // unchanged, so the masking ends with the command.
    EXPECT_NE(sink.Text().find(std::string(std::strlen(kPin) + 1, '*') + "\r\r\nOK"), std::string::npos)
        << sink.Text();
    // Bytes that only began like it are shown once nothing follows them.
    device->Deliver("AT+CP");
    EXPECT_TRUE(testsupport::Eventually([&] { return sink.Text().ends_with("AT+CP"); }));
    link->OnDisconnect();
}

TEST_F(ModuleLinkTest, PinThatWouldBreakTheCommandLineIsNeverSent)
{
    // A quote, a backslash, CR, LF and the byte 0x1A, each in the middle of a PIN. The last
    // literal is written in two pieces because the 3 would otherwise be read as another digit of
    // the hex escape.
    for (const char* pin : {"12\"3", "12\\3", "12\r3", "12\n3",
                            "12\x1a"
                            "3"}) {
        SCOPED_TRACE(pin);
        settings.AutoEnterPIN = 1;
        settings.CPIN_pin = pin;
        module->commands.clear();
        notice.boxes.clear();
        link->OnConnect();
        EXPECT_TRUE(link->Connected());
        EXPECT_EQ(module->Count("AT+CPIN="), 0);
        // A CR inside the PIN would end the command early, and the module would take the rest,
        // beginning with 3, as a command of its own.
        EXPECT_EQ(module->Count("3"), 0) << "no part of it reached the module";
        // The link refuses such a PIN itself and switches automatic entry off, so the box appears
        // once and not at each later Connect.
        EXPECT_EQ(notice.Texts(), std::vector<std::string>{pemro::kPinUnusableText});
        EXPECT_EQ(settings.AutoEnterPIN, 0);
        link->OnDisconnect();
    }
}

// ---- start of reception, autorun -------------------------------------------------------------------------

TEST_F(ModuleLinkTest, WhatTheModuleSaysAsReceptionStartsIsKept)
{
    // With the module held, the thread leaves the text in the channel for whatever Connect does after the
    // start.
    pemro::ModulePort::HoldAttempt held;
    view.onConnected = [this, &held] {
        // The hold comes before the text. The other way round, the receive thread might take the
        // text first, and the test would no longer show that it waits in the channel.
        held = port.TryHold("an exchange");
        device->Deliver("\r\n+CREG: 5\r\n");
    };
    link->OnConnect();
    ASSERT_TRUE(link->Connected());
    ASSERT_TRUE(held);
    // From here the thread may read again, and the text that waited in the channel reaches the
    // sink.
    held.hold.Release();
    EXPECT_TRUE(testsupport::Eventually([&] { return sink.Text().find("+CREG: 5") != std::string::npos; }));
    // The identification ended in several OK answers. None may turn up here, so they were cleared
    // before reception began, and the text that came after the start was not.
    EXPECT_EQ(sink.Text().find("OK"), std::string::npos) << "identification answers were cleared";
    EXPECT_EQ(flags.stop, 0);
}

TEST_F(ModuleLinkTest, ConnectSetsEveryWindowConnected)
{
    link->OnConnect();
    ASSERT_TRUE(link->Connected());
    EXPECT_EQ(view.connectButton, false);
    EXPECT_EQ(view.disconnectButton, true);
    ASSERT_EQ(view.states.size(), 1u);
    EXPECT_TRUE(view.states[0].connected);
    // The wait cursor was put up once and is gone again by the end of Connect.
    EXPECT_EQ(view.cursorShown, 1);
    EXPECT_FALSE(view.cursor);
    EXPECT_FALSE(flags.abort);
    ASSERT_EQ(view.labels.size(), 1u);
    EXPECT_EQ(view.labels[0].first.Imei, "351756051523999");
    EXPECT_EQ(view.labels[0].first.Firmware, "25.30.226");
    EXPECT_EQ(link->Model(), "LE910C4");
    EXPECT_TRUE(receiver.Receiving());
}

TEST_F(ModuleLinkTest, AutorunRunsOnceAndConnectWhileConnectedOnlyRunsIt)
{
    link->SetAutorun(true);
    link->OnConnect();
    EXPECT_EQ(view.autorunEnabled, 1);
    // The posted value tells the two reasons apart: false for the flag set by SetAutorun, true for
    // the setting, as in the second Connect below.
    EXPECT_EQ(view.autorunPosts, std::vector<bool>{false});
    EXPECT_FALSE(link->Autorun());

    const auto configsBefore = configs.size();
    const auto commandsBefore = module->commands.size();
    // Emptied, so that a value found later can only come from the second Connect.
    view.connectButton.reset();
    link->OnConnect();
    EXPECT_EQ(configs.size(), configsBefore);
    EXPECT_EQ(module->commands.size(), commandsBefore);
    EXPECT_FALSE(view.connectButton) << "no button changes";
    EXPECT_EQ(view.cursorShown, 1);
    EXPECT_EQ(view.autorunEnabled, 1);
    EXPECT_EQ(view.autorunPosts, (std::vector<bool>{false, true})) << "the setting now asks for it";
    EXPECT_FALSE(flags.abort);
}

TEST_F(ModuleLinkTest, AutorunFlagSurvivesAnEarlyFailureAndIsUsedByARefusal)
{
    link->SetAutorun(true);
    silent = true;
    link->OnConnect();
    // The timeout ends Connect before the point where autorun is started, so the flag waits for
    // the next attempt. A refused brand gets past that point: the autorun is posted and the flag
    // used up, although nothing is connected.
    EXPECT_TRUE(link->Autorun());
    EXPECT_TRUE(view.autorunPosts.empty());
    silent = false;
    module->manufacturer = "Acme";
    link->OnConnect();
    EXPECT_FALSE(link->Connected());
    EXPECT_FALSE(link->Autorun());
    EXPECT_EQ(view.autorunPosts, std::vector<bool>{false});
}

// ---- Disconnect ------------------------------------------------------------------------------------------

TEST_F(ModuleLinkTest, DisconnectStopsReceptionRestoresStoragesAndClosesTheChannel)
{
    link->OnConnect();
    ASSERT_TRUE(link->Connected());
    const auto identity = link->Identity();
    // Does not keep the channel alive, so its expiry shows that neither the link nor the receive
    // thread still holds it.
    std::weak_ptr<CChannel> channel = link->Channel();
    // Takes out the cursor that Connect showed, so the 1 expected below belongs to Disconnect.
    view.cursorShown = 0;
    link->OnDisconnect();
    EXPECT_FALSE(link->Connected());
    EXPECT_FALSE(link->Channel());
    EXPECT_TRUE(channel.expired()) << "the port is closed";
    EXPECT_FALSE(receiver.Receiving());
    // Both flags stay up after a Disconnect; a later Connect has to lower them, as the checks
    // after a successful one show.
    EXPECT_EQ(flags.stop, 1);
    EXPECT_TRUE(flags.abort);
    EXPECT_EQ(view.restores, 1);
    EXPECT_EQ(view.urcTimersKilled, 1);
    EXPECT_EQ(view.connectButton, true);
    EXPECT_EQ(view.disconnectButton, false);
    EXPECT_EQ(view.labelsCleared, 1);
    ASSERT_EQ(view.states.size(), 2u);
    EXPECT_FALSE(view.states[1].connected);
    EXPECT_EQ(view.cursorShown, 1);
    EXPECT_FALSE(view.cursor);
    EXPECT_EQ(link->Model(), "");
    // Only the model is emptied. The manufacturer and the identity remain until another Connect
    // reads them again.
    EXPECT_EQ(link->Manufacturer(), "Vorel");
    EXPECT_EQ(link->Identity().Imei, identity.Imei);
}

// After AT#SHDN the module answers nothing: Disconnect closes the port without giving back the storages
// (each would wait for its answer in vain).
TEST_F(ModuleLinkTest, DisconnectOfAShutDownModuleSendsNothing)
{
    link->OnConnect();
    ASSERT_TRUE(link->Connected());
    std::weak_ptr<CChannel> channel = link->Channel();
    link->OnDisconnect({.moduleGone = true});
    EXPECT_FALSE(link->Connected());
    EXPECT_TRUE(channel.expired()) << "the port is closed";
    EXPECT_EQ(view.restores, 0);
}

TEST_F(ModuleLinkTest, DisconnectWhileNotConnectedOnlyStopsTheTimers)
{
    link->OnDisconnect();
    // The timers are stopped and abort is raised even without a connection, while the buttons,
    // labels and cursor are left alone.
    EXPECT_EQ(view.urcTimersKilled, 1);
    EXPECT_TRUE(flags.abort);
    EXPECT_EQ(view.cursorShown, 0);
    EXPECT_FALSE(view.connectButton);
    EXPECT_FALSE(view.disconnectButton);
    EXPECT_EQ(view.labelsCleared, 0);
    EXPECT_EQ(view.restores, 0);
}

// ---- reconnect and script commands -----------------------------------------------------------------------

TEST_F(ModuleLinkTest, ReconnectCommandsPutTheSettingsBack)
{
    struct Case {
        pemro::MainCommand command;
        bool overlapped;
        std::chrono::milliseconds pause;
    };
    const Case cases[] = {
        {pemro::MainCommand::Reconnect, true, 0ms},
        {pemro::MainCommand::ChangeComNoOver, false, 0ms},
        {pemro::MainCommand::DelayedChangeCom, true, 2000ms},
        {pemro::MainCommand::DelayedChangeComNoOver, false, 2000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        settings.ByPass = 0;
        settings.SendInitialATCommands = 1;
        // Set to the opposite of what the command should choose, so the check below can't pass on
        // a value that was already there.
        port.SetOverlappedIo(!c.overlapped);
        link->OnConnect();
        ASSERT_TRUE(link->Connected());
        module->commands.clear();
        view.cursorTimes.clear();
        link->OnCommand(c.command);
        EXPECT_TRUE(link->Connected());
        // The reconnect runs with the identification switched off, and the two settings must be
        // back at 0 and 1 when it returns.
        EXPECT_TRUE(module->commands.empty()) << "no identification";
        EXPECT_EQ(settings.ByPass, 0);
        EXPECT_EQ(settings.SendInitialATCommands, 1);
        // Unlike those settings, the choice of overlapped I/O stays as the command made it.
        EXPECT_EQ(port.Choice().overlappedIo, c.overlapped);
        EXPECT_EQ(configs.back().SerialOverlapped, c.overlapped) << "the reconnect's own channel";
        ASSERT_EQ(view.cursorTimes.size(), 2u);
        // The Disconnect's cursor, then the Connect's; between them only the pause (and the stop).
        EXPECT_GE(view.cursorTimes[1] - view.cursorTimes[0], c.pause);
        // Times come from the virtual clock: for the delayed commands the gap lies from 2000 ms up
        // to, but not including, 2500 ms, for the others below 500 ms.
        EXPECT_LT(view.cursorTimes[1] - view.cursorTimes[0], c.pause + 500ms);
        link->OnDisconnect();
    }
}

TEST_F(ModuleLinkTest, ReconnectPutsTheSettingsBackWhenConnectFails)
{
    link->OnConnect();
    // Set after the first Connect, so it is the reconnect's own channel that fails to open, on the
    // way back from a working connection.
    openFails = true;
    settings.ComPort = "COM250";
    link->OnReconnect();
    EXPECT_FALSE(link->Connected());
    // The settings must come back on the failing path too, or one failed reconnect would switch
    // the brand check and the identification off for good.
    EXPECT_EQ(settings.ByPass, 0);
    EXPECT_EQ(settings.SendInitialATCommands, 1);
}

// The script's Connect leaves ByPass 1 and SendInitialATCommands 0 behind, whether Connect worked or not:
// later Connects skip the identification too, until something changes them, and they are saved at close.
TEST_F(ModuleLinkTest, ScriptConnectLeavesTheIdentificationSwitchedOff)
{
    for (const pemro::MainCommand command :
         {pemro::MainCommand::ScriptConnect, pemro::MainCommand::ScriptConnectBox}) {
        SCOPED_TRACE(static_cast<int>(command));
        // Put back at the start of each round because the command before it leaves both settings
        // changed.
        settings.ByPass = 0;
        settings.SendInitialATCommands = 1;
        module->commands.clear();
        port.SetOverlappedIo(false);
        link->OnCommand(command);
        EXPECT_TRUE(link->Connected());
        EXPECT_TRUE(module->commands.empty());
        EXPECT_EQ(settings.ByPass, 1);
        EXPECT_EQ(settings.SendInitialATCommands, 0);
        // Still set because no timeout came to use it up. The diversion of errors to the terminal,
        // on the other hand, ends with the command.
        EXPECT_TRUE(link->SilentTimeout());
        EXPECT_FALSE(link->ErrorsToTerminal());
        EXPECT_TRUE(port.Choice().overlappedIo);
        EXPECT_TRUE(configs.back().SerialOverlapped);
        link->OnCommand(pemro::MainCommand::ScriptDisconnect);
        EXPECT_FALSE(link->Connected());
        link->OnConnect();
        EXPECT_TRUE(link->Connected());
        EXPECT_TRUE(module->commands.empty()) << "a later Connect skips the identification as well";
        link->OnDisconnect();
    }
}

TEST_F(ModuleLinkTest, ScriptConnectLeavesTheSettingsWhenConnectFails)
{
    openFails = true;
    link->OnCommand(pemro::MainCommand::ScriptConnect);
    EXPECT_FALSE(link->Connected());
    // The opposite of OnReconnect, which restores both values even when its Connect fails.
    EXPECT_EQ(settings.ByPass, 1);
    EXPECT_EQ(settings.SendInitialATCommands, 0);
}

} // namespace
