/*
 * Runs the terminal's command texts in order and keeps its timed actions, all on a single timer of
 * the view. A text goes through Post, Send and Submit to Run, which hands it to the runner; a
 * disabled window or a hold diverts it into one of two queues on the way. Rearm works out when the
 * earliest waiting work is due, and OnTimer does one piece of it and calls Rearm again. Code that
 * queues work or brings it forward must therefore end in Rearm, or the work may wait for an
 * unrelated firing. The free functions at the top take refusal and modem line decisions from plain
 * values, without touching a widget.
 */
#include "pemro/terminal/terminalsession.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "pemro/connection/moduleport.h"
#include "pemro/connection/receivethread.h"
#include "pemro/terminal/receivesink.h"
#include "pemro/terminal/terminalids.h"
#include "pemro/terminal/terminalplugins.h"

namespace pemro {

namespace {

// Null matches only null: the pointer test covers two nulls, and a null against an empty string is
// unequal.
bool SameText(const char* a, const char* b)
{
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

// The model text as far as the main window keeps it.
constexpr std::size_t kModelTextMax = 127;

} // namespace

// Compares the characters, not the addresses, so equal texts held in different places still match.
bool operator==(const Refusal& a, const Refusal& b)
{
    return SameText(a.text, b.text) && SameText(a.caption, b.caption);
}

std::ostream& operator<<(std::ostream& out, const Refusal& refusal)
{
    out << '"' << (refusal.text ? refusal.text : "") << '"';
    if (refusal.caption)
        out << " captioned \"" << refusal.caption << '"';
    return out;
}

// Accepts a whole decimal number from 0 to kCharDelayMax with spaces around it: " 12 " gives 12,
// while "12ms", "-5" and an empty edit give nothing.
std::optional<int> ParseCharDelay(const std::string& text)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol also returns 0 when it finds no number; only an end pointer that has moved tells a
    // typed "0" from no digits.
    const bool digits = end != text.c_str();
    while (end && *end == ' ')
        ++end;
    // The range is checked while the value is still a long, before the cast to int could change
    // it.
    if (!digits || (end && *end != '\0') || v < 0 || v > kCharDelayMax)
        return std::nullopt;
    return static_cast<int>(v);
}

// The line is read last, and only for DTR or RTS under manual flow control, so a refused request
// never calls the reader.
LineMove DriveLineMove(StatusLine line, bool high, bool manualFlowControl, const LineReader& read)
{
    if (line != StatusLine::Dtr && line != StatusLine::Rts)
        return LineMove::None;
    if (!manualFlowControl)
        return LineMove::None;
    const std::optional<int> state = read();
    // A state of 1 is high and any other value low. Asking for high at state 0 compares true with
    // false and raises the line; asking for low at state 0 finds both false and leaves it alone.
    if (!state || high == (*state == 1))
        return LineMove::None;
    return high ? LineMove::Raise : LineMove::Drop;
}

// Unlike DriveLineMove this asks for a connection, not for manual flow control. A failed read
// gives no move, since there is no state to flip.
LineMove ToggleLineMove(bool connected, const LineReader& read)
{
    if (!connected)
        return LineMove::None;
    const std::optional<int> state = read();
    if (!state)
        return LineMove::None;
    return *state == 1 ? LineMove::Drop : LineMove::Raise;
}

// The first check that applies decides the message, so the order matters: a sequence running on a
// disconnected terminal is reported as the sequence, not as the missing connection. Commands
// without a case are never refused.
std::optional<Refusal> RefusalFor(TerminalCommand command, const RefusalState& state)
{
    using C = TerminalCommand;
    switch (command) {
    case C::InsCrLf:
    case C::InsCtrlC:
    case C::InsCtrlZ:
    case C::InsEsc:
    case C::Reflash:
    case C::ReflashMenu:
        if (state.sequencing)
            return Refusal{kPushWhileSequencingText};
        return std::nullopt;
    case C::AddNew:
        if (state.sequencing)
            return Refusal{kAddWhileSequencingText};
        return std::nullopt;
    case C::Delete:
        if (state.sequencing)
            return Refusal{kDeleteWhileSequencingText, kDeleteItemCaption};
        return std::nullopt;
    case C::CustomOnly:
        if (state.sequencing)
            return Refusal{kCustomOnlyWhileSequencingText};
        return std::nullopt;
    case C::NetworkAnalyzer:
        if (state.sequencing)
            return Refusal{kPushWhileSequencingText};
        if (!state.connected)
            return Refusal{kModuleNotConnectedText};
        if (state.otherBrand)
            return Refusal{kNotForOtherBrandText};
        // Only the first kModelTextMax characters count, and the name must lie wholly within them:
        // its 7 characters are found from index 120 (120 to 126) but not from 121.
        if (std::string_view(state.model).substr(0, kModelTextMax).find("TRAK472") != std::string_view::npos)
            return Refusal{kNotForTrak472Text};
        if (!state.analyzerAvailable)
            return Refusal{kAnalyzerObjectFailedText};
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// sendExecute is given this object's own log, writer, history and variables. Members are
// constructed in the order of their declaration, whatever the order written here.
TerminalParts::TerminalParts(IOutputViews& views, const TerminalWiring& wiring)
    : log(wiring.notice, wiring.logFile), writer(views, log), sendExecute(SendExecute::Parts{
                                                                  .host = wiring.host,
                                                                  .views = views,
                                                                  .log = log,
                                                                  .writer = writer,
                                                                  .output = wiring.output,
                                                                  .history = history,
                                                                  .variables = variables,
                                                              })
{
}

// The writer's own texts come as received ones; an echo must not run into a line it left open.
class TerminalSession::EchoViews final : public IOutputViews {
public:
    explicit EchoViews(IOutputViews& views) : views_(views) {}
    void AppendRichEditText(TerminalView view, std::string_view text, CharFormat format) override
    {
        // Only local echo in the main view closes the withheld line. Other text passes straight
        // through, so received text can still continue that line.
        if (writer && view == TerminalView::Main && format == CharFormat::LocalEcho)
            writer->EndWithheldLine();
        views_.AppendRichEditText(view, text, format);
    }

    // Null until the session sets it: the writer is built on these views, so it cannot exist
    // before them.
    OutputWriter* writer = nullptr;

private:
    IOutputViews& views_;
};

namespace {

// Send/Execute runs each request through the parts, which keep its result.
TerminalSession::Runner RunWithParts(TerminalParts& parts)
{
    // The runner holds a reference to the parts, which must outlive it. The result is stored
    // before the done hook is called, so the hook and anything it calls already find the new
    // lastSend.
    return [&parts](SendRequest request) {
        if (request.hooks.started)
            request.hooks.started();
        parts.lastSend = parts.sendExecute.OnSendExecute(request);
        if (request.hooks.done)
            request.hooks.done(parts.lastSend);
    };
}

} // namespace

// No parts are made here. AppendOutput and ViewOptions use them without asking, so they need a
// session built by one of the other constructors.
TerminalSession::TerminalSession(ITerminalView& view, platform::Clock& clock, Runner run)
    : view_(view), clock_(clock), run_(std::move(run)), sink_(std::make_unique<Sink>(*this))
{
}

// run_ is made from *parts_, so parts_ must stay declared before run_ in the class.
TerminalSession::TerminalSession(ITerminalView& view, platform::Clock& clock, const TerminalWiring& wiring)
    : view_(view), clock_(clock), parts_(std::make_unique<TerminalParts>(view, wiring)),
      run_(RunWithParts(*parts_)), sink_(std::make_unique<Sink>(*this))
{
}

// The plug-ins need the session and the parts need the plug-ins as host and output, so the session
// is first built with an empty runner and completed here. The order is fixed: plug-ins, echo
// views, parts on those views, the writer handed back to the views, then the runner.
TerminalSession::TerminalSession(ITerminalView& view, platform::Clock& clock, LogFileName logFile,
                                 const PlugInWiring& plugIns)
    : TerminalSession(view, clock, Runner{})
{
    plugIns_ = std::make_unique<TerminalPlugIns>(*this, plugIns);
    echoViews_ = std::make_unique<EchoViews>(view);
    parts_ = std::make_unique<TerminalParts>(*echoViews_, TerminalWiring{
                                                              .notice = plugIns.program.Notice(),
                                                              .logFile = std::move(logFile),
                                                              .host = *plugIns_,
                                                              .output = *plugIns_,
                                                          });
    echoViews_->writer = &parts_->writer;
    run_ = RunWithParts(*parts_);
    main_ = plugIns_.get();
    TerminalPlugIns& host = *plugIns_;
    ModulePort& port = plugIns.port;
    IProgramHost& program = plugIns.program;
    WireReceive({
        .post = plugIns.post,
        .roomMade = [&port] { port.Receiver().RoomMade(); },
        .settings = [&program]() -> const SettingsRecord& { return program.Settings(); },
        .urcSlotSeen = [&host](int slot, const std::string& text) { host.UrcSlotSeen(slot, text); },
        .finalResult =
            [&host] {
                // Asked at each call, not captured: the control interface is made later, by
                // MakePlugIns, and stays null without a factory.
                if (ITerminalControl* control = host.ControlInterface())
                    control->OnFinalResult();
            },
        .captureDone =
            [&host](bool timedOut, bool writeFailed) {
                if (ITerminalControl* control = host.ControlInterface())
                    control->OnCaptureDone(timedOut, writeFailed);
            },
    });
}

// Defaulted here because destroying echoViews_ needs the complete EchoViews, which only this file
// defines.
TerminalSession::~TerminalSession() = default;

IOutputViews& TerminalSession::Views() const
{
    if (echoViews_)
        return *echoViews_;
    return view_;
}

// Replaces the whole wiring. It must come before AfterLostPortShown and LostPortShown, which post
// through it.
void TerminalSession::WireReceive(ReceiveWiring wiring)
{
    receive_ = std::move(wiring);
}

IReceiveSink& TerminalSession::ReceiveSink()
{
    return *sink_;
}

void TerminalSession::AppendOutput(const std::string& text, const SettingsRecord& settings)
{
    parts_->writer.AppendOutput(text, ViewOptions(settings), CurrentLocalTime());
}

bool TerminalSession::ReceiveQuietFor(platform::Clock::Duration span) const
{
    return sink_->QuietFor(span);
}

// Meets LostPortShown in either order: whichever comes first leaves a mark, the flag or the
// action, and the second uses it up and posts. There is room for one waiting action; a later one
// replaces it.
void TerminalSession::AfterLostPortShown(std::function<void()> action)
{
    if (lostPortShown_) {
        lostPortShown_ = false;
        receive_.post(std::move(action));
        return;
    }
    afterLostPort_ = std::move(action);
}

void TerminalSession::LostPortShown()
{
    // Posted, so that whatever it waits for runs outside the drain.
    if (afterLostPort_) {
        // The exchange empties the slot as it posts, so the action runs once and the next lost
        // port sets the flag again.
        receive_.post(std::exchange(afterLostPort_, {}));
        return;
    }
    lostPortShown_ = true;
}

// Text that is no console command changes nothing. For the others the flag is raised here, but
// only option switches are carried out; the caller acts on the remaining actions from the outcome.
ConsoleOutcome TerminalSession::EnterCommand(std::string_view text, bool connected, SettingsRecord& settings)
{
    ConsoleOutcome outcome{ParseConsoleCommand(text, connected), {}};
    if (outcome.command.action == ConsoleAction::None)
        return outcome;
    RaiseConsoleFlag(console_, outcome.command.flag);
    if (outcome.command.action == ConsoleAction::OptionSwitches)
        outcome.messages = ApplyOptionSwitches(settings, outcome.command.switches);
    return outcome;
}

void TerminalSession::Send(std::string text, SendOrigin origin, bool noLocalEcho)
{
    // The pick flag travels inside the request, so a run that is held back keeps the value it was
    // sent with.
    SendRequest request{std::move(text), origin, pick_, noLocalEcho, {}};
    // The pick belongs to this one run.
    pick_ = false;
    Submit(std::move(request));
}

void TerminalSession::Submit(SendRequest request)
{
    // A client can always end a script sleep it started, however long: what the sleep held goes first.
    if (request.origin == SendOrigin::ControlInterface && request.text.starts_with("VH##STOP_SEQ"))
        holdEnd_ = std::min(holdEnd_, clock_.Now());
    // Runs already waiting also hold back a new one after the hold has ended; otherwise it would
    // overtake them, as they leave one per timer turn. A VH##STOP_SEQ from a client thus runs at
    // once if nothing waits, and behind two held runs it comes third.
    if (HeldForMs() > 0 || !heldRuns_.empty()) {
        heldRuns_.push_back(std::move(request));
        Rearm();
        return;
    }
    Run(std::move(request));
}

// A run can start another before it returns, so the outer run's origin and echo flag are put back
// afterwards. SetTerminalTimer reads running_ to learn who started a sleep.
void TerminalSession::Run(SendRequest request)
{
    const SendOrigin outer = std::exchange(running_, request.origin);
    const bool outerNoEcho = std::exchange(noLocalEcho_, request.noLocalEcho);
    run_(std::move(request));
    noLocalEcho_ = outerNoEcho;
    running_ = outer;
}

// A post either is dropped, waits in deferredPosts_ or is sent at once. Once one post waits, later
// ones queue behind it even if the window is enabled again, which keeps their order.
void TerminalSession::Post(std::string text, SendOrigin origin)
{
    // A click on a disabled Send/Execute does nothing, whoever posted it.
    if (!view_.SendExecuteEnabled())
        return;
    // The window itself is disabled while a network window works on the module: what the program posted
    // meanwhile (a URC slot's action, a wait's outcome, a line event) must still run, after it, in order.
    if (!view_.WindowEnabled() || !deferredPosts_.empty()) {
        // Only text and origin are kept. The pick flag is taken by Send when the post finally goes
        // out.
        SendRequest request;
        request.text = std::move(text);
        request.origin = origin;
        deferredPosts_.push_back(std::move(request));
        Rearm();
        return;
    }
    Send(std::move(text), origin);
}

void TerminalSession::Hold(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    // A hold can be lengthened but not cut short: 200 ms asked for during a hold with 500 ms left
    // changes nothing.
    holdEnd_ = std::max(holdEnd_, clock_.Now() + std::chrono::milliseconds(milliseconds));
    Rearm();
}

int TerminalSession::HeldForMs() const
{
    // Rounded up, so 0.4 ms left counts as 1 and zero means the hold is really over. Rounding down
    // would let a run go early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(holdEnd_ - clock_.Now());
    return left.count() > 0 ? static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)) : 0;
}

// Does at most one thing per firing: a due terminal timer first, then a held run, then a deferred
// post. The closing Rearm schedules the rest for later turns.
void TerminalSession::OnTimer()
{
    timerArmed_ = false;
    if (const std::optional<int> id = DueTimer()) {
        OnTerminalTimer(*id);
    } else if (!heldRuns_.empty() && HeldForMs() == 0) {
        // Taken off the queue before it runs, since the run may queue more. It goes to Run and not
        // to Submit, which would put it behind the runs still waiting.
        SendRequest request = std::move(heldRuns_.front());
        heldRuns_.pop_front();
        Run(std::move(request));
    } else if (!deferredPosts_.empty() && view_.WindowEnabled()) {
        SendRequest request = std::move(deferredPosts_.front());
        deferredPosts_.pop_front();
        // Disconnected meanwhile: the button is disabled now, and the click does nothing.
        if (view_.SendExecuteEnabled()) {
            // Shown before Send, which moves the text away. Send may still hold the request if a
            // hold is in force.
            view_.ShowCommandText(request.text);
            Send(std::move(request.text), request.origin);
        }
    }
    Rearm();
}

// Deferred posts count in Rearm only while the window is enabled, so without this call nothing
// would wake them when it is enabled again.
void TerminalSession::OnWindowEnabledChanged()
{
    Rearm();
}

void TerminalSession::SetTerminalTimer(int id, int milliseconds)
{
    // The origin is noted now because running_ will have changed back by the time the timer fires.
    if (id == IDT_SLEEP_AND_RUN_SEQ)
        sleepAndRunOrigin_ = running_;
    // Setting an armed id again replaces its due time and its place in the order. A negative delay
    // counts as zero.
    timers_[id] = {clock_.Now() + std::chrono::milliseconds(std::max(milliseconds, 0)), ++armings_};
    Rearm();
}

void TerminalSession::KillTerminalTimer(int id)
{
    if (timers_.erase(id) != 0)
        Rearm();
}

bool TerminalSession::TimerArmed(int id) const
{
    return timers_.contains(id);
}

void TerminalSession::OnTerminalTimer(int id)
{
    const TimerDispatch dispatch = DispatchTimer(id);
    // The slot's handler asks the flag, so it is up before anything else.
    if (dispatch.action == TimerAction::UrcSlotTimeout)
        urcTimedOut_.at(static_cast<std::size_t>(dispatch.urcSlot)) = true;
    // Removed before the handler is called, so that a handler arming the same id again keeps its
    // new timer.
    if (IsOneShotTimer(id))
        KillTerminalTimer(id);
    switch (dispatch.action) {
    case TimerAction::DeferredConnect:
        DeferredConnect();
        break;
    case TimerAction::DeferredDisconnect:
        DeferredDisconnect();
        break;
    case TimerAction::SleepAndRunSeq:
        if (timerOwners_.click)
            timerOwners_.click(sleepAndRunOrigin_);
        break;
    case TimerAction::StopwatchWaitOk:
    case TimerAction::StopwatchWaitString:
    case TimerAction::UrcSlotTimeout:
        if (timerOwners_.script)
            timerOwners_.script(id);
        break;
    case TimerAction::StartApiServer:
    case TimerAction::StopApiServer:
    case TimerAction::LaunchApp:
        if (timerOwners_.control)
            timerOwners_.control(id);
        break;
    case TimerAction::None:
        break;
    }
    // Every timer message ends with the line icons, and timer 1 starts its period again.
    KillTerminalTimer(IDT_LINE_STATUS);
    if (timerOwners_.lines)
        timerOwners_.lines();
    // The period starts after the icons are drawn, and any other terminal timer that fires draws
    // them too and starts it afresh.
    SetTerminalTimer(IDT_LINE_STATUS, kLineStatusPeriodMs);
}

// An empty value leaves that button's state as it was, so one can be updated without knowing the
// other.
void TerminalSession::SetMainButtons(std::optional<bool> connectEnabled,
                                     std::optional<bool> disconnectEnabled)
{
    if (connectEnabled)
        mainConnectEnabled_ = *connectEnabled;
    if (disconnectEnabled)
        mainDisconnectEnabled_ = *disconnectEnabled;
}

void TerminalSession::DeferredConnect()
{
    Deferred(mainConnectEnabled_, &ITerminalMainWindow::Connect, kStartNotEnabledText,
             terminal_ids::ID_TOOLBAR_CONNECT);
}

void TerminalSession::DeferredDisconnect()
{
    Deferred(mainDisconnectEnabled_, &ITerminalMainWindow::Disconnect, kStopNotEnabledText,
             terminal_ids::ID_TOOLBAR_DISCONNECT);
}

void TerminalSession::Deferred(bool mainEnabled, void (ITerminalMainWindow::*act)(), std::string_view refusal,
                               int toolbarCommand)
{
    if (!main_)
        return;
    // The button's state at the moment the timer fires decides, not the state when it was set. A
    // disabled button brings the warning and greys the toolbar command.
    if (mainEnabled) {
        (main_->*act)();
        return;
    }
    main_->Warn(std::string(refusal));
    view_.EnableToolbarCommand(toolbarCommand, false);
}

// Gathers a run's options from three places: the display modes, the char delay in force and the
// settings record, where any nonzero switch means on.
SendExecuteOptions TerminalSession::RunOptions(const SettingsRecord& settings, bool wokSequencing) const
{
    SendExecuteOptions options;
    options.textHexMode = display_.textVsHex != 0;
    options.hexView = display_.hexView != 0;
    options.localEcho = settings.showAlways != 0;
    options.locEchoTimeStamp = settings.TimeInMainTabOUT != 0;
    options.wokSequencing = wokSequencing;
    options.charDelayMs = charDelay_;
    options.autoEnterApn = settings.AutoEnterAPN != 0;
    options.apn = settings.CGDCONT_ip_apn;
    options.autoCheckMyPhoneNbr = settings.AutoCheckMyPhoneNbr != 0;
    options.myPhoneNbr = settings.MyPhoneNbr;
    return options;
}

OutputOptions TerminalSession::ViewOptions(const SettingsRecord& settings) const
{
    OutputOptions options;
    options.timeStamp = settings.TimeInMainTab != 0;
    options.locEchoTimeStamp = settings.TimeInMainTabOUT != 0;
    options.hexView = display_.hexView != 0;
    options.commandText = parts_->sendExecute.LastCommandText();
    return options;
}

void TerminalSession::StopLoop()
{
    if (parts_)
        parts_->variables.LoopRemaining = 1;
}

// An index outside the array, a negative one included once it is cast, makes at() throw.
bool TerminalSession::UrcSlotTimedOut(int slot) const
{
    return urcTimedOut_.at(static_cast<std::size_t>(slot));
}

// Flags are cleared even for slots whose timer is not armed, so a timeout from before the
// disconnect is not reported afterwards.
void TerminalSession::KillUrcSlotTimers()
{
    for (std::size_t slot = 0; slot < IDT_URC_SLOT.size(); ++slot) {
        urcTimedOut_.at(slot) = false;
        KillTerminalTimer(IDT_URC_SLOT.at(slot));
    }
}

std::optional<int> TerminalSession::DueTimer() const
{
    const auto now = clock_.Now();
    std::optional<int> first;
    const ArmedTimer* firstTimer = nullptr;
    for (const auto& [id, timer] : timers_) {
        if (timer.due > now)
            continue;
        // The earliest due time wins, and equal times go by arming order: of two timers due
        // together, armed as numbers 4 and 5, number 4 fires first.
        if (!firstTimer || timer.due < firstTimer->due ||
            (timer.due == firstTimer->due && timer.order < firstTimer->order)) {
            first = id;
            firstTimer = &timer;
        }
    }
    return first;
}

// Reduces all waiting work to one due time. At 1000 ms, with runs held until 1500 and a timer due
// at 1200, the view's timer is armed for 200 ms.
void TerminalSession::Rearm()
{
    const auto now = clock_.Now();
    // A waiting post goes on the next turn; held runs when the hold ends, then one per turn; a terminal
    // timer when it is due.
    std::optional<platform::Clock::TimePoint> due;
    if (!deferredPosts_.empty() && view_.WindowEnabled())
        due = now;
    else if (!heldRuns_.empty())
        due = std::max(holdEnd_, now);
    for (const auto& [id, timer] : timers_) {
        // An overdue timer counts as due now, so the wait worked out below is never negative.
        const auto at = std::max(timer.due, now);
        if (!due || at < *due)
            due = at;
    }
    if (!due) {
        if (timerArmed_)
            view_.StopSessionTimer();
        timerArmed_ = false;
        return;
    }
    // An earlier arming stays: its firing finds nothing due and arms again. Re-arming a due timer would
    // let a steady stream of posts put it off for ever.
    if (timerArmed_ && armedFor_ <= *due)
        return;
    // Rounded up so that the firing does not come before the due time: 2.3 ms becomes 3, where 2
    // would find nothing due and cost another turn.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
    armedFor_ = *due;
    timerArmed_ = true;
    view_.ArmSessionTimer(static_cast<int>(std::min<std::int64_t>(wait.count(), INT_MAX)));
}

} // namespace pemro
