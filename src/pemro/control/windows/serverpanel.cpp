#include "pemro/control/windows/serverpanel.h"

#include <QAction>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "pemro/connection/modulelink.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"
#include "pemro/terminal/timers.h"
#include "pemro/terminal/windows/customdlg.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "platform/folders.h"
#include "ui/post.h"

namespace pemro::control {
namespace {

// What the server threads and the GUI thread share. It outlives the panel, so a call still queued on the
// GUI thread when the panel goes finds `closed` and does nothing.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

std::string ViewText(const CScrollEdit& view)
{
    std::string text;
    for (int line = 0; line < view.LineCount(); ++line) {
        if (line > 0)
            text += "\r\n";
        text += view.Line(line);
    }
    return text;
}

} // namespace

struct ServerPanel::Impl final : IControlHost {
    explicit Impl(CCustomDlg& t) : terminal(t) {}

    // Runs `work` on the GUI thread and waits for it there; `neutral` when the panel is shut down, before
    // or during the wait.
    template <typename T> T OnGui(std::function<T()> work, T neutral)
    {
        if (QThread::currentThread() == terminal.thread())
            return shutDown ? neutral : work();
        struct Call {
            std::optional<T> result;
        };
        auto call = std::make_shared<Call>();
        std::unique_lock<std::mutex> lock(gate->mutex);
        if (gate->closed)
            return neutral;
        // Posted under the lock: Shutdown closes the gate under it too, so the window still exists here.
        ui::Post(&terminal, [gate = gate, call, work = std::move(work)] {
            {
                std::lock_guard<std::mutex> check(gate->mutex);
                if (gate->closed)
                    return;
            }
            T value = work();
            std::lock_guard<std::mutex> done(gate->mutex);
            call->result = std::move(value);
            gate->changed.notify_all();
        });
        gate->changed.wait(lock, [&] { return call->result.has_value() || gate->closed; });
        return call->result ? std::move(*call->result) : neutral;
    }
    void OnGuiVoid(std::function<void()> work)
    {
        (void)OnGui<bool>(
            [work = std::move(work)] {
                work();
                return true;
            },
            false);
    }
    // Handed to the GUI thread without waiting for it.
    void Later(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->closed)
            return;
        ui::Post(&terminal, [gate = gate, work = std::move(work)] {
            {
                std::lock_guard<std::mutex> check(gate->mutex);
                if (gate->closed)
                    return;
            }
            work();
        });
    }

    // IControlHost
    bool Connected() override
    {
        return OnGui<bool>([this] { return terminal.MainHost().Link().Connected(); }, false);
    }
    void ClearViews() override
    {
        OnGuiVoid([this] { terminal.ClearOutputViews(); });
    }
    void SetCommandEdit(const std::string& text) override
    {
        OnGuiVoid([this, text] { terminal.SetCommandEditText(text); });
    }
    void Run(const std::string& text, std::shared_ptr<FinalSignal> done) override
    {
        OnGuiVoid([this, text, done = std::move(done)] {
            // The signal listens from the moment the run really begins (after any script hold).
            // A run still held when the panel goes must not reach it.
            RunHooks hooks;
            hooks.started = [this, gate = gate, done] {
                {
                    std::lock_guard<std::mutex> check(gate->mutex);
                    if (gate->closed)
                        return;
                }
                pending = done;
            };
            // A script command that sent nothing and left no download waiting for the module (refused,
            // or a transfer that ended before its data) gets no final result code: its reply is due now,
            // not after the whole wait. Plain text waits for the module as it always did.
            hooks.done = [this, gate = gate, done](const SendExecuteResult& result) {
                {
                    std::lock_guard<std::mutex> check(gate->mutex);
                    if (gate->closed)
                        return;
                }
                if (pending != done || !result.handled || result.transmit != TransmitStatus::NotSent ||
                    terminal.MainHost().ReceiveThread().Scanner().CaptureArmed())
                    return;
                pending->Set();
                pending.reset();
            };
            terminal.SubmitSendExecute(SendRequest{text, SendOrigin::ControlInterface, false, false, hooks});
        });
    }
    std::string MainViewText() override
    {
        return OnGui<std::string>([this] { return ViewText(*terminal.OutputView()); }, std::string());
    }
    void SetSequenceErrors(int count) override
    {
        OnGuiVoid([this, count] {
            if (ITerminalScript* script = terminal.Script())
                script->SetSequenceErrors(count);
        });
    }
    void Note(const std::string& text) override
    {
        OnGuiVoid([this, text] {
            const bool ended = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
            terminal.AppendOutput(ended ? text : text + "\r\n");
        });
    }
    void ShowServerMessage(const std::string& text) override
    {
        // The box has its own loop; the server thread does not wait for the user.
        Later([this, text] { terminal.MainHost().Notice().Show(text, NoticeIcon::Warning); });
    }
    void RequestStopServers() override
    {
        OnGuiVoid([this] { terminal.PostTerminalCommand(terminal_ids::ID_STOP_SERVER); });
    }
    void FramedServerEnded() override
    {
        OnGuiVoid([this] {
            terminal.SetServerPane(kServerNotRunningText);
            running = false;
            terminal.SetServerStatusIcon(false);
        });
    }
    void PipeFailed() override
    {
        OnGuiVoid([this] { terminal.MainHost().ClearServerPipeName(); });
    }

    void EnableServerButtons(bool startEnabled)
    {
        if (QAction* start = terminal.Command(terminal_ids::ID_START_SERVER))
            start->setEnabled(startEnabled);
        if (QAction* stop = terminal.Command(terminal_ids::ID_STOP_SERVER))
            stop->setEnabled(!startEnabled);
    }

    CCustomDlg& terminal;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // GUI thread only, as are the flags below.
    std::shared_ptr<FinalSignal> pending;
    bool running = false;
    bool shutDown = false;
    ServerOptions options;
    // Last: its threads call the members above, so it goes first.
    ControlServers servers{*this};
};

ServerPanel::ServerPanel(CCustomDlg& terminal) : impl_(std::make_unique<Impl>(terminal)) {}

ServerPanel::~ServerPanel()
{
    Shutdown();
}

bool ServerPanel::OnCommand(int id)
{
    if (id == terminal_ids::ID_START_SERVER) {
        impl_->terminal.SetTerminalTimer(IDT_START_API_SERVER, kServerCommandDelayMs);
        return true;
    }
    if (id == terminal_ids::ID_STOP_SERVER) {
        impl_->terminal.SetTerminalTimer(IDT_STOP_API_SERVER, kServerCommandDelayMs);
        return true;
    }
    return false;
}

bool ServerPanel::OnTimer(int id)
{
    if (id == IDT_START_API_SERVER) {
        StartApiServers();
        return true;
    }
    if (id == IDT_STOP_API_SERVER) {
        StopApiServers();
        return true;
    }
    return false;
}

void ServerPanel::OnFinalResult()
{
    if (!impl_->pending)
        return;
    impl_->pending->Set();
    impl_->pending.reset();
}

void ServerPanel::StartApiServers()
{
    Impl& d = *impl_;
    if (d.shutDown)
        return;
    d.EnableServerButtons(false);

    IMainWindowHost& host = d.terminal.MainHost();
    ServerOptions options;
    options.tcpPort = kDefaultServerPort;
    options.pipeName = kDefaultPipeName;
    std::string secondPort = kDefaultSecondServerPort;
    if (!host.ServerPort().empty())
        options.tcpPort = host.ServerPort();
    if (const std::optional<ServerPageTexts> page = host.ServerPage()) {
        options.tcpPort = page->firstPort;
        secondPort = page->secondPort;
        options.pipeName = page->pipeName;
    }
    const SettingsRecord& settings = host.Settings();
    options.listenAddress = settings.ServerListenAddress;
    options.maxFileSize =
        settings.ServerMaxFileSize > 0 ? static_cast<std::uint64_t>(settings.ServerMaxFileSize) : 0;
    options.transferFolder = platform::TempFolder();
    d.options = options;
    d.servers.Start(options);

    const std::string pipeShown = options.pipeName == "." ? std::string() : options.pipeName;
    d.terminal.SetServerPane("NP: " + pipeShown + " TCP: " + options.tcpPort + "/" + secondPort);
    d.running = true;
    d.terminal.SetServerStatusIcon(true);
}

void ServerPanel::StopApiServers()
{
    Impl& d = *impl_;
    if (d.shutDown)
        return;
    d.EnableServerButtons(true);
    d.servers.Stop();
}

bool ServerPanel::Running() const
{
    return impl_->running;
}

void ServerPanel::Shutdown()
{
    Impl& d = *impl_;
    if (d.shutDown)
        return;
    d.shutDown = true;
    {
        std::lock_guard<std::mutex> lock(d.gate->mutex);
        d.gate->closed = true;
        d.gate->changed.notify_all();
    }
    if (d.pending) {
        d.pending->Cancel();
        d.pending.reset();
    }
    d.servers.Shutdown();
}

ControlServers& ServerPanel::Servers()
{
    return impl_->servers;
}

IControlHost& ServerPanel::Host()
{
    return *impl_;
}

const ServerOptions& ServerPanel::LastOptions() const
{
    return impl_->options;
}

} // namespace pemro::control
