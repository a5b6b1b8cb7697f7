/*
 * Turns modem-line readings into status-bar icons and line events. RefreshFromPort picks the
 * channel state, reads the lines when the port is usable and passes both to
 * LineStatusTracker::Refresh, which compares them with the states kept from earlier refreshes. RI,
 * CTS, RTS and DTR are remembered, with -1 for unknown, so that a change becomes an event; DSR and
 * DCD only get icons. The CTS drop found on the way is copied to the port's flags afterwards.
 */
#include "pemro/terminal/linestatus.h"

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"

namespace pemro {

namespace {

LineReadings Readings(int word)
{
    // Reduces a masked bit to 0 or 1, because Show takes only exactly 1 as on: a raw masked value
    // of 32 would be drawn as off.
    auto bit = [word](int mask) { return (word & mask) ? 1 : 0; };
    return {bit(hoz::kSignalDsr), bit(hoz::kSignalRi),  bit(hoz::kSignalDcd),
            bit(hoz::kSignalCts), bit(hoz::kSignalRts), bit(hoz::kSignalDtr)};
}

} // namespace

LineReadings ReadLines(CChannel& channel)
{
    int word = 0;
    // The channel's flags say false on success.
    if (channel.GetSignals(&word))
        return {};
    return Readings(word);
}

LineReadings ReadLines(const ModulePort& port)
{
    const std::optional<int> word = port.ReadLines();
    return word ? Readings(*word) : LineReadings{};
}

int PaneOf(StatusLine line)
{
    switch (line) {
    case StatusLine::Dsr:
        return kPaneDsr;
    case StatusLine::Ri:
        return kPaneRi;
    case StatusLine::Dcd:
        return kPaneDcd;
    case StatusLine::Cts:
        return kPaneCts;
    case StatusLine::Rts:
        return kPaneRts;
    case StatusLine::Dtr:
        return kPaneDtr;
    }
    return kPaneDsr;
}

int* LineStatusTracker::Remembered(StatusLine line)
{
    switch (line) {
    case StatusLine::Ri:
        return &lastRi_;
    case StatusLine::Cts:
        return &lastCts_;
    case StatusLine::Rts:
        return &lastRts_;
    case StatusLine::Dtr:
        return &lastDtr_;
    // DSR and DCD keep no state: null makes Show stop after the icon, and the unreadable step in
    // Refresh, which does not check for null, must not be given them.
    default:
        return nullptr;
    }
}

int LineStatusTracker::LastSeen(StatusLine line) const
{
    switch (line) {
    case StatusLine::Ri:
        return lastRi_;
    case StatusLine::Cts:
        return lastCts_;
    case StatusLine::Rts:
        return lastRts_;
    case StatusLine::Dtr:
        return lastDtr_;
    default:
        return -1;
    }
}

void LineStatusTracker::IdleIcons(bool serverRunning, LineRefresh& out) const
{
    for (int pane : {kPaneDsr, kPaneRi, kPaneDcd})
        out.icons.push_back({pane, LineIcon::UnreadableInput});
    for (int pane : {kPaneCts, kPaneRts, kPaneDtr})
        out.icons.push_back({pane, LineIcon::UnreadableControl});
    out.icons.push_back({kPaneServer, serverRunning ? LineIcon::On : LineIcon::Off});
}

void LineStatusTracker::Show(StatusLine line, int state, LineRefresh& out)
{
    out.icons.push_back({PaneOf(line), state == 1 ? LineIcon::On : LineIcon::Off});
    // Must run before the remembered state is overwritten below. With 1 remembered, a 0 sets the
    // flag; the next 0 finds 0 remembered and clears it, so a drop lasts for one reading.
    if (line == StatusLine::Cts)
        ctsDropped_ = state != 1 && lastCts_ == 1;
    int* last = Remembered(line);
    if (!last)
        return;
    // The starting -1 differs from both 0 and 1, so a line's first reading fires an event even
    // when the line is off.
    if (state != *last)
        out.events.push_back({line, state});
    *last = state;
}

LineRefresh LineStatusTracker::Refresh(const RefreshInput& input)
{
    LineRefresh out;
    if (input.channel == ChannelPresence::None) {
        // Without a channel the idle icons go out once and later refreshes return empty. The
        // remembered states stay, so a reopened channel is compared with what was last seen.
        if (!idleIcons_) {
            idleIcons_ = true;
            IdleIcons(input.serverRunning, out);
        }
        return out;
    }
    // Cleared for a closed channel too, so a later None draws the idle icons again.
    idleIcons_ = false;
    if (input.channel == ChannelPresence::Closed) {
        IdleIcons(input.serverRunning, out);
        return out;
    }

    const LineReadings& r = input.readings;
    // An unreadable followed line forgets its state; the event fires once with -1 when it had one.
    auto unreadable = [&](StatusLine line, LineIcon icon, bool fires) {
        out.icons.push_back({PaneOf(line), icon});
        int* last = Remembered(line);
        if (fires && *last != -1)
            out.events.push_back({line, -1});
        *last = -1;
    };

    if (r.dsr)
        Show(StatusLine::Dsr, *r.dsr, out);
    else
        out.icons.push_back({kPaneDsr, LineIcon::UnreadableInput});
    if (r.ri)
        Show(StatusLine::Ri, *r.ri, out);
    else
        unreadable(StatusLine::Ri, LineIcon::UnreadableInput, true);
    if (r.dcd)
        Show(StatusLine::Dcd, *r.dcd, out);
    else
        out.icons.push_back({kPaneDcd, LineIcon::UnreadableInput});
    if (r.cts) {
        Show(StatusLine::Cts, *r.cts, out);
    } else {
        // CTS is forgotten without an event, and losing the reading does not count as a drop.
        unreadable(StatusLine::Cts, LineIcon::UnreadableControl, false);
        ctsDropped_ = false;
    }
    if (input.comFlowControl == 1) {
        if (r.rts)
            Show(StatusLine::Rts, *r.rts, out);
        else
            unreadable(StatusLine::Rts, LineIcon::UnreadableControl, true);
        if (r.dtr)
            Show(StatusLine::Dtr, *r.dtr, out);
        else
            unreadable(StatusLine::Dtr, LineIcon::UnreadableControl, true);
    } else {
        // Outside manual control both panes stay grey, no event fires and the remembered states
        // are left alone.
        out.icons.push_back({kPaneRts, LineIcon::UnreadableControl});
        out.icons.push_back({kPaneDtr, LineIcon::UnreadableControl});
    }
    return out;
}

LineRefresh RefreshFromPort(LineStatusTracker& tracker, ModulePort& port, int comFlowControl,
                            bool serverRunning)
{
    RefreshInput input;
    input.serverRunning = serverRunning;
    input.comFlowControl = comFlowControl;
    if (!port.Connected()) {
        input.channel = ChannelPresence::None;
    } else if (port.Lost()) {
        input.channel = ChannelPresence::Closed;
    } else {
        input.channel = ChannelPresence::Open;
        input.readings = ReadLines(port);
    }
    LineRefresh refresh = tracker.Refresh(input);
    port.Flags().ctsDropped.store(tracker.CtsDropped());
    return refresh;
}

} // namespace pemro
