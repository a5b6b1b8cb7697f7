// Whole Connect and Disconnect runs over a pseudo-terminal against the module simulator.
#include "pemro/connection/modulelink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "modemsim.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"
#include "platform/clock.h"
#include "support/clockdriver.h"
#include "support/comlink.h"
#include "support/linkrecorders.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using pemro::CModuleLink;

namespace {

constexpr int kCom = 41;

class ModuleLinkRun : public ::testing::Test {
protected:
    ModuleLinkRun() { hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro); }
    ~ModuleLinkRun() override
    {
        link.reset();
        com.reset();
        if (sim)
            sim->Stop();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Yub);
    }

    // clock: null runs the link in real time.
    void Start(modemsim::AtOptions options, platform::Clock* clock = nullptr)
    {
        options.pace = false;
        com.reset(); // one link per COM name at a time
        sim = std::make_unique<modemsim::AtSimulator>(std::move(options));
        const std::string path = sim->Start();
        ASSERT_FALSE(path.empty());
        com = std::make_unique<testsupport::ComLink>(kCom, path);
        settings.ComPort = com->Name();
        view.clock = clock;
        port.SetReceiveSink(&sink);
        link = std::make_unique<CModuleLink>(CModuleLink::Parts{
            .settings = settings,
            .view = view,
            .notice = notice,
            .terminal = terminal,
            .ftdi = ftdi,
            .port = port,
            .clock = clock,
        });
    }
    void SetPin(const std::string& pin)
    {
        settings.AutoEnterPIN = 1;
        settings.CPIN_pin = pin;
    }
    bool Shows(const std::string& text) const
    {
        return terminal.All().find(text) != std::string::npos || sink.Text().find(text) != std::string::npos;
    }

    pemro::SettingsRecord settings;
    testsupport::RecordingView view;
    testsupport::RecordingNotice notice;
    testsupport::RecordingTerminal terminal;
    testsupport::RecordingSink sink;
    testsupport::FakeFtdi ftdi;
    pemro::ModulePort port;
    pemro::ReceiveFlags& flags = port.Flags();
    pemro::CThreadEx1& receiver = port.Receiver();
    std::unique_ptr<modemsim::AtSimulator> sim;
    std::unique_ptr<testsupport::ComLink> com;
    std::unique_ptr<CModuleLink> link;
};

TEST_F(ModuleLinkRun, IdentifiesInEachAnswerMode)
{
    struct Case {
        const char* name;
        bool echo;
        bool numeric;
        bool refuseEchoCommand;
        bool noEchoFlag;
        bool numericFlag;
    };
    const Case cases[] = {
        {"echo", true, false, false, false, false},
        {"no echo", false, false, true, true, false},
        {"numeric", true, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modemsim::AtOptions options;
        options.echo = c.echo;
        options.numeric = c.numeric;
        if (c.refuseEchoCommand)
            options.errorFor = {"ATE1"};
        link.reset();
        view = testsupport::RecordingView{};
        Start(options);
        link->OnConnect();
        ASSERT_TRUE(link->Connected()) << (notice.boxes.empty() ? "" : notice.boxes[0].text);
        EXPECT_EQ(link->Mode().noEcho, c.noEchoFlag);
        EXPECT_EQ(link->Mode().numericResult, c.numericFlag);
        ASSERT_EQ(view.labels.size(), 1u);
        EXPECT_EQ(view.labels[0].first.Manufacturer, "Vorel");
        EXPECT_EQ(view.labels[0].first.Model, "VM910");
        EXPECT_EQ(view.labels[0].first.Imei, "351234567890124");
        EXPECT_EQ(link->Manufacturer(), "Vorel");
        EXPECT_TRUE(notice.boxes.empty());
        link->OnDisconnect();
        EXPECT_FALSE(link->Channel());
        sim->Stop();
    }
}

TEST_F(ModuleLinkRun, EntersTheSimPinOnlyWhenItIsRightToTry)
{
    struct Case {
        const char* name;
        modemsim::SimState sim;
        const char* pin;
        std::vector<std::string> entries;
        modemsim::SimState after;
        int autoEnter;
        std::vector<std::string> boxes;
        unsigned pinAnswerDelayMs = 0;
    };
    const Case cases[] = {
        {"right", modemsim::SimState::Pin, "2468", {"2468"}, modemsim::SimState::Ready, 1, {}},
        {"wrong",
         modemsim::SimState::Pin,
         "9876",
         {"9876"},
         modemsim::SimState::Pin,
         0,
         {pemro::kPinRefusedText}},
        {"blocked", modemsim::SimState::Puk, "2468", {}, modemsim::SimState::Puk, 1, {}},
        // Answered after the link gave up: the echo still comes at once, and must not show.
        {"late",
         modemsim::SimState::Pin,
         "2468",
         {"2468"},
         modemsim::SimState::Ready,
         0,
         {pemro::kPinUnansweredText},
         4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modemsim::AtOptions options;
        options.sim = c.sim;
        options.pin = "2468"; // in none of the module's identity numbers
        if (c.pinAnswerDelayMs != 0)
            options.delayFor[std::string("AT+CPIN=\"") + c.pin + "\""] = c.pinAnswerDelayMs;
        link.reset();
        notice.boxes.clear();
        terminal.writes.clear();
        Start(options);
        SetPin(c.pin);
        link->OnConnect();
        EXPECT_TRUE(link->Connected());
        const modemsim::AtRecord record = sim->Record();
        EXPECT_EQ(record.pinEntries, c.entries);
        EXPECT_EQ(record.sim, c.after);
        EXPECT_EQ(settings.AutoEnterPIN, c.autoEnter);
        EXPECT_EQ(notice.Texts(), c.boxes);
        // Give the receive thread time to show whatever came late: a few passes.
        ASSERT_TRUE(link->Channel()->Tx("AT\r", 3, true) == 3);
        EXPECT_TRUE(testsupport::Eventually([&] { return sink.Text().find("OK") != std::string::npos; }));
        EXPECT_FALSE(Shows(c.pin));
        link->OnDisconnect();
        sim->Stop();
        sink.Clear();
    }
}

TEST_F(ModuleLinkRun, DisconnectUnderTrafficStopsTheThreadBeforeTheChannelGoes)
{
    modemsim::AtOptions options;
    modemsim::Burst burst;
    burst.when.afterCommand = "AT";
    burst.size = 8 * 1024 * 1024;
    options.bursts.push_back(burst);
    Start(options);
    settings.SendInitialATCommands = 0;
    link->OnConnect();
    ASSERT_TRUE(link->Connected());
    std::weak_ptr<CChannel> channel = link->Channel();
    ASSERT_EQ(link->Channel()->Tx("AT\r", 3, true), 3);
    ASSERT_TRUE(testsupport::Eventually([&] { return sink.Text().size() > 64 * 1024; }));
    link->OnDisconnect();
    // The loop has ended and the channel is gone: nothing can reach the views any more.
    EXPECT_FALSE(receiver.Receiving());
    EXPECT_TRUE(channel.expired());
    EXPECT_EQ(view.restores, 1);
    // And the link connects again on the same port.
    link->OnConnect();
    EXPECT_TRUE(link->Connected());
}

// A module that goes away after Connect is noticed: the receive thread tells it once, and the link
// disconnects and says so as a failed Connect would, without sending the vanished module anything more.
TEST_F(ModuleLinkRun, PortThatVanishesAfterConnectIsNoticedAndDisconnected)
{
    Start(modemsim::AtOptions{});
    link->OnConnect();
    ASSERT_TRUE(link->Connected());
    std::weak_ptr<CChannel> channel = link->Channel();
    sim->Stop();
    ASSERT_TRUE(testsupport::Eventually([&] { return sink.PortLostCount() > 0; }));
    link->OnPortLost();
    EXPECT_FALSE(link->Connected());
    EXPECT_TRUE(channel.expired());
    EXPECT_EQ(view.restores, 0);
    ASSERT_EQ(notice.boxes.size(), 1u);
    EXPECT_TRUE(notice.boxes[0].text.starts_with("RS232 ") &&
                notice.boxes[0].text.find("Communication Port lost") != std::string::npos)
        << notice.boxes[0].text;
    EXPECT_EQ(sink.PortLostCount(), 1);
    link->OnPortLost(); // a second notice after the Disconnect changes nothing
    EXPECT_EQ(notice.boxes.size(), 1u);
}

TEST_F(ModuleLinkRun, PortThatVanishesDuringIdentificationFailsConnect)
{
    platform::ManualClock clock;
    testsupport::ClockDriver driver(clock, 1.0);
    Start(modemsim::AtOptions{}, &clock);
    std::thread unplug([&] {
        // The waits that remain end as soon as the port's loss is seen, whenever the device notices it: the
        // clock keeps the pace of real time, so no wait can run out before that.
        if (sim->WaitCommands(2, 10s))
            sim->Stop();
    });
    const pemro::ConnectResult result = link->Connect();
    unplug.join();
    EXPECT_EQ(result.outcome, pemro::ConnectOutcome::PortLost);
    EXPECT_TRUE(result.Failed());
    EXPECT_FALSE(link->Connected());
    ASSERT_EQ(notice.boxes.size(), 1u);
    EXPECT_TRUE(notice.boxes[0].text.starts_with("RS232 ") &&
                notice.boxes[0].text.find("Communication Port lost") != std::string::npos)
        << notice.boxes[0].text;
    EXPECT_EQ(link->Channel(), nullptr);
    EXPECT_EQ(view.connectButton, true);
    EXPECT_FALSE(view.cursor);
    // The program goes on: a later Connect to the vanished port fails cleanly. (The port's name now leads
    // nowhere: the pseudo-terminal's own name may already belong to another test's module.)
    com.reset();
    com =
        std::make_unique<testsupport::ComLink>(kCom, std::filesystem::path(testing::TempDir()) / "vanished");
    notice.boxes.clear();
    EXPECT_EQ(link->Connect().outcome, pemro::ConnectOutcome::PortNotOpened);
    EXPECT_FALSE(link->Connected());
    EXPECT_EQ(notice.boxes.size(), 1u);
}

} // namespace
