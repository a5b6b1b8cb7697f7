#include "pemro/control/windows/transferpanel.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "hoz/channel/channel.h"
#include "pemro/connection/modulelink.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/receivescanner.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/programhost.h"
#include "pemro/control/filestore.h"
#include "pemro/control/moduleapps.h"
#include "pemro/control/transfer.h"
#include "pemro/control/windows/progdlg.h"
#include "pemro/terminal/terminalids.h"
#include "pemro/terminal/terminalsession.h"
#include "pemro/terminal/timers.h"
#include "platform/folders.h"
#include "ui/messagebox.h"
#include "ui/post.h"
#include "ui/text.h"
#include "ui/waitcursor.h"

namespace pemro::control {
namespace {

constexpr const char* kLaunchCaption = "Launch M2M App";
constexpr const char* kLaunchQuestion = "Do you want to launch the application on target?";
constexpr const char* kWrongModuleText = "M2M App not applicable for this module";
constexpr const char* kWrongReleaseText = "M2M App not applicable for this release";
constexpr const char* kNotStartedText = "The transfer could not be started.";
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

// Where a transfer was asked for: a refusal is a box for the user, and a line in the views for a script
// (whose control-interface request has the views as its reply).
enum class Origin { User, Script };

} // namespace

TransferWaits& TransferWaitTimes()
{
    static TransferWaits waits;
    return waits;
}

struct TransferPanel::Impl final : ITransferEvents {
    Impl(ITerminalHost& t, QWidget& w, std::function<void()> f)
        : terminal(t), window(w), finalResult(std::move(f))
    {
    }

    ITerminalHost& terminal;
    QWidget& window;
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

    // The program is closing (Shutdown): nothing more is started, and nothing reaches the module.
    bool closed = false;
    bool runAfterUpload = false;
    bool exitAfterUpload = false;
    bool closeRequest = false;
    bool severalDropped = false;
    bool flag252 = false;

    std::shared_ptr<Download> download;

    // ---- the main window and the module ----
    IProgramHost& Host() { return terminal.Program(); }
    ModulePort& Port() { return terminal.Port(); }
    // Connect has made a link; whether its channel is still open the transfer's hold tells.
    bool Linked() { return Port().Connected(); }
    void Warn(const std::string& text)
    {
        ui::MessageBox(AppName(), text, ui::Icon::Warning, ui::Buttons::Ok, ui::IDOK, &window);
    }
    void Refuse(const std::string& text, Origin origin)
    {
        if (origin == Origin::Script)
            terminal.AppendOutput(text + "\r\n");
        else
            Warn(text);
    }
    bool RefusedWhileSequencing()
    {
        if (!terminal.Sequencing())
            return false;
        Warn(kPushWhileSequencingText);
        return true;
    }
    // Why the module cannot be had for a transfer now; empty when it can. One transfer at a time: a second
    // one (a drop, a script) while a stream or a download runs would mix its commands into the stream or
    // take the module's answers from it; and nothing joins somebody else's hold, this thread's included.
    std::string Busy()
    {
        if (transfer.Running() || progress || download)
            return ModuleBusyText(kTransferHolder);
        if (const std::string heldBy = Port().HeldBy(); !heldBy.empty())
            return ModuleBusyText(heldBy);
        return {};
    }
    bool RefusedWhileBusy(Origin origin)
    {
        const std::string busy = Busy();
        if (busy.empty())
            return false;
        Refuse(busy, origin);
        return true;
    }
    // The module for the whole transfer, from the first exchange to the end of the stream (the stream's
    // thread takes it over); empty when somebody has taken it since RefusedWhileBusy, which is refused.
    ModulePort::Hold HoldForTransfer(Origin origin)
    {
        std::string busy = Busy();
        if (busy.empty()) {
            ModulePort::HoldAttempt attempt = Port().TryHold(kTransferHolder);
            if (attempt)
                return std::move(attempt.hold);
            busy = ModuleBusyText(attempt.heldBy);
        }
        Refuse(busy, origin);
        return {};
    }
    // A text that goes between quotes in a command and cannot: refused before anything is sent.
    bool RefusedQuoted(std::string_view what, std::string_view text, Origin origin)
    {
        const std::string fault = QuotedTextFault(what, text);
        if (fault.empty())
            return false;
        Refuse(fault, origin);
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
    // The file taken, opened once for everything the transfer reads of it.
    std::shared_ptr<const PcFile> OpenFile() const
    {
        std::optional<PcFile> file = PcFile::Open(filePath, platform::TempFolder());
        if (!file)
            return nullptr;
        return std::make_shared<const PcFile>(std::move(*file));
    }
    bool ModuleAcceptsApplications()
    {
        const ConnectionState state = Port().State();
        switch (CheckModuleApplication(state.model, state.identity.FirmwareRelease, flag252)) {
        case AppCheck::Accepted:
            return true;
        case AppCheck::WrongModule:
            ui::MessageBox(kLaunchCaption, kWrongModuleText, ui::Icon::None, ui::Buttons::Ok, ui::IDOK,
                           &window);
            return false;
        case AppCheck::WrongRelease:
            ui::MessageBox(kLaunchCaption, kWrongReleaseText, ui::Icon::None, ui::Buttons::Ok, ui::IDOK,
                           &window);
            return false;
        }
        return false;
    }
    std::vector<std::string> FolderTries()
    {
        return AppFolderTries(Port().State().firmwarePackageFlag == 1, flag252);
    }
    std::optional<std::filesystem::path> ChooseFile(const char* suffix, const char* filter)
    {
        const QString start = lastFolder.empty() ? QDir::currentPath() : ui::ToQString(lastFolder.string());
        QFileDialog dialog(&window, QStringLiteral("Select file"), start);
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
    // An exchange's failure box first (the module let go of before it shows), then what the module said.
    bool Prepared(const Exchange& exchange, ModulePort::Hold& hold)
    {
        if (!exchange.ok) {
            hold.Release();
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
    // The common start: progress window, the hold handed to the thread (the receive thread stays out of
    // the channel while it streams), start time, the thread, the modal run. False when the thread could not
    // be started (the hold is let go at once).
    bool StartStream(ModulePort::Hold hold, std::shared_ptr<const PcFile> file, bool largeChunks,
                     bool dataFileCompletion, bool awaitAnswer, bool startLine)
    {
        std::shared_ptr<CChannel> channel = hold.Channel();
        if (!channel)
            return false;
        const std::uint64_t size = file->Size();
        QPointer<CProgDlg> dialog = new CProgDlg(&window, ChunkCount(size, largeChunks));
        progress = dialog;
        fileSizeText = "File size:" + std::to_string(size);
        TransferJob job{.path = filePath,
                        .file = std::move(file),
                        .transferFolder = {},
                        .channel = std::move(channel),
                        .largeChunks = largeChunks,
                        .dataFileCompletion = dataFileCompletion,
                        .awaitModuleAnswer = awaitAnswer,
                        .numericResults = Port().NumericResults(),
                        .hold = std::move(hold)};
        startTime = QDateTime::currentDateTimeUtc();
        if (startLine)
            terminal.AppendOutput(TimeOfDay("Start Transfer at: %02d:%02d:%02d.%03d  \n", startTime));
        dialog->SetCancelHandler([this] { transfer.Cancel(); });
        if (!transfer.Start(std::move(job), *this)) {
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
    std::string EndText(TransferResult result) const
    {
        if (result == TransferResult::Cancelled)
            return "download of " + fileNameText + " cancelled\r\n";
        return fileNameText + ", error in download\r\n";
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
        if (closed || !progress)
            return;
        if (index == 0)
            progress->SetTexts(fileNameText, fileSizeText);
        progress->SetPosition(index);
    }
    void OnTransferEnd(TransferResult result, bool dataFileCompletion, const std::string& moduleAnswer)
    {
        // Shutdown has ended it already.
        if (closed)
            return;
        if (!moduleAnswer.empty())
            terminal.AppendOutput(moduleAnswer);
        // The end box's text in the views as well: the request that started the transfer has it as its
        // reply, and has it now rather than once the box is closed.
        const bool failed = result != TransferResult::Done;
        if (failed)
            terminal.AppendOutput(EndText(result));
        // A request waiting for the command's final result finds the answer (or why none came) in the
        // views by now.
        if (failed || !moduleAnswer.empty())
            finalResult();
        if (dataFileCompletion && result != TransferResult::FileError)
            OnDataTransferDone(result);
        else
            OnUploadDone(result);
    }
    // The hold stands for the pause flag cleared first; the thread let it go before the end came.
    void OnUploadDone(TransferResult result)
    {
        if (result != TransferResult::Done) {
            Warn(EndText(result));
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
        if (result != TransferResult::Done)
            Warn(EndText(result));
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
                                       ui::Buttons::YesNo, ui::IDYES, &window) == ui::IDYES)
                        ui::Post(&context, [this] { OnLaunchModuleApp(1); });
                });
            }
        });
    }
    void CloseProgram()
    {
        (void)Host().Disconnect();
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
        if (closed)
            return false;
        const std::vector<std::string> tries = FolderTries();
        const AppStart start =
            StartModuleApplication(Port(), tries.empty() ? std::string() : tries.front(), moduleFileName);
        for (const std::string& answer : start.answers)
            if (!answer.empty())
                terminal.AppendOutput(answer);
        if (!start.ok && !start.box.empty())
            Warn(start.box);
        return start.ok;
    }

    // ---- entry points ----
    // Transfer Data and a file dropped on the data picture: the file as it is, nothing asked first.
    void TransferRaw(std::optional<std::filesystem::path> path)
    {
        if (closed || RefusedWhileSequencing() || RefusedWhileBusy(Origin::User) || !Linked())
            return;
        // Transfer Data asks for the file and says when it starts; a drop does neither.
        const bool chosen = !path;
        if (chosen) {
            path = ChooseFile("txt", "All Files (*)");
            if (!path)
                return;
        }
        TakeFile(*path);
        std::shared_ptr<const PcFile> file = OpenFile();
        if (!file)
            return;
        ModulePort::Hold hold = HoldForTransfer(Origin::User);
        if (!hold)
            return;
        (void)StartStream(std::move(hold), std::move(file), false, false, false, chosen);
    }
    void UploadFile(const std::filesystem::path& pcFile, const std::string& moduleFolder)
    {
        if (closed || RefusedWhileSequencing() || RefusedWhileBusy(Origin::Script) || !Linked())
            return;
        TakeFile(pcFile);
        std::shared_ptr<const PcFile> file = OpenFile();
        if (!file) {
            const std::string text = "Error trying to get access to\r\n" + pcFile.string();
            Warn(text);
            // Its own line: what the terminal writes next must not run into the path.
            terminal.AppendOutput(text + "\r\n");
            return;
        }
        if (RefusedQuoted("The module folder", moduleFolder, Origin::Script) ||
            RefusedQuoted("The module file name", moduleFileName, Origin::Script))
            return;
        ModulePort::Hold hold = HoldForTransfer(Origin::Script);
        if (!hold || !Prepared(PrepareFileUpload(Port(), moduleFolder, moduleFileName, file->Size()), hold))
            return;
        appUpload = true;
        (void)StartStream(std::move(hold), std::move(file), true, true, true, false);
    }
    // The application upload; fromToolbar: the Upload button's form (file chosen here, always flagged).
    void UploadApp(std::optional<std::filesystem::path> path, bool closeAfter, bool several, bool fromToolbar,
                   Origin origin)
    {
        bool streamed = false;
        // Run or close after an upload applies to that upload only, however it ends.
        const auto clearFlags = qScopeGuard([&] {
            if (!streamed)
                ClearAppFlags();
        });
        if (closed || (fromToolbar && RefusedWhileSequencing()) || RefusedWhileBusy(origin))
            return;
        if (!Linked() || !ModuleAcceptsApplications())
            return;
        if (fromToolbar) {
            path = ChooseFile("bin", "Binary (*.bin) (*)");
            if (!path)
                return;
        }
        TakeFile(*path);
        std::shared_ptr<const PcFile> file = OpenFile();
        if (!file)
            return;
        bool flagged = true;
        if (!fromToolbar) {
            char head[4] = {};
            const long long got = file->ReadAt(0, head, sizeof head);
            flagged = IsFlaggedImage(std::string_view(head, static_cast<std::size_t>(std::max(got, 0LL))));
        }
        if (RefusedQuoted("The module file name", moduleFileName, origin))
            return;
        ModulePort::Hold hold = HoldForTransfer(origin);
        if (!hold || !Prepared(PrepareAppUpload(Port(), FolderTries(), moduleFileName, file->Size(), flagged,
                                                fromToolbar),
                               hold))
            return;
        appUpload = true;
        severalDropped = several;
        if (!fromToolbar)
            closeRequest = closeAfter;
        streamed = true;
        (void)StartStream(std::move(hold), std::move(file), true, false, true, false);
    }

    // ---- download ----
    void FailDownload(const std::string& name, const std::string& why)
    {
        terminal.AppendOutput("Download of " + name + " failed: " + why + "\r\n");
    }
    void DownloadFile(const std::string& moduleFile, const std::filesystem::path& pcFile)
    {
        if (closed || !Linked())
            return;
        if (RefusedWhileBusy(Origin::Script)) {
            // No final result comes for a command that sent nothing, and the control interface does not
            // answer by itself while a capture is still armed: this refusal is the reply.
            finalResult();
            return;
        }
        if (RefusedQuoted("The module file name", moduleFile, Origin::Script))
            return;
        ReceiveScanner& scanner = Port().Scanner();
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
            if (!closed)
                terminal.SubmitSendExecute(std::move(request));
        });
    }
    void OnTextTransmitted()
    {
        if (closed || !download || download->progressPosted || !Port().Scanner().CaptureArmed())
            return;
        download->progressPosted = true;
        terminal.PostTerminalCommand(ID_SEND_PROGRESS);
    }
    void OnShowTransferProgress()
    {
        if (closed || !download || !Port().Scanner().CaptureArmed())
            return;
        QPointer<CProgDlg> dialog = new CProgDlg(&window, kDownloadRange);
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
        Port().Scanner().DisarmCapture();
        const std::shared_ptr<Download> ended = std::move(download);
        {
            std::lock_guard lock(ended->mutex);
            ended->file.reset();
        }
        progress = nullptr;
        FailDownload(ended->moduleName, why);
        // The module's final result will not reach a request waiting for it now.
        finalResult();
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
        else if (timedOut && Port().Lost()) {
            // The module's port went away: the download failed as a stream into the module fails.
            terminal.AppendOutput("File name:" + ended->moduleName + ", error in download\r\n");
            finalResult();
        } else if (timedOut) {
            FailDownload(ended->moduleName, "no more data from the module within " +
                                                std::to_string(TransferWaitTimes().captureMs / 1000) + " s");
            // No final result came, and none will end a request waiting for one.
            finalResult();
        } else if (!ended->file || !ended->file->Commit(&error))
            FailDownload(ended->moduleName, "cannot save the PC file: " + error);
        ended->file.reset();
    }

    // Ends what runs as a failed transfer ends, without a box (nobody is left to answer one): the stream's
    // thread hears the cancel in whatever it waits for, lets go of the module and is joined; a download is
    // disarmed and its scratch file removed. The port is still there, and is not reached afterwards.
    void Shutdown()
    {
        if (closed)
            return;
        closed = true;
        transfer.Cancel();
        transfer.Join();
        EndProgress();
        appUpload = false;
        closeRequest = false;
        ClearAppFlags();
        if (download) {
            Port().Scanner().DisarmCapture();
            const std::shared_ptr<Download> ended = std::move(download);
            std::lock_guard lock(ended->mutex);
            ended->file.reset();
        }
    }
};

TransferPanel::TransferPanel(ITerminalHost& terminal, QWidget& window, std::function<void()> finalResult)
    : impl_(std::make_unique<Impl>(terminal, window, std::move(finalResult)))
{
}

TransferPanel::~TransferPanel()
{
    impl_->Shutdown();
}

bool TransferPanel::OnCommand(TerminalCommand command)
{
    switch (command) {
    case TerminalCommand::TransferData:
        impl_->TransferRaw(std::nullopt);
        return true;
    case TerminalCommand::UploadApp:
        impl_->UploadApp(std::nullopt, false, false, true, Origin::User);
        return true;
    case TerminalCommand::SendProgress:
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
        impl_->UploadApp(std::filesystem::path(path), false, severalFiles, false, Origin::User);
    else if (target == terminal_ids::kTransferDrop)
        impl_->TransferRaw(std::filesystem::path(path));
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
    impl_->UploadApp(pcFile, closeAfter, false, false, Origin::Script);
}

void TransferPanel::UploadAppAndClose(const std::filesystem::path& pcFile, bool flag)
{
    impl_->exitAfterUpload = true;
    impl_->UploadApp(pcFile, flag, false, false, Origin::Script);
}

void TransferPanel::UploadAppAndRun(const std::filesystem::path& pcFile, bool flag)
{
    impl_->runAfterUpload = true;
    impl_->UploadApp(pcFile, flag, false, false, Origin::Script);
}

} // namespace pemro::control
