#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/connection/receivethread.h"
#include "pemro/connection/sendorigin.h"
#include "pemro/terminal/console.h"
#include "pemro/terminal/history.h"
#include "pemro/terminal/linestatus.h"
#include "pemro/terminal/outputwriter.h"
#include "pemro/terminal/scriptvars.h"
#include "pemro/terminal/sendexecute.h"
#include "pemro/terminal/terminalcommands.h"
#include "pemro/terminal/terminallog.h"
#include "pemro/terminal/timers.h"
#include "platform/clock.h"

// The terminal's decisions that need no widget: the run queue of Send/Execute with its holds, the posted
// runs that wait while the window is disabled, the terminal's timers by identifier, which buttons and
// commands refuse, and the receive thread's sink with its ordered backlog. The window implements
// ITerminalView and forwards.
namespace pemro {

class TerminalPlugIns;
struct PlugInWiring;

// The terminal's refusals. Most are warnings owned by the terminal and captioned with the application's
// name; Delete's has a caption of its own.
inline constexpr const char* kPushWhileSequencingText =
    "Not possible to push this button while sequencing/looping";
inline constexpr const char* kDeleteWhileSequencingText =
    "not possible to delete item while sequencing/looping";
inline constexpr const char* kDeleteItemCaption = "Delete Item";
inline constexpr const char* kAddWhileSequencingText =
    "Not possible to insert new item while sequencing/looping";
inline constexpr const char* kCustomOnlyWhileSequencingText =
    "Not possible to toggle [Custom Only] while sequencing/looping";
inline constexpr const char* kModuleNotConnectedText = "Module Not Connected";
inline constexpr const char* kNotForOtherBrandText =
    "Functionality currently not available\nfor Pellgrave modules";
inline constexpr const char* kNotForTrak472Text =
    "Functionality currently not available\nfor module of TRAK472 Series";
inline constexpr const char* kAnalyzerObjectFailedText = "Error Creating Dialog [Custom] Object";
// The toolbar's Connect or Disconnect came while the main window's own button was disabled.
inline constexpr const char* kStartNotEnabledText = "Start button not enabled";
inline constexpr const char* kStopNotEnabledText = "Stop button not enabled";

// The Char Delay edit's range, and the framework's message for a text outside it.
inline constexpr int kCharDelayMax = 1000;
inline constexpr const char* kCharDelayRangeText = "Please enter an integer between 0 and 1000.";

// The Char Delay edit's text as the framework's integer exchange reads it (blanks and a sign, digits,
// trailing blanks); none for a text that is not an integer from 0 to kCharDelayMax.
[[nodiscard]] std::optional<int> ParseCharDelay(const std::string& text);

// What the refusals read.
struct RefusalState {
    // The sequence timer exists (m_hSequenceTimer): a sequence or a loop runs. Only this counts, not the
    // tree's sequencing and looping flags.
    bool sequencing = false;
    bool connected = false;
    // m_bOtherBrand of the main window.
    bool otherBrand = false;
    // The model text the main window shows for the connected module.
    std::string model;
    // The network windows are installed, so the analyzer can be made.
    bool analyzerAvailable = true;
};

struct Refusal {
    const char* text = nullptr;
    // Null: the terminal's warning, captioned with the application's name. Otherwise a plain box with OK.
    const char* caption = nullptr;

    friend bool operator==(const Refusal& a, const Refusal& b);
    friend std::ostream& operator<<(std::ostream& out, const Refusal& refusal);
};

// Why the terminal's button or command must not run now; none when it may, or when its refusals are its
// receiver's (the transfers, Band Selection).
[[nodiscard]] std::optional<Refusal> RefusalFor(TerminalCommand command, const RefusalState& state);

// How DTR or RTS is moved.
enum class LineMove { None, Raise, Drop };

// The line's state as the port reads it (1 high); none when it cannot be read or there is no open
// channel. Asked only when the rest allows a move.
using LineReader = std::function<std::optional<int>()>;

// A script drives DTR or RTS to `high`: only with manual flow control, and only when the line is not there
// yet. A line whose state cannot be read is left alone; other lines are never driven.
[[nodiscard]] LineMove DriveLineMove(StatusLine line, bool high, bool manualFlowControl,
                                     const LineReader& read);
// The DTR or RTS pane was clicked: the line flips while the module is connected. Toggling a line whose
// state cannot be read could drop a live line, so it is left as it is.
[[nodiscard]] LineMove ToggleLineMove(bool connected, const LineReader& read);

// The terminal window as the session sees it: the output and hex views it draws into, its controls' state
// and its one timer.
class ITerminalView : public IOutputViews {
public:
    // Send/Execute can be clicked as far as its own state goes (the window's may still disable it).
    [[nodiscard]] virtual bool SendExecuteEnabled() const = 0;
    [[nodiscard]] virtual bool WindowEnabled() const = 0;
    // The command edit shows the text a posted run that waited is about to run.
    virtual void ShowCommandText(const std::string& text) = 0;
    // The session's one timer: TerminalSession::OnTimer when `milliseconds` have passed. Arming it again
    // replaces the previous arming.
    virtual void ArmSessionTimer(int milliseconds) = 0;
    virtual void StopSessionTimer() = 0;
    // A command of the terminal's toolbar enabled or disabled.
    virtual void EnableToolbarCommand(int id, bool enabled) = 0;
};

// Who handles what the terminal's timers do: the interpreter's waits and the control interface's servers and
// launch, each handed an expired timer (already killed); a sleep-and-run's posted click of Send/Execute,
// which runs what the command edit holds by then with the rules of `origin` (the user's click, or the run of
// whoever armed it); and the modem lines read once, which ends every expiry. Empty: nobody.
struct TimerOwners {
    std::function<void(int)> script;
    std::function<void(int)> control;
    std::function<void(SendOrigin)> click;
    std::function<void()> lines;
};

// The main window as the terminal's toolbar reaches it: its Connect and Disconnect, run as its own buttons
// run them, and where the refusals go.
class ITerminalMainWindow {
public:
    virtual ~ITerminalMainWindow() = default;
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual void Warn(const std::string& text) = 0;
};

// What the terminal's parts are wired to besides the view: the window's state, and where notices go.
struct TerminalWiring {
    INotice& notice;
    LogFileName logFile;
    ISendExecuteHost& host;
    ITerminalOutput& output;
};

// What becomes of the receive thread's hand-overs once the GUI thread takes them. Wired before the port is
// given the session's sink.
struct ReceiveWiring {
    // Runs `call` on the GUI thread later, never waiting for it; called on the receive thread as well.
    std::function<void(std::function<void()>)> post;
    // The receive thread may read again after it was given no room (CThreadEx1::RoomMade).
    std::function<void()> roomMade;
    // The settings received text is shown with.
    std::function<const SettingsRecord&()> settings;
    // The hand-overs the session does not show itself, each on the GUI thread in its place among the texts.
    std::function<void(int slot, const std::string& text)> urcSlotSeen;
    std::function<void()> finalResult;
    std::function<void(bool timedOut, bool writeFailed)> captureDone;
};

// The terminal's own parts: the log, the output writer over it, Send/Execute with the command history and
// the script variables, the modem-line tracker and the result of the last run.
struct TerminalParts {
    TerminalParts(IOutputViews& views, const TerminalWiring& wiring);
    TerminalParts(const TerminalParts&) = delete;
    TerminalParts& operator=(const TerminalParts&) = delete;

    TerminalLog log;
    OutputWriter writer;
    CommandHistory history;
    ScriptVariables variables;
    SendExecute sendExecute;
    LineStatusTracker lines;
    SendExecuteResult lastSend;
};

// The display check boxes (1 ticked) and Custom Only, as the window last showed them.
struct DisplayOptions {
    int hexView = 0;          // 1360 "Hex View"
    int timeStamp = 0;        // 1361 "Time Stamp"
    int localEcho = 0;        // 1362 "Local Echo"
    int locEchoTimeStamp = 0; // 1363 "Loc Echo TS"
    int textVsHex = 0;        // 1369 "Text <-> Hex"
    int customOnly = 0;       // 1089 "Custom Only"
};

// Enter in the command edit, decided: what the window does next, and what the option queries show.
struct ConsoleOutcome {
    ConsoleCommand command;
    std::vector<std::string> messages;
};

class TerminalSession {
public:
    // Runs one request now.
    using Runner = std::function<void(SendRequest)>;

    // The run queue, its holds and the timers alone; `run` runs each request.
    TerminalSession(ITerminalView& view, platform::Clock& clock, Runner run);
    // With the terminal's parts, which the session owns: Send/Execute runs the requests, and the result of
    // the last one is kept.
    TerminalSession(ITerminalView& view, platform::Clock& clock, const TerminalWiring& wiring);
    // As the window makes it: with its parts and its plug-ins' host, which Send/Execute reports to, the
    // output goes through and the toolbar's deferred Connect and Disconnect reach the program through. The
    // receive thread's hand-overs are wired to the plug-ins.
    TerminalSession(ITerminalView& view, platform::Clock& clock, LogFileName logFile,
                    const PlugInWiring& plugIns);
    ~TerminalSession();

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Send/Execute with its text and origin (OnSendExecute): the pick flag goes with the request and is
    // spent on it. noLocalEcho: an Ins button's control character, sent without its echo line.
    void Send(std::string text, SendOrigin origin, bool noLocalEcho = false);
    // A complete request: behind a hold (or the runs it holds) it keeps its place in the line, else it
    // runs now.
    void Submit(SendRequest request);
    // A posted click of Send/Execute (an action, an event, a script): nothing while the button itself is
    // disabled; while only the window is, it waits for the window with the others and they run in order,
    // one per turn, once the window is enabled again.
    void Post(std::string text, SendOrigin origin);

    // A script sleep: every run that arrives in the next `milliseconds` is held and released in order when
    // the time has passed. A hold during a hold extends it from now; it never shortens it.
    void Hold(int milliseconds);
    // How much longer runs are held, rounded up to whole milliseconds; 0 when they are not.
    [[nodiscard]] int HeldForMs() const;
    [[nodiscard]] std::size_t HeldRunCount() const { return heldRuns_.size(); }
    [[nodiscard]] std::size_t DeferredPostCount() const { return deferredPosts_.size(); }

    // The view's timer has fired: the earliest due terminal timer expires, else at most one run goes, so
    // the window answers between them.
    void OnTimer();

    // The terminal's timers by identifier (timers.h), the window timers of SetTimer and KillTimer: arming
    // an armed one again replaces it; killing one that is not armed is no error.
    void SetTerminalTimer(int id, int milliseconds);
    void KillTerminalTimer(int id);
    [[nodiscard]] bool TimerArmed(int id) const;
    // Timer `id` has expired (the window's WM_TIMER handler): a URC slot is marked as timed out, a one-shot
    // timer is killed, its action runs, and then the line icons are refreshed and timer 1 armed again.
    void OnTerminalTimer(int id);
    // The slot's time-out flag: its handler runs for the time-out, not for a URC it saw.
    [[nodiscard]] bool UrcSlotTimedOut(int slot) const;
    // Disconnect frees the URC slots: each slot's flag is cleared and its timer killed.
    void KillUrcSlotTimers();
    // The window was enabled or disabled.
    void OnWindowEnabledChanged();

    // The parts of a session made with its wiring.
    [[nodiscard]] TerminalParts& Parts() const { return *parts_; }
    [[nodiscard]] bool HasParts() const { return parts_ != nullptr; }
    // The plug-ins and the host they see, of a session made with them.
    [[nodiscard]] TerminalPlugIns& PlugIns() const { return *plugIns_; }
    // The view the session draws into.
    [[nodiscard]] ITerminalView& View() const { return view_; }
    // The views as the parts draw into them: in a session made with its plug-ins a local echo on the main
    // view first ends the line the writer left open; otherwise the view itself.
    [[nodiscard]] IOutputViews& Views() const;

    // Enter in the command edit while the module is `connected` or not: the console command the text is,
    // with its flag raised and its option switches applied to `settings`. The window then sets the edit
    // and presses Send/Execute as the command says, and shows the messages.
    [[nodiscard]] ConsoleOutcome EnterCommand(std::string_view text, bool connected,
                                              SettingsRecord& settings);
    // The console flags: a click came from the console.
    [[nodiscard]] ConsoleFlags& Console() { return console_; }

    // m_bPick: the next run is a line picked from the output view.
    [[nodiscard]] bool Pick() const { return pick_; }
    void SetPick(bool on) { pick_ = on; }
    // m_bNoLocalEcho: the run under way sends an Ins button's control character.
    [[nodiscard]] bool NoLocalEcho() const { return noLocalEcho_; }

    void SetTimerOwners(TimerOwners owners) { timerOwners_ = std::move(owners); }
    // Where the toolbar's deferred Connect and Disconnect go; none: they do nothing.
    void SetMainWindow(ITerminalMainWindow* main) { main_ = main; }
    // The main window's Connect and Disconnect buttons were enabled or disabled (each when given): the
    // toolbar's deferred commands run them only while they are enabled.
    void SetMainButtons(std::optional<bool> connectEnabled, std::optional<bool> disconnectEnabled);

    // The effective character delay (m_nCharDelay), 0 to kCharDelayMax.
    [[nodiscard]] int CharDelay() const { return charDelay_; }
    void SetCharDelay(int milliseconds) { charDelay_ = std::clamp(milliseconds, 0, kCharDelayMax); }

    [[nodiscard]] DisplayOptions& Display() { return display_; }
    [[nodiscard]] const DisplayOptions& Display() const { return display_; }
    // What a run reads: the display options, the settings, the character delay and whether a sequence
    // steps on ##WOK.
    [[nodiscard]] SendExecuteOptions RunOptions(const SettingsRecord& settings, bool wokSequencing) const;
    // How received text is shown; the echo compared is of what was sent last, whatever the edit holds by
    // now. Only for a session made with its wiring.
    [[nodiscard]] OutputOptions ViewOptions(const SettingsRecord& settings) const;

    // Stop Loop: a running VH##ITERATE starts no further iteration.
    void StopLoop();

    // The receive thread's sink: what it hands over waits, bounded and in order, for the GUI thread, which
    // shows the text itself and hands the notices on as `wiring` says.
    void WireReceive(ReceiveWiring wiring);
    [[nodiscard]] IReceiveSink& ReceiveSink();
    // Received text, shown as the display options and `settings` say. Only for a session made with its
    // wiring.
    void AppendOutput(const std::string& text, const SettingsRecord& settings);
    // Nothing was received for `span`, or nothing ever.
    [[nodiscard]] bool ReceiveQuietFor(platform::Clock::Duration span) const;
    // GUI thread: `action` is posted once the receive thread's notice of a lost port is shown, behind
    // everything it handed over before; at once when that notice is the last thing shown. A later call
    // replaces an action that still waits.
    void AfterLostPortShown(std::function<void()> action);

private:
    class Sink;
    class EchoViews;

    struct ArmedTimer {
        platform::Clock::TimePoint due;
        // Arming order, so timers due at the same time expire as they were armed.
        std::uint64_t order = 0;
    };

    void Rearm();
    // The receive thread's notice of a lost port is shown.
    void LostPortShown();
    void DeferredConnect();
    void DeferredDisconnect();
    // The main window's own button decides: when it is enabled its action runs, else the refusal is shown
    // and the toolbar's command goes grey.
    void Deferred(bool mainEnabled, void (ITerminalMainWindow::*act)(), std::string_view refusal,
                  int toolbarCommand);
    // Runs one request now, known as the running one while it runs.
    void Run(SendRequest request);
    // The armed timer that is due now and due first.
    [[nodiscard]] std::optional<int> DueTimer() const;

    ITerminalView& view_;
    platform::Clock& clock_;
    std::unique_ptr<EchoViews> echoViews_;
    std::unique_ptr<TerminalParts> parts_;
    Runner run_;
    std::deque<SendRequest> heldRuns_;
    std::deque<SendRequest> deferredPosts_;
    platform::Clock::TimePoint holdEnd_{};
    // When the armed timer fires, on this clock.
    platform::Clock::TimePoint armedFor_{};
    bool timerArmed_ = false;
    std::map<int, ArmedTimer> timers_;
    std::uint64_t armings_ = 0;
    std::array<bool, kUrcSlotCount> urcTimedOut_{};
    // Who runs now; the click of a later sequence run keeps the rules of whoever asked for it.
    SendOrigin running_ = SendOrigin::User;
    SendOrigin sleepAndRunOrigin_ = SendOrigin::User;
    ConsoleFlags console_;
    bool pick_ = false;
    bool noLocalEcho_ = false;
    ITerminalMainWindow* main_ = nullptr;
    TimerOwners timerOwners_;
    bool mainConnectEnabled_ = true;
    bool mainDisconnectEnabled_ = false;
    int charDelay_ = 0;
    DisplayOptions display_;
    ReceiveWiring receive_;
    // The receive thread's notice of a lost port was the last hand-over shown.
    bool lostPortShown_ = false;
    std::function<void()> afterLostPort_;
    std::unique_ptr<Sink> sink_;
    // Goes before the parts it works with.
    std::unique_ptr<TerminalPlugIns> plugIns_;
};

} // namespace pemro
