#pragma once

#include <optional>
#include <vector>

class CChannel;

// The modem-line indicators of the terminal's status bar: which icon each pane shows after a refresh and
// which line event actions the changes fire. Plain C++; the window reads the lines and draws the icons.
namespace pemro {

class ModulePort;

enum class LineIcon {
    On,                // 206, green: line on, server running
    Off,               // 207, orange: line off, server stopped
    UnreadableInput,   // 209, grey: DSR, RI or DCD cannot be read
    UnreadableControl, // 220, grey: CTS, RTS or DTR cannot be read
    Dropped,           // 217, red: a line the program dropped
    RaisedByScript,    // 215: a line a script command raised
};

enum class StatusLine { Dsr, Ri, Dcd, Cts, Rts, Dtr };

// Status-bar panes of the terminal, by index.
inline constexpr int kPaneLog = 0;
inline constexpr int kPanePort = 1;
inline constexpr int kPaneSpeed = 2;
inline constexpr int kPaneDsr = 3;
inline constexpr int kPaneRi = 4;
inline constexpr int kPaneDcd = 5;
inline constexpr int kPaneCts = 6;
inline constexpr int kPaneRts = 7;
inline constexpr int kPaneDtr = 8;
inline constexpr int kPaneServer = 9;

[[nodiscard]] int PaneOf(StatusLine line);

enum class ChannelPresence { None, Closed, Open };

// One reading per line; empty when the read failed.
struct LineReadings {
    std::optional<int> dsr;
    std::optional<int> ri;
    std::optional<int> dcd;
    std::optional<int> cts;
    std::optional<int> rts;
    std::optional<int> dtr;
};

// The six lines from one reading of the channel's line-status word, so a refresh asks the port once; all
// empty when the word cannot be read (the channel not open, the query failed).
[[nodiscard]] LineReadings ReadLines(CChannel& channel);
// The same through the module's port, in one read; all empty without an open channel.
[[nodiscard]] LineReadings ReadLines(const ModulePort& port);

struct PaneIcon {
    int pane = 0;
    LineIcon icon = LineIcon::Off;
    bool operator==(const PaneIcon&) const = default;
};

// A line event action to fire; state -1 when the line became unreadable.
struct LineEvent {
    StatusLine line = StatusLine::Cts;
    int state = 0;
    bool operator==(const LineEvent&) const = default;
};

struct LineRefresh {
    std::vector<PaneIcon> icons; // in the order they are drawn
    std::vector<LineEvent> events;
};

struct RefreshInput {
    ChannelPresence channel = ChannelPresence::None;
    LineReadings readings;  // only read when the channel is open
    int comFlowControl = 0; // 1: DTR and RTS are under manual control and followed
    bool serverRunning = false;
};

class LineStatusTracker {
public:
    [[nodiscard]] LineRefresh Refresh(const RefreshInput& input);
    // ShowDsrState and its siblings: state 1 on, anything else off; RI, CTS, RTS and DTR follow changes.
    void Show(StatusLine line, int state, LineRefresh& out);

    // 1 after CTS went from 1 to another state; the receive loop reads it.
    [[nodiscard]] bool CtsDropped() const { return ctsDropped_; }
    [[nodiscard]] int LastSeen(StatusLine line) const;

private:
    void IdleIcons(bool serverRunning, LineRefresh& out) const;
    int* Remembered(StatusLine line);

    int lastRi_ = -1;
    int lastCts_ = -1;
    int lastRts_ = -1;
    int lastDtr_ = -1;
    bool ctsDropped_ = false;
    bool idleIcons_ = false;
};

// One refresh from the module's port: no link shows the idle icons, a lost port shows them at every
// refresh, else the lines are read. The CTS drop it saw goes to the receive loop, whose DTR step after a
// reboot waits for it.
[[nodiscard]] LineRefresh RefreshFromPort(LineStatusTracker& tracker, ModulePort& port, int comFlowControl,
                                          bool serverRunning);

} // namespace pemro
