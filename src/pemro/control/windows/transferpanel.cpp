#include "pemro/control/windows/transferpanel.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "hoz/channel/channel.h"
#include "pemro/connection/atlock.h"
#include "pemro/connection/modulelink.h"
#include "pemro/connection/receivescanner.h"
#include "pemro/connection/receivethread.h"
#include "pemro/control/filestore.h"
#include "pemro/control/moduleapps.h"
#include "pemro/control/transfer.h"
#include "pemro/control/windows/progdlg.h"
#include "pemro/terminal/timers.h"
#include "pemro/terminal/windows/customdlg.h"
#include "platform/clock.h"
#include "ui/messagebox.h"
#include "ui/post.h"
#include "ui/text.h"
#include "ui/waitcursor.h"

namespace pemro::control {
namespace {

constexpr int ID_TRANSFER_DATA = terminal_ids::ID_TRANSFER_DATA;
constexpr int ID_UPLOAD_APP = terminal_ids::ID_UPLOAD_APP;

constexpr const char* kLaunchCaption = "Launch M2M App";
constexpr const char* kLaunchQuestion = "Do you want to launch the application on target?";
constexpr const char* kWrongModuleText = "M2M App not applicable for this module";
constexpr const char* kWrongReleaseText = "M2M App not applicable for this release";
constexpr const char* kNotStartedText = "The transfer could not be started.";
constexpr const char* kBusyText = "Another transfer with the module is still running.";
constexpr std::uint64_t kDownloadRange = 25;

std::string AppName()
{
    return ui::FromQString(QCoreApplication::applicationName());
}

std::string TimeOfDay(const char* format, const QDateTime& time)
{
    const QTime t = time.time();
    char text[64];
    std::snprintf(text, sizeof text, format, t.hour(), t.minute(), t.second(), t.msec());
    return text;
}

// The file a download writes; the receive thread writes, the GUI thread commits or drops it.
struct Download {
    std::mutex mutex;
    std::optional<IncomingFile> file;
    std::string moduleName;
    bool writeFailed = false;
    bool progressPosted = false;
};

class DownloadTarget final : public CaptureTarget {
public:
    explicit DownloadTarget(std::shared_ptr<Download> download) : download_(std::move(download)) {}
    bool Write(std::string_view bytes) override
    {
        std::lock_guard lock(download_->mutex);
        if (!download_->file || download_->writeFailed)
            return false;
        if (!download_->file->Write(bytes))
            download_->writeFailed = true;
        return !download_->writeFailed;
    }
    // Whether the file is kept is decided on the GUI thread, once the end is known.
    void Close() override {}

private:
    std::shared_ptr<Download> download_;
};

} // namespace

TransferWaits& TransferWaitTimes()
{
    static TransferWaits waits;
    return waits;
}

struct TransferPanel::Impl final : ITransferEvents {
    Impl(CCustomDlg& t, std::function<void()> f) : terminal(t), finalResult(std::move(f)) {}

    CCustomDlg& terminal;
    std::function<void()> finalResult;
    // Posted calls die with it, so nothing reaches a panel that is gone.
    QObject context;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    FileTransfer transfer;

    std::filesystem::path filePath;
    std::filesystem::path lastFolder;
    std::string moduleFileName;
    std::string fileNameText;
    std::string fileSizeText;
    bool appUpload = false;
    QDateTime startTime;
    QDateTime stopTime;
    QPointer<CProgDlg> progress;
    bool pauseHeld = false;

    bool runAfterUpload = false;
    bool exitAfterUpload = false;
    bool closeRequest = false;
    bool severalDropped = false;
    bool flag252 = false;

    std::shared_ptr<Download> download;

    // ---- the main window ----
    IMainWindowHost& Host() { return terminal.MainHost(); }
    std::shared_ptr<CChannel> OpenChannel()
    {
        std::shared_ptr<CChannel> channel = Host().Link().Channel();
        if (!channel || !channel->IsOpen())
            return nullptr;
        return channel;
    }
    void SetPause(bool on)
    {
        std::lock_guard lock(g_AtLock);
        Host().ReceiveThread().Flags().pause = on ? 1 : 0;
        pauseHeld = on;
    }
    void Warn(const std::string& text)
    {
        ui::MessageBox(AppName(), text, ui::Icon::Warning, ui::Buttons::Ok, ui::IDOK, &terminal);
    }
    bool RefusedWhileSequencing()
    {
        if (!terminal.Sequencing())
            return false;
        Warn(kPushWhileSequencingText);
        return true;
    }
    // One transfer at a time: a second one (a drop, a script) while a stream or a download runs would
    // mix its commands into the stream or take the module's answers from it.
    bool RefusedWhileBusy()
    {
        if (!transfer.Running() && !progress && !download)
            return false;
        terminal.AppendOutput(std::string(kBusyText) + "\r\n");
        return true;
    }
    void ClearAppFlags()
    {
        runAfterUpload = false;
        exitAfterUpload = false;
    }

    // ---- names and checks ----
    void TakeFile(const std::filesystem::path& path)
    {
        filePath = path;
        lastFolder = path.parent_path();
        moduleFileName = path.filename().string();
        fileNameText = "File name:" + moduleFileName;
    }
    std::optional<std::uint64_t> FileSize() const
    {
        std::error_code error;
        const std::uint64_t size = std::filesystem::file_size(filePath, error);
        if (error)
            return std::nullopt;
        return size;
    }
    bool ModuleAcceptsApplications()
    {
        CModuleLink& link = Host().Link();
        switch (CheckModuleApplication(link.Model(), link.Identity().FirmwareRelease, flag252)) {
        case AppCheck::Accepted:
            return true;
        case AppCheck::WrongModule:
            ui::MessageBox(kLaunchCaption, kWrongModuleText, ui::Icon::None, ui::Buttons::Ok, ui::IDOK,
                           &terminal);
            return false;
        case AppCheck::WrongRelease:
            ui::MessageBox(kLaunchCaption, kWrongReleaseText, ui::Icon::None, ui::Buttons::Ok, ui::IDOK,
                           &terminal);
            return false;
        }
        return false;
    }
    std::vector<std::string> FolderTries()
    {
        return AppFolderTries(Host().Link().FirmwarePackageFlag() == 1, flag252);
    }
    std::optional<std::filesystem::path> ChooseFile(const char* suffix, const char* filter)
    {
        const QString start = lastFolder.empty() ? QDir::currentPath() : ui::ToQString(lastFolder.string());
        QFileDialog dialog(&terminal, QStringLiteral("Select file"), start);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QString::fromLatin1(suffix));
        dialog.setNameFilter(QString::fromLatin1(filter));
        if (ui::ExecModal(dialog, "Select file", ui::FromQString(start), ui::IDCANCEL) != ui::IDOK)
            return std::nullopt;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty())
            return std::nullopt;
        return std::filesystem::path(files.constFirst().toStdString());
    }
    // An exchange's failure box first, then what the module said.
    bool Prepared(const Exchange& exchange)
    {
        if (!exchange.ok) {
            if (!exchange.box.empty())
                Warn(exchange.box);
            if (!exchange.answer.empty()) {
                terminal.AppendOutput(exchange.answer);
                finalResult();
            }
            return false;
        }
        if (!exchange.answer.empty())
            terminal.AppendOutput(exchange.answer);
        return true;
    }

    // ---- the stream ----
    // The common start: progress window, pause, start time, the thread, the modal run. False when the
    // thread could not be started (the pause is released at once).
    bool StartStream(std::uint64_t size, bool largeChunks, bool dataFileCompletion, bool awaitAnswer,
                     bool startLine)
    {
        std::shared_ptr<CChannel> channel = OpenChannel();
        if (!channel)
            return false;
        QPointer<CProgDlg> dialog = new CProgDlg(&terminal, ChunkCount(size, largeChunks));
        progress = dialog;
        fileSizeText = "File size:" + std::to_string(size);
        TransferJob job{.path = filePath,
                        .channel = std::move(channel),
                        .largeChunks = largeChunks,
                        .dataFileCompletion = dataFileCompletion,
                        .awaitModuleAnswer = awaitAnswer};
        SetPause(true);
        startTime = QDateTime::currentDateTimeUtc();
        if (startLine)
            terminal.AppendOutput(TimeOfDay("Start Transfer at: %02d:%02d:%02d.%03d  \n", startTime));
        dialog->SetCancelHandler([this] { transfer.Cancel(); });
        if (!transfer.Start(std::move(job), *this)) {
            SetPause(false);
            progress = nullptr;
            delete dialog;
            appUpload = false;
            ClearAppFlags();
            Warn(kNotStartedText);
            return false;
        }
        const std::weak_ptr<int> living = alive;
        dialog->exec();
        if (living.expired())
            return true;
        if (dialog)
            dialog->deleteLater();
        return true;
    }
    void EndProgress()
    {
        if (progress)
            progress->done(QDialog::Accepted);
        progress = nullptr;
    }
    void EndBox(TransferResult result)
    {
        if (result == TransferResult::Cancelled)
            Warn("download of " + fileNameText + " cancelled\r\n");
        else
            Warn(fileNameText + ", error in download\r\n");
    }

    // ITransferEvents, on the transfer thread: posted, never waited for.
    void Progress(std::uint64_t index, std::uint64_t count) override
    {
        ui::Post(&context, [this, index, count] { OnTransferProgress(index, count); });
    }
    void Done(TransferResult result, bool dataFileCompletion, const std::string& moduleAnswer) override
    {
        ui::Post(&context, [this, result, dataFileCompletion, moduleAnswer] {
            OnTransferEnd(result, dataFileCompletion, moduleAnswer);
        });
    }

    void OnTransferProgress(std::uint64_t index, std::uint64_t /*count*/)
    {
        if (!progress)
            return;
        if (index == 0)
            progress->SetTexts(fileNameText, fileSizeText);
        progress->SetPosition(index);
    }
    void OnTransferEnd(TransferResult result, bool dataFileCompletion, const std::string& moduleAnswer)
    {
        if (!moduleAnswer.empty())
            terminal.AppendOutput(moduleAnswer);
        if (dataFileCompletion && result != TransferResult::FileError)
            OnDataTransferDone(result);
        else
            OnUploadDone(result);
        // A request waiting for the command's final result finds the answer in the views by now.
        if (!moduleAnswer.empty())
            finalResult();
    }
    void OnUploadDone(TransferResult result)
    {
        SetPause(false);
        if (result != TransferResult::Done) {
            EndBox(result);
        } else {
            stopTime = QDateTime::currentDateTimeUtc();
            terminal.AppendOutput(TimeOfDay("Stop Transfer at:  %02d:%02d:%02d.%03d  \n", stopTime));
            terminal.AppendOutput("Time Difference:   " + std::to_string(startTime.msecsTo(stopTime)) +
                                  " ms \n");
            if (appUpload && !severalDropped && !closeRequest)
                DecideLaunch(runAfterUpload, exitAfterUpload);
        }
        EndProgress();
        appUpload = false;
        ClearAppFlags();
    }
    void OnDataTransferDone(TransferResult result)
    {
        EndProgress();
        SetPause(false);
        if (result != TransferResult::Done)
            EndBox(result);
        appUpload = false;
        ClearAppFlags();
    }

    // ---- after an application upload ----
    // Runs `then` after `ms` of wait cursor, without blocking the window meanwhile.
    void AfterWait(int ms, std::function<void()> then)
    {
        auto cursor = std::make_shared<ui::WaitCursor>();
        QTimer::singleShot(ms, &context, [cursor, then = std::move(then)]() mutable {
            cursor.reset();
            then();
        });
    }
    void DecideLaunch(bool run, bool exit)
    {
        const TransferWaits& waits = TransferWaitTimes();
        AfterWait(waits.cursorMs, [this, run, exit] {
            const TransferWaits& w = TransferWaitTimes();
            if (run) {
                terminal.SetTerminalTimer(IDT_LAUNCH_APP, w.launchMs);
            } else if (exit) {
                AfterWait(w.closeMs, [this] { CloseProgram(); });
            } else {
                AfterWait(w.askMs, [this] {
                    if (ui::MessageBox(kLaunchCaption, kLaunchQuestion, ui::Icon::Question,
                                       ui::Buttons::YesNo, ui::IDYES, &terminal) == ui::IDYES)
                        ui::Post(&context, [this] { OnLaunchModuleApp(1); });
                });
            }
        });
    }
    void CloseProgram()
    {
        Host().OnDisconnect();
        Host().ExitProgram();
    }
    void OnLaunchModuleApp(int w)
    {
        (void)StartM2MAppl();
        if (w != 1)
            return;
        appUpload = false;
        if (closeRequest)
            AfterWait(TransferWaitTimes().closeMs, [this] { CloseProgram(); });
        closeRequest = false;
    }
    bool StartM2MAppl()
    {
        std::shared_ptr<CChannel> channel = Host().Link().Channel();
        if (!channel) {
            Warn("StartM2MAppl Serial 1");
            return false;
        }
        if (!channel->IsOpen()) {
            Warn("StartM2MAppl Serial 2");
            return false;
        }
        const std::vector<std::string> tries = FolderTries();
        const AppStart start =
            StartModuleApplication(*channel, platform::DefaultClock(),
                                   tries.empty() ? std::string() : tries.front(), moduleFileName);
        for (const std::string& answer : start.answers)
            if (!answer.empty())
                terminal.AppendOutput(answer);
        if (!start.ok && !start.box.empty())
            Warn(start.box);
        return start.ok;
    }

    // ---- entry points ----
    void OnTransferData()
    {
        if (RefusedWhileSequencing() || RefusedWhileBusy() || !OpenChannel())
            return;
        const std::optional<std::filesystem::path> chosen = ChooseFile("txt", "All Files (*)");
        if (!chosen)
            return;
        TakeFile(*chosen);
        const std::optional<std::uint64_t> size = FileSize();
        if (!size)
            return;
        (void)StartStream(*size, false, false, false, true);
    }
    void TransferDroppedFile(const std::filesystem::path& path)
    {
        if (RefusedWhileSequencing() || RefusedWhileBusy() || !OpenChannel())
            return;
        TakeFile(path);
        const std::optional<std::uint64_t> size = FileSize();
        if (!size)
            return;
        (void)StartStream(*size, false, false, false, false);
    }
    void UploadFile(const std::filesystem::path& pcFile, const std::string& moduleFolder)
    {
        if (RefusedWhileSequencing() || RefusedWhileBusy())
            return;
        std::shared_ptr<CChannel> channel = OpenChannel();
        if (!channel)
            return;
        TakeFile(pcFile);
        const std::optional<std::uint64_t> size = FileSize();
        if (!size) {
            const std::string text = "Error trying to get access to\r\n" + pcFile.string();
            Warn(text);
            // Its own line: what the terminal writes next must not run into the path.
            terminal.AppendOutput(text + "\r\n");
            return;
        }
        if (!Prepared(
                PrepareFileUpload(*channel, platform::DefaultClock(), moduleFolder, moduleFileName, *size)))
            return;
        appUpload = true;
        (void)StartStream(*size, true, true, true, false);
    }
    // The application upload; fromToolbar: the Upload button's form (file chosen here, always flagged).
    void UploadApp(std::optional<std::filesystem::path> path, bool closeAfter, bool several, bool fromToolbar)
    {
        bool streamed = false;
        // Run or close after an upload applies to that upload only, however it ends.
        const auto clearFlags = qScopeGuard([&] {
            if (!streamed)
                ClearAppFlags();
        });
        if ((fromToolbar && RefusedWhileSequencing()) || RefusedWhileBusy())
            return;
        if (!OpenChannel() || !ModuleAcceptsApplications())
            return;
        if (fromToolbar) {
            path = ChooseFile("bin", "Binary (*.bin) (*)");
            if (!path)
                return;
        }
        TakeFile(*path);
        const std::optional<std::uint64_t> size = FileSize();
        if (!size)
            return;
        bool flagged = true;
        if (!fromToolbar) {
            char head[4] = {};
            std::ifstream in(filePath, std::ios::binary);
            in.read(head, sizeof head);
            flagged = IsFlaggedImage(std::string_view(head, static_cast<std::size_t>(in.gcount())));
        }
        std::shared_ptr<CChannel> channel = OpenChannel();
        if (!channel)
            return;
        if (!Prepared(PrepareAppUpload(*channel, platform::DefaultClock(), FolderTries(), moduleFileName,
                                       *size, flagged, fromToolbar)))
            return;
        appUpload = true;
        severalDropped = several;
        if (!fromToolbar)
            closeRequest = closeAfter;
        streamed = true;
        (void)StartStream(*size, true, false, true, false);
    }

    // ---- download ----
    void FailDownload(const std::string& name, const std::string& why)
    {
        terminal.AppendOutput("Download of " + name + " failed: " + why + "\r\n");
    }
    void DownloadFile(const std::string& moduleFile, const std::filesystem::path& pcFile)
    {
        if (!OpenChannel())
            return;
        if (RefusedWhileBusy())
            return;
        ReceiveScanner& scanner = Host().ReceiveThread().Scanner();
        std::string error;
        const std::filesystem::path folder = pcFile.has_parent_path() ? pcFile.parent_path() : ".";
        std::optional<IncomingFile> file = IncomingFile::Create(folder, pcFile.filename().string(), &error);
        if (!file) {
            FailDownload(moduleFile, "cannot create " + pcFile.string() + ": " + error);
            return;
        }
        download = std::make_shared<Download>();
        download->file = std::move(file);
        download->moduleName = moduleFile;
        scanner.ArmCapture(std::make_unique<DownloadTarget>(download),
                           std::chrono::milliseconds(TransferWaitTimes().captureMs));
        // Not from inside the command that asked for it: Send/Execute is still running that one.
        SendRequest request;
        request.text = "AT#M2MREAD=\"" + moduleFile + "\"";
        request.origin = SendOrigin::Script;
        ui::Post(&context, [this, request = std::move(request)]() mutable {
            terminal.SubmitSendExecute(std::move(request));
        });
    }
    void OnTextTransmitted()
    {
        if (!download || download->progressPosted || !Host().ReceiveThread().Scanner().CaptureArmed())
            return;
        download->progressPosted = true;
        terminal.PostTerminalCommand(ID_SEND_PROGRESS);
    }
    void OnShowTransferProgress()
    {
        if (!download || !Host().ReceiveThread().Scanner().CaptureArmed())
            return;
        QPointer<CProgDlg> dialog = new CProgDlg(&terminal, kDownloadRange);
        progress = dialog;
        dialog->SetEscapeHandler([this] { AbandonDownload("cancelled"); });
        const std::weak_ptr<int> living = alive;
        dialog->exec();
        if (living.expired())
            return;
        if (dialog)
            dialog->deleteLater();
    }
    // The capture stopped here, not by the module: what came is dropped with the scratch file.
    void AbandonDownload(const std::string& why)
    {
        if (!download)
            return;
        Host().ReceiveThread().Scanner().DisarmCapture();
        const std::shared_ptr<Download> ended = std::move(download);
        {
            std::lock_guard lock(ended->mutex);
            ended->file.reset();
        }
        progress = nullptr;
        FailDownload(ended->moduleName, why);
    }
    void OnCaptureDone(bool timedOut, bool writeFailed)
    {
        if (!download)
            return;
        EndProgress();
        const std::shared_ptr<Download> ended = std::move(download);
        std::lock_guard lock(ended->mutex);
        std::string error;
        if (writeFailed || ended->writeFailed)
            FailDownload(ended->moduleName, "the PC file refused the data (disk full?)");
        else if (timedOut)
            FailDownload(ended->moduleName, "no more data from the module within " +
                                                std::to_string(TransferWaitTimes().captureMs / 1000) + " s");
        else if (!ended->file || !ended->file->Commit(&error))
            FailDownload(ended->moduleName, "cannot save the PC file: " + error);
        ended->file.reset();
    }

    void Shutdown()
    {
        transfer.Cancel();
        transfer.Join();
        EndProgress();
        if (download) {
            Host().ReceiveThread().Scanner().DisarmCapture();
            std::lock_guard lock(download->mutex);
            download->file.reset();
        }
        download.reset();
        if (pauseHeld)
            SetPause(false);
    }
};

TransferPanel::TransferPanel(CCustomDlg& terminal, std::function<void()> finalResult)
    : impl_(std::make_unique<Impl>(terminal, std::move(finalResult)))
{
}

TransferPanel::~TransferPanel()
{
    impl_->Shutdown();
}

bool TransferPanel::OnCommand(int id)
{
    switch (id) {
    case ID_TRANSFER_DATA:
        impl_->OnTransferData();
        return true;
    case ID_UPLOAD_APP:
        impl_->UploadApp(std::nullopt, false, false, true);
        return true;
    case ID_SEND_PROGRESS:
        impl_->OnShowTransferProgress();
        return true;
    default:
        return false;
    }
}

bool TransferPanel::OnTimer(int id)
{
    if (id != IDT_LAUNCH_APP)
        return false;
    (void)impl_->StartM2MAppl();
    return true;
}

void TransferPanel::OnFileDropped(int target, const std::string& path, bool severalFiles)
{
    if (target == terminal_ids::kUploadAppDrop)
        impl_->UploadApp(std::filesystem::path(path), false, severalFiles, false);
    else if (target == terminal_ids::kTransferDrop)
        impl_->TransferDroppedFile(path);
}

void TransferPanel::OnCaptureDone(bool timedOut, bool writeFailed)
{
    impl_->OnCaptureDone(timedOut, writeFailed);
}

void TransferPanel::OnTextTransmitted()
{
    impl_->OnTextTransmitted();
}

void TransferPanel::Shutdown()
{
    impl_->Shutdown();
}

void TransferPanel::UploadFileToModule(const std::filesystem::path& pcFile, const std::string& moduleFolder)
{
    impl_->UploadFile(pcFile, moduleFolder);
}

void TransferPanel::DownloadFileFromModule(const std::string& moduleFile, const std::filesystem::path& pcFile)
{
    impl_->DownloadFile(moduleFile, pcFile);
}

void TransferPanel::UploadAppToModule(const std::filesystem::path& pcFile, bool closeAfter)
{
    impl_->UploadApp(pcFile, closeAfter, false, false);
}

void TransferPanel::UploadAppAndClose(const std::filesystem::path& pcFile, bool flag)
{
    impl_->exitAfterUpload = true;
    impl_->UploadApp(pcFile, flag, false, false);
}

void TransferPanel::UploadAppAndRun(const std::filesystem::path& pcFile, bool flag)
{
    impl_->runAfterUpload = true;
    impl_->UploadApp(pcFile, flag, false, false);
}

} // namespace pemro::control
