#include "pemro/connection/windows/application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "hoz/channel/channel.h"
#include "hoz/ports/comports.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/windows/mainwindow.h"
#include "ui/messagebox.h"
#include "ui/post.h"
#include "ui/text.h"
#include "ui/unpainted.h"

namespace pemro {

namespace {

int g_signalPipe[2] = {-1, -1};
// The watching thread's own pipe: a byte 1 is a signal, a byte 0 ends the thread.
int g_watchPipe[2] = {-1, -1};

extern "C" void OnCloseSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    [[maybe_unused]] const ssize_t m = ::write(g_watchPipe[1], &byte, 1);
    errno = saved;
}

// The command line's boxes, before the main window exists.
class AppNotice final : public INotice {
public:
    void Show(const std::string& text, NoticeIcon icon) override
    {
        ui::MessageBox(ui::FromQString(QApplication::applicationName()), text,
                       icon == NoticeIcon::Warning       ? ui::Icon::Warning
                       : icon == NoticeIcon::Information ? ui::Icon::Information
                                                         : ui::Icon::None);
    }
};

PortLists PresentPorts()
{
    PortLists lists;
    hoz::DiscoverComPorts(lists.ports);
    hoz::ListDosComPorts(lists.dosComNumbers);
    return lists;
}

} // namespace

SignalCloser::SignalCloser()
{
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Only the write end is non-blocking: a handler never waits, the watching thread does.
    if (::pipe2(g_watchPipe, O_CLOEXEC) != 0 || ::fcntl(g_watchPipe[1], F_SETFL, O_NONBLOCK) != 0) {
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return;
    }
    watcher_ = std::thread([this] { Watch(); });
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    notifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Readable(); });
}

SignalCloser::~SignalCloser()
{
    if (!notifier_)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    delete notifier_;
    const char end = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_watchPipe[1], &end, 1);
    watcher_.join();
    for (int* pipe : {g_signalPipe, g_watchPipe}) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        pipe[0] = pipe[1] = -1;
    }
}

void SignalCloser::SetInterrupt(std::function<void()> interrupt)
{
    std::lock_guard<std::mutex> lock(interruptMutex_);
    interrupt_ = std::move(interrupt);
}

void SignalCloser::Watch()
{
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(g_watchPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == 0)
            return;
        std::lock_guard<std::mutex> lock(interruptMutex_);
        if (interrupt_)
            interrupt_();
    }
}

void SignalCloser::Readable()
{
    char bytes[16];
    bool signalled = false;
    while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0)
        signalled = true;
    if (!signalled)
        return;
    // Closing here, inside whatever loop is running, would leave a box's caller going on with a closed
    // window under it: every loop ends instead, and the run closes at its top.
    QCoreApplication::exit(0);
}

// Known to the request for as long as it lives.
class CloseRequest::Channel final : public CChannel {
public:
    Channel(const Config& config, platform::Clock* clock, CloseRequest& request)
        : CChannel(config, clock), request_(request)
    {
        std::lock_guard<std::mutex> lock(request_.mutex_);
        if (request_.requested_)
            InterruptWaits();
        request_.channels_.push_back(this);
    }
    ~Channel() override
    {
        std::lock_guard<std::mutex> lock(request_.mutex_);
        std::erase(request_.channels_, this);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

private:
    CloseRequest& request_;
};

CModuleLink::ChannelFactory CloseRequest::Factory(platform::Clock* clock)
{
    return [this, clock](const Config& config) -> std::unique_ptr<CChannel> {
        return std::make_unique<Channel>(config, clock, *this);
    };
}

void CloseRequest::Request()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
    for (CChannel* channel : channels_)
        channel->InterruptWaits();
}

bool CloseRequest::Requested() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
}

ExitStatus CVorelCordwainApp::InitInstance(const std::vector<std::string>& args, FeatureFactories factories,
                                           IPinStore& pins)
{
    // Heard from the first box on, the command line's included.
    SignalCloser closer;
    AppNotice notice;
    values_ = {};
    if (ParseCommandLine(args, values_, notice, PresentPorts) == CommandLineResult::End)
        return args.size() > 7 ? ExitStatus::NothingToDo : ExitStatus::Ok;

    // Nobody sees the windows of a run without a display: they are never painted. The control interface
    // reads the views' text, which does not depend on it.
    std::optional<ui::UnpaintedWindows> unpainted;
    if (ui::Headless())
        unpainted.emplace();
    CloseRequest closeRequest;
    CVorelCordwainDlg window(MainWindowParts{.factories = std::move(factories),
                                             .commandLine = values_,
                                             .pins = pins,
                                             .channelFactory = closeRequest.Factory(),
                                             .arguments = args});
    closer.SetInterrupt([&closeRequest] { closeRequest.Request(); });
    // After the close's own steps (settings saved, link disconnected), which still wait for the module's
    // answers; an exchange that runs on under the closed window stops.
    QObject::connect(&window, &CVorelCordwainDlg::Closing, &window,
                     [&closeRequest] { closeRequest.Request(); });
    struct Forget {
        SignalCloser& closer;
        ~Forget() { closer.SetInterrupt({}); }
    } forget{closer};
    ExitStatus status = ExitStatus::Ok;
    (void)window.OnInitDialog();

    if (ui::Headless()) {
        // Nobody can press a tile: without something to run the program ends.
        if (!window.ConnectAtStart()) {
            std::fputs("pemro: nothing to do without a display (no CONNECT action)\n", stderr);
            window.CloseProgram();
            return ExitStatus::NothingToDo;
        }
        // Runs after the posted Connect of the command-line action.
        ui::Post(&window, [&window, &status, &closeRequest] {
            // A Connect that a signal cut short did not fail: the run closes as asked.
            if (!window.Port().Connected() && !closeRequest.Requested()) {
                status = ExitStatus::ConnectFailed;
                window.CloseProgram();
            }
        });
    }
    // Returns at once when a signal came before it could start.
    window.exec();
    window.CloseProgram();
    return status;
}

} // namespace pemro
