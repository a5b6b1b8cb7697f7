/*
 * Connects the terminal with its optional plug-ins and carries calls both ways. Plug-ins reach the
 * session, port and controls through this object, while the window's clicks, timers and drops are
 * passed on to the tree panel, interpreter, control interface or network windows, if present.
 * MakeTreePanel has to run before MakePlugIns, because the panel makes the interpreter. Work that
 * must not run inside the caller goes through post_, and Release detaches the callbacks before it
 * destroys the plug-ins they point to.
 */
#include "pemro/terminal/terminalplugins.h"

#include <chrono>
#include <utility>

#include "pemro/connection/moduleport.h"
#include "pemro/connection/portdiscovery.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"
#include "pemro/terminal/outputwriter.h"
#include "pemro/terminal/terminalids.h"

namespace pemro {

using namespace terminal_ids;

namespace {

// The module counts as quiet once it has sent nothing for this long.
constexpr std::chrono::milliseconds kReceiveQuiet{300};

// Any value but Dtr comes out as Rts, so callers must pass one of these two; DriveLine turns
// others away first.
ModemLine PortLine(StatusLine line)
{
    return line == StatusLine::Dtr ? ModemLine::Dtr : ModemLine::Rts;
}

// DTR or RTS as the port reads it; none when it cannot be read or there is no open channel.
LineReader OutputLineReader(const ModulePort& port, StatusLine line)
{
    // Reads the port each time it is called, not when it is made. The port is captured by
    // reference and must outlive the reader.
    return [&port, line]() -> std::optional<int> {
        const std::optional<bool> state = port.ReadLine(PortLine(line));
        if (!state)
            return std::nullopt;
        return *state ? 1 : 0;
    };
}

} // namespace

// Only stores the wiring. The plug-ins come later, since their factories are handed this object.
TerminalPlugIns::TerminalPlugIns(TerminalSession& session, const PlugInWiring& wiring)
    : session_(session), program_(wiring.program), port_(wiring.port), widgets_(wiring.widgets),
      controls_(wiring.controls), post_(wiring.post), command_(wiring.command)
{
}

TerminalPlugIns::~TerminalPlugIns()
{
    // Release may have run already; a second pass finds the plug-in pointers null and has nothing
    // left to destroy.
    Release();
}

ITreePanel* TerminalPlugIns::MakeTreePanel(const TreePanelFactory& factory)
{
    // Without a factory the result is null and the terminal runs without a tree. The returned
    // pointer is borrowed: the panel stays owned here and dies in Release.
    if (factory)
        panel_ = factory(*this);
    return panel_.get();
}

void TerminalPlugIns::MakePlugIns(const TerminalControlFactory& control,
                                  const TerminalNetworkFactory& network)
{
    if (control)
        control_ = control(*this, widgets_);
    // The interpreter comes from the panel, so a terminal without a panel has no interpreter
    // either.
    if (panel_)
        script_ = panel_->MakeScript(*this, widgets_);
    if (network)
        network_ = network(*this, widgets_);
    // The timer callbacks hold raw plug-in pointers, so they must be cleared before the plug-ins
    // go, as Release does. An owner for a missing plug-in is left empty.
    TimerOwners owners;
    if (script_)
        owners.script = [script = script_.get()](int id) { (void)script->OnTimer(id); };
    if (control_)
        owners.control = [control = control_.get()](int id) { (void)control->OnTimer(id); };
    owners.click = [this](SendOrigin origin) { PostSendExecuteButtonClick(origin); };
    owners.lines = [this] { RefreshLineStatus(); };
    session_.SetTimerOwners(std::move(owners));
}

// Tells the plug-ins to stop but keeps them alive. Release calls it again, so a plug-in may
// receive Shutdown twice.
void TerminalPlugIns::Shutdown()
{
    if (control_)
        control_->Shutdown();
    if (network_)
        network_->Shutdown();
}

void TerminalPlugIns::Release()
{
    Shutdown();
    // The session may have no parts yet; when it has, Send/Execute lets go of its keyword stage
    // and result source while the plug-ins still exist.
    if (session_.HasParts()) {
        session_.Parts().sendExecute.SetKeywordStage(nullptr);
        session_.Parts().sendExecute.SetResultValueSource(nullptr);
    }
    // Must come before the resets: the timer owners hold raw pointers to the interpreter and the
    // control interface.
    session_.SetTimerOwners({});
    // The interpreter goes before the panel that made it.
    script_.reset();
    control_.reset();
    network_.reset();
    panel_.reset();
}

// ---- the window's buttons and commands ----

bool TerminalPlugIns::Refused(TerminalCommand command)
{
    // Collects the current state for RefusalFor, which makes the decision. A refusal has been
    // shown by the time this returns true, so callers just stop.
    RefusalState state;
    state.sequencing = Sequencing();
    state.connected = port_.Connected();
    state.otherBrand = port_.State().otherBrand;
    state.model = port_.State().model;
    state.analyzerAvailable = network_ != nullptr;
    const std::optional<Refusal> refusal = RefusalFor(command, state);
    if (!refusal)
        return false;
    controls_.ShowRefusal(*refusal);
    return true;
}

void TerminalPlugIns::InsertCharacters(TerminalCommand command, const std::string& characters, bool send)
{
    if (Refused(command))
        return;
    controls_.InsertIntoCommandEdit(characters);
    // The characters stay in the edit even when nothing is sent. When something is, it is the
    // edit's whole text, not just the characters inserted.
    if (!send || !port_.Connected())
        return;
    // The character goes out at once; its echo line would only show a control character.
    session_.Send(controls_.CommandEditText(), SendOrigin::User, true);
}

void TerminalPlugIns::AddNewCommand()
{
    if (Refused(TerminalCommand::AddNew))
        return;
    if (panel_)
        panel_->OnAddNewCommand(controls_.CommandEditText());
}

void TerminalPlugIns::DeleteItem()
{
    if (Refused(TerminalCommand::Delete))
        return;
    if (panel_)
        panel_->OnDeleteItem();
}

// False means the change was refused and the stored option is unchanged, so the caller can put the
// tick back. The tree is not told here; CustomOnlyChanged does that separately.
bool TerminalPlugIns::ChangeCustomOnly(bool ticked)
{
    if (Refused(TerminalCommand::CustomOnly))
        return false;
    session_.Display().customOnly = ticked ? 1 : 0;
    return true;
}

void TerminalPlugIns::CustomOnlyChanged()
{
    if (panel_)
        panel_->OnCustomOnlyChanged();
}

void TerminalPlugIns::OpenNetworkAnalyzer()
{
    if (Refused(TerminalCommand::NetworkAnalyzer))
        return;
    // network_ is used without a null test here, so the refusal rules must turn the command down
    // when analyzerAvailable is false.
    network_->OpenNetworkAnalyzer();
}

// Goes to the interpreter, whereas OpenBandWindow goes straight to the network windows.
void TerminalPlugIns::ShowBandSelection()
{
    if (script_)
        script_->ShowBandSelection();
}

void TerminalPlugIns::DeactivateStopwatch()
{
    // Called directly, not posted, and under the interpreter's own enumerator for the same number,
    // 32855.
    if (script_)
        script_->OnPostedCommand(ScriptCommand::DeactiveStopwatch);
}

bool TerminalPlugIns::ControlCommand(TerminalCommand command)
{
    // False without a control interface, just as when it does not handle the command.
    return control_ && control_->OnCommand(command);
}

void TerminalPlugIns::FileDropped(int target, const std::string& path, bool severalFiles)
{
    if (control_)
        control_->OnFileDropped(target, path, severalFiles);
}

bool TerminalPlugIns::ServersRunning() const
{
    return control_ && control_->ServersRunning();
}

void TerminalPlugIns::MoveLine(StatusLine line, LineMove move)
{
    if (move == LineMove::None)
        return;
    // None has been ruled out above, so whatever is not Raise is a drop.
    const bool high = move == LineMove::Raise;
    // A line the port did not move keeps the icon of the state it has.
    if (!port_.SetLine(PortLine(line), high))
        return;
    controls_.SetPaneIcon(line == StatusLine::Dtr ? kPaneDtr : kPaneRts,
                          high ? LineIcon::RaisedByScript : LineIcon::Dropped);
}

void TerminalPlugIns::TogglePaneLine(StatusLine line)
{
    // The move is chosen from the line's state as the port reads it, not from the icon shown.
    MoveLine(line, ToggleLineMove(port_.Connected(), OutputLineReader(port_, line)));
}

void TerminalPlugIns::RefreshLineStatus()
{
    const LineRefresh refresh =
        RefreshFromPort(session_.Parts().lines, port_, program_.Settings().ComFlowControl, ServersRunning());
    // The icons are updated even without an interpreter; only the events further down need one.
    for (const PaneIcon& p : refresh.icons)
        controls_.SetPaneIcon(p.pane, p.icon);
    if (!script_)
        return;
    for (const LineEvent& event : refresh.events)
        script_->FireLineEvent(event.line, event.state);
}

void TerminalPlugIns::UrcSlotSeen(int slot, const std::string& text)
{
    // Valid slots run from 0 to kUrcSlotCount - 1; any other number is dropped before it reaches
    // the interpreter.
    if (slot < 0 || slot >= kUrcSlotCount)
        return;
    if (script_)
        script_->OnUrcSlotSeen(slot, text);
}

void TerminalPlugIns::KillUrcSlotTimers()
{
    // The session and the interpreter each have slot timers, so both must be told.
    session_.KillUrcSlotTimers();
    if (script_)
        script_->KillUrcSlotTimers();
}

void TerminalPlugIns::RebuildCommandTree()
{
    if (panel_)
        panel_->Rebuild();
}

void TerminalPlugIns::DisplayBoxClicked(int checkId, bool ticked)
{
    DisplayOptions& display = session_.Display();
    SettingsRecord& settings = program_.Settings();
    const int value = ticked ? 1 : 0;
    switch (checkId) {
    case kHexViewCheck:
        // The chained assignment sets the settings record and the live option together, so the two
        // cannot drift apart. The text-or-hex box has no settings field here and changes the live
        // option alone.
        display.hexView = settings.EnableHexTabLog = value;
        break;
    case kTimeStampCheck:
        display.timeStamp = settings.TimeInMainTab = value;
        break;
    case kLocEchoTsCheck:
        display.locEchoTimeStamp = settings.TimeInMainTabOUT = value;
        break;
    case kLocalEchoCheck:
        display.localEcho = settings.showAlways = value;
        break;
    case kTextVsHexCheck:
        display.textVsHex = value;
        break;
    default:
        break;
    }
}

// The opposite direction to DisplayBoxClicked: the record overwrites the live options. textVsHex
// and customOnly are not touched.
void TerminalPlugIns::ApplyDisplaySettings(const SettingsRecord& settings)
{
    DisplayOptions& display = session_.Display();
    display.hexView = settings.EnableHexTabLog;
    display.timeStamp = settings.TimeInMainTab;
    display.locEchoTimeStamp = settings.TimeInMainTabOUT;
    display.localEcho = settings.showAlways;
}

void TerminalPlugIns::CharDelayEdited()
{
    const std::optional<int> value = ParseCharDelay(controls_.CharDelayText());
    // An invalid text brings a warning and leaves the delay in force, the edit and the spin
    // control as they are.
    if (!value) {
        program_.Notice().Show(kCharDelayRangeText, NoticeIcon::Warning);
        return;
    }
    session_.SetCharDelay(*value);
    controls_.ShowCharDelaySpin(*value);
}

void TerminalPlugIns::CharDelaySpun(int position)
{
    session_.SetCharDelay(position);
    // Shows the value read back from the session rather than the position, so the edit matches the
    // delay the session holds.
    controls_.ShowCharDelayText(std::to_string(session_.CharDelay()));
}

bool TerminalPlugIns::ReceiveIdle() const
{
    // Without a connection nothing can arrive, so that counts as idle at once; otherwise the last
    // 300 ms must have been quiet.
    return !port_.Connected() || session_.ReceiveQuietFor(kReceiveQuiet);
}

void TerminalPlugIns::PostCommandNumber(int id)
{
    // The order matters for 32855, which both enums contain: it is posted as the terminal's
    // command. 32853 is only a script command and goes to the interpreter, and a number in neither
    // enum is ignored.
    if (const std::optional<TerminalCommand> command = TerminalCommandFromNumber(id))
        PostTerminalCommand(*command);
    else if (const std::optional<ScriptCommand> scriptCommand = ScriptCommandFromNumber(id))
        PostScriptCommand(*scriptCommand);
}

void TerminalPlugIns::PostSendExecute(std::string text, SendOrigin origin, bool enableSendExecute)
{
    // The edit is filled when the posted call runs, not when it is posted. The text is moved into
    // the session last, because the edit needs it first; moving a captured value is what requires
    // the lambda to be mutable.
    post_([this, text = std::move(text), origin, enableSendExecute]() mutable {
        session_.View().ShowCommandText(text);
        if (enableSendExecute)
            controls_.EnableSendExecute(true);
        session_.Post(std::move(text), origin);
    });
}

// ---- runs ----

void TerminalPlugIns::SubmitSendExecute(SendRequest request)
{
    SetCommandEditText(request.text);
    // A request submitted this way is never treated as a line picked from the output view,
    // whatever the caller set.
    request.pickedLine = false;
    session_.Submit(std::move(request));
}

void TerminalPlugIns::PostRun(std::string text, SendOrigin origin)
{
    // The text is shown now and again when the posted run starts, as the edit may have changed in
    // between.
    SetCommandEditText(text);
    PostSendExecute(std::move(text), origin, false);
}

void TerminalPlugIns::PostSendExecuteClick(SendOrigin origin)
{
    // The edit is read when the posted call runs, so changes made after posting are included.
    post_([this, origin] { session_.Post(controls_.CommandEditText(), origin); });
}

void TerminalPlugIns::PostSendExecuteButtonClick(SendOrigin origin)
{
    // Another's click runs the edit's text under that one's rules (a control client's are narrower).
    if (origin != SendOrigin::User) {
        PostSendExecuteClick(origin);
        return;
    }
    // The user's click does nothing on a disabled button, or in a disabled window.
    post_([this] {
        // Checked when the click is handled, not when it is posted: a button disabled in between
        // swallows the click.
        const ITerminalView& view = session_.View();
        if (view.SendExecuteEnabled() && view.WindowEnabled())
            session_.Send(controls_.CommandEditText(), SendOrigin::User);
    });
}

void TerminalPlugIns::HoldRuns(int milliseconds)
{
    session_.Hold(milliseconds);
}

void TerminalPlugIns::SetPickFlag(bool on)
{
    session_.SetPick(on);
}

bool TerminalPlugIns::SendingControlChar() const
{
    return session_.NoLocalEcho();
}

bool TerminalPlugIns::Sequencing() const
{
    // Without a panel there is no sequence timer, so the answer is false.
    return panel_ && panel_->SequenceTimerRunning();
}

void TerminalPlugIns::SetTerminalTimer(int id, int milliseconds)
{
    session_.SetTerminalTimer(id, milliseconds);
}

void TerminalPlugIns::KillTerminalTimer(int id)
{
    session_.KillTerminalTimer(id);
}

void TerminalPlugIns::PostTerminalCommand(TerminalCommand command)
{
    post_([this, command] { (void)command_(command); });
}

void TerminalPlugIns::PostScriptCommand(ScriptCommand command)
{
    // script_ is tested inside the posted call, because Release may have cleared it since the
    // posting.
    post_([this, command] {
        if (script_)
            script_->OnPostedCommand(command);
    });
}

void TerminalPlugIns::PostWaitCommand(ScriptCommand command, const std::string& text, SendOrigin origin)
{
    // Text and origin are captured by value; the caller's string may be gone when the wait is
    // handled.
    post_([this, command, text, origin] {
        if (script_)
            script_->OnPostedWait(command, text, origin);
    });
}

int TerminalPlugIns::HeldForMs() const
{
    return session_.HeldForMs();
}

// ---- texts ----

void TerminalPlugIns::AppendOutput(const std::string& text)
{
    session_.AppendOutput(text, program_.Settings());
}

void TerminalPlugIns::AppendLocalEcho(const std::string& text)
{
    session_.Views().AppendRichEditText(TerminalView::Main, text, CharFormat::LocalEcho);
}

void TerminalPlugIns::ClearOutputViews()
{
    controls_.ClearViews();
    // A line the writer still withholds is dropped too, or it could turn up later in the emptied
    // views.
    session_.Parts().writer.DropWithheldLine();
}

void TerminalPlugIns::RaiseCommentFlag()
{
    session_.Parts().writer.SetCommentFlag(true);
}

bool TerminalPlugIns::EchoSuppressed() const
{
    const OutputWriter& writer = session_.Parts().writer;
    return writer.CommentFlag() || writer.CommandOutputFlag();
}

std::string TerminalPlugIns::MainViewText() const
{
    return controls_.MainViewText();
}

std::string TerminalPlugIns::HexViewText() const
{
    return controls_.HexViewText();
}

void TerminalPlugIns::WriteLogLine(const std::string& text)
{
    session_.Parts().log.WriteLogLine(text, CurrentLocalTime());
}

// ---- controls ----

void TerminalPlugIns::UpdateStopLoop()
{
    // Only ever enables the button. The end of a sequence does not disable it, as a script loop
    // may still need it.
    if (Sequencing())
        controls_.EnableStopLoop(true);
}

void TerminalPlugIns::SetCommandEditText(const std::string& text)
{
    session_.View().ShowCommandText(text);
    UpdateStopLoop();
}

void TerminalPlugIns::SetHexEditText(const std::string& text)
{
    controls_.ShowHexEditText(text);
}

void TerminalPlugIns::FocusCommandEdit()
{
    controls_.FocusCommandEdit();
}

void TerminalPlugIns::TypeHexCharacter(char character)
{
    controls_.TypeHexCharacter(character);
}

void TerminalPlugIns::ClearCommandEdit()
{
    controls_.ClearCommandEdit();
}

void TerminalPlugIns::ClearCommandAndHexEdits()
{
    controls_.ClearCommandAndHexEdits();
}

void TerminalPlugIns::DisableSendExecute()
{
    controls_.EnableSendExecute(false);
}

void TerminalPlugIns::SetViewBox(int checkId, bool checked)
{
    controls_.SetViewBox(checkId, checked);
}

bool TerminalPlugIns::ViewBoxChecked(int checkId) const
{
    return controls_.ViewBoxChecked(checkId);
}

void TerminalPlugIns::StartLogging()
{
    // Works through the Logging button; the log itself is not switched in this method.
    controls_.SetLoggingButton(true);
}

void TerminalPlugIns::StopLogging()
{
    controls_.SetLoggingButton(false);
}

std::string TerminalPlugIns::CharDelayText() const
{
    return controls_.CharDelayText();
}

void TerminalPlugIns::SetCharDelayText(const std::string& text, bool applyNow)
{
    controls_.ShowCharDelayText(text);
    // Read back as the edit holds it.
    const std::optional<int> value = ParseCharDelay(controls_.CharDelayText());
    // Unlike CharDelayEdited, an invalid text gives no warning here. Without applyNow only the
    // edit changes, and the delay in force and the spin control stay.
    if (!applyNow || !value)
        return;
    session_.SetCharDelay(*value);
    controls_.ShowCharDelaySpin(*value);
}

// Stops the tree's sequence first, then the session's loop. The stopwatch command is posted rather
// than run within this call, and the controls show the stopped state last.
void TerminalPlugIns::OnStopLoop()
{
    if (panel_)
        panel_->StopLoop();
    session_.StopLoop();
    post_([this] { (void)command_(TerminalCommand::VhDeactiveStopwatch); });
    controls_.ShowLoopStopped();
}

void TerminalPlugIns::EnableStopLoop(bool on)
{
    controls_.EnableStopLoop(on);
}

void TerminalPlugIns::DriveLine(StatusLine line, bool high)
{
    // Needed because PortLine would treat any other line as RTS and move the wrong one.
    if (line != StatusLine::Dtr && line != StatusLine::Rts)
        return;
    const bool manual = program_.Settings().ComFlowControl == 1;
    MoveLine(line, DriveLineMove(line, high, manual, OutputLineReader(port_, line)));
}

void TerminalPlugIns::ShowPortPane(const std::string& port)
{
    controls_.SetPaneText(kPanePort, port);
}

void TerminalPlugIns::ShowSpeedPane(const std::string& speed)
{
    controls_.SetPaneText(kPaneSpeed, speed);
}

void TerminalPlugIns::SetServerPane(const std::string& text)
{
    controls_.SetPaneText(kPaneServer, text);
}

void TerminalPlugIns::SetServerStatusIcon(bool running)
{
    controls_.SetPaneIcon(kPaneServer, running ? LineIcon::On : LineIcon::Off);
}

void TerminalPlugIns::EnableServerCommands(bool startEnabled)
{
    session_.View().EnableToolbarCommand(ID_START_SERVER, startEnabled);
    session_.View().EnableToolbarCommand(ID_STOP_SERVER, !startEnabled);
}

void TerminalPlugIns::ShowComPorts()
{
    // The namespace must be spelled out: inside this class the plain name finds this method, which
    // hides the free function.
    pemro::ShowComPorts(*this, program_.Settings().ComPort);
}

// ---- the terminal's parts ----

SendExecute& TerminalPlugIns::Sender()
{
    return session_.Parts().sendExecute;
}

ScriptVariables& TerminalPlugIns::Variables()
{
    return session_.Parts().variables;
}

ConsoleFlags& TerminalPlugIns::Console()
{
    return session_.Console();
}

ITerminalTransfers* TerminalPlugIns::Transfers()
{
    // The object belongs to the control interface, so the pointer must not be kept beyond Release.
    return control_ ? &control_->Transfers() : nullptr;
}

void TerminalPlugIns::SetSequenceErrors(int count)
{
    if (script_)
        script_->SetSequenceErrors(count);
}

bool TerminalPlugIns::OpenBandWindow()
{
    if (!network_)
        return false;
    network_->OpenBandSelection();
    return true;
}

// ---- the command tree's host ----

QWidget* TerminalPlugIns::Window()
{
    return &widgets_.WindowWidget();
}

SettingsRecord& TerminalPlugIns::Settings()
{
    return program_.Settings();
}

bool TerminalPlugIns::Connected()
{
    return port_.Connected();
}

bool TerminalPlugIns::CustomOnly() const
{
    return session_.Display().customOnly != 0;
}

void TerminalPlugIns::PostSendExecute(const std::string& text)
{
    // A run from the tree counts as the user's and leaves the Send/Execute button's state alone.
    PostSendExecute(text, SendOrigin::User, false);
}

void TerminalPlugIns::SendSequenceItem(const std::string& text, SendOrigin origin)
{
    // The sequence is running by now, so Stop Loop is enabled before the item goes out.
    UpdateStopLoop();
    // ID_SEQ_SEND_ITEM: runs on its own, whatever state Send/Execute's button is in.
    post_([this, text, origin] { session_.Send(text, origin); });
}

void TerminalPlugIns::SequenceStopped()
{
    // The running pictures are never shown in this window. Stop Loop stays as it is: a script loop that
    // ran the sequence may still be going, and the button is what stops it.
}

// ---- Send/Execute's host ----

SendExecuteOptions TerminalPlugIns::Options() const
{
    // Built from the settings at each call, so a changed setting is seen the next time the options
    // are asked for.
    return session_.RunOptions(program_.Settings(), wokSequencing_);
}

ReceivePrompt TerminalPlugIns::LastPrompt() const
{
    // The password prompt is tested first and wins if the port reports both.
    if (port_.PasswordPrompted())
        return ReceivePrompt::Password;
    if (port_.UsernamePrompted())
        return ReceivePrompt::Username;
    return ReceivePrompt::None;
}

void TerminalPlugIns::HideModuleEcho(const std::string& text)
{
    port_.HideEcho(text);
}

void TerminalPlugIns::CommandSent(std::string_view bytes)
{
    port_.Scanner().SetRunningCommand(bytes);
}

std::optional<int> TerminalPlugIns::Transmit(std::string_view bytes)
{
    return port_.WriteWithoutHold(bytes);
}

void TerminalPlugIns::TextTransmitted()
{
    if (control_)
        control_->OnTextTransmitted();
}

// ---- the toolbar's deferred Connect and Disconnect ----

void TerminalPlugIns::Connect()
{
    // The toolbar's Connect opens the port for overlapped I/O.
    port_.SetOverlappedIo(true);
    (void)program_.Connect();
}

void TerminalPlugIns::Disconnect()
{
    (void)program_.Disconnect();
}

void TerminalPlugIns::Warn(const std::string& text)
{
    program_.Notice().Show(text, NoticeIcon::Warning);
}

} // namespace pemro
