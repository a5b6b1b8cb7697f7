// The block senders against a module played on the master side of a pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "fp_module_peer.h"
#include "hoz/channel/serial.h"
#include "hoz/flash/stream.h"
#include "streamfile/streambuilder.h"

using namespace std::chrono_literals;
using fptest::HybridClock;
using fptest::PtyPort;

namespace {

struct Reply {
    std::vector<std::uint8_t> bytes; // written back after the block
    bool resend = false;             // the same block is expected again
    bool silent = false;             // the module stops answering from here
};
using Script = std::function<Reply(std::size_t block, int attempt)>;

// Reads the blocks (by their payload sizes) and answers each as the script says.
class ModulePeer {
public:
    ModulePeer(const PtyPort& port, std::vector<std::size_t> sizes, Script script)
        : port_(port), sizes_(std::move(sizes)), script_(std::move(script)), thread_([this] { Run(); })
    {
    }
    ~ModulePeer() { Join(); }
    void Join()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Lets the peer finish what it is reading before Join stops it.
    void Finish()
    {
        while (!done_ && !silent_)
            std::this_thread::sleep_for(1ms);
        Join();
    }
    const std::vector<std::uint8_t>& Received() const { return received_; }
    int Arrivals(std::size_t block) const { return block < arrivals_.size() ? arrivals_[block] : 0; }
    bool Silent() const { return silent_; }
    std::function<void(std::size_t)> OnBlock; // called when a whole block has come, before the answer

private:
    void Run()
    {
        arrivals_.assign(sizes_.size(), 0);
        std::size_t i = 0;
        int attempt = 0;
        while (i < sizes_.size() && !stop_) {
            const auto got = port_.Read(sizes_[i], stop_);
            received_.insert(received_.end(), got.begin(), got.end());
            if (got.size() < sizes_[i])
                break;
            ++arrivals_[i];
            if (OnBlock)
                OnBlock(i);
            const Reply reply = script_(i, attempt);
            if (reply.silent) {
                silent_ = true;
                // Keep draining so that the sender is never held up by a full line.
                while (!stop_)
                    received_.resize(received_.size() + port_.Read(1 << 16, stop_, 50).size());
                break;
            }
            port_.Write(reply.bytes);
            if (reply.resend) {
                ++attempt;
            } else {
                ++i;
                attempt = 0;
            }
        }
        done_ = true;
    }

    const PtyPort& port_;
    std::vector<std::size_t> sizes_;
    Script script_;
    std::vector<std::uint8_t> received_;
    std::vector<int> arrivals_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> silent_{false};
    std::thread thread_;
};

std::vector<std::size_t> Sizes(const streamfile::BuiltStream& s, std::size_t first = 0)
{
    std::vector<std::size_t> sizes;
    for (std::size_t i = first; i < s.Payloads.size(); ++i)
        sizes.push_back(s.Payloads[i].size());
    return sizes;
}

// Moves virtual time on while the module is silent, so that the waits of a silent module expire at once.
class Skipper {
public:
    Skipper(HybridClock& clock, std::function<bool()> when)
        : thread_([this, &clock, when = std::move(when)] {
              while (!stop_) {
                  if (when())
                      clock.Skip(1s);
                  std::this_thread::sleep_for(2ms);
              }
          })
    {
    }
    ~Skipper()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

enum class Which { Plain, Usb1 };

int Send(Which which, FlashProgrammerStruct& job)
{
    return which == Which::Usb1 ? FlashSendStreamUSB1(&job, job.Stream.data())
                                : FlashSendStream(&job, job.Stream.data());
}

class FlashSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        gbLinked = true;
        gResumeOffset = 0;
        Ack_Timeout_fp = kAckTimeoutMinMs;
    }
    void TearDown() override
    {
        gbLinked = false;
        gResumeOffset = 0;
        hoz::gbSyncMode = false;
    }
    HybridClock clock_;
};

TEST_F(FlashSend, EveryBlockArrivesByteExactAndTheLineChangesSpeed)
{
    struct Case {
        const char* name;
        Which which;
        int bootType;
        int chnlType;
        std::uint16_t version;
        bool speedWord;
        std::optional<std::size_t> ackBootBlocks;
        std::uint8_t ack;
        const char* programSpeed;
        unsigned speedAfter;
    };
    const Case cases[] = {
        {"speed word in the first block", Which::Plain, 0, 0, 5, true, {}, 0xA5, "921600", 921600},
        {"first two blocks unanswered", Which::Plain, 0, 0, 5, true, 2, 0xA5, "460800", 460800},
        {"no speed word: change after block 1", Which::Plain, 0, 0, 4, false, {}, 0xA5, "230400", 230400},
        {"boot 13 takes the speed byte", Which::Plain, 13, 0, 5, true, {}, 0xA5, "460800", 921600},
        {"boot 17 keeps the boot speed", Which::Plain, 17, 0, 5, true, {}, 0xA0, "921600", 115200},
        {"boot 20 on type 15 takes the speed byte",
         Which::Plain,
         20,
         15,
         5,
         true,
         {},
         0xA0,
         "115200",
         921600},
        {"boot 18 on type 16 takes the speed byte",
         Which::Plain,
         18,
         16,
         5,
         true,
         {},
         0xA0,
         "115200",
         921600},
        {"USB 1.1 sender", Which::Usb1, 0, 0, 5, true, {}, 0xA5, "460800", 460800},
    };
    int com = 170;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPort port(com++);
        CChannel channel(fptest::PortConfig(port.Name(), c.chnlType), &clock_);
        ASSERT_TRUE(channel.IsOpen());
        streamfile::StreamRecipe recipe = streamfile::ForBootType(static_cast<std::uint16_t>(c.bootType));
        recipe.StreamVer = c.version;
        recipe.ImageSize = 3000;
        recipe.BlockSize = 700;
        if (!c.speedWord)
            recipe.SpeedWord.reset();
        recipe.AckBootBlocks = c.ackBootBlocks;
        const auto stream = streamfile::BuildStream(recipe);
        auto job = fptest::MakeJob(&channel, &clock_, c.bootType, stream.Bytes);
        job->ProgramSpeed = c.programSpeed;
        const std::size_t silentBlocks = c.ackBootBlocks.value_or(0);
        ModulePeer module(port, Sizes(stream), [&](std::size_t block, int) {
            return block < silentBlocks ? Reply{} : Reply{{c.ack}};
        });

        EXPECT_EQ(Send(c.which, *job), 0) << job->GetErrorText();
        module.Finish();
        const std::optional<std::uint16_t> index =
            stream.SpeedOffset != 0 ? std::optional<std::uint16_t>(hoz::GetSpeedIndex(c.programSpeed))
                                    : std::nullopt;
        EXPECT_EQ(module.Received(), streamfile::ExpectedPayload(stream, 0, index));
        EXPECT_EQ(job->Percentage, 100);
        EXPECT_EQ(job->ErrorCode, 0);
        EXPECT_EQ(port.Speed(), c.speedAfter);
        EXPECT_FALSE(hoz::gbSyncMode);
    }
}

TEST_F(FlashSend, RefusedBlockIsResentButNotForEver)
{
    struct Case {
        int bootType;
        int chnlType;
        std::uint8_t nack;
    };
    const Case cases[] = {{20, 0, 0xB6}, {18, 16, 0xB0}, {17, 0, 0xB3}};
    int com = 180;
    for (const Case& c : cases) {
        for (const bool always : {false, true}) {
            SCOPED_TRACE("boot type " + std::to_string(c.bootType) + (always ? " always refused" : " once"));
            PtyPort port(com++);
            CChannel channel(fptest::PortConfig(port.Name(), c.chnlType), &clock_);
            ASSERT_TRUE(channel.IsOpen());
            streamfile::StreamRecipe recipe = streamfile::ForBootType(static_cast<std::uint16_t>(c.bootType));
            recipe.ImageSize = 1200;
            recipe.BlockSize = 300;
            const auto stream = streamfile::BuildStream(recipe);
            auto job = fptest::MakeJob(&channel, &clock_, c.bootType, stream.Bytes);
            ModulePeer module(port, Sizes(stream), [&](std::size_t block, int attempt) {
                const bool refuse = block == 1 && (always || attempt == 0);
                return refuse ? Reply{{c.nack}, true} : Reply{{0xA0}};
            });

            const int rc = FlashSendStream(job.get(), job->Stream.data());
            module.Join();
            if (always) {
                EXPECT_EQ(rc, FPL_ERR_RX);
                EXPECT_EQ(job->GetErrorText(), " -  NACK received: " + std::to_string(c.nack));
                EXPECT_EQ(job->Status, PS_ERROR);
                EXPECT_EQ(module.Arrivals(1), 21);
                EXPECT_EQ(module.Arrivals(2), 0);
            } else {
                EXPECT_EQ(rc, 0) << job->GetErrorText();
                EXPECT_EQ(module.Arrivals(1), 2);
                std::vector<std::uint8_t> expected = streamfile::ExpectedPayload(
                    stream, 0, static_cast<std::uint16_t>(hoz::GetSpeedIndex(job->ProgramSpeed)));
                const auto& again = stream.Payloads[1];
                expected.insert(expected.begin() +
                                    static_cast<long>(stream.Payloads[0].size() + again.size()),
                                again.begin(), again.end());
                EXPECT_EQ(module.Received(), expected);
            }
        }
    }
}

TEST_F(FlashSend, ModuleThatFallsSilentEndsInTheRxError)
{
    int com = 190;
    for (const std::size_t answered : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE("answers " + std::to_string(answered) + " blocks");
        PtyPort port(com++);
        CChannel channel(fptest::PortConfig(port.Name(), 0), &clock_);
        ASSERT_TRUE(channel.IsOpen());
        streamfile::StreamRecipe recipe = streamfile::ForBootType(0);
        recipe.ImageSize = 2000;
        recipe.BlockSize = 250;
        const auto stream = streamfile::BuildStream(recipe);
        auto job = fptest::MakeJob(&channel, &clock_, 0, stream.Bytes);
        ModulePeer module(port, Sizes(stream), [&](std::size_t block, int) {
            return block < answered ? Reply{{0xA5}} : Reply{{}, false, true};
        });
        Skipper skipper(clock_, [&] { return module.Silent(); });

        EXPECT_EQ(FlashSendStream(job.get(), job->Stream.data()), FPL_ERR_RX);
        const auto& block = stream.Blocks[answered];
        char text[80];
        std::snprintf(text, sizeof text, " - Error rx (0x%08X - 0x%08X), Code: 0",
                      static_cast<unsigned>(block.PayloadStart), static_cast<unsigned>(block.End - 1));
        EXPECT_EQ(job->GetErrorText(), text);
        EXPECT_EQ(job->Status, PS_ERROR);
        EXPECT_EQ(job->Percentage, 100);
    }
}

TEST_F(FlashSend, BreakStopsTheSendAfterTheCurrentPiece)
{
    PtyPort port(195);
    CChannel channel(fptest::PortConfig(port.Name(), 0), &clock_);
    ASSERT_TRUE(channel.IsOpen());
    streamfile::StreamRecipe recipe = streamfile::ForBootType(0);
    recipe.SpeedWord.reset();
    const auto stream = streamfile::BuildStream(recipe);
    auto job = fptest::MakeJob(&channel, &clock_, 0, stream.Bytes);
    FlashProgrammerStruct* raw = job.get();
    job->ProgressCallback = [raw](int, int, int) { raw->Break = true; };
    std::atomic<bool> stop{false};

    EXPECT_EQ(FlashSendStream(job.get(), job->Stream.data()), FPL_ERR_ABORTED);
    EXPECT_EQ(job->GetErrorText(), " - Aborted...");
    EXPECT_EQ(port.Read(stream.Payloads[0].size() + 1, stop, 300), stream.Payloads[0]);
}

TEST_F(FlashSend, StreamsWithoutAWholeBodyAreRefused)
{
    struct Case {
        streamfile::Breakage breakage;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {streamfile::Breakage::BlockPastEnd, FPL_ERR_TX, "Error  overrun file"},
        {streamfile::Breakage::NoBody, FPL_ERR_NOT_COMPLETED, "Not completed"},
    };
    int com = 196;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PtyPort port(com++);
        CChannel channel(fptest::PortConfig(port.Name(), 0), &clock_);
        streamfile::StreamRecipe recipe = streamfile::ForBootType(0);
        recipe.SpeedWord.reset();
        recipe.ImageSize = 100;
        recipe.BlockSize = 100;
        recipe.Break = c.breakage;
        auto job = fptest::MakeJob(&channel, &clock_, 0, streamfile::BuildStream(recipe).Bytes);
        EXPECT_EQ(FlashSendStream(job.get(), job->Stream.data()), c.code);
        EXPECT_NE(job->GetErrorText().find(c.text), std::string::npos) << job->GetErrorText();
        EXPECT_EQ(job->Status, PS_ERROR);
    }
}

// Channel type 16 lays runs of blocks so that each ends exactly at the transmit ring's end.
TEST_F(FlashSend, RingRunsEndAtTheRingsEnd)
{
    PtyPort port(200);
    CChannel channel(fptest::PortConfig(port.Name(), 16), &clock_);
    ASSERT_TRUE(channel.IsOpen());
    channel.RestartTxRing(12);
    streamfile::StreamRecipe recipe = streamfile::ForBootType(18);
    recipe.SpeedByte.reset();
    recipe.SpeedWord.reset();
    recipe.BlockSize = 65000;
    recipe.ImageSize = 65000 * 18;
    const auto stream = streamfile::BuildStream(recipe);
    auto job = fptest::MakeJob(&channel, &clock_, 18, stream.Bytes);
    std::vector<int> writeIndex;
    ModulePeer module(port, Sizes(stream), [](std::size_t, int) { return Reply{{0xA0}}; });
    module.OnBlock = [&](std::size_t) { writeIndex.push_back(channel.GetTxWriteIndex()); };

    EXPECT_EQ(FlashSendStream(job.get(), job->Stream.data()), 0) << job->GetErrorText();
    module.Finish();
    EXPECT_EQ(module.Received(), streamfile::ExpectedPayload(stream, 0, std::nullopt));
    ASSERT_EQ(writeIndex.size(), 18u);
    EXPECT_EQ(writeIndex[0], 8576 + 65000);
    EXPECT_EQ(writeIndex[15], 0); // the 16th block ends the run exactly at the ring's end
    EXPECT_EQ(writeIndex[16], 65000);
    EXPECT_EQ(writeIndex[17], 130000);
}

TEST_F(FlashSend, ChunkTakesTheModulesCodeAndNeverFailsAsSuccess)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> answer;
        int rc;
    };
    const Case cases[] = {
        {"accepted", {0xA5}, 0},
        {"refused with code 7", {0x55, 0x07}, 7},
        {"refused with code 0", {0x55, 0x00}, FPL_ERR_RX},
        {"silent", {}, FPL_ERR_RX},
    };
    int com = 205;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPort port(com++);
        CChannel channel(fptest::PortConfig(port.Name(), 0), &clock_);
        std::vector<std::uint8_t> chunk(777);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<std::uint8_t>(i * 7);
        auto job = fptest::MakeJob(&channel, &clock_, 26, chunk);
        ModulePeer module(port, {chunk.size()}, [&](std::size_t, int) {
            return c.answer.empty() ? Reply{{}, false, true} : Reply{c.answer};
        });
        Skipper skipper(clock_, [&] { return module.Silent(); });

        EXPECT_EQ(SendChunkData(job.get(), job->Stream.data()), c.rc);
        module.Join();
        EXPECT_EQ(std::vector<std::uint8_t>(
                      module.Received().begin(),
                      module.Received().begin() +
                          static_cast<long>(std::min(module.Received().size(), chunk.size()))),
                  chunk);
        EXPECT_EQ(job->Status == PS_ERROR, c.rc != 0);
    }
}

// The synchronized boot types: the flash thread and the serial worker hand the port back and forth.
// A synchronized device clears the flag when it opens; the worker thread sets it afterwards and gives the
// device's worker a moment to enter the hand-off.
void EnterSyncMode()
{
    hoz::gbSyncMode = true;
    std::this_thread::sleep_for(50ms);
}

using SynchronizedSend = FlashSend;

TEST_F(SynchronizedSend, HandOffSendsEveryBlockAndReturnsThePortToContinuousService)
{
    struct Case {
        const char* name;
        int chnlType;
        int bootType;
        std::uint16_t version;
        std::optional<std::size_t> streamOffsetBlock;
        std::optional<std::size_t> ackBootBlocks;
    };
    const Case cases[] = {
        {"variant 11, boot type 11", 11, 11, 6, {}, {}},
        {"variant 11, boot type 21", 11, 21, 6, {}, {}},
        {"variant 17, boot type 15 from its stream offset", 17, 15, 8, 1, 3},
    };
    int com = 210;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPort port(com++);
        CChannel channel(fptest::PortConfig(port.Name(), c.chnlType), &clock_);
        ASSERT_TRUE(channel.IsOpen());
        ASSERT_TRUE(hoz::ghSem_read && hoz::ghSem_write);
        EnterSyncMode();
        streamfile::StreamRecipe recipe = streamfile::ForBootType(static_cast<std::uint16_t>(c.bootType));
        recipe.StreamVer = c.version;
        recipe.ImageSize = 2400;
        recipe.BlockSize = 400;
        recipe.StreamOffsetBlock = c.streamOffsetBlock;
        recipe.AckBootBlocks = c.ackBootBlocks;
        if (c.chnlType == 17)
            recipe.SpeedWord.reset();
        const auto stream = streamfile::BuildStream(recipe);
        const std::size_t first = c.streamOffsetBlock.value_or(0);
        auto job = fptest::MakeJob(&channel, &clock_, c.bootType, stream.Bytes);
        ModulePeer module(port, Sizes(stream, first), [&](std::size_t block, int) {
            const bool discarded = stream.Blocks[first + block].End <= stream.AckBootOffset;
            // Blocks before AckBootOffset get a message that the flash thread reads and drops.
            if (discarded)
                return Reply{{'m', 's', 'g', '\n'}};
            if (c.bootType == 21 && block == 1)
                return Reply{{'b', 'o', 'o', 't', '\n', 0xA0}};
            return Reply{{0xA0}};
        });

        EXPECT_EQ(FlashSendStream_Synchronized(job.get(), job->Stream.data()), 0) << job->GetErrorText();
        module.Finish();
        const std::optional<std::uint16_t> index =
            stream.SpeedOffset != 0 && c.chnlType != 17
                ? std::optional<std::uint16_t>(hoz::GetSpeedIndex(job->ProgramSpeed))
                : std::nullopt;
        EXPECT_EQ(module.Received(), streamfile::ExpectedPayload(stream, first, index));
        EXPECT_FALSE(hoz::gbSyncMode);
        // Back in continuous service: bytes from the module reach the ring without a hand-off.
        port.Write({0x42});
        std::uint8_t got = 0;
        for (int i = 0; i < 200 && channel.RxAvailable() == 0; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(channel.Rx(&got, 1, false), 1);
        EXPECT_EQ(got, 0x42);
    }
}

TEST_F(SynchronizedSend, RestartAnswerEndsTheFirstPhaseAndTheSecondResumesThere)
{
    PtyPort port(215);
    CChannel channel(fptest::PortConfig(port.Name(), 11), &clock_);
    ASSERT_TRUE(channel.IsOpen());
    EnterSyncMode();
    streamfile::StreamRecipe recipe = streamfile::ForBootType(15);
    recipe.ImageSize = 2000;
    recipe.BlockSize = 400;
    const auto stream = streamfile::BuildStream(recipe);
    auto job = fptest::MakeJob(&channel, &clock_, 15, stream.Bytes);
    std::vector<std::uint8_t> received;
    {
        ModulePeer module(port, Sizes(stream),
                          [](std::size_t block, int) { return block == 2 ? Reply{{0xA1}} : Reply{{0xA0}}; });
        EXPECT_EQ(FlashSendStream_Synchronized(job.get(), job->Stream.data()), 0) << job->GetErrorText();
        EXPECT_EQ(gResumeOffset, static_cast<std::int32_t>(stream.Blocks[2].End));
        EXPECT_EQ(job->Status, PS_PROGRAMMING);
        std::this_thread::sleep_for(50ms);
        module.Join();
        received = module.Received();
    }
    {
        EnterSyncMode();
        ModulePeer module(port, Sizes(stream, 3), [](std::size_t, int) { return Reply{{0xA0}}; });
        EXPECT_EQ(FlashSendStream_Synchronized(job.get(), job->Stream.data()), 0) << job->GetErrorText();
        module.Finish();
        EXPECT_EQ(gResumeOffset, 0);
        received.insert(received.end(), module.Received().begin(), module.Received().end());
    }
    EXPECT_EQ(received, streamfile::ExpectedPayload(
                            stream, 0, static_cast<std::uint16_t>(hoz::GetSpeedIndex(job->ProgramSpeed))));
}

TEST_F(SynchronizedSend, SilentModuleAndBreakEndTheWaitForTheWorker)
{
    struct Case {
        const char* name;
        bool breakIt;
        int rc;
        const char* text;
    };
    const Case cases[] = {
        {"silent after two blocks", false, FPL_ERR_NOT_RESPONDING, " -  MODULE NOT RESPONDING! "},
        {"break while waiting", true, FPL_ERR_ABORTED, " - Aborted..."},
    };
    int com = 220;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPort port(com++);
        CChannel channel(fptest::PortConfig(port.Name(), 11), &clock_);
        ASSERT_TRUE(channel.IsOpen());
        EnterSyncMode();
        streamfile::StreamRecipe recipe = streamfile::ForBootType(11);
        recipe.ImageSize = 2000;
        recipe.BlockSize = 400;
        const auto stream = streamfile::BuildStream(recipe);
        auto job = fptest::MakeJob(&channel, &clock_, 11, stream.Bytes);
        ModulePeer module(port, Sizes(stream), [](std::size_t block, int) {
            return block < 2 ? Reply{{0xA0}} : Reply{{}, false, true};
        });
        FlashProgrammerStruct* raw = job.get();
        Skipper skipper(clock_, [&] {
            if (module.Silent() && c.breakIt)
                raw->Break = true;
            return module.Silent() && !c.breakIt;
        });

        EXPECT_EQ(FlashSendStream_Synchronized(job.get(), job->Stream.data()), c.rc);
        EXPECT_EQ(job->GetErrorText(), c.text);
        EXPECT_EQ(job->Status, PS_ERROR);
    }
}

} // namespace
