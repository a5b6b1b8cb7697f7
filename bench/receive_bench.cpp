// The controller's receive path: the scanner alone, the whole path from a serial port on a pseudo-terminal
// through the receive thread at full speed (no byte may be lost), and what an idle connected link costs.
#include "pemro/connection/receivescanner.h"
#include "pemro/connection/receivethread.h"

#include <benchmark/benchmark.h>

#include "moduleport.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "modemsim.h"
#include "platform/portnames.h"
#include "serialconfig.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kSlotTexts[] = {"RING",         "+CMTI: \"SM\"", "NO CARRIER",  "+CREG: 5",
                                  "+CGREG: 1",    "+CUSD: 0",      "^SYSSTART",   "+CIEV: 1,0",
                                  "+CLIP: \"1\"", "+CMT: ",        "+CBM: 17,50", "+CDS: 6"};

void ArmSlots(pemro::ReceiveScanner& scanner)
{
    for (int slot = 0; slot < pemro::ReceiveScanner::kUrcSlots; ++slot)
        scanner.SetUrcSlot(slot, kSlotTexts[slot]);
}

// What a module's answers look like: short lines between line ends, finals among them.
std::string ModuleText(std::size_t size)
{
    const std::string lines[] = {"\r\n+CSQ: 20,99\r\n", "\r\nOK\r\n", "AT+CSQ\r",
                                 "\r\n+COPS: 0,0,\"Operator\",7\r\n", "\r\n+CME ERROR: 10\r\n"};
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += lines[i % std::size(lines)];
    text.resize(size);
    return text;
}

// (a) The scanner alone, in reads of state.range(0) bytes, with twelve slots armed (state.range(1) 1) or
// none (0, as a terminal without URC slots reads).
void BM_ScannerThroughput(benchmark::State& state)
{
    hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
    platform::ManualClock clock;
    pemro::ReceiveScanner scanner(&clock);
    if (state.range(1) != 0)
        ArmSlots(scanner);
    const std::string chunk = ModuleText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        pemro::ScanResult result = scanner.Scan(chunk);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScannerThroughput)->ArgsProduct({{4096, 65536, 1 << 20}, {0, 1}});

// (a') The scanner alone on lines with no final result code among them, as a module streams them, in reads of
// 64 kB: every line end is looked at.
void BM_ScannerStream(benchmark::State& state)
{
    platform::ManualClock clock;
    pemro::ReceiveScanner scanner(&clock);
    const std::string line = "\r\n+CSQ: 20,99\r\n\r\n+COPS: 0,0,\"Operator\",7\r\n";
    std::string chunk;
    while (chunk.size() < 65536)
        chunk += line;
    for (auto _ : state) {
        pemro::ScanResult result = scanner.Scan(chunk);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_ScannerStream);

char ByteAt(std::size_t i)
{
    return static_cast<char>(0x20 + i % 95);
}

// Counts what reaches the views after the module's answer that starts the stream, and checks every byte
// of the stream against the sequence the module repeats.
class CountingSink : public pemro::IReceiveSink {
public:
    void Received(std::string text) override
    {
        tid_ = ::syscall(SYS_gettid);
        std::string_view rest = text;
        if (!streaming_) {
            answer_ += text;
            const std::size_t end = answer_.find("\r\nOK\r\n");
            if (end == std::string::npos)
                return;
            streaming_ = true;
            rest = std::string_view(answer_).substr(end + 6);
            Check(rest);
            return;
        }
        Check(rest);
    }
    void UrcSlotSeen(int, const std::string&) override {}
    void CaptureDone(bool) override {}
    std::size_t Count() const { return count_.load(); }
    bool Wrong() const { return wrong_.load(); }
    long Tid() const { return tid_.load(); }

private:
    void Check(std::string_view bytes)
    {
        std::size_t at = count_.load();
        for (char c : bytes) {
            if (c != ByteAt(at++))
                wrong_ = true;
        }
        count_ = at;
    }

    bool streaming_ = false;
    std::string answer_;
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> wrong_{false};
    std::atomic<long> tid_{0};
};

// (b) The module simulator streaming over a pty -> serial channel -> receive thread -> sink. Each
// iteration asks the module for its maker's name; its answer is followed by the stream at full speed.
void BM_ReceivePathThroughput(benchmark::State& state)
{
    hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    modemsim::AtOptions options;
    options.echo = false;
    modemsim::Bytes pattern;
    for (std::size_t i = 0; i < 95; ++i)
        pattern.push_back(static_cast<std::uint8_t>(ByteAt(i)));
    modemsim::Burst burst;
    burst.when.afterCommand = "AT+CGMI";
    burst.size = total;
    burst.pattern = pattern;
    options.bursts.push_back(burst);
    modemsim::AtSimulator module(options);
    bench::ModulePort port(211, module.Start());
    auto channel = std::make_shared<CChannel>(SerialConfig(port.Name()));
    if (!channel->IsOpen()) {
        state.SkipWithError("serial channel did not open");
        return;
    }
    pemro::ReceiveFlags flags;
    pemro::CThreadEx1 thread(flags);
    ArmSlots(thread.Scanner());
    for (auto _ : state) {
        CountingSink sink;
        thread.SetSink(&sink);
        thread.StartReceive(channel);
        const std::string ask = "AT+CGMI\r";
        channel->Tx(ask.data(), static_cast<int>(ask.size()), false);
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (sink.Count() < total && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        if (!thread.StopReceive(10s))
            state.SkipWithError("the receive loop did not stop");
        if (sink.Count() != total || sink.Wrong()) {
            state.SkipWithError("bytes were lost or changed on the way");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReceivePathThroughput)
    ->Arg(64 << 20)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Time one thread of this process has run on a CPU, in seconds (the scheduler's nanosecond count).
double ThreadCpuSeconds(long tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
}

// (c) A connected link on which nothing moves: the receive thread's CPU time per second, in % of a core.
void BM_IdleReceiveThreadCpu(benchmark::State& state)
{
    hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
    modemsim::AtOptions options;
    options.echo = false;
    modemsim::AtSimulator module(options);
    bench::ModulePort port(212, module.Start());
    auto channel = std::make_shared<CChannel>(SerialConfig(port.Name()));
    if (!channel->IsOpen()) {
        state.SkipWithError("serial channel did not open");
        return;
    }
    pemro::ReceiveFlags flags;
    pemro::CThreadEx1 thread(flags);
    ArmSlots(thread.Scanner());
    CountingSink sink;
    thread.SetSink(&sink);
    thread.StartReceive(channel);
    // One answer tells which thread the loop runs on; then nothing moves.
    const std::string ask = "AT+CGMI\r";
    channel->Tx(ask.data(), static_cast<int>(ask.size()), false);
    while (sink.Tid() == 0)
        std::this_thread::sleep_for(1ms);
    const long tid = sink.Tid();
    double cpu = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double before = ThreadCpuSeconds(tid);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(5s);
        cpu += ThreadCpuSeconds(tid) - before;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["receive_thread_cpu_pct"] = benchmark::Counter(100.0 * cpu / seconds);
    if (!thread.StopReceive(10s))
        state.SkipWithError("the receive loop did not stop");
}
BENCHMARK(BM_IdleReceiveThreadCpu)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
