// A whole flash job against the module simulator reading at a real UART's pace: how close the block
// protocol comes to the line rate, and how often the job thread wakes while it sends.
#include "hoz/flash/fplib.h"
#include "hoz/support/config.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "modemsim.h"
#include "plan.h"
#include "streamfile/streambuilder.h"

namespace {

constexpr int kBootType = 0; // links with one boot character and switches to the program speed after block 0
constexpr std::size_t kImageBytes = 4 << 20;

std::set<pid_t> Threads()
{
    std::set<pid_t> tids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                tids.insert(static_cast<pid_t>(std::stol(entry->d_name)));
        }
        ::closedir(dir);
    }
    return tids;
}

// How often a thread of this process has gone to sleep or been put aside; nullopt once it has ended.
std::optional<std::uint64_t> Switches(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    if (!status)
        return std::nullopt;
    std::uint64_t switches = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            switches += std::stoull(line.substr(line.find(':') + 1));
    }
    return switches;
}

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
    double jobWakeupsPerSecond = 0;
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
        const std::set<pid_t> before = Threads();
        const auto start = std::chrono::steady_clock::now();
        if (!lib.IsInited() || lib.Program(stream.data(), static_cast<int>(stream.size()), false)) {
            state.SkipWithError("the job did not start");
            break;
        }
        // Program starts the job thread before the job opens the port and its device thread: the job
        // thread is the first new one.
        pid_t job = 0;
        for (const pid_t tid : Threads()) {
            if (!before.contains(tid)) {
                job = tid;
                break;
            }
        }
        std::optional<std::uint64_t> firstSwitches;
        std::uint64_t lastSwitches = 0;
        auto firstAt = start;
        auto lastAt = start;
        int status = PS_IDLE;
        while (status != PS_PROGRAMMED && status != PS_ERROR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            status = lib.GetProgramStatus(nullptr, nullptr, nullptr, nullptr, nullptr);
            if (const auto switches = job != 0 ? Switches(job) : std::nullopt) {
                if (!firstSwitches) {
                    firstSwitches = switches;
                    firstAt = std::chrono::steady_clock::now();
                }
                lastSwitches = *switches;
                lastAt = std::chrono::steady_clock::now();
            }
        }
        const double watched = std::chrono::duration<double>(lastAt - firstAt).count();
        jobWakeupsPerSecond =
            firstSwitches && watched > 0 ? static_cast<double>(lastSwitches - *firstSwitches) / watched : 0;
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
    state.counters["job_wakeups/s"] = jobWakeupsPerSecond;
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
