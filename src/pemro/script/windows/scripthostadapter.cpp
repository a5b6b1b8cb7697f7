/*
 * Carries the script interpreter's requests out on a terminal and passes the terminal's events
 * back to the interpreter. Many requests go straight on to the terminal or to the program behind
 * it; others are handled here, such as message boxes, the counted wait cursor, calls deferred
 * through a post, and starting a program. TerminalScript builds the adapter first and then the
 * interpreter that works through it, and registers the interpreter with the terminal's sender. Its
 * destructor takes that registration back. The terminal, its window and the command tree are held
 * by reference, so they have to outlive these objects.
 */
#include "pemro/script/windows/scripthostadapter.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QWidget>

#include "pemro/commandtree/windows/commandtreepanel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/programhost.h"
#include "pemro/connection/restartfiles.h"
#include "pemro/connection/settings.h"
#include "pemro/terminal/terminalids.h"
#include "pemro/terminal/transfers.h"
#include "platform/folders.h"
#include "ui/messagebox.h"
#include "ui/post.h"
#include "ui/text.h"

namespace pemro::script {

using namespace terminal_ids;

namespace {

// Translates a line a script can drive into the terminal's own enumeration. FireLineEvent does the
// reverse for changes that the terminal reports.
StatusLine StatusLineOf(ModemLine line)
{
    switch (line) {
    case ModemLine::Dtr:
        return StatusLine::Dtr;
    case ModemLine::Rts:
        return StatusLine::Rts;
    case ModemLine::Cts:
        return StatusLine::Cts;
    case ModemLine::Ri:
        return StatusLine::Ri;
    }
    // Reached only by a value outside the four enumerators, which is then treated as Cts.
    return StatusLine::Cts;
}

// Read again for each box, so a title follows the application name set at that moment.
std::string ApplicationName()
{
    return ui::FromQString(QCoreApplication::applicationName());
}

} // namespace

// ViewBoxChecked and SetViewBox both go through this mapping, so a script reads and switches the
// same check box.
int ViewBoxControl(ViewBox box)
{
    switch (box) {
    case ViewBox::HexView:
        return kHexViewCheck;
    case ViewBox::TimeStamp:
        return kTimeStampCheck;
    case ViewBox::LocalEcho:
        return kLocalEchoCheck;
    case ViewBox::LocEchoTs:
        return kLocEchoTsCheck;
    case ViewBox::TextVsHex:
        return kTextVsHexCheck;
    }
    // Zero stands for a value that matches none of the listed boxes.
    return 0;
}

ScriptHostAdapter::ScriptHostAdapter(ITerminalHost& terminal, ITerminalWidgets& widgets,
                                     CommandTreePanel& tree)
    : terminal_(terminal), window_(widgets.WindowWidget()), tree_(tree)
{
}

ScriptHostAdapter::~ScriptHostAdapter()
{
    // A command's wait cursor never outlives the interpreter.
    for (; waitCursors_ > 0; --waitCursors_)
        QApplication::restoreOverrideCursor();
}

// ---- output ----

void ScriptHostAdapter::AppendOutput(const std::string& text)
{
    terminal_.AppendOutput(text);
}

void ScriptHostAdapter::ClearOutputViews()
{
    terminal_.ClearOutputViews();
}

void ScriptHostAdapter::ShowWarning(const std::string& text)
{
    ui::MessageBox(ApplicationName(), text, ui::Icon::Warning, ui::Buttons::Ok, ui::IDOK, &window_);
}

// Qt keeps override cursors as one stack for the whole application, so each "on" pushes a cursor
// and each "off" pops one. On, on, off leaves the count at 1 and the wait cursor showing. An "off"
// at count 0 is ignored, because it would pop a cursor that was set elsewhere.
void ScriptHostAdapter::SetWaitCursor(bool on)
{
    if (on) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        ++waitCursors_;
    } else if (waitCursors_ > 0) {
        QApplication::restoreOverrideCursor();
        --waitCursors_;
    }
}

// ---- edits and Send/Execute ----

void ScriptHostAdapter::SetCommandEditText(const std::string& text)
{
    terminal_.SetCommandEditText(text);
}

void ScriptHostAdapter::FocusCommandEdit()
{
    terminal_.FocusCommandEdit();
}

void ScriptHostAdapter::SetHexEditText(const std::string& text)
{
    terminal_.SetHexEditText(text);
}

void ScriptHostAdapter::TypeHexCharacter(char character)
{
    terminal_.TypeHexCharacter(character);
}

void ScriptHostAdapter::PostSendExecute(const std::string& text, SendOrigin origin)
{
    terminal_.PostRun(text, origin);
}

void ScriptHostAdapter::PostSendExecuteClick(SendOrigin origin)
{
    terminal_.PostSendExecuteClick(origin);
}

void ScriptHostAdapter::DisableSendExecute()
{
    terminal_.DisableSendExecute();
}

void ScriptHostAdapter::RaiseCommentFlag()
{
    terminal_.RaiseCommentFlag();
}

void ScriptHostAdapter::HoldRuns(int milliseconds)
{
    terminal_.HoldRuns(milliseconds);
}

// ---- posted commands ----

void ScriptHostAdapter::PostScriptCommand(ScriptCommand command)
{
    terminal_.PostScriptCommand(command);
}

void ScriptHostAdapter::PostWaitCommand(ScriptCommand command, const std::string& text, SendOrigin origin)
{
    terminal_.PostWaitCommand(command, text, origin);
}

// The identifier belongs to the main window, so it goes to the program; PostTreeCommand sends its
// identifiers to the command tree's editor instead.
void ScriptHostAdapter::PostMainWindowCommand(int id)
{
    terminal_.Program().PostCommand(id);
}

// The tree command runs in a later posted call, not inside the script command that asked for it.
// The identifier and origin are copied into the call, since this method has returned by then.
void ScriptHostAdapter::PostTreeCommand(int id, SendOrigin origin)
{
    // Turns null when the window is destroyed. It also stands guard for the plain tree pointer,
    // which must not be used once the terminal is gone.
    QPointer<QWidget> terminal(&window_);
    CommandTreePanel* tree = &tree_;
    // The panel lives as long as the terminal that holds it.
    ui::Post(&window_, [terminal, tree, id, origin] {
        if (terminal)
            tree->Editor().OnPostedTreeCommand(id, origin);
    });
}

void ScriptHostAdapter::SetTerminalTimer(int id, int milliseconds)
{
    terminal_.SetTerminalTimer(id, milliseconds);
}

// ---- main window ----

bool ScriptHostAdapter::Connected() const
{
    return terminal_.Port().Connected();
}

// Hands out the program's record itself, so whatever the interpreter writes through it changes the
// program's settings directly.
SettingsRecord& ScriptHostAdapter::Settings()
{
    return terminal_.Program().Settings();
}

void ScriptHostAdapter::ShowPortPane(const std::string& port)
{
    terminal_.ShowPortPane(port);
}

void ScriptHostAdapter::ShowSpeedPane(const std::string& speed)
{
    terminal_.ShowSpeedPane(speed);
}

void ScriptHostAdapter::SetShowAllAtCommands(bool on)
{
    terminal_.Program().SetShowAllAtCommands(on ? 1 : 0);
}

void ScriptHostAdapter::SetKeepTerminal(bool on)
{
    terminal_.Program().SetKeepTerminal(on);
}

// Closing is posted so that the window does not close underneath the script command that requested
// it. The guarded pointer covers a window that has already gone when the call runs.
void ScriptHostAdapter::CloseTerminal()
{
    QPointer<QWidget> terminal(&window_);
    ui::Post(&window_, [terminal] {
        if (terminal)
            terminal->close();
    });
}

// The program's result is dropped; Connected() shows the state afterwards.
void ScriptHostAdapter::Disconnect()
{
    (void)terminal_.Program().Disconnect();
}

void ScriptHostAdapter::ExitProgram()
{
    terminal_.Program().ExitProgram();
}

bool ScriptHostAdapter::CloseAfterAutorun() const
{
    return terminal_.Program().CloseAfterAutorun();
}

void ScriptHostAdapter::ClearCloseAfterAutorun()
{
    terminal_.Program().ClearCloseAfterAutorun();
}

void ScriptHostAdapter::ShowComPorts()
{
    terminal_.ShowComPorts();
}

// ---- terminal controls ----

bool ScriptHostAdapter::ViewBoxChecked(ViewBox box) const
{
    return terminal_.ViewBoxChecked(ViewBoxControl(box));
}

void ScriptHostAdapter::SetViewBox(ViewBox box, bool checked)
{
    terminal_.SetViewBox(ViewBoxControl(box), checked);
}

void ScriptHostAdapter::StartLogging()
{
    terminal_.StartLogging();
}

std::string ScriptHostAdapter::CharDelayText() const
{
    return terminal_.CharDelayText();
}

void ScriptHostAdapter::SetCharDelayText(const std::string& text, bool applyNow)
{
    terminal_.SetCharDelayText(text, applyNow);
}

void ScriptHostAdapter::StopLoopButton()
{
    terminal_.OnStopLoop();
}

void ScriptHostAdapter::EnableStopLoop(bool on)
{
    terminal_.EnableStopLoop(on);
}

// Takes only the lines in ModemLine; the terminal is addressed by the matching StatusLine.
void ScriptHostAdapter::DriveLine(ModemLine line, bool high)
{
    terminal_.DriveLine(StatusLineOf(line), high);
}

// ---- the program ----

std::filesystem::path ScriptHostAdapter::DataFolder() const
{
    return RestartDataFolder();
}

std::filesystem::path ScriptHostAdapter::TransferFolder() const
{
    return platform::TempFolder();
}

std::string ScriptHostAdapter::MainViewText() const
{
    return terminal_.MainViewText();
}

std::string ScriptHostAdapter::HexViewText() const
{
    return terminal_.HexViewText();
}

// An empty result means the program was started; otherwise the text is the reason it was not. The
// first element is the program and the others are its arguments, so {"tool", "a b"} passes one
// argument that contains a space.
std::string ScriptHostAdapter::SpawnProgram(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return "no program to start";
    // May go out of scope at the end of this method, because a detached program keeps running
    // without its QProcess.
    QProcess process;
    process.setProgram(ui::ToQString(argv.front()));
    QStringList arguments;
    for (std::size_t i = 1; i < argv.size(); ++i)
        arguments << ui::ToQString(argv[i]);
    process.setArguments(arguments);
    // Detached and without a shell: no argument is ever read as shell syntax.
    if (!process.startDetached())
        return ui::FromQString(process.errorString());
    return {};
}

void ScriptHostAdapter::RestartAfterExit()
{
    terminal_.Program().RestartAfterExit();
}

// The box shows the path on its first line and the reason on the second.
void ScriptHostAdapter::FileError(const std::filesystem::path& path, const std::string& why)
{
    ui::MessageBox(ApplicationName(), path.string() + "\n" + why, ui::Icon::Warning, ui::Buttons::Ok,
                   ui::IDOK, &window_);
}

// The setting is a number and any nonzero value grants permission. It is read at each call, so a
// changed setting counts from the next request on.
bool ScriptHostAdapter::ControlInterfaceMayRunProgramCommands() const
{
    return terminal_.Program().Settings().ServerAllowsProgramCommands != 0;
}

// ---- the terminal's interpreter ----

TerminalScript::TerminalScript(ITerminalHost& terminal, ITerminalWidgets& widgets, CommandTreePanel& tree)
    : terminal_(terminal), host_(terminal, widgets, tree), interpreter_(ScriptInterpreter::Parts{
                                                               .host = host_,
                                                               .tree = tree.Editor(),
                                                               .sequencer = tree.Sequence(),
                                                               .variables = terminal.Variables(),
                                                               .console = terminal.Console(),
                                                           })
{
    // The interpreter is fully built here, since members are constructed before this body runs.
    // The sender is given plain pointers to it, which stay valid only until the destructor clears
    // them.
    terminal_.Sender().SetKeywordStage(&interpreter_);
    terminal_.Sender().SetResultValueSource(&interpreter_);
    // Transfers are optional: for a terminal that has none, the interpreter is left without them.
    if (ITerminalTransfers* transfers = terminal_.Transfers())
        interpreter_.SetTransfers(transfers);
}

// Runs before the members are destroyed, so the sender lets go of the interpreter while it still
// exists. The terminal must therefore still be alive at this point.
TerminalScript::~TerminalScript()
{
    terminal_.Sender().SetKeywordStage(nullptr);
    terminal_.Sender().SetResultValueSource(nullptr);
}

void TerminalScript::OnPostedCommand(ScriptCommand command)
{
    interpreter_.OnPostedCommand(command);
}

// Uses the overload that takes the text and origin, the same three values PostWaitCommand hands to
// the terminal.
void TerminalScript::OnPostedWait(ScriptCommand command, const std::string& text, SendOrigin origin)
{
    interpreter_.OnPostedCommand(command, text, origin);
}

// The interpreter's counter is unsigned, so the count has to be zero or more.
void TerminalScript::SetSequenceErrors(int count)
{
    interpreter_.SetSeqErrorCount(static_cast<std::uint32_t>(count));
}

// Passes the state on unchanged and translates only the line.
void TerminalScript::FireLineEvent(StatusLine line, int state)
{
    switch (line) {
    case StatusLine::Dtr:
        interpreter_.FireLineEvent(ModemLine::Dtr, state);
        break;
    case StatusLine::Rts:
        interpreter_.FireLineEvent(ModemLine::Rts, state);
        break;
    case StatusLine::Cts:
        interpreter_.FireLineEvent(ModemLine::Cts, state);
        break;
    case StatusLine::Ri:
        interpreter_.FireLineEvent(ModemLine::Ri, state);
        break;
    case StatusLine::Dsr:
    case StatusLine::Dcd:
        // No script actions follow these.
        break;
    }
}

// The returned object is already registered with the terminal's sender, and destroying it ends the
// registration.
std::unique_ptr<ITerminalScript> MakeTerminalScript(ITerminalHost& terminal, ITerminalWidgets& widgets,
                                                    CommandTreePanel& tree)
{
    return std::make_unique<TerminalScript>(terminal, widgets, tree);
}

} // namespace pemro::script
