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
constexpr int kButtonsFromBottomHex = 169 - 39;
// The module counts as quiet once it has sent nothing for this long.
constexpr std::chrono::milliseconds kReceiveQuiet{300};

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

CCustomDlg::CCustomDlg(IMainWindowHost& host, TreePanelFactory treePanel, TerminalControlFactory control,
                       TerminalNetworkFactory network)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      host_(host),
      session_(std::make_unique<TerminalSession>(static_cast<ITerminalView&>(*this), platform::DefaultClock(),
                                                 TerminalWiring{
                                                     .notice = host.Notice(),
                                                     .logFile = DefaultLogFile(DataFolder()),
                                                     .host = *this,
                                                     .output = static_cast<ITerminalOutput&>(*this),
                                                 })),
      lines_(session_->Parts().lines), treePanelFactory_(std::move(treePanel))
{
    session_->SetMainWindow(static_cast<ITerminalMainWindow*>(this));
    session_->WireReceive({
        .post = [this](std::function<void()> call) { ui::Post(this, std::move(call)); },
        .roomMade = [this] { host_.Port().Receiver().RoomMade(); },
        .settings = [this]() -> const SettingsRecord& { return host_.Settings(); },
        .urcSlotSeen = [this](int slot, const std::string& text) { OnUrcSlotSeen(slot, text); },
        .finalResult =
            [this] {
                if (control_)
                    control_->OnFinalResult();
            },
        .captureDone =
            [this](bool timedOut, bool writeFailed) {
                if (control_)
                    control_->OnCaptureDone(timedOut, writeFailed);
            },
    });
    setWindowTitle(QStringLiteral("AT Terminal"));
    setFont(MakeFont(kDialogFace, -11, 400));
    setAcceptDrops(true);
    new FeatureDockWatch(*this, host_, FeatureSlot::AtTerminal);
    sessionTimer_ = new QTimer(this);
    sessionTimer_->setSingleShot(true);
    sessionTimer_->setTimerType(Qt::PreciseTimer);
    connect(sessionTimer_, &QTimer::timeout, this, [this] { session_->OnTimer(); });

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
    // The interpreter takes the transfers from the control interface, so that comes first.
    ITerminalHost& plugHost = *this;
    ITerminalWidgets& widgets = *this;
    if (control)
        control_ = control(plugHost, widgets);
    if (panel_)
        script_ = panel_->MakeScript(plugHost, widgets);
    if (network)
        network_ = network(plugHost, widgets);
    TimerOwners owners;
    if (script_)
        owners.script = [script = script_.get()](int id) { (void)script->OnTimer(id); };
    if (control_)
        owners.control = [control = control_.get()](int id) { (void)control->OnTimer(id); };
    session_->SetTimerOwners(std::move(owners));

    // Timer 1 runs for the whole life of the window.
    SetTerminalTimer(IDT_LINE_STATUS, kLineStatusPeriodMs);
    // The first refresh runs once the main window has finished making its link as well.
    ui::Post(this, [this] { RefreshLineStatus(); });
}

CCustomDlg::~CCustomDlg()
{
    // Server threads call into this window: they end before anything else goes.
    Shutdown();
    // The interpreter works on the panel's tree and sequencer, so it goes first.
    Parts().sendExecute.SetKeywordStage(nullptr);
    Parts().sendExecute.SetResultValueSource(nullptr);
    session_->SetTimerOwners({});
    script_.reset();
    control_.reset();
    network_.reset();
    // The panel calls back into this window while it goes; its widget is still a child here.
    panel_.reset();
}

void CCustomDlg::Shutdown()
{
    // The timers read the line state and run what waits: nothing more of that reaches the module.
    sessionTimer_->stop();
    if (control_)
        control_->Shutdown();
    if (network_)
        network_->Shutdown();
}

const QIcon& CCustomDlg::IconFor(LineIcon icon) const
{
    return icons_.at(icon);
}

void CCustomDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter in a control that does not want it presses no default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CCustomDlg::closeEvent(QCloseEvent* event)
{
    host_.FeatureWindowClosed(FeatureSlot::AtTerminal);
    if (!CharDelayEdit())
        host_.Notice().Show(kCharDelayRangeText, NoticeIcon::Warning);
    // Hidden in every case; the object and its window stay.
    event->accept();
}

void CCustomDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CCustomDlg::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    const QPoint point = event->position().toPoint();
    for (int target : {kUploadAppDrop, kTransferDrop}) {
        if (urls.isEmpty() || !Control(target)->geometry().contains(point))
            continue;
        severalFilesDropped_ = urls.size() > 1;
        // Only the first file is taken; the module application upload and the data transfer take it
        // from here once they are in.
        droppedFile_ = ui::FromQString(urls.constFirst().toLocalFile());
        dropTarget_ = target;
        event->acceptProposedAction();
        // The transfer runs a modal progress window: not from inside the drop.
        QPointer<CCustomDlg> self(this);
        ui::Post(this, [self, target, file = droppedFile_, several = severalFilesDropped_] {
            if (self && self->control_)
                self->control_->OnFileDropped(target, file, several);
        });
        return;
    }
}

QWidget* CCustomDlg::Control(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QAction* CCustomDlg::Command(int id) const
{
    const auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : it->second;
}

// ---- feature window ----

void CCustomDlg::PrepareForOpening(bool /*justCreated*/)
{
    Control(kSendExecute)->setEnabled(Connected());
    RefreshLineStatus();
}

void CCustomDlg::SetConnectedState(const ConnectedState& state)
{
    Control(kSendExecute)->setEnabled(state.connected);
    RefreshLineStatus();
}

void CCustomDlg::SetConnectionButtons(const ConnectionButtons& buttons)
{
    session_->SetMainButtons(buttons.connectEnabled, buttons.disconnectEnabled);
    if (buttons.connectEnabled)
        commands_[ID_TOOLBAR_CONNECT]->setEnabled(*buttons.connectEnabled);
    if (buttons.disconnectEnabled)
        commands_[ID_TOOLBAR_DISCONNECT]->setEnabled(*buttons.disconnectEnabled);
}

bool CCustomDlg::Connected()
{
    return host_.Port().Connected();
}

void CCustomDlg::SetCustomOnly(int state)
{
    session_->Display().customOnly = state;
    static_cast<QCheckBox*>(Control(kCustomOnly))->setChecked(state != 0);
}

void CCustomDlg::ApplyDisplaySettings(const SettingsRecord& settings)
{
    session_->Display().hexView = settings.EnableHexTabLog;
    session_->Display().timeStamp = settings.TimeInMainTab;
    session_->Display().locEchoTimeStamp = settings.TimeInMainTabOUT;
    session_->Display().localEcho = settings.showAlways;
    static_cast<QCheckBox*>(Control(kHexViewCheck))->setChecked(session_->Display().hexView != 0);
    static_cast<QCheckBox*>(Control(kTimeStampCheck))->setChecked(session_->Display().timeStamp != 0);
    static_cast<QCheckBox*>(Control(kLocEchoTsCheck))->setChecked(session_->Display().locEchoTimeStamp != 0);
    static_cast<QCheckBox*>(Control(kLocalEchoCheck))->setChecked(session_->Display().localEcho != 0);
    Control(kTextVsHexCheck)->setVisible(settings.Show_Chk_Text_Vs_Hex != 0);
}

void CCustomDlg::ShowPortPane(const std::string& port)
{
    if (statusBar_)
        statusBar_->SetPaneText(kPanePort, port);
}

void CCustomDlg::ShowSpeedPane(const std::string& speed)
{
    if (statusBar_)
        statusBar_->SetPaneText(kPaneSpeed, speed);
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
    QPointer<CCustomDlg> self(this);
    ui::Post(this, [self, text = std::move(text), origin, enableSendExecute]() mutable {
        if (!self)
            return;
        self->commandEdit_->setText(ui::ToQString(text));
        if (enableSendExecute)
            self->Control(kSendExecute)->setEnabled(true);
        self->session_->Post(std::move(text), origin);
    });
}

void CCustomDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        session_->OnWindowEnabledChanged();
}

void CCustomDlg::RestoreViewTexts(const std::string& mainView, const std::string& hexView)
{
    outputView_->AppendText(mainView, receivedFormat_);
    hexView_->AppendText(hexView, receivedHexFormat_);
}

namespace {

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
    session_->AppendOutput(text, host_.Settings());
}

void CCustomDlg::AppendRichEditText(TerminalView view, std::string_view text, CharFormat format)
{
    // The writer's own texts come as received ones; an echo must not run into a line it left open.
    if (view == TerminalView::Main && format == CharFormat::LocalEcho)
        Parts().writer.EndWithheldLine();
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
    if (statusBar_)
        statusBar_->SetPaneIcon(pane, icons_.at(icon));
}

void CCustomDlg::ShowRefresh(const LineRefresh& refresh)
{
    for (const PaneIcon& p : refresh.icons)
        SetPaneIcon(p.pane, p.icon);
    if (!script_)
        return;
    for (const LineEvent& event : refresh.events)
        script_->FireLineEvent(event.line, event.state);
}

void CCustomDlg::RefreshLineStatus()
{
    const bool serversRunning = control_ && control_->ServersRunning();
    ShowRefresh(RefreshFromPort(lines_, host_.Port(), host_.Settings().ComFlowControl, serversRunning));
}

bool CCustomDlg::IsReceiveIdle()
{
    return !host_.Port().Connected() || session_->ReceiveQuietFor(kReceiveQuiet);
}

// ---- display options ----

void CCustomDlg::OnHexView()
{
    session_->Display().hexView = static_cast<QCheckBox*>(Control(kHexViewCheck))->isChecked() ? 1 : 0;
    host_.Settings().EnableHexTabLog = session_->Display().hexView;
}

void CCustomDlg::OnTimeStamp()
{
    session_->Display().timeStamp = static_cast<QCheckBox*>(Control(kTimeStampCheck))->isChecked() ? 1 : 0;
    host_.Settings().TimeInMainTab = session_->Display().timeStamp;
}

void CCustomDlg::OnLocalEchoTimeStamp()
{
    session_->Display().locEchoTimeStamp =
        static_cast<QCheckBox*>(Control(kLocEchoTsCheck))->isChecked() ? 1 : 0;
    host_.Settings().TimeInMainTabOUT = session_->Display().locEchoTimeStamp;
}

void CCustomDlg::OnLocalEcho()
{
    session_->Display().localEcho = static_cast<QCheckBox*>(Control(kLocalEchoCheck))->isChecked() ? 1 : 0;
    host_.Settings().showAlways = session_->Display().localEcho;
}

void CCustomDlg::OnTextVsHex()
{
    const bool hex = static_cast<QCheckBox*>(Control(kTextVsHexCheck))->isChecked();
    // Still in text mode: the edit takes its text as it would have while hidden.
    if (hex)
        CatchUpHexEdit();
    session_->Display().textVsHex = hex ? 1 : 0;
    commandEdit_->setVisible(!hex);
    hexEdit_->setVisible(hex);
    for (int id : {kInsCrLf, kInsEsc, kInsCtrlZ, kInsCtrlC})
        Control(id)->setEnabled(!hex);
    const int y = height() - (hex ? kButtonsFromBottomHex : kButtonsFromBottomText);
    const int dy = height() - designSize_.height();
    const std::pair<int, int> placed[] = {{kCustomOnly, 9}, {kAddNew, 123}, {kDelete, 237}, {kStopLoop, 351}};
    for (const auto& [id, x] : placed) {
        QWidget* w = Control(id);
        w->setGeometry(x, y, 96, 23);
        w->show();
        for (Anchored& a : anchored_) {
            if (a.widget == w)
                a.design = QRect(x, y - dy, 96, 23);
        }
    }
    if (hex) {
        hexEdit_->setFocus();
        hexEdit_->moveCursor(QTextCursor::End);
    } else {
        commandEdit_->setFocus();
        commandEdit_->end(false);
    }
}

std::optional<int> CCustomDlg::CharDelayEdit() const
{
    return ParseCharDelay(ui::FromQString(static_cast<QLineEdit*>(Control(kCharDelayEdit))->text()));
}

void CCustomDlg::OnCharDelaySpin(int position)
{
    session_->SetCharDelay(position);
    static_cast<QLineEdit*>(Control(kCharDelayEdit))->setText(QString::number(session_->CharDelay()));
}

void CCustomDlg::OnCharDelayKillFocus()
{
    const std::optional<int> value = CharDelayEdit();
    if (!value) {
        host_.Notice().Show(kCharDelayRangeText, NoticeIcon::Warning);
        return;
    }
    session_->SetCharDelay(*value);
    const QSignalBlocker blocker(charDelaySpin_);
    charDelaySpin_->setValue(*value);
}

bool CCustomDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Control(kCharDelayEdit) && event->type() == QEvent::FocusOut)
        OnCharDelayKillFocus();
    if (event->type() == QEvent::ContextMenu &&
        (watched == outputView_->viewport() || watched == hexView_->viewport())) {
        ShowFindMenu(static_cast<QWidget*>(watched), static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CCustomDlg::ResizeFonts(int step)
{
    auto next = [step](int magnitude) {
        if (step > 0 ? magnitude < 20 : magnitude > 10)
            return magnitude + step;
        return magnitude;
    };
    outputFontHeight_ = next(outputFontHeight_);
    outputView_->setFont(MakeFont(kOutputViewFace, outputFontHeight_, 400));
    // The hex view is drawn heavier from the first resize on.
    hexView_->setFont(MakeFont(kHexViewFace, outputFontHeight_, 956));

    const int treeSign = treeFontHeight_ < 0 ? -1 : 1;
    treeFontHeight_ = treeSign * next(std::abs(treeFontHeight_));
    const QFont treeFont = MakeFont(kDialogFace, treeFontHeight_, 400);
    // The panel loads its files again in the new font.
    if (panel_) {
        panel_->SetTreeFont(treeFont);
    } else {
        emptyTree_->clear();
        emptyTree_->setFont(treeFont);
    }

    const int commandMagnitude = std::abs(commandFontHeight_);
    const int grown = next(commandMagnitude);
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
    QAction* setName = commands_[ID_SET_LOG_FILE_NAME];
    if (commands_[ID_LOGGING]->isChecked()) {
        Parts().log.SetLogging(false);
        setName->setEnabled(true);
    } else {
        setName->setEnabled(false);
        Parts().log.SetLogging(true);
    }
    if (statusBar_)
        statusBar_->SetPaneText(kPaneLog, Parts().log.StatusText());
}

void CCustomDlg::OnSetLogFileName()
{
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
    OnLogging();
    logging->setChecked(!logging->isChecked());
}

namespace {

ModemLine PortLine(StatusLine line)
{
    return line == StatusLine::Dtr ? ModemLine::Dtr : ModemLine::Rts;
}

// DTR or RTS as the port reads it; none when it cannot be read or there is no open channel.
LineReader OutputLineReader(const ModulePort& port, StatusLine line)
{
    return [&port, line]() -> std::optional<int> {
        const std::optional<bool> state = port.ReadLine(PortLine(line));
        if (!state)
            return std::nullopt;
        return *state ? 1 : 0;
    };
}

} // namespace

void CCustomDlg::MoveLine(StatusLine line, LineMove move)
{
    if (move == LineMove::None)
        return;
    const bool high = move == LineMove::Raise;
    // A line the port did not move keeps the icon of the state it has.
    if (!host_.Port().SetLine(PortLine(line), high))
        return;
    const int pane = line == StatusLine::Dtr ? kPaneDtr : kPaneRts;
    SetPaneIcon(pane, high ? LineIcon::RaisedByScript : LineIcon::Dropped);
}

void CCustomDlg::TogglePaneLine(StatusLine line)
{
    const ModulePort& port = host_.Port();
    MoveLine(line, ToggleLineMove(port.Connected(), OutputLineReader(port, line)));
}

void CCustomDlg::OnDtrPaneCommand()
{
    TogglePaneLine(StatusLine::Dtr);
}

void CCustomDlg::OnRtsPaneCommand()
{
    TogglePaneLine(StatusLine::Rts);
}

// ---- edits ----

void CCustomDlg::OnCommandEditChange()
{
    const CommandEditChange change = DecideCommandEditChange(
        session_->Display().textVsHex != 0, ui::FromQString(commandEdit_->text()), commandText_);
    if (change.commandText)
        commandText_ = *change.commandText;
    if (change.hexEditText)
        PutHexEditText(*change.hexEditText);
}

void CCustomDlg::PutHexEditText(const std::string& text)
{
    if (session_->Display().textVsHex == 0) {
        // Hidden in text mode: laying it out for every command would cost more than the command itself.
        staleHex_ = text;
        return;
    }
    staleHex_.reset();
    hexEdit_->setPlainText(ui::ToQString(text));
}

void CCustomDlg::CatchUpHexEdit()
{
    if (!staleHex_)
        return;
    const std::string text = std::move(*staleHex_);
    staleHex_.reset();
    hexEdit_->setPlainText(ui::ToQString(text));
}

void CCustomDlg::OnHexEditChange()
{
    hexText_ = ui::FromQString(hexEdit_->toPlainText());
    const HexEditChange change =
        DecideHexEditChange(session_->Display().textVsHex != 0, hexText_, hexEdit_->BackspaceFlag());
    if (change.postBackspace) {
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
        commandText_ = *change.commandText;
        commandEdit_->setText(ui::ToQString(*change.commandText));
    }
    if (change.caretToEnd)
        hexEdit_->moveCursor(QTextCursor::End);
}

void CCustomDlg::OnHistoryUp()
{
    if (const auto text = Parts().history.OnHistoryUp(Sequencing()))
        commandEdit_->setText(ui::ToQString(*text));
}

void CCustomDlg::OnHistoryDown()
{
    if (const auto text = Parts().history.OnHistoryDown(Sequencing()))
        commandEdit_->setText(ui::ToQString(*text));
}

void CCustomDlg::OnScrollEditComplete()
{
    if (Connected())
        OnLButtonDblClk(kPickSelectionFlags);
}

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
        session_->SetPick(true);
        PressSendExecute();
    }
}

// ---- Send/Execute and the console ----

void CCustomDlg::PressSendExecute()
{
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

void CCustomDlg::SubmitSendExecute(SendRequest request)
{
    commandEdit_->setText(ui::ToQString(request.text));
    UpdateStopLoop();
    request.pickedLine = false;
    session_->Submit(std::move(request));
}

void CCustomDlg::SetServerPane(const std::string& text)
{
    statusBar_->SetPaneText(kPaneServer, text);
}

void CCustomDlg::SetServerStatusIcon(bool running)
{
    SetPaneIcon(kPaneServer, running ? LineIcon::On : LineIcon::Off);
}

void CCustomDlg::EnableServerCommands(bool startEnabled)
{
    if (QAction* start = Command(ID_START_SERVER))
        start->setEnabled(startEnabled);
    if (QAction* stop = Command(ID_STOP_SERVER))
        stop->setEnabled(!startEnabled);
}

ITerminalTransfers* CCustomDlg::Transfers()
{
    return control_ ? &control_->Transfers() : nullptr;
}

void CCustomDlg::SetSequenceErrors(int count)
{
    if (script_)
        script_->SetSequenceErrors(count);
}

bool CCustomDlg::OpenBandWindow()
{
    if (!network_)
        return false;
    network_->OpenBandSelection();
    return true;
}

void CCustomDlg::HoldRuns(int milliseconds)
{
    session_->Hold(milliseconds);
}

int CCustomDlg::HeldForMs() const
{
    return session_->HeldForMs();
}

void CCustomDlg::PostRun(std::string text, SendOrigin origin)
{
    SetCommandEditText(text);
    PostSendExecute(std::move(text), origin);
}

void CCustomDlg::PostSendExecuteClick(SendOrigin origin)
{
    QPointer<CCustomDlg> self(this);
    ui::Post(this, [self, origin] {
        if (self)
            self->session_->Post(ui::FromQString(self->commandEdit_->text()), origin);
    });
}

void CCustomDlg::PostTerminalCommand(TerminalCommand command)
{
    QPointer<CCustomDlg> self(this);
    ui::Post(this, [self, command] {
        if (self)
            (void)self->OnCommand(command);
    });
}

void CCustomDlg::PostScriptCommand(ScriptCommand command)
{
    QPointer<CCustomDlg> self(this);
    ui::Post(this, [self, command] {
        if (self && self->script_)
            self->script_->OnPostedCommand(command);
    });
}

void CCustomDlg::PostTerminalCommand(int id)
{
    if (const std::optional<TerminalCommand> command = TerminalCommandFromNumber(id))
        PostTerminalCommand(*command);
    else if (const std::optional<ScriptCommand> scriptCommand = ScriptCommandFromNumber(id))
        PostScriptCommand(*scriptCommand);
}

void CCustomDlg::PostWaitCommand(ScriptCommand command, const std::string& text, SendOrigin origin)
{
    QPointer<CCustomDlg> self(this);
    ui::Post(this, [self, command, text, origin] {
        if (self && self->script_)
            self->script_->OnPostedWait(command, text, origin);
    });
}

// ---- what the interpreter does to the window ----

void CCustomDlg::DisableSendExecute()
{
    Control(kSendExecute)->setEnabled(false);
}

void CCustomDlg::RaiseCommentFlag()
{
    Parts().writer.SetCommentFlag(true);
}

bool CCustomDlg::EchoSuppressed() const
{
    return Parts().writer.CommentFlag() || Parts().writer.CommandOutputFlag();
}

void CCustomDlg::WriteLogLine(const std::string& text)
{
    Parts().log.WriteLogLine(text, CurrentLocalTime());
}

void CCustomDlg::SetViewBox(int checkId, bool checked)
{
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
    const auto* box = qobject_cast<const QCheckBox*>(Control(checkId));
    return box != nullptr && box->isChecked();
}

void CCustomDlg::StartLogging()
{
    QAction* logging = commands_[ID_LOGGING];
    if (!logging->isChecked())
        OnLogging();
    logging->setChecked(true);
}

std::string CCustomDlg::CharDelayText() const
{
    return ui::FromQString(static_cast<QLineEdit*>(Control(kCharDelayEdit))->text());
}

void CCustomDlg::SetCharDelayText(const std::string& text, bool applyNow)
{
    static_cast<QLineEdit*>(Control(kCharDelayEdit))->setText(ui::ToQString(text));
    const std::optional<int> value = CharDelayEdit();
    if (!applyNow || !value)
        return;
    session_->SetCharDelay(*value);
    const QSignalBlocker blocker(charDelaySpin_);
    charDelaySpin_->setValue(*value);
}

void CCustomDlg::EnableStopLoop(bool on)
{
    Control(kStopLoop)->setEnabled(on);
}

void CCustomDlg::DriveLine(StatusLine line, bool high)
{
    if (line != StatusLine::Dtr && line != StatusLine::Rts)
        return;
    const bool manual = host_.Settings().ComFlowControl == 1;
    MoveLine(line, DriveLineMove(line, high, manual, OutputLineReader(host_.Port(), line)));
}

void CCustomDlg::TypeHexCharacter(char character)
{
    CatchUpHexEdit();
    const QString text = QString(QLatin1Char(character));
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QCoreApplication::sendEvent(hexEdit_, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
    QCoreApplication::sendEvent(hexEdit_, &release);
}

void CCustomDlg::ClearOutputViews()
{
    outputView_->Clear();
    hexView_->Clear();
    Parts().writer.DropWithheldLine();
}

void CCustomDlg::ShowComPorts()
{
    pemro::ShowComPorts(*this, host_.Settings().ComPort);
}

SendExecuteOptions CCustomDlg::Options() const
{
    return session_->RunOptions(host_.Settings(), wokSequencing_);
}

ReceivePrompt CCustomDlg::LastPrompt() const
{
    const ModulePort& port = host_.Port();
    if (port.PasswordPrompted())
        return ReceivePrompt::Password;
    if (port.UsernamePrompted())
        return ReceivePrompt::Username;
    return ReceivePrompt::None;
}

void CCustomDlg::HideModuleEcho(const std::string& text)
{
    host_.Port().HideEcho(text);
}

void CCustomDlg::CommandSent(std::string_view bytes)
{
    host_.Port().Scanner().SetRunningCommand(bytes);
}

std::optional<int> CCustomDlg::Transmit(std::string_view bytes)
{
    return host_.Port().WriteWithoutHold(bytes);
}

void CCustomDlg::SetCommandEditText(const std::string& text)
{
    commandEdit_->setText(ui::ToQString(text));
    UpdateStopLoop();
}

void CCustomDlg::SetHexEditText(const std::string& text)
{
    PutHexEditText(text);
}

void CCustomDlg::FocusCommandEdit()
{
    commandEdit_->setFocus();
}

void CCustomDlg::StopLogging()
{
    QAction* logging = commands_[ID_LOGGING];
    if (!logging->isChecked())
        return;
    OnLogging();
    logging->setChecked(false);
}

void CCustomDlg::TextTransmitted()
{
    if (control_)
        control_->OnTextTransmitted();
}

void CCustomDlg::OnConsoleCommand()
{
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

void CCustomDlg::SetTerminalTimer(int id, int milliseconds)
{
    session_->SetTerminalTimer(id, milliseconds);
}

void CCustomDlg::KillTerminalTimer(int id)
{
    session_->KillTerminalTimer(id);
}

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
    session_->OnTerminalTimer(id);
}

void CCustomDlg::PostSendExecuteButtonClick(SendOrigin origin)
{
    // Another's click runs the edit's text under that one's rules (a control client's are narrower).
    if (origin != SendOrigin::User) {
        PostSendExecuteClick(origin);
        return;
    }
    ui::Post(this, [button = QPointer<QPushButton>(static_cast<QPushButton*>(Control(kSendExecute)))] {
        if (button)
            button->click();
    });
}

void CCustomDlg::RefreshLineIcons()
{
    RefreshLineStatus();
}

void CCustomDlg::OnToolbarConnect()
{
    SetTerminalTimer(IDT_DEFERRED_CONNECT, kDeferredCommandMs);
}

void CCustomDlg::OnToolbarDisconnect()
{
    SetTerminalTimer(IDT_DEFERRED_DISCONNECT, kDeferredCommandMs);
}

void CCustomDlg::EnableToolbarCommand(int id, bool enabled)
{
    if (QAction* command = Command(id))
        command->setEnabled(enabled);
}

void CCustomDlg::Connect()
{
    // The toolbar's Connect opens the port for overlapped I/O.
    host_.Port().SetOverlappedIo(true);
    (void)host_.Connect();
}

void CCustomDlg::Disconnect()
{
    (void)host_.Disconnect();
}

void CCustomDlg::Warn(const std::string& text)
{
    host_.Notice().Show(text, NoticeIcon::Warning);
}

void CCustomDlg::OnPortPaneCommand()
{
    if (!host_.Port().Connected())
        host_.OpenConnectionProperties();
}

void CCustomDlg::OnServerPaneCommand()
{
    if (!(control_ && control_->ServersRunning()))
        host_.OpenConnectionProperties();
}

void CCustomDlg::KillUrcSlotTimers()
{
    session_->KillUrcSlotTimers();
    if (script_)
        script_->KillUrcSlotTimers();
}

void CCustomDlg::OnUrcSlotSeen(int slot, const std::string& text)
{
    if (slot < 0 || slot >= kUrcSlotCount)
        return;
    if (script_)
        script_->OnUrcSlotSeen(slot, text);
}

void CCustomDlg::AppendLocalEcho(const std::string& text)
{
    AppendRichEditText(TerminalView::Main, text, CharFormat::LocalEcho);
}

void CCustomDlg::ClearCommandAndHexEdits()
{
    ClearCommandEdit();
    PutHexEditText(std::string());
    hexText_.clear();
}

void CCustomDlg::ClearCommandEdit()
{
    commandEdit_->clear();
    commandText_.clear();
}

// ---- command tree host ----

SettingsRecord& CCustomDlg::Settings()
{
    return host_.Settings();
}

void CCustomDlg::PostSendExecute(const std::string& text)
{
    PostSendExecute(text, SendOrigin::User);
}

void CCustomDlg::SendSequenceItem(const std::string& text, SendOrigin origin)
{
    UpdateStopLoop();
    // ID_SEQ_SEND_ITEM: runs on its own, whatever state Send/Execute's button is in.
    QPointer<CCustomDlg> self(this);
    ui::Post(this, [self, text, origin] {
        if (self)
            self->OnSendExecute(text, origin);
    });
}

void CCustomDlg::SequenceStopped()
{
    // The running pictures are never shown in this window. Stop Loop stays as it is: a script loop that
    // ran the sequence may still be going, and the button is what stops it.
}

void CCustomDlg::UpdateStopLoop()
{
    if (Sequencing())
        Control(kStopLoop)->setEnabled(true);
}

void CCustomDlg::RebuildCommandTree()
{
    if (panel_)
        panel_->Rebuild();
}

// ---- buttons and commands ----

bool CCustomDlg::OnCommand(int id)
{
    const std::optional<TerminalCommand> command = TerminalCommandFromNumber(id);
    return command && OnCommand(*command);
}

bool CCustomDlg::OnCommand(TerminalCommand command)
{
    using C = TerminalCommand;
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
        return control_ && control_->OnCommand(command);
    }
    return false;
}

void CCustomDlg::WarnRefusal(const char* text)
{
    ui::MessageBox(ui::FromQString(QCoreApplication::applicationName()), text, ui::Icon::Warning,
                   ui::Buttons::Ok, ui::IDOK, this);
}

bool CCustomDlg::Refused(TerminalCommand command)
{
    RefusalState state;
    state.sequencing = Sequencing();
    state.connected = Connected();
    state.otherBrand = host_.Port().State().otherBrand;
    state.model = host_.Port().State().model;
    state.analyzerAvailable = network_ != nullptr;
    const std::optional<Refusal> refusal = RefusalFor(command, state);
    if (!refusal)
        return false;
    if (refusal->caption)
        ui::MessageBox(refusal->caption, refusal->text, ui::Icon::None, ui::Buttons::Ok, ui::IDOK, this);
    else
        WarnRefusal(refusal->text);
    return true;
}

void CCustomDlg::InsertCharacters(TerminalCommand command, const char* characters, bool send)
{
    if (Refused(command))
        return;
    commandEdit_->end(false);
    commandEdit_->insert(ui::ToQString(characters));
    if (!send || !Connected())
        return;
    // The character goes out at once; its echo line would only show a control character.
    session_->Send(ui::FromQString(commandEdit_->text()), SendOrigin::User, true);
}

void CCustomDlg::OnInsertCrLf()
{
    InsertCharacters(TerminalCommand::InsCrLf, "\r\n", false);
}

void CCustomDlg::OnInsertCtrlC()
{
    InsertCharacters(TerminalCommand::InsCtrlC, "\x03", true);
}

void CCustomDlg::OnInsertCtrlZ()
{
    InsertCharacters(TerminalCommand::InsCtrlZ, "\x1a", true);
}

void CCustomDlg::OnInsertEsc()
{
    InsertCharacters(TerminalCommand::InsEsc, "\x1b", true);
}

void CCustomDlg::OnAddNewCommand()
{
    if (Refused(TerminalCommand::AddNew))
        return;
    if (panel_)
        panel_->OnAddNewCommand(ui::FromQString(commandEdit_->text()));
}

void CCustomDlg::OnDeleteItem()
{
    if (Refused(TerminalCommand::Delete))
        return;
    if (panel_)
        panel_->OnDeleteItem();
}

void CCustomDlg::OnCustomOnly()
{
    auto* box = static_cast<QCheckBox*>(Control(kCustomOnly));
    if (Refused(TerminalCommand::CustomOnly)) {
        box->setChecked(session_->Display().customOnly != 0);
        return;
    }
    session_->Display().customOnly = box->isChecked() ? 1 : 0;
    host_.SetTerminalCustomOnly(session_->Display().customOnly);
    if (panel_)
        panel_->OnCustomOnlyChanged();
}

void CCustomDlg::OnStopLoop()
{
    if (panel_)
        panel_->StopLoop();
    Control(kStopLoop)->setEnabled(false);
    session_->StopLoop();
    QPointer<CCustomDlg> self(this);
    ui::Post(this, [self] {
        if (self)
            self->OnCommand(TerminalCommand::VhDeactiveStopwatch);
    });
    commandText_.clear();
    commandEdit_->clear();
    commandEdit_->setFocus();
}

void CCustomDlg::OnVhDeactiveStopwatch()
{
    if (script_)
        script_->OnPostedCommand(ScriptCommand::DeactiveStopwatch);
}

void CCustomDlg::OnReflash()
{
    // The image check talks to the module, which the running sequence is using.
    if (Refused(TerminalCommand::Reflash))
        return;
    host_.ReflashModule();
}

void CCustomDlg::OnBandSelection()
{
    if (script_)
        script_->ShowBandSelection();
}

void CCustomDlg::OnClearScreen()
{
    if (ui::MessageBox(kClearScreenCaption, kClearScreenQuestion, ui::Icon::Question, ui::Buttons::YesNo,
                       ui::IDYES, this) != ui::IDYES)
        return;
    ClearOutputViews();
}

void CCustomDlg::OnNetworkAnalyzer()
{
    if (Refused(TerminalCommand::NetworkAnalyzer))
        return;
    network_->OpenNetworkAnalyzer();
}

// ---- Find ----

void CCustomDlg::ShowFindMenu(QWidget* view, const QPoint& position)
{
    if (view == hexView_->viewport()) {
        tabs_->setCurrentIndex(0);
        tabs_->repaint();
    }
    findMenu_->popup(position);
}

void CCustomDlg::OnFind()
{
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
    findDialog_ = dialog;
    dialog->Open();
}

void CCustomDlg::OnFindNext(const std::string& text, bool matchCase, bool down)
{
    lastSearch_ = text;
    FindTextInView(text, matchCase, down);
}

bool CCustomDlg::FindTextInView(const std::string& text, bool matchCase, bool down)
{
    // The view's text with CR LF line ends, and where each line starts in view positions.
    std::string whole;
    std::vector<int> lineStarts;
    int viewPos = 0;
    for (int line = 0; line < outputView_->LineCount(); ++line) {
        if (line > 0) {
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
    const std::optional<ViewSpan> match =
        pemro::FindTextInView(whole, text, matchCase, down, {toViewPos(from), toViewPos(to)});
    if (!match) {
        ui::MessageBox(ui::FromQString(QCoreApplication::applicationName()), kTextNotFoundText,
                       ui::Icon::Information, ui::Buttons::Ok, ui::IDOK, this);
        return false;
    }
    outputView_->SetSelection(toPosition(match->begin), toPosition(match->end));
    outputView_->setFocus();
    return true;
}

} // namespace pemro
