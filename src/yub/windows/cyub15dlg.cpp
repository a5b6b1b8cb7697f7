/*
 * Runs the flasher window: the constructor builds the controls, OnInitDialog fills them from the
 * settings and then from the command line, and a 100 ms timer hands control to yub::OnTimer. The
 * timer and the Program button pass the shared state_ together with this window to functions in
 * yub, which answer through the FlasherView methods. Job threads reach the widgets through
 * SendToWindow, which drops calls once closing_ is set. SetCommandLine has to come before
 * OnInitDialog, which reads its values. The destructor keeps delivering queued calls until the
 * worker threads have ended.
 */
#include "yub/windows/cyub15dlg.h"

#include "hoz/flash/stream.h"
#include "hoz/ports/portdetect.h"
#include "log/log.h"
#include "log/logfile.h"
#include "platform/cp1252.h"
#include "ui/messagebox.h"
#include "ui/post.h"
#include "ui/statics.h"
#include "ui/statusbar.h"
#include "ui/strings.h"
#include "ui/text.h"
#include "yub/windows/aboutdlg.h"
#include "yub/windows/infoyub.h"
#include "yub/windows/startuphelpdlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// One hook serves all windows of the process. The local static is built on first use, so a hook
// can be set before a window exists; while it is empty, Browse opens the file dialog.
Cyub15Dlg::BrowseHook& BrowseHookSlot()
{
    static Cyub15Dlg::BrowseHook hook;
    return hook;
}

// The parent owns the edit; the returned pointer is for use only and must not be deleted.
QLineEdit* AddEdit(QWidget* parent, const char* name, const QRect& where, bool readOnly)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(where);
    edit->setReadOnly(readOnly);
    return edit;
}

ui::CTransparentCStatic* AddLabel(QWidget* parent, const char* text, const QRect& where)
{
    auto* label = new ui::CTransparentCStatic(QString::fromLatin1(text), parent);
    label->setGeometry(where);
    return label;
}

// The start of Browse: the folder of the chosen file, else the settings folder, with the name pattern.
std::string BrowseInitialName(const std::string& fileEdit, const std::string& settingsFolder)
{
    // An empty or one-character text counts as no file chosen.
    if (fileEdit.size() < 2)
        return (std::filesystem::path(settingsFolder) / "*.bin").string();
    const std::size_t slash = fileEdit.find_last_of('/');
    // A bare name such as a.bin has no folder to start from, so it is passed on whole.
    if (slash == std::string::npos)
        return fileEdit;
    return fileEdit.substr(0, slash) + "/*.bin";
}

} // namespace

void DropdownComboBox::showPopup()
{
    // The signal comes before the base call: a slot connected directly has finished refilling the
    // list by the time it opens.
    emit dropdown();
    QComboBox::showPopup();
}

// Shows a flash job's warnings: the job's thread waits until the box has been closed.
class Cyub15Dlg::JobUi final : public FlashUserInterface {
public:
    explicit JobUi(Cyub15Dlg& window) : window_(window) {}
    void ShowWarning(const std::string& text) override
    {
        // The text is captured by reference, which relies on SendToWindow returning only after the
        // box has been closed.
        window_.SendToWindow([&text] { ui::MessageBox("Warning", text, ui::Icon::Warning); });
    }

private:
    Cyub15Dlg& window_;
};

// JobUi only stores the reference to this window, so it can be created before the constructor body
// has run.
Cyub15Dlg::Cyub15Dlg(yub::SettingsFolders folders, QWidget* parent)
    : PictureDialog(parent), settingsFile_(std::move(folders)), state_(std::make_unique<yub::FlasherState>()),
      jobUi_(std::make_unique<JobUi>(*this))
{
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(yub::ProgramIcon());
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    // 267 by 169 dialog units come to 401 by 275 pixels; the status bar is placed against this
    // height later.
    setFixedSize(yub::DialogUnits(0, 0, 267, 169).size());
    BuildControls();
    // The timer is only connected here; OnInitDialog starts it once the state is filled.
    connect(&timer_, &QTimer::timeout, this, &Cyub15Dlg::OnTimer);
}

Cyub15Dlg::~Cyub15Dlg()
{
    // Set first, so that calls to SendToWindow from now on return at once and those already queued
    // do nothing when delivered.
    closing_ = true;
    timer_.stop();
    // After a normal close this is the second call on the same state, so OnClosing has to tolerate
    // being repeated.
    yub::OnClosing(*state_);
    // Destroying the state joins the job's and the upload's threads. One of them may be waiting in
    // SendToWindow for this thread; such calls are let through (doing nothing now) until the joins end.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // The reset blocks until the workers have ended, so it runs on a helper thread while this
    // thread stays free to serve them.
    std::thread reaper([&] {
        state_.reset();
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    std::unique_lock lock(mutex);
    while (!done) {
        lock.unlock();
        // Only queued calls addressed to this window are delivered; input, paint and other events
        // are left alone during destruction.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        lock.lock();
        // A newly queued call does not signal the condition, so the wait ends after 5 ms to look
        // again. Without that limit, a worker waiting for its call and this thread waiting for the
        // worker would block each other.
        ended.wait_for(lock, std::chrono::milliseconds(5));
    }
    lock.unlock();
    // The helper uses mutex, ended and done by reference, so it must have finished before they go
    // out of scope.
    reaper.join();
}

void Cyub15Dlg::SetBrowseHook(BrowseHook hook)
{
    BrowseHookSlot() = std::move(hook);
}

// Each control is a child of this window, which deletes it; the members are plain pointers for
// later access. Positions are in dialog units, converted to pixels by DialogUnits.
void Cyub15Dlg::BuildControls()
{
    using yub::DialogUnits;
    AddLabel(this, "Port", DialogUnits(10, 8, 40, 8))->setObjectName(QStringLiteral("portLabel"));
    AddLabel(this, "Speed", DialogUnits(100, 8, 40, 8))->setObjectName(QStringLiteral("speedLabel"));

    port_ = new DropdownComboBox(this);
    port_->setObjectName(QStringLiteral("portCombo"));
    port_->setGeometry(DialogUnits(10, 18, 80, 14));
    port_->setEditable(true);
    // Typed text is accepted but not added to the list, so typing cannot shift the entries against
    // portNames_.
    port_->setInsertPolicy(QComboBox::NoInsert);
    connect(port_, &DropdownComboBox::dropdown, this, &Cyub15Dlg::OnDropdownComboPort);

    speed_ = new DropdownComboBox(this);
    speed_->setObjectName(QStringLiteral("speedCombo"));
    speed_->setGeometry(DialogUnits(100, 18, 60, 14));
    speed_->setEditable(true);
    speed_->setInsertPolicy(QComboBox::NoInsert);
    connect(speed_, &DropdownComboBox::dropdown, this, &Cyub15Dlg::OnDropdownComboSpeed);

    // The frame first, so the controls inside it lie above it.
    auto* group = new ui::CWhiteBkgndCStatic(QStringLiteral("Stream Info"), this);
    group->setObjectName(QStringLiteral("streamInfoGroup"));
    group->SetGroupBox(true);
    group->setGeometry(DialogUnits(10, 38, 247, 44));
    AddLabel(this, "Software Version:", DialogUnits(18, 50, 70, 8));
    AddLabel(this, "Product Name:", DialogUnits(18, 65, 70, 8));
    softwareVersion_ = AddEdit(this, "softwareVersionEdit", DialogUnits(92, 48, 157, 12), true);
    productName_ = AddEdit(this, "productNameEdit", DialogUnits(92, 63, 157, 12), true);

    file_ = AddEdit(this, "fileEdit", DialogUnits(10, 90, 190, 14), false);
    browse_ = new QPushButton(QStringLiteral("Browse"), this);
    browse_->setObjectName(QStringLiteral("browseButton"));
    browse_->setGeometry(DialogUnits(207, 90, 50, 14));
    program_ = new QPushButton(QStringLiteral("Program"), this);
    program_->setObjectName(QStringLiteral("programButton"));
    program_->setGeometry(DialogUnits(10, 110, 247, 18));
    for (QPushButton* button : {browse_, program_}) {
        // Enter ends the window as its OK would; it never presses a button.
        button->setAutoDefault(false);
        yub::StyleButton(button);
    }
    connect(browse_, &QPushButton::clicked, this, &Cyub15Dlg::OnBnClickedButtonBrowse);
    connect(program_, &QPushButton::clicked, this, &Cyub15Dlg::OnBnClickedButtonProg);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progressBar"));
    progress_->setGeometry(DialogUnits(10, 135, 247, 10));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setValue(0);

    // What the system menu holds elsewhere: the About command, in the window's context menu.
    ui::SetResourceString(kAboutText, "&About YUB...");
    about_ = new QAction(ui::ToQString(ui::LoadResourceString(kAboutText)), this);
    about_->setObjectName(QStringLiteral("aboutAction"));
    // The action goes through OnSysCommand, so the menu and direct callers share one path.
    connect(about_, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });
    addAction(about_);
    // With this policy Qt builds the context menu from the window's actions, so the addAction call
    // is what puts About into it.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

// Places the bar by hand along the bottom edge, because QDialog has no area of its own for one.
// The window's size must be settled by then.
bool Cyub15Dlg::CreateStatusBar()
{
    statusBar_ = new ui::MMStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("statusBar"));
    ui::SetResourceString(kStatusPaneText, yub::kPressProgramText);
    if (!statusBar_->SetIndicators({kStatusPaneText, 1324, 2324}))
        return false;
    statusBar_->SetBkColor(0xEEC8B4);
    // A size hint without a usable height falls back to 20 pixels; in a window 275 pixels high the
    // bar then starts at 255.
    const int height = statusBar_->sizeHint().height() > 0 ? statusBar_->sizeHint().height() : 20;
    statusBar_->setGeometry(0, this->height() - height, width(), height);
    statusBar_->SetPaneInfo(0, kStatusPaneText, ui::SBPS_NORMAL, width());
    statusBar_->show();
    return true;
}

// Rebuilds numbers, names and list entries together, so that an index into portNames_ is also an
// index into the list. The first port becomes the selected one; without ports nothing is selected.
void Cyub15Dlg::FillPortList()
{
    port_->clear();
    hoz::ListComPortNumbers(portNumbers_);
    portNames_ = yub::BuildPortNames(portNumbers_);
    for (const std::string& name : portNames_)
        port_->addItem(ui::ToQString(name));
    if (port_->count() > 0)
        port_->setCurrentIndex(0);
}

// The index is applied directly to the list, so this works only after OnInitDialog has filled it
// from yub::kSpeeds in that order.
void Cyub15Dlg::SelectSpeed(const std::string& speed)
{
    speed_->setCurrentIndex(yub::SpeedIndexFor(speed));
}

// Only stores the values. The controls and state.prep take them over in OnInitDialog, so a call
// after that no longer changes what the window shows.
void Cyub15Dlg::SetCommandLine(const yub::CommandLine& commandLine)
{
    yub::FlasherState& state = *state_;
    state.commandLineMode = commandLine.commandLineMode;
    state.FILEPATH = commandLine.FILEPATH;
    state.COMPORT = commandLine.COMPORT;
    state.BAUDRATE = commandLine.BAUDRATE;
    state.autoProgram = commandLine.autoProgram;
    state.AUTOTERMINATION = commandLine.AUTOTERMINATION;
    state.startupHelp = commandLine.startupHelp;
    state.LINKTIMEOUT = commandLine.LINKTIMEOUT;
    state.DUMPFILE = commandLine.DUMPFILE;
}

// Later sources override earlier ones: built-in values, then the settings file, then the command
// line. The order of the steps below carries that precedence.
void Cyub15Dlg::OnInitDialog()
{
    if (initialized_)
        return;
    // Set before the work, because the boxes and the help dialog below can process events, and
    // another show event must not start the setup again.
    initialized_ = true;
    yub::FlasherState& state = *state_;

    // The ports must be listed before the saved or given port name can be looked up in portNames_.
    FillPortList();
    speed_->clear();
    for (const char* speed : yub::kSpeeds)
        speed_->addItem(QString::fromLatin1(speed));
    speed_->setCurrentIndex(yub::kDefaultSpeedIndex);

    state.headless = ui::Headless();
    // This value stands unless command line mode replaces it further down.
    state.prep.linkTimeout = 90;
    // Assigned before LoadSettings, which gets the same settings object and can replace it.
    state.settings.Ack_Timeout = 120000;
    state.autoTerminationCopy = 0;

    // A failed load does not stop the setup: a message is shown if there is one, and the window
    // goes on with the settings as they stand.
    if (!settingsFile_.LoadSettings(state.settings) && !settingsFile_.Message().empty())
        ShowAppMessageBox(settingsFile_.Message());
    state.streamPath = state.settings.StartPath;
    file_->setText(ui::ToQString(state.settings.StartPath));
    // With ports A and B listed, a saved B gives index 1. A saved port that is not present gives
    // -1, and the first entry is taken instead.
    const int selected = yub::FindStringIndex(portNames_, state.settings.Port);
    port_->setCurrentIndex(selected == -1 ? 0 : selected);
    SelectSpeed(state.settings.Speed);
    state.prep.serialBufferSize = state.settings.SerialBufferSize;

    const logging::DebugSetting debug = logging::DebugSettingFor(state.settings.Debug);
    logging::global_logger.set_level(debug.level);
    state.logFileName.clear();
    if (debug.log_file) {
        const logging::LogFileChoice choice = logging::CreateLogFileName();
        state.logFileName = choice.name;
        // An empty name means there is no log file to start. The run continues, and the reason is
        // shown when one was given.
        if (!choice.name.empty())
            logging::global_logger.start(choice.name);
        else if (!choice.message.empty())
            ShowAppMessageBox(choice.message);
    }

    // The help is modal, so the remaining setup, including the timer start, waits until it has
    // been closed.
    if (state.startupHelp) {
        CStartupHelpDlg help;
        help.DoModal();
    }

    state.prep.commandLineMode = state.commandLineMode;
    // Outside command line mode the given path, port, speed and link timeout are not applied here,
    // and the saved values stay.
    if (state.commandLineMode) {
        state.streamPath = state.FILEPATH;
        file_->setText(ui::ToQString(state.FILEPATH));
        const int index = yub::FindStringIndex(portNames_, state.COMPORT);
        if (index == -1) {
            // The given port goes on top and is the one used: leaving Yub.ini's port selected would
            // program whatever module sits there.
            port_->insertItem(0, ui::ToQString(state.COMPORT));
            // Inserting on top moves a selected entry from index 1 to 2 but keeps it selected, so
            // the new entry has to be chosen explicitly. An empty name leaves the selection as it
            // was.
            if (!state.COMPORT.empty())
                port_->setCurrentIndex(0);
        } else {
            port_->setCurrentIndex(index);
        }
        SelectSpeed(state.BAUDRATE);
        state.prep.linkTimeout = state.LINKTIMEOUT;
    }

    CreateStatusBar();
    // Reads the edit field, so it comes after both the settings and the command line have had
    // their chance to fill it.
    UpdateHeaderInfo(FileEditText());
    progress_->setValue(100);
    LOG_DBG("OnInitDialog", " m_progress_prog.SetPos(100) ");
    // Started last, so that no tick meets half-filled state, even when a box above processes
    // events.
    timer_.start(100);
}

void Cyub15Dlg::showEvent(QShowEvent* event)
{
    // Show events can come repeatedly, for instance after the window was hidden; OnInitDialog
    // ignores all but the first.
    OnInitDialog();
    PictureDialog::showEvent(event);
}

// Validity and header fields in the state follow every check, but the two text fields change only
// when FieldsChanged is set, so earlier texts can remain on display. The message comes last, when
// state and texts are already up to date.
void Cyub15Dlg::UpdateHeaderInfo(const std::string& path)
{
    yub::FlasherState& state = *state_;
    const hoz::HeaderCheckResult result = hoz::UpdateHeaderInfo(path, hoz::ShortenVersionText);
    state.headerValid = result.HeaderValid;
    state.header = result.Fields();
    if (result.FieldsChanged) {
        softwareVersion_->setText(ui::ToQString(result.SoftwareVersionText));
        productName_->setText(ui::ToQString(result.ProductNameText));
    }
    if (!result.MessageBox.empty())
        ShowAppMessageBox(result.MessageBox);
}

// Starts from a copy of the loaded settings, so values this window does not edit are written back
// unchanged; port, speed, path and buffer size are then replaced.
void Cyub15Dlg::SaveSettings()
{
    yub::Settings settings = state_->settings;
    settings.Port = ui::FromQString(port_->currentText());
    settings.Speed = ui::FromQString(speed_->currentText());
    settings.StartPath = FileEditText();
    settings.SerialBufferSize = state_->prep.serialBufferSize;
    settingsFile_.SaveSettings(settings);
}

void Cyub15Dlg::OnTimer()
{
    // A box opened during a tick can process events and let the timer fire again inside it. The
    // nested tick runs at depth 2 and leaves depth 1, so it cannot close the window under the
    // outer one; only the outermost tick gets back to 0.
    ++timerDepth_;
    yub::OnTimer(*state_, *this);
    --timerDepth_;
    // Without a screen nobody can press Program: once nothing automatic is left, the run ends.
    if (timerDepth_ == 0 && !closing_ && ui::Headless() && yub::NothingLeftToDo(*state_)) {
        // Going through close() runs the close handler, which saves the settings and hands over
        // the result.
        close();
    }
}

void Cyub15Dlg::OnBnClickedButtonBrowse()
{
    SetStatusText(yub::kPressProgramText);
    const std::string initial = BrowseInitialName(FileEditText(), settingsFile_.Folder().string());
    std::optional<std::string> chosen;
    if (BrowseHookSlot()) {
        chosen = BrowseHookSlot()(initial);
    } else {
        QFileDialog dialog(this);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QStringLiteral("bin"));
        dialog.setNameFilter(QStringLiteral("All files (*)"));
        const QFileInfo start(ui::ToQString(initial));
        dialog.setDirectory(start.path());
        dialog.selectFile(start.fileName());
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = ui::FromQString(dialog.selectedFiles().first());
    }
    // Cancelling keeps the previous file, state and header texts; only the status text has been
    // reset.
    if (!chosen)
        return;
    // The state and the edit field are set together, so both name the same file before its header
    // is checked.
    state_->streamPath = *chosen;
    file_->setText(ui::ToQString(*chosen));
    UpdateHeaderInfo(*chosen);
}

void Cyub15Dlg::OnBnClickedButtonProg()
{
    yub::OnBnClickedButtonProg(*state_, *this);
}

// Runs inside showPopup before the list opens, so the list shows the ports present at that moment.
void Cyub15Dlg::OnDropdownComboPort()
{
    SetStatusText(yub::kPressProgramText);
    FillPortList();
}

void Cyub15Dlg::OnDropdownComboSpeed()
{
    SetStatusText(yub::kPressProgramText);
}

void Cyub15Dlg::OnSysCommand(unsigned command)
{
    // The low four bits do not count: 0x13 & 0xFFF0 is 0x10 and opens the box, while 0x20 is
    // ignored.
    if ((command & 0xFFF0) != kAboutCommand)
        return;
    CAboutDlg about;
    // Any nonzero Debug value counts as active. The path can still be empty then, when no log file
    // was started.
    const bool active = state_->settings.Debug != 0;
    about.SetDebugActive(active);
    if (active)
        about.SetLogFilePath(state_->logFileName);
    about.DoModal();
}

void Cyub15Dlg::closeEvent(QCloseEvent* event)
{
    // The exchange returns the old value, so the first close does the work below and any later one
    // is merely accepted. From here on SendToWindow also drops its calls.
    if (closing_.exchange(true)) {
        event->accept();
        return;
    }
    timer_.stop();
    yub::OnClosing(*state_);
    SaveSettings();
    // Read after OnClosing, so a result changed there is the one handed over.
    applicationResult_ = state_->result;
    PictureDialog::closeEvent(event);
}

void Cyub15Dlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape end the window as a dialog's OK and Cancel do: without the close handler, so
    // Yub.ini is not written.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    // Enter on the number pad arrives with KeypadModifier and counts as plain; Ctrl+Enter does
    // not.
    const bool enter = plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
    const bool escape = event->matches(QKeySequence::Cancel);
    // Ending the window would cut the job off and leave the module half written.
    if ((enter || escape) && yub::JobRunning(*state_)) {
        // Accepting the event swallows the key, so the base class never sees it and the window
        // stays open.
        event->accept();
        return;
    }
    if (enter) {
        accept();
        return;
    }
    // An Escape that gets this far is turned into reject() by QDialog.
    PictureDialog::keyPressEvent(event);
}

std::string Cyub15Dlg::AppTitle() const
{
    return ui::FromQString(QCoreApplication::applicationName());
}

// FlasherView.

void Cyub15Dlg::SetStatusText(const std::string& text)
{
    // Until OnInitDialog has created the status bar, texts are dropped and StatusText returns an
    // empty string.
    if (statusBar_)
        statusBar_->SetText(text, 0, 0);
}

void Cyub15Dlg::ShowResultBox(const std::string& text)
{
    CInfoYub box;
    box.SetMessage(text);
    box.DoModal();
}

void Cyub15Dlg::ShowWarningBox(const std::string& text)
{
    ui::MessageBox("Warning", text, ui::Icon::Warning, ui::Buttons::Ok, ui::IDOK, this);
}

void Cyub15Dlg::ShowMessageBox(const std::string& text)
{
    ui::MessageBox(AppTitle(), text, ui::Icon::None, ui::Buttons::Ok, ui::IDOK, this);
}

void Cyub15Dlg::ShowAppMessageBox(const std::string& text)
{
    ui::MessageBox(AppTitle(), text, ui::Icon::None, ui::Buttons::Ok, ui::IDOK, this);
}

std::string Cyub15Dlg::StatusText() const
{
    return statusBar_ ? statusBar_->GetPaneText(0) : std::string();
}

// Caption and text are converted from code page 1252 to UTF-8 and written in one piece; a result
// text "Done" comes out as "YUB: Done".
void Cyub15Dlg::PrintUnseen(yub::TextWindow window, const std::string& text)
{
    const std::string caption = window == yub::TextWindow::Result ? CInfoYub::kCaption : AppTitle();
    const std::string line = platform::Cp1252ToUtf8(caption) + ": " + platform::Cp1252ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Changes the edit field only, not the list entries. PortText returns this text afterwards.
void Cyub15Dlg::SetPortText(const std::string& port)
{
    port_->setEditText(ui::ToQString(port));
}

void Cyub15Dlg::DisableControls()
{
    for (QWidget* control : std::initializer_list<QWidget*>{port_, speed_, softwareVersion_, productName_,
                                                            file_, progress_, browse_, program_})
        control->setEnabled(false);
    // Draws the disabled look at once instead of waiting for the event loop, which the caller may
    // keep busy.
    repaint();
}

// Has to cover the same controls as DisableControls, or one of them would stay disabled.
void Cyub15Dlg::EnableControls()
{
    for (QWidget* control : std::initializer_list<QWidget*>{port_, speed_, softwareVersion_, productName_,
                                                            file_, progress_, browse_, program_})
        control->setEnabled(true);
}

void Cyub15Dlg::EnableProgramButton()
{
    program_->setEnabled(true);
}

// Qt keeps a control that was disabled on its own disabled when the window is enabled again, so
// this does not undo DisableControls.
void Cyub15Dlg::SetWindowEnabled(bool enabled)
{
    setEnabled(enabled);
}

void Cyub15Dlg::ToggleProgressBlink()
{
    // Alternates between 100 and 0 from its own memory, not from the bar: after SetProgress(37)
    // the next blink still goes to one of the two ends.
    blinkPosition_ = 100 - blinkPosition_;
    progress_->setValue(blinkPosition_);
}

std::string Cyub15Dlg::FileEditText() const
{
    return ui::FromQString(file_->text());
}

std::string Cyub15Dlg::PortText() const
{
    // An editable list shows the selected entry in its edit field; typed text stands for itself.
    return ui::FromQString(port_->currentText());
}

std::string Cyub15Dlg::SpeedText() const
{
    return ui::FromQString(speed_->currentText());
}

int Cyub15Dlg::ProgressPos() const
{
    return progress_->value();
}

void Cyub15Dlg::SetProgress(int position)
{
    // QProgressBar ignores values outside its range of 0 to 100 and keeps the old position.
    progress_->setValue(position);
}

// Leaves the close to ui::Post, whereas CloseNow runs the close handler before it returns.
void Cyub15Dlg::PostClose()
{
    ui::Post(this, [this] { close(); });
}

void Cyub15Dlg::CloseNow()
{
    close();
}

void Cyub15Dlg::BringToFront()
{
    // Restores a minimized window first, since raising alone would not bring it back.
    showNormal();
    // Without a screen there is nothing to raise, and the offscreen platform would only complain.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
        return;
    raise();
    activateWindow();
}

void Cyub15Dlg::KeepAwake(bool awake)
{
    keepAwake_.Set(awake);
}

// The flag is tested twice: here to avoid queuing anything for a closing window, and again on
// delivery, because closing may begin while the call waits. The caller is not told whether fn ran.
// Capturing fn by reference requires ui::Send to wait for the delivery.
void Cyub15Dlg::SendToWindow(std::function<void()> fn)
{
    if (closing_)
        return;
    ui::Send(this, [this, &fn] {
        if (!closing_)
            fn();
    });
}

// The window keeps ownership. Its destructor joins the job's thread before jobUi_ is destroyed, so
// the pointer lasts as long as the job.
FlashUserInterface* Cyub15Dlg::JobUserInterface()
{
    return jobUi_.get();
}
