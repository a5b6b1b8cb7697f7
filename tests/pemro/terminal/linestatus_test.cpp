/*
 * Checks how modem line states travel from a port to the terminal's status icons. ReadLines takes
 * one reading of a channel or a ModulePort and splits it into six optional values, where no value
 * means unreadable. A LineStatusTracker compares such readings with the ones it saw before and
 * answers with icons to show and events to fire, so the order of the refreshes in a test matters.
 * RefreshFromPort joins the two and also passes a CTS drop on to the port's flags. The device
 * behind the channels is scripted and counts its reads.
 */
#include "pemro/terminal/linestatus.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "platform/clock.h"
#include "support/scripted_device.h"

using pemro::ChannelPresence;
using pemro::LineEvent;
using pemro::LineIcon;
using pemro::LineRefresh;
using pemro::LineStatusTracker;
using pemro::PaneIcon;
using pemro::RefreshInput;
using pemro::StatusLine;

namespace {

// The default flow control of 1 is the setting under which RTS and DTR are followed; the tests
// pass 0 or 2 to turn that off.
RefreshInput Open(pemro::LineReadings readings, int flowControl = 1)
{
    RefreshInput input;
    input.channel = ChannelPresence::Open;
    input.readings = readings;
    input.comFlowControl = flowControl;
    return input;
}

pemro::LineReadings AllLines(int state)
{
    return {state, state, state, state, state, state};
}

// Panes 3 to 8 belong to the six lines and pane 9 to the server, which is why some tests compare
// against this list without its last entry.
const std::vector<PaneIcon> kIdle = {{3, LineIcon::UnreadableInput},
                                     {4, LineIcon::UnreadableInput},
                                     {5, LineIcon::UnreadableInput},
                                     {6, LineIcon::UnreadableControl},
                                     {7, LineIcon::UnreadableControl},
                                     {8, LineIcon::UnreadableControl},
                                     {9, LineIcon::Off}};

// A module that counts how often its lines are asked for.
class CountedLines final : public testsupport::ScriptedDevice {
public:
    using ScriptedDevice::ScriptedDevice;
    // Counting here, below the channel, shows how many times the port was really asked, whatever
    // the callers above it do.
    int GetSignals(int& word) override
    {
        ++reads;
        return ScriptedDevice::GetSignals(word);
    }
    int reads = 0;
};

} // namespace

TEST(LineStatus, OneReadingOfThePortServesAllSixLines)
{
    platform::ManualClock clock;
    auto owned = std::make_unique<CountedLines>(clock);
    // The channel takes over the device, so this reference is what lets the test script it
    // afterwards; it is good for as long as the channel lives.
    CountedLines& module = *owned;
    CChannel channel(testsupport::ScriptedChannelConfig(), std::move(owned), &clock);
    ASSERT_TRUE(channel.IsOpen());
    struct Case {
        int word;
        pemro::LineReadings lines; // DSR, RI, DCD, CTS, RTS, DTR
    } cases[] = {
        {0, AllLines(0)},
        {hoz::kSignalAll, AllLines(1)},
        {hoz::kSignalCts | hoz::kSignalDcd | hoz::kSignalRts, {0, 0, 1, 1, 1, 0}},
        {hoz::kSignalDsr | hoz::kSignalRi | hoz::kSignalDtr, {1, 1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        module.LineStatus(c.word);
        // Comparing with the count just before leaves out reads made earlier, such as those of the
        // previous case.
        const int before = module.reads;
        const pemro::LineReadings got = pemro::ReadLines(channel);
        EXPECT_EQ(module.reads, before + 1);
        EXPECT_EQ(got.dsr, c.lines.dsr);
        EXPECT_EQ(got.ri, c.lines.ri);
        EXPECT_EQ(got.dcd, c.lines.dcd);
        EXPECT_EQ(got.cts, c.lines.cts);
        EXPECT_EQ(got.rts, c.lines.rts);
        EXPECT_EQ(got.dtr, c.lines.dtr);
    }

    // A channel whose port did not open reads nothing.
    Config missing = testsupport::ScriptedChannelConfig();
    // A port that cannot be opened must give empty values rather than 0, since 0 means a line that
    // was read and found low.
    missing.ChnlPort = "/nonexistent/ttyS9";
    CChannel closed(missing, &clock);
    ASSERT_FALSE(closed.IsOpen());
    const pemro::LineReadings none = pemro::ReadLines(closed);
    for (const std::optional<int>& line : {none.dsr, none.ri, none.dcd, none.cts, none.rts, none.dtr})
        EXPECT_FALSE(line.has_value());
}

// The terminal asks the module's port, which reads the attached channel; nothing without an open one.
TEST(LineStatus, ThePortReadsEachLineOfItsOpenChannel)
{
    platform::ManualClock clock;
    pemro::ModulePort port(&clock);
    const pemro::LineReadings none = pemro::ReadLines(port);
    for (const std::optional<int>& line : {none.dsr, none.ri, none.dcd, none.cts, none.rts, none.dtr})
        EXPECT_FALSE(line.has_value());

    auto owned = std::make_unique<CountedLines>(clock);
    CountedLines& module = *owned;
    port.Attach(std::make_shared<CChannel>(testsupport::ScriptedChannelConfig(), std::move(owned), &clock));
    for (const int word : {0, hoz::kSignalCts | hoz::kSignalDcd | hoz::kSignalRts,
                           hoz::kSignalDsr | hoz::kSignalRi | hoz::kSignalDtr}) {
        SCOPED_TRACE(word);
        module.LineStatus(word);
        const pemro::LineReadings got = pemro::ReadLines(port);
        // Works out the expected value from the scripted word: 1 if the mask's bit is set, else 0,
        // but in no case empty, as the port has an open channel.
        auto bit = [word](int mask) { return std::optional<int>((word & mask) ? 1 : 0); };
        EXPECT_EQ(got.dsr, bit(hoz::kSignalDsr));
        EXPECT_EQ(got.ri, bit(hoz::kSignalRi));
        EXPECT_EQ(got.dcd, bit(hoz::kSignalDcd));
        EXPECT_EQ(got.cts, bit(hoz::kSignalCts));
        EXPECT_EQ(got.rts, bit(hoz::kSignalRts));
        EXPECT_EQ(got.dtr, bit(hoz::kSignalDtr));
    }
    port.Attach(nullptr);
}

// What a refresh shows follows the port: no link, a link with its lines, a lost port; a CTS drop reaches
// the receive loop.
TEST(LineStatus, ARefreshFollowsThePortsLinkAndTellsTheCtsDrop)
{
    platform::ManualClock clock;
    pemro::ModulePort port(&clock);
    LineStatusTracker tracker;
    EXPECT_EQ(pemro::RefreshFromPort(tracker, port, 1, false).icons, kIdle);
    // Nothing has changed since the refresh before, so there is no icon to draw again.
    EXPECT_TRUE(pemro::RefreshFromPort(tracker, port, 1, false).icons.empty());

    auto owned = std::make_unique<CountedLines>(clock);
    CountedLines& module = *owned;
    const auto channel =
        std::make_shared<CChannel>(testsupport::ScriptedChannelConfig(), std::move(owned), &clock);
    port.Attach(channel);
    pemro::ConnectionState connected;
    connected.connected = true;
    port.Publish(connected);
    // CTS and DTR are up, which lights panes 6 and 8; the other four lines were read as low and
    // show Off instead of grey.
    module.LineStatus(hoz::kSignalCts | hoz::kSignalDtr);
    const std::vector<PaneIcon> linesShown = {{3, LineIcon::Off}, {4, LineIcon::Off}, {5, LineIcon::Off},
                                              {6, LineIcon::On},  {7, LineIcon::Off}, {8, LineIcon::On}};
    EXPECT_EQ(pemro::RefreshFromPort(tracker, port, 1, false).icons, linesShown);
    // CTS was first seen at 1, and a drop needs a fall from 1 to 0. The next word keeps DTR but
    // takes CTS away, which is such a fall.
    EXPECT_FALSE(port.Flags().ctsDropped.load());
    module.LineStatus(hoz::kSignalDtr);
    (void)pemro::RefreshFromPort(tracker, port, 1, false);
    EXPECT_TRUE(port.Flags().ctsDropped.load());

    // Lost while still connected: the idle icons at every refresh, and no line is read.
    port.NoteLost(*channel);
    // Taken after the loss, so that the unchanged count below proves the two refreshes did not
    // touch the device.
    const int reads = module.reads;
    EXPECT_EQ(pemro::RefreshFromPort(tracker, port, 1, false).icons, kIdle);
    EXPECT_EQ(pemro::RefreshFromPort(tracker, port, 1, false).icons, kIdle);
    EXPECT_EQ(module.reads, reads);
    port.Publish({});
    port.Attach(nullptr);
}

TEST(LineStatus, MissingChannelShowsTheIdleIconsOncePerStretch)
{
    LineStatusTracker tracker;
    // A default RefreshInput stands for a missing channel. It shows the idle icons once and then
    // stays silent until another channel state comes between.
    EXPECT_EQ(tracker.Refresh({}).icons, kIdle);
    EXPECT_TRUE(tracker.Refresh({}).icons.empty());
    // A closed channel shows them at every refresh, and ends the stretch.
    RefreshInput closed;
    closed.channel = ChannelPresence::Closed;
    EXPECT_EQ(tracker.Refresh(closed).icons, kIdle);
    EXPECT_EQ(tracker.Refresh(closed).icons, kIdle);
    RefreshInput serverRunning;
    serverRunning.serverRunning = true;
    // The closed channel ended the stretch, so a missing channel shows its icons again, this time
    // with the server's pane lit.
    EXPECT_EQ(tracker.Refresh(serverRunning).icons.back(), (PaneIcon{9, LineIcon::On}));
}

TEST(LineStatus, FirstReadingFiresTheFollowedLinesOnce)
{
    LineStatusTracker tracker;
    const LineRefresh first = tracker.Refresh(Open(AllLines(1)));
    // DSR and DCD are high too but have no entry here: their changes reach the icons and fire no
    // event.
    const std::vector<LineEvent> fired = {
        {StatusLine::Ri, 1}, {StatusLine::Cts, 1}, {StatusLine::Rts, 1}, {StatusLine::Dtr, 1}};
    EXPECT_EQ(first.events, fired);
    for (const PaneIcon& icon : first.icons)
        EXPECT_EQ(icon.icon, LineIcon::On) << icon.pane;
    EXPECT_TRUE(tracker.Refresh(Open(AllLines(1))).events.empty());

    // CTS falls from 1: the drop flag is raised, then lowered by the next reading.
    pemro::LineReadings ctsDown = AllLines(1);
    ctsDown.cts = 0;
    const LineRefresh drop = tracker.Refresh(Open(ctsDown));
    EXPECT_EQ(drop.events, (std::vector<LineEvent>{{StatusLine::Cts, 0}}));
    // The drop flag describes the latest reading alone. CTS at 0 after 1 raises it, and CTS at 0
    // after 0 is no fall, so the same reading again clears it.
    EXPECT_TRUE(tracker.CtsDropped());
    (void)tracker.Refresh(Open(ctsDown));
    EXPECT_FALSE(tracker.CtsDropped());
}

TEST(LineStatus, UnreadableLinesGoGreyAndForgetTheirState)
{
    LineStatusTracker tracker;
    (void)tracker.Refresh(Open(AllLines(1)));
    const LineRefresh unreadable = tracker.Refresh(Open({}));
    // The server's icon is left out because the channel is still open; just the six line panes
    // turn grey.
    EXPECT_EQ(unreadable.icons, std::vector<PaneIcon>(kIdle.begin(), kIdle.end() - 1));
    // RI, RTS and DTR tell their actions the line is gone; CTS only forgets, and lowers its drop flag.
    EXPECT_EQ(unreadable.events,
              (std::vector<LineEvent>{{StatusLine::Ri, -1}, {StatusLine::Rts, -1}, {StatusLine::Dtr, -1}}));
    EXPECT_EQ(tracker.LastSeen(StatusLine::Cts), -1);
    EXPECT_FALSE(tracker.CtsDropped());
    // The lines already stand at -1, so a second unreadable reading is no change and fires
    // nothing.
    EXPECT_TRUE(tracker.Refresh(Open({})).events.empty());
}

TEST(LineStatus, WithoutManualFlowControlRtsAndDtrStayGreyAndSilent)
{
    for (int flow : {0, 2}) {
        LineStatusTracker tracker;
        // Even a first reading of 0 fires for RI and CTS, since a line not yet seen stands at -1.
        // RTS and DTR were read as 0 as well, yet they are treated as unread.
        const LineRefresh refresh = tracker.Refresh(Open(AllLines(0), flow));
        // The icons come in pane order from pane 3, so index 4 is pane 7 (RTS) and index 5 is pane
        // 8 (DTR).
        EXPECT_EQ(refresh.icons.at(4), (PaneIcon{7, LineIcon::UnreadableControl})) << flow;
        EXPECT_EQ(refresh.icons.at(5), (PaneIcon{8, LineIcon::UnreadableControl})) << flow;
        EXPECT_EQ(refresh.events, (std::vector<LineEvent>{{StatusLine::Ri, 0}, {StatusLine::Cts, 0}}))
            << flow;
        EXPECT_EQ(tracker.LastSeen(StatusLine::Dtr), -1);
    }
}
