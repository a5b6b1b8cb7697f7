#include "pemro/control/windows/serverpanel.h"

#include <QAbstractEventDispatcher>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "pemro/connection/modulelink.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/programhost.h"
#include "pemro/control/tcplistener.h"
#include "pemro/terminal/outputwriter.h"
#include "pemro/terminal/sendexecute.h"
#include "pemro/terminal/terminalids.h"
#include "pemro/terminal/timers.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "platform/folders.h"
#include "ui/messagebox.h"
#include "ui/post.h"
#include "ui/text.h"

namespace pemro::control {
namespace {

// What the server threads and the GUI thread share. It outlives the panel, so a call still queued on the
// GUI thread when the panel goes finds `closed` and does nothing.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

QMessageBox::Icon BoxIcon(ui::Icon icon)
{
    switch (icon) {
    case ui::Icon::Information:
        return QMessageBox::Information;
    case ui::Icon::Warning:
        return QMessageBox::Warning;
    case ui::Icon::Critical:
        return QMessageBox::Critical;
    case ui::Icon::Question:
        return QMessageBox::Question;
    case ui::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// While a control request's run goes on, a box it reaches waits for nobody: the client and every request
// behind it would wait for a person at the screen. The box is shown without waiting and the run takes its
// default answer, as without a screen, where boxes print and answer by themselves. A handler already in
// place (a test's) answers as before.
class BoxesWithoutWaiting {
public:
    explicit BoxesWithoutWaiting(QWidget& window)
    {
        if (ui::Headless())
            return;
        auto previous = std::make_shared<ui::BoxHandler>();
        *previous =
            ui::SetBoxHandler([previous, parent = QPointer<QWidget>(&window)](const ui::BoxRequest& box) {
                if (*previous)
                    return (*previous)(box);
                // One of the program's own windows is shown already and closed with the answer.
                if (box.dialog == nullptr) {
                    auto* shown = new QMessageBox(BoxIcon(box.icon), ui::ToQString(box.caption),
                                                  ui::ToQString(box.text), QMessageBox::Ok, parent.data());
                    shown->setAttribute(Qt::WA_DeleteOnClose);
                    shown->setModal(false);
                    shown->show();
                }
                return box.defaultAnswer;
            });
        previous_ = std::move(previous);
    }
    ~BoxesWithoutWaiting()
    {
        if (previous_)
            (void)ui::SetBoxHandler(std::move(*previous_));
    }
    BoxesWithoutWaiting(const BoxesWithoutWaiting&) = delete;
    BoxesWithoutWaiting& operator=(const BoxesWithoutWaiting&) = delete;

private:
    std::shared_ptr<ui::BoxHandler> previous_;
};

} // namespace

bool ShowsTextPrompt(std::string_view lastLine)
{
    std::string line(lastLine);
    if (HasViewTimeStamp(line))
        line = CutViewTimeStamp(line);
    return line == "> ";
}

std::optional<std::string> NoAnswerCanCome(const SendExecuteResult& result, const std::string& sentText,
                                           OpenPrompts prompts)
{
    switch (result.transmit) {
    case TransmitStatus::NotSent:
        // A comment, a refused or finished script command: the view says what happened.
        return std::string();
    case TransmitStatus::NoChannel:
    case TransmitStatus::NotOpen:
        return std::string(kNotSentText);
    case TransmitStatus::Incomplete:
        // The terminal has said what was dropped, the carriage return with it.
        return std::string();
    case TransmitStatus::Sent:
        break;
    }
    if (result.handled || sentText.empty())
        return std::nullopt;
    // A message's end (or its cancel) and text at the message prompt: the module answers them.
    constexpr char kCtrlZ = '\x1A';
    constexpr char kEscape = '\x1B';
    if (sentText.back() == kCtrlZ || sentText.back() == kEscape || prompts.text)
        return std::nullopt;
    const LineEnding ending = DecideLineEnding(sentText, {false, prompts.login, false});
    if (ending.carriageReturn != CarriageReturn::None || sentText.find('\r') != std::string::npos)
        return std::nullopt;
    return std::string(kNoCarriageReturnText);
}

std::string OpenWarning(const std::string& address)
{
    return "The TCP servers listen on " + address +
           ": anybody who can reach that address is served (only clients on this computer are checked "
           "for their user).";
}

struct ServerPanel::Impl final : IControlHost {
    Impl(ITerminalHost& t, ITerminalWidgets& w) : terminal(t), window(w.WindowWidget()), widgets(w) {}

    // Runs `work` on the GUI thread and waits for it there; `neutral` when the panel is shut down, before
    // or during the wait.
    template <typename T> T OnGui(std::function<T()> work, T neutral)
    {
        if (QThread::currentThread() == window.thread())
            return shutDown ? neutral : work();
        struct Call {
            std::optional<T> result;
        };
        auto call = std::make_shared<Call>();
        std::unique_lock<std::mutex> lock(gate->mutex);
        if (gate->closed)
            return neutral;
        // Posted under the lock: Shutdown closes the gate under it too, so the window still exists here.
        ui::Post(&window, [gate = gate, call, work = std::move(work)] {
            {
                std::lock_guard<std::mutex> check(gate->mutex);
                if (gate->closed)
                    return;
            }
            T value = work();
            {
                std::lock_guard<std::mutex> done(gate->mutex);
                call->result = std::move(value);
            }
            // Woken under the lock, the server thread would only sleep again on it.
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
        ui::Post(&window, [gate = gate, work = std::move(work)] {
            {
                std::lock_guard<std::mutex> check(gate->mutex);
                if (gate->closed)
                    return;
            }
            work();
        });
    }

    // IControlHost
    // Asked straight from the server thread: the gate keeps the window there.
    bool Connected() override
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        return !gate->closed && terminal.Port().Connected();
    }
    // The steps before a run are handed over without waiting: the GUI thread takes them in order, before
    // the run or the view read that follows them.
    void ClearViews() override
    {
        Later([this] { terminal.ClearOutputViews(); });
    }
    void SetCommandEdit(const std::string& text) override
    {
        Later([this, text] { terminal.SetCommandEditText(text); });
    }
    void Run(const std::string& text, std::shared_ptr<FinalSignal> done, bool untilBegun) override
    {
        PrepareAndRun({}, text, std::move(done), untilBegun);
    }
    // One hand-over for the steps and the run: the GUI thread is woken once per request.
    void PrepareAndRun(const RunPreparation& steps, const std::string& text,
                       std::shared_ptr<FinalSignal> done, bool untilBegun) override
    {
        // A request that waits for its final result; a file transfer's is answered by the transfer's end.
        const bool awaitsFinal = !untilBegun && !IsFileTransferRequest(text);
        auto run = [this, steps, text, awaitsFinal, done = std::move(done)] {
            if (steps.clearViews)
                terminal.ClearOutputViews();
            if (steps.sequenceErrors)
                terminal.SetSequenceErrors(*steps.sequenceErrors);
            if (!steps.editText.empty())
                terminal.SetCommandEditText(steps.editText);
            // The module's prompts as the run found them: text typed at a login prompt ends with a carriage
            // return, and text at the message prompt is answered.
            auto prompts = std::make_shared<OpenPrompts>();
            // Boxes of this run wait for nobody, from its beginning to its end.
            auto boxes = std::make_shared<std::optional<BoxesWithoutWaiting>>();
            // The signal listens from the moment the run really begins (after any script hold).
            // A run still held when the panel goes must not reach it.
            RunHooks hooks;
            hooks.started = [this, gate = gate, done, prompts, boxes, awaitsFinal] {
                {
                    std::lock_guard<std::mutex> check(gate->mutex);
                    if (gate->closed)
                        return;
                }
                boxes->emplace(window);
                const ModulePort& port = terminal.Port();
                prompts->login = port.UsernamePrompted() || port.PasswordPrompted();
                const CScrollEdit& view = widgets.OutputViewEdit();
                prompts->text = ShowsTextPrompt(view.Line(view.LineCount() - 1));
                pending = done;
                pendingAwaitsFinal = awaitsFinal;
            };
            // A run after which no final result code can come is answered now, not after the whole wait.
            hooks.done = [this, gate = gate, done, prompts, boxes,
                          awaitsFinal](const SendExecuteResult& result) {
                boxes->reset();
                {
                    std::lock_guard<std::mutex> check(gate->mutex);
                    if (gate->closed)
                        return;
                }
                if (pending != done || terminal.Port().Scanner().CaptureArmed())
                    return;
                std::optional<std::string> why =
                    NoAnswerCanCome(result, terminal.Sender().LastCommandText(), *prompts);
                // Sent to a port that has gone before its link heard of it.
                if (!why && awaitsFinal && terminal.Port().Lost())
                    why = std::string(kNotSentText);
                if (!why)
                    return;
                if (!why->empty())
                    terminal.AppendOutput(*why);
                Finish(std::exchange(pending, nullptr));
            };
            terminal.SubmitSendExecute(SendRequest{text, SendOrigin::ControlInterface, false, false, hooks});
        };
        // Waiting for the GUI thread to come back costs the server thread a wake-up; a request that waits
        // for its final result has nothing to do before it anyway.
        if (untilBegun)
            OnGuiVoid(std::move(run));
        else
            Later(std::move(run));
    }
    // Sets the request's signal with the view it replies with: the view as it is once what the GUI thread
    // is doing now is done, so the lines written after a final result in the same step are in it. The
    // event loop's next turn takes it (FinishNow), before the thread waits or runs anything else, and
    // costs the thread no look at its descriptors of its own. The server thread need not come back for
    // the view, and its bytes are joined there, so a long view never stalls the window. GUI thread.
    void Finish(std::shared_ptr<FinalSignal> done)
    {
        if (shutDown)
            return;
        finishing.push_back(std::move(done));
    }
    void FinishNow()
    {
        if (finishing.empty())
            return;
        const CScrollEdit::Snapshot view = ViewNow();
        for (const std::shared_ptr<FinalSignal>& done : std::exchange(finishing, {})) {
            // Only a head is joined here, and only when its client can be answered from here.
            std::optional<ViewHead> head;
            if (const std::size_t wanted = done->HeadWanted(); wanted > 0)
                head = ViewHead{view.JoinedSize(), view.JoinedCrLf(wanted)};
            done->Set([view] { return view.JoinedCrLf(); }, std::move(head));
        }
    }
    // Every final result goes through FinishNow, which gives the head.
    bool GivesViewHeads() const override { return true; }
    std::string MainViewText() override
    {
        // Only the snapshot is taken on the GUI thread, after what was posted to it before; the bytes are
        // copied here, so a long view never stalls the window.
        return OnGui<CScrollEdit::Snapshot>([this] { return ViewNow(); }, CScrollEdit::Snapshot())
            .JoinedCrLf();
    }
    // The module's port went away: the request waiting for its final result is told what a request after it
    // is told. A file transfer's request has its answer from the transfer's end. GUI thread.
    void PortLost()
    {
        if (!pending || !pendingAwaitsFinal)
            return;
        terminal.AppendOutput(std::string(kNotSentText));
        Finish(std::exchange(pending, nullptr));
    }
    // The output view as it is now, taken without copying its bytes. GUI thread.
    CScrollEdit::Snapshot ViewNow() { return widgets.OutputViewEdit().TakeSnapshot(); }
    std::string ModuleHeldBy() override
    {
        // Asked straight from the server thread, no trip through the GUI: the gate keeps the window there.
        std::lock_guard<std::mutex> lock(gate->mutex);
        return gate->closed ? std::string() : terminal.Port().HeldBy();
    }
    void SetSequenceErrors(int count) override
    {
        Later([this, count] { terminal.SetSequenceErrors(count); });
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
        Later([this, text] { terminal.Program().Notice().Show(text, NoticeIcon::Warning); });
    }
    void RequestStopServers() override
    {
        OnGuiVoid([this] { terminal.PostTerminalCommand(TerminalCommand::StopServer); });
    }
    void FramedServerEnded() override
    {
        OnGuiVoid([this] {
            terminal.SetServerPane(kServerNotRunningText);
            running = false;
            terminal.SetServerStatusIcon(false);
        });
    }
    void Log(const std::string& text) override
    {
        // A service without a screen has its standard error as its log.
        std::fprintf(stderr, "pemro: %s\n", text.c_str());
        Later([this, text] { terminal.WriteLogLine(text + "\r\n"); });
    }
    void PipeFailed(const std::string& reason) override
    {
        Log("The local socket was not created: " + reason);
        OnGuiVoid([this, reason] {
            terminal.Program().ClearServerPipeName();
            // "." names no pipe on purpose; the pane shows nothing for it.
            if (!running || options.pipeName == ".")
                return;
            pipeFailed = true;
            ShowStatus();
        });
    }

    // Pane 9 while the servers run: the status text, marked when the pipe failed or the TCP servers are
    // open to the network (the log says it in full).
    void ShowStatus()
    {
        std::string text = "NP: " + pipeShown + (pipeFailed ? " (not created)" : "") +
                           " TCP: " + options.tcpPort + "/" + secondPort;
        if (!openTo.empty())
            text += " open to all on " + openTo;
        terminal.SetServerPane(text);
    }

    void EnableServerButtons(bool startEnabled) { terminal.EnableServerCommands(startEnabled); }

    ITerminalHost& terminal;
    // The terminal window: the context of what the server threads hand to the GUI thread.
    QWidget& window;
    ITerminalWidgets& widgets;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // GUI thread only, as are the flags below.
    std::shared_ptr<FinalSignal> pending;
    bool pendingAwaitsFinal = false;
    // Signals whose view is taken once the step that finished them is done.
    std::vector<std::shared_ptr<FinalSignal>> finishing;
    // What the event loop's turns are heard through; its connections end with it.
    QObject loopTurns;
    bool running = false;
    bool shutDown = false;
    ServerOptions options;
    // What pane 9 shows besides the options: the page's second port, the pipe name as shown, whether the
    // pipe failed, and the address the TCP servers listen on when others can reach it.
    std::string secondPort;
    std::string pipeShown;
    bool pipeFailed = false;
    std::string openTo;
    // Ended before the members above go: a lost port reaches them through it.
    ModulePort::LossWatch lossWatch;
    // Last: its threads call the members above, so it goes first.
    ControlServers servers{*this};
};

ServerPanel::ServerPanel(ITerminalHost& terminal, ITerminalWidgets& widgets)
    : impl_(std::make_unique<Impl>(terminal, widgets))
{
    Impl* d = impl_.get();
    // A turn of the GUI thread's loop begins (awake) or is about to wait (aboutToBlock): whichever comes
    // first after a step that finished a request. The loop waits only once nothing is queued; while it is
    // kept busy, the next turn begins before the next queued call runs.
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(d->window.thread())) {
        QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, &d->loopTurns,
                         [d] { d->FinishNow(); });
        QObject::connect(loop, &QAbstractEventDispatcher::awake, &d->loopTurns, [d] { d->FinishNow(); });
    }
    impl_->lossWatch = terminal.Port().WatchLoss([d] { d->Later([d] { d->PortLost(); }); });
}

ServerPanel::~ServerPanel()
{
    Shutdown();
}

bool ServerPanel::OnCommand(TerminalCommand command)
{
    if (command == TerminalCommand::StartServer) {
        impl_->terminal.SetTerminalTimer(IDT_START_API_SERVER, kServerCommandDelayMs);
        return true;
    }
    if (command == TerminalCommand::StopServer) {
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
    impl_->Finish(std::exchange(impl_->pending, nullptr));
}

void ServerPanel::StartApiServers()
{
    Impl& d = *impl_;
    if (d.shutDown)
        return;
    d.EnableServerButtons(false);

    IProgramHost& host = d.terminal.Program();
    ServerOptions options;
    options.tcpPort = kDefaultServerPort;
    options.pipeName = kDefaultPipeName;
    if (!host.ServerPort().empty())
        options.tcpPort = host.ServerPort();
    if (const std::optional<ServerPageTexts> page = host.ServerPage()) {
        options.tcpPort = page->firstPort;
        options.pipeName = page->pipeName;
    }
    // The port the line server listens on, as its message names it when there is none.
    const std::optional<int> linePort = LineServerPort(options.tcpPort);
    const std::string secondPort = linePort ? std::to_string(*linePort) : options.tcpPort;
    const SettingsRecord& settings = host.Settings();
    options.listenAddress = settings.ServerListenAddress;
    // The setting is a DWORD: 0x80000000 and above are sizes, not negative numbers.
    options.maxFileSize = static_cast<std::uint32_t>(settings.ServerMaxFileSize);
    options.transferFolder = platform::TempFolder();
    d.options = options;
    d.secondPort = secondPort;
    d.pipeShown = options.pipeName == "." ? std::string() : options.pipeName;
    d.pipeFailed = false;
    d.openTo = ReachableFromOutside(options.listenAddress) ? options.listenAddress : std::string();
    d.servers.Start(options);

    d.running = true;
    d.ShowStatus();
    d.terminal.SetServerStatusIcon(true);
    if (!d.openTo.empty())
        d.Log(OpenWarning(d.openTo));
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
    d.lossWatch.End();
    {
        std::lock_guard<std::mutex> lock(d.gate->mutex);
        d.gate->closed = true;
        d.gate->changed.notify_all();
    }
    if (d.pending) {
        d.pending->Cancel();
        d.pending.reset();
    }
    d.finishing.clear();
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
