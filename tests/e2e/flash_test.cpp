// The flash programmer against the module simulator over a pseudo-terminal: whole jobs, from the link to
// the last block, with the bytes the module received compared with what it must get.
#include "modemsim.h"
#include "plan.h"

#include <gtest/gtest.h>

#include "hoz/flash/fplib.h"
#include "hoz/support/config.h"
#include "platform/clock.h"
#include "platform/serialport.h"
#include "streamfile/streambuilder.h"
#include "support/clockdriver.h"
#include "support/flashjob.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

using modemsim::Bytes;
using modemsim::Options;
using modemsim::Simulator;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// Virtual time for the engine, driven along with real time: short waits take real time, stretched so that a
// loaded machine still lets the simulator answer within them; the boot sequences' pauses of seconds pass in a
// moment. A test that has let the module go quiet for good speeds time up to run the long answer waits out.
constexpr double kRealTimeRate = 1.0 / 4;

struct Outcome {
    int status = PS_IDLE;
    int code = 0;
    std::string text;
    Steady::duration took{};
};

// Polls the job as the window does until it ends; a job that does not end within `limit` is a hang.
Outcome RunToEnd(CFPLib& lib, Steady::duration limit = 90s)
{
    Outcome out;
    const auto start = Steady::now();
    while (Steady::now() - start < limit) {
        int code = 0, percentage = 0, polls = 0, first = 0, last = 0;
        out.status = lib.GetProgramStatus(&code, &percentage, &polls, &first, &last);
        out.code = code;
        if (out.status == PS_PROGRAMMED || out.status == PS_ERROR)
            break;
        std::this_thread::sleep_for(5ms);
    }
    out.took = Steady::now() - start;
    char text[1100] = {};
    if (out.status == PS_ERROR && !lib.GetLastErrorText(text, sizeof text))
        out.text = text;
    return out;
}

// Boot types that link over a serial line; 4 has no boot string at all.
std::vector<int> SerialBootTypes()
{
    std::vector<int> types;
    for (int bootType = 0; bootType <= 25; ++bootType)
        if (bootType != 4)
            types.push_back(bootType);
    return types;
}

// What a module that gets there through the preparation dialogue already is: in boot mode. Boot type 20's
// sequence switches the port itself, so its module starts in command mode.
bool StartsInBootMode(int bootType)
{
    return bootType == 13 || bootType == 18;
}

std::vector<std::uint8_t> StreamFor(int bootType, std::size_t imageSize = 5000, std::size_t blockSize = 1024)
{
    streamfile::StreamRecipe recipe = streamfile::ForBootType(static_cast<std::uint16_t>(bootType));
    recipe.ImageSize = imageSize;
    recipe.BlockSize = blockSize;
    recipe.Seed = static_cast<std::uint32_t>(bootType + 7);
    return streamfile::BuildStream(recipe).Bytes;
}

Options ModuleFor(int bootType, const std::vector<std::uint8_t>& stream)
{
    Options opt;
    opt.bootType = bootType;
    opt.pace = false;
    opt.startInBootMode = StartsInBootMode(bootType);
    opt.plan = modemsim::PlanForStream(stream, bootType);
    return opt;
}

// The end of boot type 13's serial preparation: its boot characters have linked the module before the
// flasher, which skips the link for this type, opens the port.
bool LinkAsThePreparationDoes(const std::string& path)
{
    platform::SerialPort port;
    if (!port.Open(path) || !port.SetRawMode())
        return false;
    const std::uint8_t boot = 0x55;
    std::uint8_t answer = 0;
    return port.Write(&boot, 1) == 1 && port.Wait({.readable = true}, -1, 5000) > 0 &&
           port.Read(&answer, 1) == 1 && answer == ACK_MDM;
}

// One flash job of `stream` against a simulator with `opt`.
struct Job {
    platform::ManualClock clock;
    testsupport::ClockDriver driver{clock, kRealTimeRate};
    Simulator sim;
    std::string path;
    std::unique_ptr<CFPLib> lib;

    Job(Options opt, const std::string& programSpeed, int chnlType) : sim(opt)
    {
        path = sim.Start();
        if (opt.bootType == 13 && !opt.silent && !path.empty()) {
            EXPECT_TRUE(LinkAsThePreparationDoes(path));
        }
        if (!path.empty())
            lib = std::make_unique<CFPLib>(testsupport::PortConfig(path, chnlType, programSpeed), &clock);
    }
    bool Program(const std::vector<std::uint8_t>& stream)
    {
        return lib->Program(stream.data(), static_cast<int>(stream.size()), false);
    }
};

std::unique_ptr<Job> StartJob(const Options& opt, const std::string& programSpeed = "921600")
{
    return std::make_unique<Job>(opt, programSpeed, modemsim::SerialChannelType(opt.bootType));
}

} // namespace

TEST(Flash, EachSerialBootTypeDeliversTheImage)
{
    for (int bootType : SerialBootTypes()) {
        SCOPED_TRACE("boot type " + std::to_string(bootType));
        const auto stream = StreamFor(bootType);
        const Options opt = ModuleFor(bootType, stream);
        ASSERT_TRUE(opt.plan);
        auto job = StartJob(opt);
        ASSERT_FALSE(job->path.empty());
        ASSERT_TRUE(job->lib->IsInited());
        ASSERT_FALSE(job->Program(stream));
        const Outcome out = RunToEnd(*job->lib);
        EXPECT_EQ(out.status, PS_PROGRAMMED) << out.code << out.text;
        EXPECT_EQ(job->sim.Received(), modemsim::ExpectedReceived(stream, bootType, "921600"));
        const auto counters = job->sim.GetCounters();
        EXPECT_TRUE(counters.done);
        EXPECT_EQ(counters.nacksSent, 0u);
        // Module and flasher went to the same stream speed, whenever one changed it.
        EXPECT_EQ(counters.speedMismatches, 0u);
    }
}

namespace {

// "Error rx (first - last), Code: n" for block `index` of the stream.
std::string RxErrorText(const std::vector<std::uint8_t>& stream, std::size_t index, int code)
{
    // Walk the blocks as the sender does: a u16 length L, then L + 1 payload bytes.
    std::size_t offset = static_cast<std::size_t>(stream[0] | (stream[1] << 8));
    for (std::size_t i = 0; i < index; ++i)
        offset += static_cast<std::size_t>(stream[offset] | (stream[offset + 1] << 8)) + 3;
    const std::size_t first = offset + 2;
    const std::size_t last =
        offset + static_cast<std::size_t>(stream[offset] | (stream[offset + 1] << 8)) + 2;
    char text[100];
    std::snprintf(text, sizeof text, " - Error rx (0x%08X - 0x%08X), Code: %d", static_cast<unsigned>(first),
                  static_cast<unsigned>(last), code);
    return text;
}

} // namespace

TEST(Flash, RefusedBlocksAreSentAgainOrEndTheJob)
{
    struct Case {
        int bootType;
        std::set<std::size_t> nack;
        bool always;
        int code; // 0: programmed
        std::string text;
    } cases[] = {
        // The three families that resend: the module ends up with the image all the same.
        {17, {0, 3}, false, 0, ""},
        {18, {1, 3}, false, 0, ""},
        {20, {2}, false, 0, ""},
        // A module that refuses a block for ever: the resends are given up.
        {18, {2}, true, FPL_ERR_RX, " -  NACK received: 181"},
        {17, {1}, true, FPL_ERR_RX, " -  NACK received: 181"},
        // The others take a refusal as the end, with the module's code.
        {0, {2}, false, FPL_ERR_RX, "rx:2:7"},
        {3, {0}, false, FPL_ERR_RX, "rx:0:7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("boot type " + std::to_string(c.bootType));
        const auto stream = StreamFor(c.bootType);
        Options opt = ModuleFor(c.bootType, stream);
        opt.nackBlocks = c.nack;
        opt.nackAlways = c.always;
        auto job = StartJob(opt);
        ASSERT_TRUE(job->lib && job->lib->IsInited());
        ASSERT_FALSE(job->Program(stream));
        const Outcome out = RunToEnd(*job->lib);
        const auto counters = job->sim.GetCounters();
        if (c.code == 0) {
            EXPECT_EQ(out.status, PS_PROGRAMMED) << out.code << out.text;
            EXPECT_EQ(job->sim.Received(), modemsim::ExpectedReceived(stream, c.bootType, "921600"));
            EXPECT_EQ(counters.nacksSent, c.nack.size());
            EXPECT_EQ(counters.blocksReceived, opt.plan->blocks.size() + c.nack.size());
            continue;
        }
        EXPECT_EQ(out.status, PS_ERROR);
        EXPECT_EQ(out.code, c.code);
        const std::size_t refused = *c.nack.begin();
        if (c.text.rfind("rx:", 0) == 0)
            EXPECT_EQ(out.text, RxErrorText(stream, refused, 7));
        else
            EXPECT_EQ(out.text, c.text);
        // Nothing after the refused block was sent.
        EXPECT_EQ(counters.blocksAccepted, refused);
        EXPECT_FALSE(counters.done);
    }
}

TEST(Flash, SilentModuleEndsInTheBootTimeout)
{
    struct Case {
        int bootType;
        int code;
        std::string text;
    } cases[] = {
        {0, FPL_ERR_FLASHBOOT, " -  FlashBoot err"},
        {3, FPL_ERR_FLASHBOOT, " -  FlashBoot err"},
        {5, FPL_ERR_FLASHBOOT, " -  FlashBoot err"},
        {11, FPL_ERR_FLASHBOOT, " -  FlashBoot err"},
        {17, FPL_ERR_FLASHBOOT, " -  FlashBoot err"},
        {18, FPL_ERR_BOOTSEQ_16, " -  Error Enter Boot Mode"},
        {20, FPL_ERR_BOOTSEQ_15, " -  Error Enter Boot Mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("boot type " + std::to_string(c.bootType));
        const auto stream = StreamFor(c.bootType);
        Options opt = ModuleFor(c.bootType, stream);
        opt.silent = true;
        auto job = StartJob(opt);
        ASSERT_TRUE(job->lib && job->lib->IsInited());
        ASSERT_FALSE(job->lib->SetLinkTimeout(1));
        ASSERT_FALSE(job->Program(stream));
        const Outcome out = RunToEnd(*job->lib, 60s);
        EXPECT_EQ(out.status, PS_ERROR);
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.text, c.text);
        EXPECT_LT(out.took, 30s); // a bound against a hang, not a measurement
        EXPECT_TRUE(job->sim.Received().empty());
        // It was asked: the last bytes may still be on their way through the port when the job ends.
        EXPECT_TRUE(testsupport::Eventually([&] { return !job->sim.Traffic().empty(); }));
    }
}

TEST(Flash, ModuleThatStopsMidStreamEndsInAnError)
{
    struct Case {
        int bootType;
        int code;
        std::string text; // "rx": the answer wait's text for the block after the last accepted one
    } cases[] = {
        {0, FPL_ERR_RX, "rx"},
        {18, FPL_ERR_RX, "rx"},
        {13, FPL_ERR_RX, "rx"},
        // The lock-step sender gives up when the port's worker has nothing to hand back.
        {11, FPL_ERR_NOT_RESPONDING, " -  MODULE NOT RESPONDING! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("boot type " + std::to_string(c.bootType));
        const auto stream = StreamFor(c.bootType);
        Options opt = ModuleFor(c.bootType, stream);
        opt.stopAfterBlocks = 2;
        auto job = StartJob(opt);
        ASSERT_TRUE(job->lib && job->lib->IsInited());
        ASSERT_FALSE(job->Program(stream));
        ASSERT_TRUE(job->sim.WaitBlocks(2, 60s));
        // Once the engine has taken the second block's answer it sends the third, which the dead module
        // only takes in. Counted, not sampled: the third block may be in before this thread looks.
        ASSERT_TRUE(testsupport::Eventually([&] { return job->sim.GetCounters().blocksReceived >= 3; }, 60s))
            << job->sim.GetCounters().blocksReceived;
        // The module is dead for good: let the engine's answer waits of minutes run out.
        job->driver.SetRate(2000);
        const Outcome out = RunToEnd(*job->lib, 60s);
        EXPECT_EQ(out.status, PS_ERROR);
        EXPECT_EQ(out.code, c.code) << out.text;
        EXPECT_EQ(out.text, c.text == "rx" ? RxErrorText(stream, 2, 0) : c.text);
        const Bytes expected = modemsim::ExpectedReceived(stream, c.bootType, "921600");
        const Bytes received = job->sim.Received();
        ASSERT_LE(received.size(), expected.size());
        EXPECT_TRUE(std::equal(received.begin(), received.end(), expected.begin()));
        EXPECT_EQ(job->sim.GetCounters().blocksAccepted, 2u);
    }
}
