// A whole flash job against the module simulator reading at a real UART's pace: how close the block
// protocol comes to the line rate.
#include "hoz/flash/fplib.h"
#include "hoz/support/config.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "modemsim.h"
#include "plan.h"
#include "streamfile/streambuilder.h"

namespace {

constexpr int kBootType = 0; // links with one boot character and switches to the program speed after block 0
constexpr std::size_t kImageBytes = 4 << 20;

// args: line rate in bit/s, payload bytes per block.
void BM_Flash(benchmark::State& state)
{
    const auto baud = static_cast<unsigned>(state.range(0));
    const auto blockSize = static_cast<std::size_t>(state.range(1));
    streamfile::StreamRecipe recipe = streamfile::ForBootType(kBootType);
    recipe.ImageSize = kImageBytes;
    recipe.BlockSize = blockSize;
    const std::vector<std::uint8_t> stream = streamfile::BuildStream(recipe).Bytes;
    const std::string speed = std::to_string(baud);

    double elapsedMs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        modemsim::Options opt;
        opt.bootType = kBootType;
        // The boot phase runs at 115200, the stream at the program speed the speed word names.
        opt.baud = 115200;
        opt.pace = true;
        opt.plan = modemsim::PlanForStream(stream, kBootType);
        modemsim::Simulator sim(opt);
        const std::string path = sim.Start();
        Config config;
        config.DeviceName = path;
        config.ChnlPort = path;
        config.ChnlType = modemsim::SerialChannelType(kBootType);
        config.ChnlSpeed = "115200";
        config.ChnlFormat = "N81";
        config.ChnlFlow = "N";
        config.ChnlMaxSpeed = speed;
        CFPLib lib(config);
        const auto start = std::chrono::steady_clock::now();
        if (!lib.IsInited() || lib.Program(stream.data(), static_cast<int>(stream.size()), false)) {
            state.SkipWithError("the job did not start");
            break;
        }
        int status = PS_IDLE;
        while (status != PS_PROGRAMMED && status != PS_ERROR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            status = lib.GetProgramStatus(nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (status != PS_PROGRAMMED || sim.GetCounters().baud != baud) {
            state.SkipWithError("the job failed or ran at the wrong speed");
            break;
        }
        elapsedMs = lib.GetElapsedTime();
    }
    const double bytesPerSecond = baud / 10.0;
    state.counters["image_bytes"] = static_cast<double>(kImageBytes);
    state.counters["blocks"] = static_cast<double>((kImageBytes + blockSize - 1) / blockSize);
    // The send phase as the programmer measures it, and the whole job with the link.
    state.counters["elapsed_s"] = elapsedMs / 1000.0;
    state.counters["total_s"] = totalMs / 1000.0;
    state.counters["efficiency"] = elapsedMs > 0 ? kImageBytes / (elapsedMs / 1000.0 * bytesPerSecond) : 0;
    // Time per block beyond what its bytes need on the line.
    const double lineMs = kImageBytes / bytesPerSecond * 1000.0;
    state.counters["overhead_ms_per_block"] =
        (elapsedMs - lineMs) / static_cast<double>((kImageBytes + blockSize - 1) / blockSize);
}

BENCHMARK(BM_Flash)
    ->ArgNames({"baud", "block"})
    ->Args({115200, 65536})
    ->Args({921600, 65536})
    ->Args({921600, 4096})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
