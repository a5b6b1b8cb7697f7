// Throughput of a serial channel over a pseudo-terminal, and what an idle open channel costs in CPU.
#include "hoz/channel/channel.h"
#include "platform/portnames.h"
#include "serialconfig.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/serialport.h"

namespace fs = std::filesystem;

namespace {

// A pty whose slave is COMn under a private config folder; the master echoes everything back.
class EchoPort {
public:
    explicit EchoPort(int comNumber)
    {
        // A static local runs its initializer once, so each port in this process shares one
        // folder. The variable is set here before DosDevicesFolder() is asked for the path below.
        static std::string home = [] {
            char templ[] = "/tmp/channel_bench_XXXXXX";
            std::string dir = ::mkdtemp(templ);
            ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
            return dir;
        }();
        char path[256] = {};
        ::openpty(&master_, &slave_, path, nullptr, nullptr);
        fs::create_directories(platform::DosDevicesFolder());
        link_ = platform::DosDevicesFolder() / ("com" + std::to_string(comNumber));
        // create_symlink throws if the name is taken, while remove accepts a missing one. For 201
        // the link is "com201" and the name handed to the channel is "COM201".
        fs::remove(link_);
        fs::create_symlink(path, link_);
        name_ = "COM" + std::to_string(comNumber);
    }
    ~EchoPort()
    {
        // The echo thread uses master_, so it has to be joined before the descriptors are closed.
        StopEcho();
        fs::remove(link_);
        ::close(master_);
        ::close(slave_);
    }
    void StartEcho()
    {
        echo_ = std::thread([this] {
            std::vector<char> buf(65536);
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                // The 20 ms limit lets the loop look at stop_ again even when no data comes, so
                // StopEcho() does not hang in join().
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                ssize_t n = ::read(master_, buf.data(), buf.size());
                for (ssize_t done = 0; n > 0 && done < n;) {
                    ssize_t w = ::write(master_, buf.data() + done, static_cast<std::size_t>(n - done));
                    if (w <= 0)
                        break;
                    done += w;
                }
            }
        });
    }
    void StopEcho()
    {
        stop_ = true;
        // Not joinable if StartEcho() was never called, as in the idle benchmark.
        if (echo_.joinable())
            echo_.join();
    }
    const std::string& Name() const { return name_; }

private:
    // Holding the slave open here keeps the master from reporting a hangup while no channel has
    // the port open.
    int master_ = -1, slave_ = -1;
    fs::path link_;
    std::string name_;
    std::atomic<bool> stop_{false};
    std::thread echo_;
};

// Bytes per second: channel -> pty -> echo on the master -> pty -> channel, in blocks of state.range(0).
void BM_ChannelEchoThroughput(benchmark::State& state)
{
    EchoPort port(201);
    port.StartEcho();
    // Declared after port, so it is destroyed first, while the link and the echo still exist.
    CChannel channel(SerialConfig(port.Name()));
    if (!channel.IsOpen()) {
        state.SkipWithError("serial channel did not open");
        return;
    }
    const int block = static_cast<int>(state.range(0));
    std::vector<unsigned char> out(static_cast<std::size_t>(block), 0x5A), in(out.size());
    for (auto _ : state) {
        int sent = 0;
        int received = 0;
        // Sending and receiving take turns, so echoed bytes are drained while a large block is
        // still going out. Both calls may move only a part: with 4096 of 65536 sent, the next Tx
        // starts at offset 4096 with 61440 left.
        while (received < block) {
            if (sent < block) {
                int n = channel.Tx(out.data() + sent, block - sent, false);
                if (n > 0)
                    sent += n;
            }
            if (channel.WaitForRx(100) > 0) {
                int n = channel.Rx(in.data() + received, block - received, false);
                if (n > 0)
                    received += n;
            }
        }
    }
    // A block counts once although it crosses the pty in both directions.
    state.SetBytesProcessed(state.iterations() * block);
}
BENCHMARK(BM_ChannelEchoThroughput)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // User plus system time of all threads, so the channel's own threads count too: 1.25 s and 0.5
    // s give 1.75.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU an open serial channel uses while nothing moves: the process's CPU time over one wall second.
void BM_IdleSerialChannelCpu(benchmark::State& state)
{
    // StartEcho() is left out so that its polling does not add to the CPU time measured.
    EchoPort port(202);
    CChannel channel(SerialConfig(port.Name()));
    if (!channel.IsOpen()) {
        state.SkipWithError("serial channel did not open");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cpu += ProcessCpuSeconds() - before;
    }
    // Mean over the iterations: 0.006 s of CPU in three of them gives 2 ms per second.
    state.counters["cpu_ms_per_s"] =
        benchmark::Counter(cpu * 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IdleSerialChannelCpu)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
