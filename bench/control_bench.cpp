// The control interface's length-prefixed TCP server: requests per second for a request answered from
// the view at once and for an AT command that a simulated module answers over a pseudo-terminal, and the
// throughput of a SEND_FILE upload into the transfer folder.
#include "pemro/control/servers.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "modemsim.h"
#include "support/controlclient.h"
#include "support/controlhost.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;

// The terminal's side of a module link, reduced to what a control request needs: the text goes out
// with a carriage return, what comes back is shown, and "OK" is the final result.
class ModuleLink {
public:
    ModuleLink(const std::string& pty, testsupport::FakeControlHost& host) : host_(host)
    {
        fd_ = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
        reader_ = std::thread([this] { Read(); });
    }
    ~ModuleLink()
    {
        stop_ = true;
        reader_.join();
        ::close(fd_);
    }
    ModuleLink(const ModuleLink&) = delete;
    ModuleLink& operator=(const ModuleLink&) = delete;

    [[nodiscard]] bool Open() const { return fd_ >= 0; }

    void Run(const std::string& text, std::shared_ptr<pemro::control::FinalSignal> done)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.clear();
            pending_ = std::move(done);
        }
        host_.SetView("");
        const std::string line = text + "\r";
        [[maybe_unused]] const ssize_t written = ::write(fd_, line.data(), line.size());
    }

private:
    void Read()
    {
        char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            const std::string part(buffer, static_cast<std::size_t>(n));
            host_.AppendView(part);
            std::shared_ptr<pemro::control::FinalSignal> done;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_ += part;
                if (pending_ && received_.find("\r\nOK\r\n") != std::string::npos)
                    done = std::move(pending_);
            }
            if (done)
                done->Set();
        }
    }

    testsupport::FakeControlHost& host_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::shared_ptr<pemro::control::FinalSignal> pending_;
    std::thread reader_;
};

struct Servers {
    explicit Servers(testsupport::FakeControlHost& host) : servers(host)
    {
        options.tcpPort = std::string("0"); // the system chooses
        options.pipeName = "control-bench";
        options.transferFolder = folder.path() / "transfer";
        options.maxFileSize = 1ull << 30;
        servers.Start(options);
        for (int i = 0; i < 1000 && servers.FramedPort() == 0; ++i)
            std::this_thread::sleep_for(1ms);
        port = servers.FramedPort();
    }

    testsupport::TempDir folder{"control-bench"};
    pemro::control::ServerOptions options;
    pemro::control::ControlServers servers;
    int port = 0;
};

// A request answered from the view without running anything: the server's own cost per connection.
void BM_FramedViewRequest(benchmark::State& state)
{
    testsupport::FakeControlHost host;
    host.SetView("\r\nOK\r\n");
    Servers servers(host);
    for (auto _ : state) {
        const auto reply = testsupport::FramedRequest(servers.port, "VH##GET_MAIN_W");
        if (!reply) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FramedViewRequest)->UseRealTime();

// A short AT command that runs to the simulated module's "OK".
void BM_FramedAtCommand(benchmark::State& state)
{
    testsupport::FakeControlHost host;
    modemsim::AtOptions options;
    options.pace = false;
    modemsim::AtSimulator module(options);
    const std::string pty = module.Start();
    ModuleLink link(pty, host);
    if (pty.empty() || !link.Open()) {
        state.SkipWithError("no simulated module");
        return;
    }
    host.onRun = [&](const std::string& text, std::shared_ptr<pemro::control::FinalSignal> done) {
        link.Run(text, std::move(done));
    };
    Servers servers(host);
    for (auto _ : state) {
        const auto reply = testsupport::FramedRequest(servers.port, "AT+CSQ");
        if (!reply || reply->find("OK") == std::string::npos) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FramedAtCommand)->UseRealTime();

// SEND_FILE of state.range(0) bytes, stored whole (written, flushed and renamed) before the server closes.
void BM_SendFile(benchmark::State& state)
{
    testsupport::FakeControlHost host;
    Servers servers(host);
    const auto size = static_cast<std::size_t>(state.range(0));
    std::string request = "SEND_FILE:upload.bin:" + std::to_string(size) + std::string(1, '\0');
    request += std::string(size, 'd');
    for (auto _ : state) {
        const testsupport::ClientSocket client = testsupport::ConnectTcp(servers.port);
        if (!client.Send(request) || !client.ReadToEnd().empty()) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SendFile)->Arg(4 << 20)->Arg(16 << 20)->UseRealTime();

} // namespace
