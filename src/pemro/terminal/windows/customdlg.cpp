/*
 * Runs the AT terminal's window: clicks, keys, drops and menu commands become calls on the session
 * and its plug-ins, which in turn set the widgets through this same object. The window hands
 * itself to the session as its view, widget set and controls, so both sides share the session's
 * display settings and the texts kept for the command edit and the hex edit. One single-shot Qt
 * timer wakes the session. Work that must not run inside the current event is posted to the event
 * loop. Closing only hides the window, and on destruction the plug-ins are shut down before they
 * are released.
 */
#include "pemro/terminal/windows/customdlg.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "pemro/connection/moduleport.h"
#include "pemro/connection/portdiscovery.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/buttons.h"
#include "pemro/connection/windows/dockwatch.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/terminal/edits.h"
#include "pemro/terminal/findtext.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "pemro/terminal/windows/terminalfind.h"
#include "platform/clock.h"
#include "ui/messagebox.h"
#include "ui/post.h"
#include "ui/statics.h"
#include "ui/statusbar.h"
#include "ui/text.h"

namespace pemro {

using namespace terminal_ids;

namespace {

// The four buttons under the tree, as OnTextVsHex places them: distance of their top from the bottom of
// the client area (the window height less a standard frame of 39 pixels, minus 166 or 169).
constexpr int kButtonsFromBottomText = 166 - 39;
// Hex mode places the buttons 130 pixels from the bottom and text mode 127. In a client area 600
// high their tops are at 470 and 473.
constexpr int kButtonsFromBottomHex = 169 - 39;

} // namespace

std::unique_ptr<ITerminalWindow> MakeTerminalWindow(IMainWindowHost& host)
{
    return std::make_unique<CCustomDlg>(host);
}

std::unique_ptr<ITerminalWindow> MakeTerminalWindow(IMainWindowHost& host, TreePanelFactory treePanel)
{
    return std::make_unique<CCustomDlg>(host, std::move(treePanel));
}

std::unique_ptr<ITerminalWindow> MakeTerminalWindow(IMainWindowHost& host, TreePanelFactory treePanel,
                                                    TerminalControlFactory control,
                                                    TerminalNetworkFactory network)
{
    return std::make_unique<CCustomDlg>(host, std::move(treePanel), std::move(control), std::move(network));
}

// The session receives this window while it is still under construction, and at that point it has
// neither icons nor controls. The plug-ins are therefore made in the body, after CreateIcons and
// CreateControls, and the first line refresh is posted, not called.
CCustomDlg::CCustomDlg(IMainWindowHost& host, TreePanelFactory treePanel, TerminalControlFactory control,
                       TerminalNetworkFactory network)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      host_(host),
      session_(std::make_unique<TerminalSession>(
          static_cast<ITerminalView&>(*this), platform::DefaultClock(), DefaultLogFile(DataFolder()),
          PlugInWiring{
              .program = host,
              .port = host.Port(),
              .widgets = *this,
              .controls = static_cast<ITerminalControls&>(*this),
              .post = [this](std::function<void()> call) { ui::Post(this, std::move(call)); },
              .command = [this](TerminalCommand command) { return OnCommand(command); },
          })),
      treePanelFactory_(std::move(treePanel))
{
    setWindowTitle(QStringLiteral("AT Terminal"));
    setFont(MakeFont(kDialogFace, -11, 400));
    setAcceptDrops(true);
    new FeatureDockWatch(*this, host_, FeatureSlot::AtTerminal);
    // Single shot means that after a timeout nothing fires until ArmSessionTimer starts it again.
    // The precise type matters because the terminal's waits go down to 2 ms (kStopwatchWaitOkMs),
    // where a coarse timer's tolerance would show.
    sessionTimer_ = new QTimer(this);
    sessionTimer_->setSingleShot(true);
    sessionTimer_->setTimerType(Qt::PreciseTimer);
    connect(sessionTimer_, &QTimer::timeout, this, [this] { session_->OnTimer(); });

    // Plain received text takes the palette's colour, so it stays readable on the window's
    // background. The other three formats have fixed colours that tell hex, echo and sent bytes
    // apart.
    receivedFormat_.setForeground(palette().color(QPalette::Text));
    receivedFormat_.setFontItalic(false);
    receivedHexFormat_.setForeground(QColor(200, 0, 0));
    receivedHexFormat_.setFontWeight(QFont::Bold);
    localEchoFormat_.setForeground(QColor(0, 0, 255));
    localEchoFormat_.setFontItalic(true);
    sentHexFormat_.setForeground(QColor(0, 154, 70));
    sentHexFormat_.setFontWeight(QFont::Bold);

    CreateIcons();
    CreateControls();
    // Has to follow CreateControls, since the plug-ins work on the widgets made there, and comes
    // before timer 1 is armed, so the first timeout finds them in place.
    PlugIns().MakePlugIns(control, network);

    // Timer 1 runs for the whole life of the window.
    session_->SetTerminalTimer(IDT_LINE_STATUS, kLineStatusPeriodMs);
    // The first refresh runs once the main window has finished making its link as well.
    ui::Post(this, [this] { RefreshLineStatus(); });
}

CCustomDlg::~CCustomDlg()
{
    // Server threads call into the session's host: they end before anything else goes.
    Shutdown();
    // The panel calls back into the session while it goes; its widget is still a child here.
    PlugIns().Release();
}

void CCustomDlg::Shutdown()
{
    // The timers read the line state and run what waits: nothing more of that reaches the module.
    sessionTimer_->stop();
    // Comes after the timer is stopped: a timeout in between could start work in plug-ins that are
    // already ending.
    PlugIns().Shutdown();
}

const QIcon& CCustomDlg::IconFor(LineIcon icon) const
{
    // An icon that was not loaded makes at() throw here, where operator[] would hand back an empty
    // one.
    return icons_.at(icon);
}

// QDialog's own handler clicks the default button on Enter, which here could send a command
// unasked. Other keys still go to the base class, so Escape keeps its usual meaning.
void CCustomDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter in a control that does not want it presses no default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The host hears of the close first. A character delay that does not parse only brings up a
// warning; it does not keep the window open.
void CCustomDlg::closeEvent(QCloseEvent* event)
{
    host_.FeatureWindowClosed(FeatureSlot::AtTerminal);
    if (!CharDelayEdit())
        host_.Notice().Show(kCharDelayRangeText, NoticeIcon::Warning);
    // Hidden in every case; the object and its window stay.
    event->accept();
}

// Takes a drag with files anywhere over the window; whether it is over one of the two targets is
// decided only on the drop.
void CCustomDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CCustomDlg::dropEvent(QDropEvent* event)
{
    // The upload target is tested before the transfer target, and the first one under the point
    // takes the drop. A drop beside both changes nothing. The geometry is relative to a widget's
    // parent, so the comparison needs both targets to be direct children of the window.
    const QList<QUrl> urls = event->mimeData()->urls();
    const QPoint point = event->position().toPoint();
    for (int target : {kUploadAppDrop, kTransferDrop}) {
        if (urls.isEmpty() || !Control(target)->geometry().contains(point))
            continue;
        // Records that files were left out: three dropped files give true together with the path
        // of the first.
        severalFilesDropped_ = urls.size() > 1;
        // Only the first file is taken; the module application upload and the data transfer take it
        // from here once they are in.
        droppedFile_ = ui::FromQString(urls.constFirst().toLocalFile());
        dropTarget_ = target;
        event->acceptProposedAction();
        // The transfer runs a modal progress window: not from inside the drop.
        QPointer<CCustomDlg> self(this);
        // The path and the flag are captured by value, so a second drop that overwrites the
        // members before this call runs does not change what the first one transfers. The guarded
        // pointer covers a window destroyed in the meantime.
        ui::Post(this, [self, target, file = droppedFile_, several = severalFilesDropped_] {
            if (self)
                self->PlugIns().FileDropped(target, file, several);
        });
        return;
    }
}

QWidget* CCustomDlg::Control(int id) const
{
    // Null for an id that was not registered. Callers such as PrepareForOpening use the result
    // without a check, so the ids they name must be in the map before they run.
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QAction* CCustomDlg::Command(int id) const
{
    // Looks up with find, because operator[] would add a null entry for an unknown id.
    // EnableToolbarCommand relies on the null result to ignore such ids.
    const auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : it->second;
}

// ---- feature window ----

void CCustomDlg::PrepareForOpening(bool /*justCreated*/)
{
    // Read afresh from the port at each opening, since the window object outlives its closing and
    // the connection may have changed while it was hidden.
    Control(kSendExecute)->setEnabled(Connected());
    RefreshLineStatus();
}

void CCustomDlg::SetConnectedState(const ConnectedState& state)
{
    Control(kSendExecute)->setEnabled(state.connected);
    RefreshLineStatus();
}

// The two halves are independent and optional. With connectEnabled true and disconnectEnabled
// empty, Connect is enabled and Disconnect stays as it was. The session is told of both before the
// toolbar changes.
void CCustomDlg::SetConnectionButtons(const ConnectionButtons& buttons)
{
    session_->SetMainButtons(buttons.connectEnabled, buttons.disconnectEnabled);
    if (buttons.connectEnabled)
        commands_[ID_TOOLBAR_CONNECT]->setEnabled(*buttons.connectEnabled);
    if (buttons.disconnectEnabled)
        commands_[ID_TOOLBAR_DISCONNECT]->setEnabled(*buttons.disconnectEnabled);
}

bool CCustomDlg::Connected() const
{
    return host_.Port().Connected();
}

// The setting is written before the box, so a handler that the box's change sets off already reads
// the new value. A nonzero state shows as ticked.
void CCustomDlg::SetCustomOnly(int state)
{
    session_->Display().customOnly = state;
    static_cast<QCheckBox*>(Control(kCustomOnly))->setChecked(state != 0);
}

void CCustomDlg::ApplyDisplaySettings(const SettingsRecord& settings)
{
    // The plug-ins take the record first, because the boxes below are filled from the session's
    // display state and not from the record; the other way round they could show the previous
    // values. The text/hex box is only shown or hidden here, its tick is left alone.
    PlugIns().ApplyDisplaySettings(settings);
    static_cast<QCheckBox*>(Control(kHexViewCheck))->setChecked(session_->Display().hexView != 0);
    static_cast<QCheckBox*>(Control(kTimeStampCheck))->setChecked(session_->Display().timeStamp != 0);
    static_cast<QCheckBox*>(Control(kLocEchoTsCheck))->setChecked(session_->Display().locEchoTimeStamp != 0);
    static_cast<QCheckBox*>(Control(kLocalEchoCheck))->setChecked(session_->Display().localEcho != 0);
    Control(kTextVsHexCheck)->setVisible(settings.Show_Chk_Text_Vs_Hex != 0);
}

void CCustomDlg::ShowPortPane(const std::string& port)
{
    PlugIns().ShowPortPane(port);
}

void CCustomDlg::ShowSpeedPane(const std::string& speed)
{
    PlugIns().ShowSpeedPane(speed);
}

IReceiveSink& CCustomDlg::ReceiveSink()
{
    return session_->ReceiveSink();
}

void CCustomDlg::AfterLostPortShown(std::function<void()> action)
{
    session_->AfterLostPortShown(std::move(action));
}

void CCustomDlg::PostSendExecute(std::string text, SendOrigin origin, bool enableSendExecute)
{
    PlugIns().PostSendExecute(std::move(text), origin, enableSendExecute);
}

// The same object serves as output and as host: Output and Host return it under two interfaces, so
// text written through either side ends up in one place.
ITerminalOutput& CCustomDlg::Output()
{
    return PlugIns();
}

ITerminalHost& CCustomDlg::Host() const
{
    return PlugIns();
}

// Can be null while there is no panel, and callers have to check. ResizeFonts then turns to the
// plain empty tree instead.
ITreePanel* CCustomDlg::TreePanel() const
{
    return PlugIns().TreePanel();
}

ITerminalScript* CCustomDlg::Script() const
{
    return PlugIns().Script();
}

ITerminalControl* CCustomDlg::ControlInterface() const
{
    return PlugIns().ControlInterface();
}

ITerminalNetworkWindows* CCustomDlg::NetworkWindows() const
{
    return PlugIns().NetworkWindows();
}

void CCustomDlg::changeEvent(QEvent* event)
{
    // Qt sends EnabledChange after the state has changed, so the session can already read the new
    // one when it is called.
    QDialog::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        session_->OnWindowEnabledChanged();
}

// Puts back texts of the kind that MainViewText and HexViewText return. They carry characters
// without formats, so local echo and sent hex come back in the received colours.
void CCustomDlg::RestoreViewTexts(const std::string& mainView, const std::string& hexView)
{
    outputView_->AppendText(mainView, receivedFormat_);
    hexView_->AppendText(hexView, receivedHexFormat_);
}

namespace {

// Line ends are saved as a single CR in place of the view's LF, one character for one: "AT\nOK"
// becomes "AT\rOK" and the length stays the same.
std::string RestartText(const CScrollEdit& view)
{
    std::string text = ui::FromQString(view.PlainText());
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

} // namespace

std::string CCustomDlg::MainViewText() const
{
    return RestartText(*outputView_);
}

std::string CCustomDlg::HexViewText() const
{
    return RestartText(*hexView_);
}

// ---- output ----

void CCustomDlg::AppendOutput(const std::string& text)
{
    PlugIns().AppendOutput(text);
}

void CCustomDlg::AppendRichEditText(TerminalView view, std::string_view text, CharFormat format)
{
    // Whatever is not the main view goes to the hex view. The format starts out as the received
    // one, so the pointer is valid even for a value that no case below handles.
    CScrollEdit* target = view == TerminalView::Main ? outputView_ : hexView_;
    const QTextCharFormat* chosen = &receivedFormat_;
    switch (format) {
    case CharFormat::Received:
        break;
    case CharFormat::ReceivedHex:
        chosen = &receivedHexFormat_;
        break;
    case CharFormat::LocalEcho:
        chosen = &localEchoFormat_;
        break;
    case CharFormat::SentHex:
        chosen = &sentHexFormat_;
        break;
    }
    target->AppendText(text, *chosen);
}

// ---- status bar and lines ----

void CCustomDlg::SetPaneIcon(int pane, LineIcon icon)
{
    // Without a status bar the update is dropped and not kept for later. The pane shows the right
    // icon again only when it is next set.
    if (statusBar_)
        statusBar_->SetPaneIcon(pane, icons_.at(icon));
}

void CCustomDlg::SetPaneText(int pane, const std::string& text)
{
    if (statusBar_)
        statusBar_->SetPaneText(pane, text);
}

void CCustomDlg::RefreshLineStatus()
{
    PlugIns().RefreshLineStatus();
}

bool CCustomDlg::IsReceiveIdle()
{
    return PlugIns().ReceiveIdle();
}

// ---- display options ----

void CCustomDlg::OnHexView()
{
    // The box has already changed when this runs, so isChecked gives the new state. SetViewBox
    // depends on the same order: it sets the box and then calls the handler.
    PlugIns().DisplayBoxClicked(kHexViewCheck, static_cast<QCheckBox*>(Control(kHexViewCheck))->isChecked());
}

void CCustomDlg::OnTimeStamp()
{
    PlugIns().DisplayBoxClicked(kTimeStampCheck,
                                static_cast<QCheckBox*>(Control(kTimeStampCheck))->isChecked());
}

void CCustomDlg::OnLocalEchoTimeStamp()
{
    PlugIns().DisplayBoxClicked(kLocEchoTsCheck,
                                static_cast<QCheckBox*>(Control(kLocEchoTsCheck))->isChecked());
}

void CCustomDlg::OnLocalEcho()
{
    PlugIns().DisplayBoxClicked(kLocalEchoCheck,
                                static_cast<QCheckBox*>(Control(kLocalEchoCheck))->isChecked());
}

// Switches between typing text and typing hex pairs. Exactly one of the two edits is visible
// afterwards, and the four insert buttons work only in text mode. The buttons under the tree are
// moved as well, because their distance from the bottom differs between the modes.
void CCustomDlg::OnTextVsHex()
{
    const bool hex = static_cast<QCheckBox*>(Control(kTextVsHexCheck))->isChecked();
    // Still in text mode: the edit takes its text as it would have while hidden.
    if (hex)
        CatchUpHexEdit();
    PlugIns().DisplayBoxClicked(kTextVsHexCheck, hex);
    commandEdit_->setVisible(!hex);
    hexEdit_->setVisible(hex);
    for (int id : {kInsCrLf, kInsEsc, kInsCtrlZ, kInsCtrlC})
        Control(id)->setEnabled(!hex);
    const int y = height() - (hex ? kButtonsFromBottomHex : kButtonsFromBottomText);
    // How much taller the window is than its design. It is negative when the window is smaller.
    const int dy = height() - designSize_.height();
    // The left edges are 114 apart: 96 for a button and 18 for the gap.
    const std::pair<int, int> placed[] = {{kCustomOnly, 9}, {kAddNew, 123}, {kDelete, 237}, {kStopLoop, 351}};
    for (const auto& [id, x] : placed) {
        QWidget* w = Control(id);
        w->setGeometry(x, y, 96, 23);
        w->show();
        for (Anchored& a : anchored_) {
            // The anchored position is kept in design coordinates, so the growth is taken off
            // again. With a design height of 560 and a window of 600, the text mode top of 473 is
            // stored as 433; a layout that adds the 40 back arrives at 473. Without this update a
            // later resize could return the buttons to the other mode's place.
            if (a.widget == w)
                a.design = QRect(x, y - dy, 96, 23);
        }
    }
    // The caret goes to the end without a selection, so what is typed next continues the text and
    // does not replace it.
    if (hex) {
        hexEdit_->setFocus();
        hexEdit_->moveCursor(QTextCursor::End);
    } else {
        commandEdit_->setFocus();
        commandEdit_->end(false);
    }
}

// Parses the edit's present text at each call. The result is empty when ParseCharDelay refuses the
// text, which is what closeEvent tests for its warning.
std::optional<int> CCustomDlg::CharDelayEdit() const
{
    return ParseCharDelay(ui::FromQString(static_cast<QLineEdit*>(Control(kCharDelayEdit))->text()));
}

void CCustomDlg::OnCharDelaySpin(int position)
{
    PlugIns().CharDelaySpun(position);
}

void CCustomDlg::OnCharDelayKillFocus()
{
    PlugIns().CharDelayEdited();
}

bool CCustomDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The focus event is only observed and still goes on to the edit, which needs it to hide its
    // caret.
    if (watched == Control(kCharDelayEdit) && event->type() == QEvent::FocusOut)
        OnCharDelayKillFocus();
    // Context menu events reach a scrolling text view through its viewport, so that is what is
    // compared here. Returning true swallows the event; otherwise the view's own menu would open
    // as well.
    if (event->type() == QEvent::ContextMenu &&
        (watched == outputView_->viewport() || watched == hexView_->viewport())) {
        ShowFindMenu(static_cast<QWidget*>(watched), static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CCustomDlg::ResizeFonts(int step)
{
    // Steps a size until it reaches a limit: growing stops at 20 or above, shrinking at 10 or
    // below. The limit is tested before the step, so with a step of 2 a size of 19 becomes 21 and
    // then stays there, and 11 becomes 9.
    auto next = [step](int magnitude) {
        if (step > 0 ? magnitude < 20 : magnitude > 10)
            return magnitude + step;
        return magnitude;
    };
    // This height goes into next as it is and so has to be positive. The tree and command heights
    // may be negative and are split into sign and size first.
    outputFontHeight_ = next(outputFontHeight_);
    outputView_->setFont(MakeFont(kOutputViewFace, outputFontHeight_, 400));
    // The hex view is drawn heavier from the first resize on.
    hexView_->setFont(MakeFont(kHexViewFace, outputFontHeight_, 956));

    // A height of -12 grown by 2 gives sign -1 and size 14, so -14. Stepping the signed value
    // directly would make it smaller instead, and the limits would not apply.
    const int treeSign = treeFontHeight_ < 0 ? -1 : 1;
    treeFontHeight_ = treeSign * next(std::abs(treeFontHeight_));
    const QFont treeFont = MakeFont(kDialogFace, treeFontHeight_, 400);
    // The panel loads its files again in the new font.
    if (ITreePanel* panel = PlugIns().TreePanel()) {
        panel->SetTreeFont(treeFont);
    } else {
        emptyTree_->clear();
        emptyTree_->setFont(treeFont);
    }

    const int commandMagnitude = std::abs(commandFontHeight_);
    const int grown = next(commandMagnitude);
    // At a limit next returns the same size, so the command edit keeps its font and no output call
    // is made.
    if (grown != commandMagnitude) {
        commandFontHeight_ = (commandFontHeight_ < 0 ? -1 : 1) * grown;
        commandEdit_->setFont(MakeFont(kDialogFace, commandFontHeight_, 400));
        AppendOutput(std::string());
    }
}

void CCustomDlg::OnGrowFont()
{
    ResizeFonts(2);
}

void CCustomDlg::OnShrinkFont()
{
    ResizeFonts(-2);
}

// ---- log ----

void CCustomDlg::OnLogging()
{
    // Reads the button as it stood before the change: ticked means that logging is running and is
    // to stop. Callers that set the tick themselves must do so afterwards, as OnLogPaneCommand and
    // SetLoggingButton do; a tick set first would reverse the action.
    QAction* setName = commands_[ID_SET_LOG_FILE_NAME];
    if (commands_[ID_LOGGING]->isChecked()) {
        Parts().log.SetLogging(false);
        setName->setEnabled(true);
    } else {
        // The file name is locked before logging starts, so the name cannot be changed from the
        // menu while the log is being written.
        setName->setEnabled(false);
        Parts().log.SetLogging(true);
    }
    if (statusBar_)
        statusBar_->SetPaneText(kPaneLog, Parts().log.StatusText());
}

void CCustomDlg::OnSetLogFileName()
{
    // While logging runs the file stays as it is: the user is told to stop first, and the command
    // is disabled until OnLogging switches logging off. Cancelling the file dialog also keeps the
    // present file.
    QAction* setName = commands_[ID_SET_LOG_FILE_NAME];
    if (commands_[ID_LOGGING]->isChecked()) {
        ui::MessageBox(std::string(kLogFileNameCaption), std::string(kStopLoggingText), ui::Icon::None,
                       ui::Buttons::Ok, ui::IDOK, this);
        setName->setEnabled(false);
        return;
    }
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(QStringLiteral("My Log File (*.log)"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const QString chosen = dialog.selectedFiles().constFirst();
        Parts().log.SetFile(ChosenLogFile(ui::FromQString(QFileInfo(chosen).fileName()),
                                          std::filesystem::path(chosen.toStdString())));
    }
    setName->setEnabled(true);
}

void CCustomDlg::OnLogPaneCommand()
{
    QAction* logging = commands_[ID_LOGGING];
    // Must come before the tick is turned over, because OnLogging takes the old tick as the state
    // to leave.
    OnLogging();
    logging->setChecked(!logging->isChecked());
}

void CCustomDlg::OnDtrPaneCommand()
{
    PlugIns().TogglePaneLine(StatusLine::Dtr);
}

void CCustomDlg::OnRtsPaneCommand()
{
    PlugIns().TogglePaneLine(StatusLine::Rts);
}

// ---- edits ----

void CCustomDlg::OnCommandEditChange()
{
    // Carries a change in the command edit over to the remembered text and the hex edit. The
    // decision compares the new text with the remembered one and knows the mode. An empty result
    // means that this copy is left alone.
    const CommandEditChange change = DecideCommandEditChange(
        session_->Display().textVsHex != 0, ui::FromQString(commandEdit_->text()), commandText_);
    if (change.commandText)
        commandText_ = *change.commandText;
    if (change.hexEditText)
        ShowHexEditText(*change.hexEditText);
}

void CCustomDlg::ShowHexEditText(const std::string& text)
{
    // In text mode only the newest text is kept: after three commands one string is waiting, and
    // CatchUpHexEdit lays it out once when the edit is needed.
    if (session_->Display().textVsHex == 0) {
        // Hidden in text mode: laying it out for every command would cost more than the command itself.
        staleHex_ = text;
        return;
    }
    // Text shown directly replaces whatever was waiting. If it were kept, a later CatchUpHexEdit
    // would put the older text back.
    staleHex_.reset();
    hexEdit_->setPlainText(ui::ToQString(text));
}

void CCustomDlg::CatchUpHexEdit()
{
    if (!staleHex_)
        return;
    // The waiting text is taken out and cleared before the edit changes, because setPlainText
    // raises change signals while this method is still running.
    const std::string text = std::move(*staleHex_);
    staleHex_.reset();
    hexEdit_->setPlainText(ui::ToQString(text));
}

// Applies the decision in a fixed order: the edit's own text, the backspace flag, the command text
// and the caret last, since setPlainText puts the caret at the start. A requested backspace ends
// the method early, and the rest is left to the change that the key causes.
void CCustomDlg::OnHexEditChange()
{
    hexText_ = ui::FromQString(hexEdit_->toPlainText());
    const HexEditChange change =
        DecideHexEditChange(session_->Display().textVsHex != 0, hexText_, hexEdit_->BackspaceFlag());
    if (change.postBackspace) {
        // The flag is cleared before the key goes into the queue. The key is posted, not sent, so
        // the second deletion happens after this change has been dealt with; the event queue takes
        // ownership of the event and deletes it.
        hexEdit_->SetBackspaceFlag(false);
        // Deleting the blank after a pair takes the pair's second digit with it.
        QCoreApplication::postEvent(hexEdit_, new QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace,
                                                            Qt::NoModifier, QStringLiteral("\b")));
        return;
    }
    if (change.hexEditText)
        hexEdit_->setPlainText(ui::ToQString(*change.hexEditText));
    if (change.clearBackspaceFlag)
        hexEdit_->SetBackspaceFlag(false);
    if (change.commandText) {
        // Remembered before the edit is set, so a change handler that setText sets off compares
        // against the new text and not the old one.
        commandText_ = *change.commandText;
        commandEdit_->setText(ui::ToQString(*change.commandText));
    }
    if (change.caretToEnd)
        hexEdit_->moveCursor(QTextCursor::End);
}

void CCustomDlg::OnHistoryUp()
{
    // Without a text from the history the edit keeps what it shows.
    if (const auto text = Parts().history.OnHistoryUp(PlugIns().Sequencing()))
        commandEdit_->setText(ui::ToQString(*text));
}

void CCustomDlg::OnHistoryDown()
{
    if (const auto text = Parts().history.OnHistoryDown(PlugIns().Sequencing()))
        commandEdit_->setText(ui::ToQString(*text));
}

void CCustomDlg::OnScrollEditComplete()
{
    if (Connected())
        OnLButtonDblClk(kPickSelectionFlags);
}

// The flags choose between the line under the caret and the current selection. The picked text
// goes into the command edit either way, but it is sent only if DecidePick agrees, which is given
// the connection state and the text. A caret outside the view's lines ends the method before the
// edit is touched.
void CCustomDlg::OnLButtonDblClk(std::uint32_t flags)
{
    std::string picked;
    if (PickSourceFor(flags) == PickSource::CaretLine) {
        const int line = outputView_->Caret().line;
        if (line < 0 || line >= outputView_->LineCount())
            return;
        outputView_->setFocus();
        picked = outputView_->Line(line);
        outputView_->SetSelection({line, 0}, {line, static_cast<int>(picked.size())});
    } else {
        outputView_->setFocus();
        picked = outputView_->SelectedText();
    }
    commandEdit_->setText(ui::ToQString(picked));
    if (DecidePick(Connected(), picked) == PickOutcome::CopyAndSend) {
        // Set before the click is posted, so the mark is already there when the send runs.
        session_->SetPick(true);
        PressSendExecute();
    }
}

// ---- Send/Execute and the console ----

void CCustomDlg::PressSendExecute()
{
    // A disabled button ignores click(), so it is enabled first. The click is posted and arrives
    // after the caller has finished, for example after OnConsoleCommand has put its text into the
    // edit. If the button is disabled again before then, nothing is sent.
    QWidget* send = Control(kSendExecute);
    send->setEnabled(true);
    QPointer<QPushButton> button(static_cast<QPushButton*>(send));
    ui::Post(this, [button] {
        if (button)
            button->click();
    });
}

void CCustomDlg::OnSendExecute(std::string text, SendOrigin origin)
{
    session_->Send(std::move(text), origin);
}

bool CCustomDlg::SendExecuteEnabled() const
{
    // Looks at the button only up to this window. If the whole window is disabled, Send still
    // counts as enabled as long as it was not switched off itself.
    return Control(kSendExecute)->isEnabledTo(this);
}

void CCustomDlg::ShowCommandText(const std::string& text)
{
    commandEdit_->setText(ui::ToQString(text));
}

void CCustomDlg::ArmSessionTimer(int milliseconds)
{
    sessionTimer_->start(milliseconds);
}

void CCustomDlg::StopSessionTimer()
{
    sessionTimer_->stop();
}

std::string CCustomDlg::CommandEditText() const
{
    return ui::FromQString(commandEdit_->text());
}

void CCustomDlg::InsertIntoCommandEdit(const std::string& characters)
{
    // Moving to the end without marking also drops a selection, which insert would otherwise
    // replace with the new characters.
    commandEdit_->end(false);
    commandEdit_->insert(ui::ToQString(characters));
}

void CCustomDlg::EnableSendExecute(bool on)
{
    Control(kSendExecute)->setEnabled(on);
}

void CCustomDlg::PostTerminalCommand(int id)
{
    PlugIns().PostCommandNumber(id);
}

// ---- controls the session sets ----

void CCustomDlg::SetViewBox(int checkId, bool checked)
{
    // Does what a click on the box does: sets the tick, then runs the handler that reads it. The
    // handler runs even if the tick already had the wanted state. Ids outside this table, such as
    // kCustomOnly, are ignored.
    static const std::map<int, void (CCustomDlg::*)()> handlers = {
        {kHexViewCheck, &CCustomDlg::OnHexView},     {kTimeStampCheck, &CCustomDlg::OnTimeStamp},
        {kLocalEchoCheck, &CCustomDlg::OnLocalEcho}, {kLocEchoTsCheck, &CCustomDlg::OnLocalEchoTimeStamp},
        {kTextVsHexCheck, &CCustomDlg::OnTextVsHex},
    };
    const auto handler = handlers.find(checkId);
    if (handler == handlers.end())
        return;
    static_cast<QCheckBox*>(Control(checkId))->setChecked(checked);
    (this->*handler->second)();
}

bool CCustomDlg::ViewBoxChecked(int checkId) const
{
    // The cast gives null both for an unknown id and for a control that is no check box, so both
    // answer false.
    const auto* box = qobject_cast<const QCheckBox*>(Control(checkId));
    return box != nullptr && box->isChecked();
}

void CCustomDlg::SetLoggingButton(bool on)
{
    QAction* logging = commands_[ID_LOGGING];
    // OnLogging switches over from the present tick, so it may run only when tick and wish differ.
    // With an unticked button and on set, it starts the log, and the tick follows below.
    if (logging->isChecked() != on)
        OnLogging();
    logging->setChecked(on);
}

std::string CCustomDlg::CharDelayText() const
{
    return ui::FromQString(static_cast<QLineEdit*>(Control(kCharDelayEdit))->text());
}

void CCustomDlg::ShowCharDelayText(const std::string& text)
{
    static_cast<QLineEdit*>(Control(kCharDelayEdit))->setText(ui::ToQString(text));
}

void CCustomDlg::ShowCharDelaySpin(int milliseconds)
{
    // Without the blocker, a value set by the program would be signalled like one the user had
    // dialled in.
    const QSignalBlocker blocker(charDelaySpin_);
    charDelaySpin_->setValue(milliseconds);
}

void CCustomDlg::EnableStopLoop(bool on)
{
    Control(kStopLoop)->setEnabled(on);
}

void CCustomDlg::TypeHexCharacter(char character)
{
    // The waiting text has to be in the edit first, or the character would be added to outdated
    // content. The key code is 0 and the character travels in the event's text alone. sendEvent
    // delivers at once and takes no ownership, so the events can live on the stack, and the press
    // is fully handled before the release.
    CatchUpHexEdit();
    const QString text = QString(QLatin1Char(character));
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QCoreApplication::sendEvent(hexEdit_, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
    QCoreApplication::sendEvent(hexEdit_, &release);
}

void CCustomDlg::ClearViews()
{
    outputView_->Clear();
    hexView_->Clear();
}

void CCustomDlg::FocusCommandEdit()
{
    commandEdit_->setFocus();
}

void CCustomDlg::OnConsoleCommand()
{
    // The session decides what an entered line means and the window carries it out: messages, then
    // the edit, then the sending. With no action the method returns before the messages.
    const ConsoleOutcome outcome =
        session_->EnterCommand(ui::FromQString(commandEdit_->text()), Connected(), host_.Settings());
    const ConsoleCommand& command = outcome.command;
    if (command.action == ConsoleAction::None)
        return;
    for (const std::string& message : outcome.messages)
        host_.Notice().Show(message, NoticeIcon::None);
    switch (command.edit) {
    case EditAfter::Empty:
        commandText_.clear();
        commandEdit_->clear();
        break;
    case EditAfter::ShowCommandText:
        commandEdit_->setText(ui::ToQString(command.commandText));
        break;
    case EditAfter::Keep:
        break;
    }
    // PostClick goes through the button once this method has returned, so the edit must be settled
    // by now. CallNow sends the command text directly and does not depend on the edit, which may
    // already be empty.
    switch (command.press) {
    case SendExecuteWay::PostClick:
        PressSendExecute();
        break;
    case SendExecuteWay::CallNow:
        OnSendExecute(command.commandText, SendOrigin::User);
        break;
    case SendExecuteWay::None:
        break;
    }
}

// ---- timers and deferred commands ----

bool CCustomDlg::TimerArmed(int id) const
{
    return session_->TimerArmed(id);
}

bool CCustomDlg::UrcSlotTimedOut(int slot) const
{
    return session_->UrcSlotTimedOut(slot);
}

void CCustomDlg::OnTimer(int id)
{
    // Runs the action of the given terminal timer at once, without waiting for the Qt timer.
    session_->OnTerminalTimer(id);
}

void CCustomDlg::OnToolbarConnect()
{
    session_->SetTerminalTimer(IDT_DEFERRED_CONNECT, kDeferredCommandMs);
}

void CCustomDlg::OnToolbarDisconnect()
{
    session_->SetTerminalTimer(IDT_DEFERRED_DISCONNECT, kDeferredCommandMs);
}

void CCustomDlg::EnableToolbarCommand(int id, bool enabled)
{
    if (QAction* command = Command(id))
        command->setEnabled(enabled);
}

void CCustomDlg::OnPortPaneCommand()
{
    if (!host_.Port().Connected())
        host_.OpenConnectionProperties();
}

void CCustomDlg::OnServerPaneCommand()
{
    if (!PlugIns().ServersRunning())
        host_.OpenConnectionProperties();
}

void CCustomDlg::KillUrcSlotTimers()
{
    PlugIns().KillUrcSlotTimers();
}

void CCustomDlg::ClearCommandAndHexEdits()
{
    ClearCommandEdit();
    // In text mode this leaves an empty text waiting, which is not the same as none:
    // CatchUpHexEdit then really empties the edit. The hidden edit does not change now, so
    // hexText_ has to be cleared separately.
    ShowHexEditText(std::string());
    hexText_.clear();
}

void CCustomDlg::ClearCommandEdit()
{
    commandEdit_->clear();
    // Cleared after the edit, so it ends up empty whatever a change handler of the edit stored in
    // between.
    commandText_.clear();
}

void CCustomDlg::ShowLoopStopped()
{
    Control(kStopLoop)->setEnabled(false);
    commandText_.clear();
    commandEdit_->clear();
    commandEdit_->setFocus();
}

void CCustomDlg::RebuildCommandTree()
{
    PlugIns().RebuildCommandTree();
}

// ---- buttons and commands ----

bool CCustomDlg::OnCommand(int id)
{
    // A number that is no terminal command gives false and has no effect.
    const std::optional<TerminalCommand> command = TerminalCommandFromNumber(id);
    return command && OnCommand(*command);
}

bool CCustomDlg::OnCommand(TerminalCommand command)
{
    using C = TerminalCommand;
    // The result tells the caller whether the command was handled. Several commands share a
    // handler: three clear the screen and two start the reflash. There is no default case, so a
    // compiler that checks enum switches can report a new command that was not added here.
    switch (command) {
    case C::InsCrLf:
        OnInsertCrLf();
        return true;
    case C::InsCtrlC:
        OnInsertCtrlC();
        return true;
    case C::InsCtrlZ:
        OnInsertCtrlZ();
        return true;
    case C::InsEsc:
        OnInsertEsc();
        return true;
    case C::AddNew:
        OnAddNewCommand();
        return true;
    case C::Delete:
        OnDeleteItem();
        return true;
    case C::CustomOnly:
        OnCustomOnly();
        return true;
    case C::StopLoop:
        OnStopLoop();
        return true;
    case C::ClearScreen:
    case C::ClearScreenButton:
    case C::ClearScreenMenu:
        OnClearScreen();
        return true;
    case C::NetworkAnalyzer:
        OnNetworkAnalyzer();
        return true;
    case C::BandSelection:
        OnBandSelection();
        return true;
    case C::Reflash:
    case C::ReflashMenu:
        OnReflash();
        return true;
    case C::VhDeactiveStopwatch:
        OnVhDeactiveStopwatch();
        return true;
    case C::Find:
        OnFind();
        return true;
    case C::StartServer:
    case C::StopServer:
    case C::TransferData:
    case C::UploadApp:
    case C::SendProgress:
        // The control interface's commands return the plug-ins' own answer, which can be false;
        // the cases above return true even if the user declined or the action was refused.
        return PlugIns().ControlCommand(command);
    }
    return false;
}

void CCustomDlg::ShowRefusal(const Refusal& refusal)
{
    // Without a caption it is the terminal's warning, captioned with the application's name.
    if (refusal.caption)
        ui::MessageBox(refusal.caption, refusal.text, ui::Icon::None, ui::Buttons::Ok, ui::IDOK, this);
    else
        ui::MessageBox(ui::FromQString(QCoreApplication::applicationName()), refusal.text, ui::Icon::Warning,
                       ui::Buttons::Ok, ui::IDOK, this);
}

void CCustomDlg::OnInsertCrLf()
{
    PlugIns().InsertCharacters(TerminalCommand::InsCrLf, "\r\n", false);
}

void CCustomDlg::OnInsertCtrlC()
{
    PlugIns().InsertCharacters(TerminalCommand::InsCtrlC, "\x03", true);
}

void CCustomDlg::OnInsertCtrlZ()
{
    PlugIns().InsertCharacters(TerminalCommand::InsCtrlZ, "\x1a", true);
}

void CCustomDlg::OnInsertEsc()
{
    PlugIns().InsertCharacters(TerminalCommand::InsEsc, "\x1b", true);
}

void CCustomDlg::OnAddNewCommand()
{
    PlugIns().AddNewCommand();
}

void CCustomDlg::OnDeleteItem()
{
    PlugIns().DeleteItem();
}

void CCustomDlg::OnCustomOnly()
{
    auto* box = static_cast<QCheckBox*>(Control(kCustomOnly));
    // The click has already changed the box, so a refusal sets it back from the stored setting.
    // After a success the host receives the value from the display state, and the plug-ins react
    // to the change last.
    if (!PlugIns().ChangeCustomOnly(box->isChecked())) {
        box->setChecked(session_->Display().customOnly != 0);
        return;
    }
    host_.SetTerminalCustomOnly(session_->Display().customOnly);
    PlugIns().CustomOnlyChanged();
}

void CCustomDlg::OnStopLoop()
{
    PlugIns().OnStopLoop();
}

void CCustomDlg::OnVhDeactiveStopwatch()
{
    PlugIns().DeactivateStopwatch();
}

void CCustomDlg::OnReflash()
{
    // The image check talks to the module, which the running sequence is using.
    if (PlugIns().Refused(TerminalCommand::Reflash))
        return;
    // The host does the reflash itself, and it is reached only when the plug-ins have not refused
    // the command.
    host_.ReflashModule();
}

void CCustomDlg::OnBandSelection()
{
    PlugIns().ShowBandSelection();
}

void CCustomDlg::OnClearScreen()
{
    if (ui::MessageBox(kClearScreenCaption, kClearScreenQuestion, ui::Icon::Question, ui::Buttons::YesNo,
                       ui::IDYES, this) != ui::IDYES)
        return;
    PlugIns().ClearOutputViews();
}

void CCustomDlg::OnNetworkAnalyzer()
{
    PlugIns().OpenNetworkAnalyzer();
}

// ---- Find ----

void CCustomDlg::ShowFindMenu(QWidget* view, const QPoint& position)
{
    // Find searches outputView_ alone, so a menu opened over the hex view first turns to tab 0.
    // The repaint shows that tab at once, before the menu lies on top of it.
    if (view == hexView_->viewport()) {
        tabs_->setCurrentIndex(0);
        tabs_->repaint();
    }
    findMenu_->popup(position);
}

void CCustomDlg::OnFind()
{
    // An open dialog is brought to the front and not built a second time, so its entries stay.
    if (findDialog_) {
        findDialog_->show();
        findDialog_->raise();
        findDialog_->activateWindow();
        return;
    }
    auto* dialog =
        new TerminalFindDialog(this, lastSearch_, [this](const std::string& text, bool matchCase, bool down) {
            OnFindNext(text, matchCase, down);
        });
    // Stored before the dialog opens, so another Find command while it is open meets the branch
    // above.
    findDialog_ = dialog;
    dialog->Open();
}

void CCustomDlg::OnFindNext(const std::string& text, bool matchCase, bool down)
{
    // Kept even if the search finds nothing; the next dialog starts with this text.
    lastSearch_ = text;
    FindTextInView(text, matchCase, down);
}

// Searches the main view from its current selection and selects the match. Two ways of counting
// meet here: the searched text has CR LF line ends, while view positions count a line end as one.
// Returns false after telling the user that nothing was found.
bool CCustomDlg::FindTextInView(const std::string& text, bool matchCase, bool down)
{
    // The view's text with CR LF line ends, and where each line starts in view positions.
    std::string whole;
    std::vector<int> lineStarts;
    int viewPos = 0;
    for (int line = 0; line < outputView_->LineCount(); ++line) {
        if (line > 0) {
            // Two characters here, but one step in viewPos. For the lines "AT" and "OK" the text
            // is "AT\r\nOK" with the O at offset 4, while lineStarts holds 0 and 3 and the O has
            // view position 3.
            whole += "\r\n";
            ++viewPos;
        }
        lineStarts.push_back(viewPos);
        const std::string content = outputView_->Line(line);
        whole += content;
        viewPos += static_cast<int>(content.size());
    }
    auto toViewPos = [&](CScrollEdit::Position p) {
        return lineStarts.at(static_cast<std::size_t>(p.line)) + p.column;
    };
    auto toPosition = [&](int pos) {
        const auto next = std::upper_bound(lineStarts.begin(), lineStarts.end(), pos);
        const auto line = static_cast<int>(next - lineStarts.begin()) - 1;
        return CScrollEdit::Position{line, pos - lineStarts.at(static_cast<std::size_t>(line))};
    };
    const auto [from, to] = outputView_->Selection();
    // The namespace is spelled out because the plain name would find this member function and not
    // the free function.
    const std::optional<ViewSpan> match =
        pemro::FindTextInView(whole, text, matchCase, down, {toViewPos(from), toViewPos(to)});
    if (!match) {
        ui::MessageBox(ui::FromQString(QCoreApplication::applicationName()), kTextNotFoundText,
                       ui::Icon::Information, ui::Buttons::Ok, ui::IDOK, this);
        return false;
    }
    // The selected match is also where the next search starts, since the selection is read again
    // then. That is how repeated searches move on through the view.
    outputView_->SetSelection(toPosition(match->begin), toPosition(match->end));
    outputView_->setFocus();
    return true;
}

} // namespace pemro
