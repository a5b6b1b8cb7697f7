// What a user of pemro as a service gets: the program itself, started without a display against the module
// simulator and measured from outside. Requests per second through each server, next to a minimal server
// of this benchmark's own that frames the same replies from the same kind of simulated module; the reply
// time of a request with a large view; the system calls of a request, as strace counts them; what a
// connected idle program costs; and the CPU time per megabyte received, next to `cat` reading the same
// stream.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <termios.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "modemsim.h"
#include "moduleport.h"
#include "platform/trim.h"
#include "service.h"
#include "support/controlclient.h"
#include "support/freeports.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kMB = std::size_t{1} << 20;
// Commands pemro never sends itself: each is answered ERROR and followed by its burst.
constexpr const char* kFill10 = "AT+FILL10";
constexpr const char* kFill40 = "AT+FILL40";
constexpr const char* kStream = "AT+STREAM";

enum class Server { Framed, Line, Pipe };
constexpr const char* kServerNames[] = {"framed", "line", "pipe"};

modemsim::Bytes ModuleLines()
{
    const std::string text = "\r\n+CSQ: 20,99\r\n\r\n+COPS: 0,0,\"Operator\",7\r\n";
    return {text.begin(), text.end()};
}

// The simulated module: at full speed (baud 0), or paced at `baud` with the stream after kStream paced too.
modemsim::AtOptions Module(unsigned baud = 0, std::size_t stream = 0)
{
    modemsim::AtOptions options;
    options.pace = baud != 0;
    options.baud = baud != 0 ? baud : 115200;
    const auto burst = [&](const char* after, std::size_t size, bool paced) {
        modemsim::Burst b;
        b.when.afterCommand = after;
        b.size = size;
        b.pattern = ModuleLines();
        b.paced = paced;
        options.bursts.push_back(b);
    };
    burst(kFill10, 10 * kMB, false);
    burst(kFill40, 40 * kMB, false);
    if (stream > 0)
        burst(kStream, stream, baud != 0);
    return options;
}

fs::path PipePath()
{
    return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "CordwainAPI";
}

std::optional<std::string> Request(Server server, int port, const fs::path& pipe, std::string_view text)
{
    switch (server) {
    case Server::Framed:
        return testsupport::FramedRequest(port, text);
    case Server::Line:
        return testsupport::LineRequest(port + 100, text);
    case Server::Pipe:
        return testsupport::PipeRequest(pipe, text);
    }
    return std::nullopt;
}

// pemro COMn 115200 CONNECT/SERVERPORT:<port> against its own simulated module.
class Pemro {
public:
    explicit Pemro(modemsim::AtOptions options, int comNumber = 231) : sim_(std::move(options))
    {
        const std::string pty = sim_.Start();
        port_ = std::make_unique<bench::ModulePort>(comNumber, pty);
        serverPort_ = testsupport::FreePortPair();
        folder_ = bench::PrivateHome::Path() / ("pemro-" + std::to_string(comNumber));
        fs::create_directories(folder_);
        child_ = std::make_unique<bench::Child>(
            std::vector<std::string>{PEMRO_PROGRAM, port_->Name(), "115200",
                                     "CONNECT/SERVERPORT:" + std::to_string(serverPort_)},
            folder_, "/dev/null", (folder_ / "stdout.txt").string(), folder_ / "stderr.txt");
        // Connected and serving: the pipe answers only once the module is connected.
        ready_ = !pty.empty() && serverPort_ != 0 &&
                 bench::Eventually(
                     [&] {
                         return !child_->Running() || (testsupport::PipeRequest(PipePath(), "PING") ==
                                                           std::optional<std::string>("OK") &&
                                                       testsupport::TcpListening(serverPort_) &&
                                                       testsupport::TcpListening(serverPort_ + 100));
                     },
                     60s) &&
                 child_->Running();
    }
    ~Pemro()
    {
        child_.reset();
        sim_.Stop();
    }
    Pemro(const Pemro&) = delete;
    Pemro& operator=(const Pemro&) = delete;

    bool Ready() const { return ready_; }
    pid_t Pid() const { return child_->Pid(); }
    modemsim::AtSimulator& Sim() { return sim_; }
    std::optional<std::string> Ask(Server server, std::string_view text)
    {
        return Request(server, serverPort_, PipePath(), text);
    }
    // The views emptied (the file list request clears them first), then everything the module sent has
    // been taken: the answer of a later command has come.
    bool Settle()
    {
        const auto listed = Ask(Server::Framed, "AT#M2MLIST");
        const auto answered = Ask(Server::Framed, "AT+CSQ");
        return listed && answered && answered->find("+CSQ: ") != std::string::npos;
    }
    // Asks for a burst and waits until the module has sent all of it and pemro has taken it; the views
    // keep it, or are emptied before the last answer (a stream that is only measured).
    bool Fill(const char* command, std::size_t total, bool keep = true)
    {
        return Ask(Server::Framed, command) &&
               bench::Eventually([&] { return sim_.Record().burstBytesSent >= total; }, 300s) &&
               Ask(Server::Framed, keep ? "AT+CSQ" : "AT#M2MLIST").has_value();
    }

private:
    modemsim::AtSimulator sim_;
    std::unique_ptr<bench::ModulePort> port_;
    int serverPort_ = 0;
    fs::path folder_;
    std::unique_ptr<bench::Child> child_;
    bool ready_ = false;
};

// The baseline: one thread that takes a connection, writes the request to the module with a carriage
// return, reads until the final result code and answers with everything the module has sent so far (as
// pemro answers with its view), in the server's framing.
class Baseline {
public:
    Baseline(Server server, const std::string& pty) : server_(server)
    {
        module_ = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(module_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(module_, TCSANOW, &tio);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (server == Server::Pipe) {
            pipe_ = bench::PrivateHome::Path() / "baseline.sock";
            fs::remove(pipe_);
            listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un at{};
            at.sun_family = AF_UNIX;
            std::strncpy(at.sun_path, pipe_.c_str(), sizeof at.sun_path - 1);
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        } else {
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at);
            socklen_t size = sizeof at;
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
            port_ = ntohs(at.sin_port);
        }
        ::listen(listener_, 5);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Baseline()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(listener_);
        ::close(stop_);
        ::close(module_);
        if (!pipe_.empty())
            fs::remove(pipe_);
    }
    Baseline(const Baseline&) = delete;
    Baseline& operator=(const Baseline&) = delete;

    // The server thread, once it serves.
    pid_t Tid() const { return tid_.load(); }

    std::optional<std::string> Ask(std::string_view text)
    {
        // The framed and line requests both go to the one listener.
        return Request(server_, server_ == Server::Line ? port_ - 100 : port_, pipe_, text);
    }

private:
    void Serve()
    {
        tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
        for (;;) {
            pollfd p[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 || p[1].revents != 0)
                return;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer - 1, 0);
            if (n > 0) {
                const std::string_view received(buffer, static_cast<std::size_t>(n));
                const std::string request(platform::Trim(received.substr(0, received.find('\0'))));
                if (Run(request))
                    Reply(client);
            }
            ::close(client);
        }
    }
    bool Run(const std::string& request)
    {
        const std::string line = request + "\r";
        if (::write(module_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return false;
        std::size_t from = view_.size();
        char buffer[65536];
        for (;;) {
            // Only what came since the last look, with room for a result code cut by a read.
            const std::string_view fresh = std::string_view(view_).substr(from);
            if (fresh.find("\r\nOK\r\n") != std::string_view::npos ||
                fresh.find("\r\nERROR\r\n") != std::string_view::npos)
                return true;
            from = std::max(from, view_.size() >= 10 ? view_.size() - 10 : std::size_t{0});
            pollfd p{module_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return false;
            const ssize_t n = ::read(module_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            view_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void Reply(int client) const
    {
        if (server_ == Server::Pipe) {
            [[maybe_unused]] const ssize_t n = ::send(client, view_.data(), view_.size(), MSG_NOSIGNAL);
            return;
        }
        const testsupport::ClientSocket socket(::dup(client));
        if (server_ == Server::Line) {
            (void)socket.Send(view_);
            socket.EndSending();
            return;
        }
        const auto length = static_cast<std::uint32_t>(view_.size());
        const char prefix[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                                static_cast<char>(length >> 8), static_cast<char>(length)};
        if (!socket.Send(std::string_view(prefix, 4)))
            return;
        for (std::size_t at = 0; at < view_.size(); at += 4096) {
            char ack[5] = {};
            if (!socket.Send(std::string_view(view_).substr(at, 4096)) || ::recv(client, ack, 4, 0) <= 0 ||
                std::string_view(ack) != "OK")
                return;
        }
    }

    Server server_;
    int module_ = -1;
    int stop_ = -1;
    int listener_ = -1;
    int port_ = 0;
    fs::path pipe_;
    std::string view_;
    std::atomic<pid_t> tid_{0};
    std::thread thread_;
};

void RequestsPerSecond(benchmark::State& state)
{
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

bool Answered(const std::optional<std::string>& reply)
{
    return reply && reply->find("+CSQ: ") != std::string::npos && reply->find("OK") != std::string::npos;
}

// AT+CSQ answered by the module, one request after another, through pemro's server of range(0).
void BM_PemroRequests(benchmark::State& state)
{
    const auto server = static_cast<Server>(state.range(0));
    state.SetLabel(kServerNames[state.range(0)]);
    Pemro pemro(Module());
    if (!pemro.Ready() || !pemro.Settle()) {
        state.SkipWithError("pemro did not start serving");
        return;
    }
    for (auto _ : state) {
        if (!Answered(pemro.Ask(server, "AT+CSQ"))) {
            state.SkipWithError("no reply");
            break;
        }
    }
    RequestsPerSecond(state);
}
BENCHMARK(BM_PemroRequests)->DenseRange(0, 2)->Iterations(200)->UseRealTime();

// The same through the baseline, against a simulated module of the same kind.
void BM_BaselineRequests(benchmark::State& state)
{
    const auto server = static_cast<Server>(state.range(0));
    state.SetLabel(kServerNames[state.range(0)]);
    modemsim::AtSimulator sim(Module());
    const std::string pty = sim.Start();
    Baseline baseline(server, pty);
    for (auto _ : state) {
        if (!Answered(baseline.Ask("AT+CSQ"))) {
            state.SkipWithError("no reply");
            break;
        }
    }
    RequestsPerSecond(state);
}
BENCHMARK(BM_BaselineRequests)->DenseRange(0, 2)->Iterations(200)->UseRealTime();

// Every thread of the process (`wholeProcess`) or the one thread `id` names has strace as its tracer.
bool TracedBy(pid_t id, bool wholeProcess, pid_t tracer)
{
    std::vector<fs::path> tasks;
    if (wholeProcess) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(id) + "/task", ec))
            tasks.push_back(task.path());
    } else {
        tasks.push_back("/proc/" + std::to_string(id));
    }
    for (const fs::path& task : tasks) {
        std::ifstream status(task / "status");
        std::string line;
        while (std::getline(status, line) && !line.starts_with("TracerPid:")) {
        }
        if (std::stol(line.empty() ? "0" : line.substr(line.find(':') + 1)) != tracer)
            return false;
    }
    return !tasks.empty();
}

// The system calls the process `id` with all its threads (`wholeProcess`), or the one thread `id`, makes
// while `work` runs, as `strace -c` counts them; nullopt when strace could not attach or `work` failed.
std::optional<double> SystemCalls(pid_t id, bool wholeProcess, const std::function<bool()>& work)
{
    const fs::path folder = bench::PrivateHome::Path();
    const fs::path summary = folder / "strace.txt";
    std::vector<std::string> args = {"strace", "-c", "-q", "-o", summary.string(), "-p", std::to_string(id)};
    if (wholeProcess)
        args.insert(args.begin() + 1, "-f");
    bench::Child strace(args, folder, "/dev/null", "/dev/null", folder / "strace.err");
    if (!bench::Eventually([&] { return strace.Running() && TracedBy(id, wholeProcess, strace.Pid()); }, 20s))
        return std::nullopt;
    const bool done = work();
    // strace detaches on SIGTERM and writes its summary.
    strace.Stop();
    std::ifstream in(summary);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
        // % time, seconds, usecs/call, calls, [errors,] "total"
        if (done && words.size() >= 5 && words.back() == "total")
            return std::stod(words[3]);
    }
    return std::nullopt;
}

constexpr int kTracedRequests = 1000;

// System calls per framed AT+CSQ request, counted over 1,000 requests: pemro with all its threads, and
// the baseline's one server thread (range(0) 1).
void BM_SystemCallsPerRequest(benchmark::State& state)
{
    const bool baseline = state.range(0) == 1;
    state.SetLabel(baseline ? "baseline" : "pemro");
    std::unique_ptr<Pemro> pemro;
    std::unique_ptr<modemsim::AtSimulator> sim;
    std::unique_ptr<Baseline> server;
    std::function<std::optional<std::string>()> ask;
    pid_t traced = 0;
    if (baseline) {
        sim = std::make_unique<modemsim::AtSimulator>(Module());
        server = std::make_unique<Baseline>(Server::Framed, sim->Start());
        ask = [&] { return server->Ask("AT+CSQ"); };
        bench::Eventually([&] { return server->Tid() != 0; }, 10s);
        traced = server->Tid();
    } else {
        pemro = std::make_unique<Pemro>(Module());
        if (!pemro->Ready() || !pemro->Settle()) {
            state.SkipWithError("pemro did not start serving");
            return;
        }
        ask = [&] { return pemro->Ask(Server::Framed, "AT+CSQ"); };
        traced = pemro->Pid();
    }
    double calls = 0;
    for (auto _ : state) {
        const auto counted = SystemCalls(traced, !baseline, [&] {
            for (int i = 0; i < kTracedRequests; ++i) {
                if (!Answered(ask()))
                    return false;
            }
            return true;
        });
        if (!counted) {
            state.SkipWithError("strace did not count the requests");
            return;
        }
        calls += *counted;
    }
    state.counters["syscalls/request"] = calls / static_cast<double>(state.iterations() * kTracedRequests);
}
BENCHMARK(BM_SystemCallsPerRequest)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// AT+CSQ through the framed server while the view holds range(0) MB.
void BM_PemroReplyWithView(benchmark::State& state)
{
    const std::size_t mb = static_cast<std::size_t>(state.range(0));
    Pemro pemro(Module());
    bool filled = pemro.Ready() && pemro.Settle();
    if (filled && mb >= 10)
        filled = pemro.Fill(kFill10, 10 * kMB);
    if (filled && mb >= 50)
        filled = pemro.Fill(kFill40, 50 * kMB);
    if (!filled) {
        state.SkipWithError("the view was not filled");
        return;
    }
    std::size_t size = 0;
    for (auto _ : state) {
        const auto reply = pemro.Ask(Server::Framed, "AT+CSQ");
        if (!Answered(reply) || reply->size() < mb * kMB) {
            state.SkipWithError("no whole reply");
            break;
        }
        size = reply->size();
    }
    state.counters["reply_MB"] = static_cast<double>(size) / static_cast<double>(kMB);
}
BENCHMARK(BM_PemroReplyWithView)
    ->Arg(0)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same through the baseline's framing: the floor a reply of that size has on this wire.
void BM_BaselineReplyWithView(benchmark::State& state)
{
    const std::size_t mb = static_cast<std::size_t>(state.range(0));
    modemsim::AtSimulator sim(Module());
    Baseline baseline(Server::Framed, sim.Start());
    // Each fill is read by the request after it, which waits for its own answer behind the burst.
    bool filled = baseline.Ask("AT").has_value();
    if (filled && mb >= 10)
        filled = baseline.Ask(kFill10) && baseline.Ask("AT");
    if (filled && mb >= 50)
        filled = baseline.Ask(kFill40) && baseline.Ask("AT");
    if (!filled) {
        state.SkipWithError("the view was not filled");
        return;
    }
    for (auto _ : state) {
        const auto reply = baseline.Ask("AT+CSQ");
        if (!Answered(reply) || reply->size() < mb * kMB) {
            state.SkipWithError("no whole reply");
            break;
        }
    }
}
BENCHMARK(BM_BaselineReplyWithView)
    ->Arg(0)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Connected, serving and idle: the share of a core pemro uses and how often its threads wake.
void BM_PemroIdle(benchmark::State& state)
{
    Pemro pemro(Module());
    if (!pemro.Ready() || !pemro.Settle()) {
        state.SkipWithError("pemro did not start serving");
        return;
    }
    // What the start left behind (the servers' first requests, the terminal's refresh) settles first.
    std::this_thread::sleep_for(2s);
    double cpu = 0;
    double wakeups = 0;
    double seconds = 0;
    for (auto _ : state) {
        const bench::Usage before = bench::ProcessUsage(pemro.Pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        const bench::Usage after = bench::ProcessUsage(pemro.Pid());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += after.cpuSeconds - before.cpuSeconds;
        wakeups += static_cast<double>(after.switches - before.switches);
    }
    state.counters["cpu_pct"] = 100.0 * cpu / seconds;
    state.counters["wakeups/s"] = wakeups / seconds;
}
BENCHMARK(BM_PemroIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU time per MB of module text received: pemro showing it in its views, and `cat` reading the same
// stream from the same kind of line into /dev/null. range(0): the line's rate in bit/s, 0 for the full
// speed of the pseudo-terminal.
void BM_ReceiveCpuPerMB(benchmark::State& state)
{
    const auto baud = static_cast<unsigned>(state.range(0));
    // About 20 s of the paced line; the full speed streams more to measure more than its start.
    const std::size_t size = baud != 0 ? 2 * kMB : 64 * kMB;
    double pemroCpu = 0;
    double catCpu = 0;
    for (auto _ : state) {
        {
            Pemro pemro(Module(baud, size), 232);
            if (!pemro.Ready() || !pemro.Settle()) {
                state.SkipWithError("pemro did not start serving");
                return;
            }
            // The requests' threads end on the way: the process's own count keeps their time.
            const double before = bench::ProcessUsage(pemro.Pid()).processCpuSeconds;
            if (!pemro.Fill(kStream, size, false)) {
                state.SkipWithError("the stream did not arrive");
                return;
            }
            pemroCpu += bench::ProcessUsage(pemro.Pid()).processCpuSeconds - before;
        }
        {
            modemsim::AtSimulator sim(Module(baud, size));
            const std::string pty = sim.Start();
            // The line raw, as pemro sets it; cat reads it, the benchmark only sends the command.
            const int line = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios tio{};
            ::tcgetattr(line, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(line, TCSANOW, &tio);
            bench::Child cat({"cat"}, bench::PrivateHome::Path(), pty, "/dev/null",
                             bench::PrivateHome::Path() / "cat.err");
            // cat is reading once its CPU time shows up; it is measured from there.
            bench::Eventually([&] { return bench::ProcessUsage(cat.Pid()).cpuSeconds > 0; }, 10s);
            const double before = bench::ProcessUsage(cat.Pid()).cpuSeconds;
            const std::string ask = std::string(kStream) + "\r";
            [[maybe_unused]] const ssize_t n = ::write(line, ask.data(), ask.size());
            const bool all = bench::Eventually([&] { return sim.Record().burstBytesSent >= size; }, 300s);
            catCpu += bench::ProcessUsage(cat.Pid()).cpuSeconds - before;
            cat.Stop();
            ::close(line);
            if (!all) {
                state.SkipWithError("cat did not take the stream");
                return;
            }
        }
    }
    const double mb = static_cast<double>(state.iterations() * size) / static_cast<double>(kMB);
    state.counters["pemro_cpu_ms/MB"] = 1000.0 * pemroCpu / mb;
    state.counters["cat_cpu_ms/MB"] = 1000.0 * catCpu / mb;
    state.counters["ratio"] = catCpu > 0 ? pemroCpu / catCpu : 0.0;
}
BENCHMARK(BM_ReceiveCpuPerMB)
    ->Arg(921600)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
