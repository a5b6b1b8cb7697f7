// A file written into the module's file system as the controller writes one: announced with AT#M2MWRITE,
// then streamed by the transfer worker until the module answers, over a pseudo-terminal that the
// simulated module reads no faster than a 921600 bit/s line. Reports the bytes per second and how close
// that comes to the line rate (921600 / 10 bytes per second).
#include "pemro/control/transfer.h"

#include <benchmark/benchmark.h>

#include "moduleport.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "modemsim.h"
#include "platform/clock.h"
#include "platform/portnames.h"
#include "serialconfig.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kBaud = 921600;
constexpr double kLineBytesPerSecond = kBaud / 10.0;

// No window to post to: the benchmark only needs the end.
class NoEvents : public pemro::control::ITransferEvents {
public:
    void Progress(std::uint64_t, std::uint64_t) override {}
    void Done(pemro::control::TransferResult, bool, const std::string&) override {}
};

void BM_UploadIntoModule(benchmark::State& state)
{
    hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
    const auto size = static_cast<std::size_t>(state.range(0));
    modemsim::AtOptions options;
    options.echo = false;
    options.baud = kBaud;
    options.pace = true;
    modemsim::AtSimulator module(options);
    bench::ModulePort port(213, module.Start());
    {
        // Every byte value, so nothing in the data can pass for a command or an answer by luck.
        std::ofstream out(bench::PrivateHome::Path() / "upload.bin", std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < size; ++i)
            out.put(static_cast<char>(i * 131 % 256));
    }
    auto channel = std::make_shared<CChannel>(SerialConfig(port.Name()));
    if (!channel->IsOpen()) {
        state.SkipWithError("serial channel did not open");
        return;
    }
    pemro::control::TransferJob job;
    job.path = bench::PrivateHome::Path() / "upload.bin";
    job.channel = channel;
    job.largeChunks = true;
    job.dataFileCompletion = true;
    job.awaitModuleAnswer = true;
    NoEvents events;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        channel->RxClear();
        const std::string announce = "AT#M2MWRITE=\"upload.bin\"," + std::to_string(size) + "\r";
        channel->Tx(announce.data(), static_cast<int>(announce.size()), false);
        if (channel->WaitFor(">>", 3000) < 0) {
            state.SkipWithError("no prompt after AT#M2MWRITE");
            return;
        }
        channel->RxClear();
        std::atomic<bool> running{true};
        std::string answer;
        const auto result =
            pemro::control::FileTransfer::Run(job, events, running, platform::DefaultClock(), &answer);
        if (result != pemro::control::TransferResult::Done) {
            state.SkipWithError(
                ("the upload ended with result " + std::to_string(static_cast<int>(result))).c_str());
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto files = module.Record().files;
    if (files.at("/").count("upload.bin") == 0 || files.at("/").at("upload.bin").data.size() != size) {
        state.SkipWithError("the module does not hold the whole file");
        return;
    }
    const double rate = static_cast<double>(size) * static_cast<double>(state.iterations()) / seconds;
    state.counters["bytes_per_second"] = benchmark::Counter(rate);
    state.counters["line_rate_pct"] = benchmark::Counter(100.0 * rate / kLineBytesPerSecond);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UploadIntoModule)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
