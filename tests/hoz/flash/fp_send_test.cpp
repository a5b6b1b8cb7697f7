// The block senders against a scripted module, in virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "hoz/channel/serial.h"
#include "hoz/flash/stream.h"
#include "streamfile/streambuilder.h"
#include "support/flashjob.h"

using namespace std::chrono_literals;
using testsupport::PortConfig;
using testsupport::ScriptedDevice;

namespace {

// A default Reply sends nothing back but still counts the block as done, so the module moves on to
// the next one. That differs from silent, which leaves the module on the same block and ends all
// further answers.
struct Reply {
    std::vector<std::uint8_t> bytes; // written back after the block
    bool resend = false;             // the same block is expected again
    bool silent = false;             // the module stops answering from here
};
using Script = std::function<Reply(std::size_t block, int attempt)>;

// Takes the blocks (by their payload sizes) as they come and answers each as the script says.
class BlockModule {
public:
    // sizes_ is declared before arrivals_, so it is already filled when arrivals_ takes its length
    // from it; the parameter itself has been moved from by then. The rule set below captures this,
    // so the object must stay alive and in place while the device can still receive bytes.
    BlockModule(ScriptedDevice& device, std::vector<std::size_t> sizes, Script script)
        : device_(device), sizes_(std::move(sizes)), script_(std::move(script)), arrivals_(sizes_.size(), 0)
    {
        device_.SetRule([this](const std::string& all) { return Take(all); });
    }
    std::vector<std::uint8_t> Received() const
    {
        const std::string all = device_.Received();
        return {all.begin(), all.end()};
    }
    // Counts every arrival, resends included: a block refused once and then accepted gives 2. A
    // block number past the end gives 0 instead of reading outside the vector.
    int Arrivals(std::size_t block) const { return block < arrivals_.size() ? arrivals_[block] : 0; }
    bool Silent() const { return silent_; }
    std::function<void(std::size_t)> OnBlock; // called when a whole block has come, before the answer

private:
    // The device passes everything received so far, not just the new bytes, and taken_ marks how
    // much of it earlier blocks have used up. With sizes 700 and 700 and 900 bytes in all, the
    // first block is taken, taken_ becomes 700, and the remaining 200 bytes wait for a later call.
    // The loop also handles several blocks that come in at once and joins their answers.
    std::string Take(const std::string& all)
    {
        std::string answer;
        // The subtraction is unsigned; it cannot wrap because taken_ grows only by a size that
        // this test has just found to be present.
        while (!silent_ && block_ < sizes_.size() && all.size() - taken_ >= sizes_[block_]) {
            taken_ += sizes_[block_];
            ++arrivals_[block_];
            // Runs before the script, so a test can look at the sender's state while the block is
            // still unanswered.
            if (OnBlock)
                OnBlock(block_);
            const Reply reply = script_(block_, attempt_);
            // Answers already gathered in this call for earlier blocks still go back; only this
            // block and what follows stay unanswered.
            if (reply.silent) {
                silent_ = true;
                break;
            }
            answer.append(reply.bytes.begin(), reply.bytes.end());
            // block_ stays where it is, so the next bytes of the same length count as the same
            // block again. The higher attempt number lets a script refuse the first try and accept
            // the second.
            if (reply.resend) {
                ++attempt_;
            } else {
                ++block_;
                attempt_ = 0;
            }
        }
        return answer;
    }

    ScriptedDevice& device_;
    std::vector<std::size_t> sizes_;
    Script script_;
    std::vector<int> arrivals_;
    std::size_t block_ = 0;
    int attempt_ = 0;
    std::size_t taken_ = 0;
    bool silent_ = false;
};

// A nonzero first leaves out the leading blocks, for a send that begins at a later block; the
// module's block 0 is then the stream's block first.
std::vector<std::size_t> Sizes(const streamfile::BuiltStream& s, std::size_t first = 0)
{
    std::vector<std::size_t> sizes;
    for (std::size_t i = first; i < s.Payloads.size(); ++i)
        sizes.push_back(s.Payloads[i].size());
    return sizes;
}

enum class Which { Plain, Usb1 };

// Both senders take the same arguments and are held to the same expectations, so one table of
// cases can serve them.
int Send(Which which, FlashProgrammerStruct& job)
{
    return which == Which::Usb1 ? FlashSendStreamUSB1(&job, job.Stream.data())
                                : FlashSendStream(&job, job.Stream.data());
}

// The senders read and change process-wide globals, so the fixture puts these into a known state
// before each test and clears them again afterwards.
class FlashSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No link phase runs in these tests, so the linked state is set by hand before a sender is
        // called.
        gbLinked = true;
        // A synchronized send can end with this offset set, as the restart test shows; a leftover
        // value would make the next send begin in the middle of its stream.
        gResumeOffset = 0;
        Ack_Timeout_fp = kAckTimeoutMinMs;
    }
    void TearDown() override
    {
        gbLinked = false;
        gResumeOffset = 0;
        // A synchronized test that fails halfway may leave the flag on, and the plain senders'
        // tests after it expect it off.
        hoz::gbSyncMode = false;
    }
    // A channel of the type on a new scripted module (device_).
    std::unique_ptr<CChannel> Open(int chnlType)
    {
        return testsupport::ScriptedChannel(PortConfig("COM3", chnlType), clock_, &device_);
    }
    platform::ManualClock clock_;
    // Each Open replaces it, so inside a loop over cases it stands for the module of the newest
    // channel.
    ScriptedDevice* device_ = nullptr;
};

// Each case sends a whole stream and then compares the bytes the module got, the progress and the
// speed the port was left at.
TEST_F(FlashSend, EveryBlockArrivesByteExactAndTheLineChangesSpeed)
{
    struct Case {
        const char* name;
        Which which;
        int bootType;
        int chnlType;
        std::uint16_t version;
        bool speedWord;
        // Number of leading blocks that the module leaves unanswered; an empty value means that
        // each block is answered.
        std::optional<std::size_t> ackBootBlocks;
        std::uint8_t ack;
        const char* programSpeed;
        // The speed the port must end at, which is not always programSpeed: boot type 13 asks for
        // 460800 and ends at 921600, while boot type 17 asks for 921600 and stays at 115200.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = Open(c.chnlType);
        CChannel& channel = *owned;
        ASSERT_TRUE(channel.IsOpen());
        streamfile::StreamRecipe recipe = streamfile::ForBootType(static_cast<std::uint16_t>(c.bootType));
        recipe.StreamVer = c.version;
        // 3000 is not a multiple of 700, so the image cannot be carried by full blocks alone.
        recipe.ImageSize = 3000;
        recipe.BlockSize = 700;
        if (!c.speedWord)
            recipe.SpeedWord.reset();
        recipe.AckBootBlocks = c.ackBootBlocks;
        const auto stream = streamfile::BuildStream(recipe);
        auto job = testsupport::MakeJob(&channel, &clock_, c.bootType, stream.Bytes);
        job->ProgramSpeed = c.programSpeed;
        // With a value of 2, blocks 0 and 1 get an empty Reply and block 2 is the first to be
        // acknowledged. The sender has to go on past the first two without an answer, or the test
        // ends in an error.
        const std::size_t silentBlocks = c.ackBootBlocks.value_or(0);
        BlockModule module(*device_, Sizes(stream), [&](std::size_t block, int) {
            return block < silentBlocks ? Reply{} : Reply{{c.ack}};
        });

        EXPECT_EQ(Send(c.which, *job), 0) << job->GetErrorText();
        // A SpeedOffset of 0 stands for a stream without a speed word, and then no index is
        // passed. Otherwise the expected bytes are worked out with the index of the requested
        // program speed.
        const std::optional<std::uint16_t> index =
            stream.SpeedOffset != 0 ? std::optional<std::uint16_t>(hoz::GetSpeedIndex(c.programSpeed))
                                    : std::nullopt;
        EXPECT_EQ(module.Received(), streamfile::ExpectedPayload(stream, 0, index));
        EXPECT_EQ(job->Percentage, 100);
        EXPECT_EQ(job->ErrorCode, 0);
        EXPECT_EQ(device_->Speed(), std::to_string(c.speedAfter));
        EXPECT_FALSE(hoz::gbSyncMode);
    }
}

// Block 1 is refused either once or on every attempt. The first case shows that a resend repeats
// the same bytes, the second that the number of resends has a limit.
TEST_F(FlashSend, RefusedBlockIsResentButNotForEver)
{
    struct Case {
        int bootType;
        int chnlType;
        std::uint8_t nack;
    };
    const Case cases[] = {{20, 0, 0xB6}, {18, 16, 0xB0}, {17, 0, 0xB3}};
    for (const Case& c : cases) {
        for (const bool always : {false, true}) {
            SCOPED_TRACE("boot type " + std::to_string(c.bootType) + (always ? " always refused" : " once"));
            auto owned = Open(c.chnlType);
            CChannel& channel = *owned;
            ASSERT_TRUE(channel.IsOpen());
            streamfile::StreamRecipe recipe = streamfile::ForBootType(static_cast<std::uint16_t>(c.bootType));
            recipe.ImageSize = 1200;
            recipe.BlockSize = 300;
            const auto stream = streamfile::BuildStream(recipe);
            auto job = testsupport::MakeJob(&channel, &clock_, c.bootType, stream.Bytes);
            BlockModule module(*device_, Sizes(stream), [&](std::size_t block, int attempt) {
                // Only block 1 is refused. Without always, attempt 0 gets the refusal and attempt
                // 1 the acknowledgement.
                const bool refuse = block == 1 && (always || attempt == 0);
                return refuse ? Reply{{c.nack}, true} : Reply{{0xA0}};
            });

            const int rc = FlashSendStream(job.get(), job->Stream.data());
            if (always) {
                EXPECT_EQ(rc, FPL_ERR_RX);
                // The byte appears in decimal: 0xB6 is reported as 182, 0xB0 as 176 and 0xB3 as
                // 179.
                EXPECT_EQ(job->GetErrorText(), " -  NACK received: " + std::to_string(c.nack));
                EXPECT_EQ(job->Status, PS_ERROR);
                // One first send and 20 resends make 21; after the last refusal the sender gives
                // up, so block 2 is not sent at all.
                EXPECT_EQ(module.Arrivals(1), 21);
                EXPECT_EQ(module.Arrivals(2), 0);
            } else {
                EXPECT_EQ(rc, 0) << job->GetErrorText();
                EXPECT_EQ(module.Arrivals(1), 2);
                std::vector<std::uint8_t> expected = streamfile::ExpectedPayload(
                    stream, 0, static_cast<std::uint16_t>(hoz::GetSpeedIndex(job->ProgramSpeed)));
                const auto& again = stream.Payloads[1];
                // The module must see block 1 twice in a row, so the second copy goes in right
                // behind blocks 0 and 1 of the normal payload, at the sum of their two lengths.
                expected.insert(expected.begin() +
                                    static_cast<long>(stream.Payloads[0].size() + again.size()),
                                again.begin(), again.end());
                EXPECT_EQ(module.Received(), expected);
            }
        }
    }
}

// Covers a module that does not answer at all and one that stops in the middle of the stream,
// after three acknowledged blocks.
TEST_F(FlashSend, ModuleThatFallsSilentEndsInTheRxError)
{
    for (const std::size_t answered : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE("answers " + std::to_string(answered) + " blocks");
        auto owned = Open(0);
        CChannel& channel = *owned;
        ASSERT_TRUE(channel.IsOpen());
        streamfile::StreamRecipe recipe = streamfile::ForBootType(0);
        recipe.ImageSize = 2000;
        recipe.BlockSize = 250;
        const auto stream = streamfile::BuildStream(recipe);
        auto job = testsupport::MakeJob(&channel, &clock_, 0, stream.Bytes);
        BlockModule module(*device_, Sizes(stream), [&](std::size_t block, int) {
            return block < answered ? Reply{{0xA5}} : Reply{{}, false, true};
        });

        EXPECT_EQ(FlashSendStream(job.get(), job->Stream.data()), FPL_ERR_RX);
        // With n blocks answered, numbers 0 to n - 1 are done, so number n is the one whose answer
        // is missing and whose range the error must name.
        const auto& block = stream.Blocks[answered];
        char text[80];
        // End is one past the last byte, while the text shows the last byte itself. A 250-byte
        // payload starting at 0x100 has its End at 0x1FA and is reported as 0x00000100 -
        // 0x000001F9.
        std::snprintf(text, sizeof text, " - Error rx (0x%08X - 0x%08X), Code: 0",
                      static_cast<unsigned>(block.PayloadStart), static_cast<unsigned>(block.End - 1));
        EXPECT_EQ(job->GetErrorText(), text);
        EXPECT_EQ(job->Status, PS_ERROR);
        // A failed job also reports 100, so the percentage alone does not tell success from
        // failure; Status does.
        EXPECT_EQ(job->Percentage, 100);
    }
}

// No module is scripted here: the break comes with the first progress report, and the first
// payload must go out whole, with nothing after it.
TEST_F(FlashSend, BreakStopsTheSendAfterTheCurrentPiece)
{
    auto owned = Open(0);
    CChannel& channel = *owned;
    ASSERT_TRUE(channel.IsOpen());
    streamfile::StreamRecipe recipe = streamfile::ForBootType(0);
    // Without a speed word there is no index to allow for, so the bytes sent can be compared
    // directly with the payload as built.
    recipe.SpeedWord.reset();
    const auto stream = streamfile::BuildStream(recipe);
    auto job = testsupport::MakeJob(&channel, &clock_, 0, stream.Bytes);
    // The callback is kept inside the job, so it uses a plain pointer to it; the job outlives each
    // call.
    FlashProgrammerStruct* raw = job.get();
    job->ProgressCallback = [raw](int, int, int) { raw->Break = true; };

    EXPECT_EQ(FlashSendStream(job.get(), job->Stream.data()), FPL_ERR_ABORTED);
    EXPECT_EQ(job->GetErrorText(), " - Aborted...");
    const std::string sent = device_->Received();
    EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.end()), stream.Payloads[0]);
}

// Two broken streams, one whose block runs past the end of the data and one with no body, must
// each give their own code and leave the job in the error state.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto owned = Open(0);
        CChannel& channel = *owned;
        streamfile::StreamRecipe recipe = streamfile::ForBootType(0);
        recipe.SpeedWord.reset();
        recipe.ImageSize = 100;
        recipe.BlockSize = 100;
        recipe.Break = c.breakage;
        auto job = testsupport::MakeJob(&channel, &clock_, 0, streamfile::BuildStream(recipe).Bytes);
        EXPECT_EQ(FlashSendStream(job.get(), job->Stream.data()), c.code);
        // Only a part of the text is compared, so anything the sender puts around it does not
        // matter. The two spaces in the overrun text belong to it.
        EXPECT_NE(job->GetErrorText().find(c.text), std::string::npos) << job->GetErrorText();
        EXPECT_EQ(job->Status, PS_ERROR);
    }
}

// Channel type 16 lays runs of blocks so that each ends exactly at the transmit ring's end.
TEST_F(FlashSend, RingRunsEndAtTheRingsEnd)
{
    auto owned = Open(16);
    CChannel& channel = *owned;
    ASSERT_TRUE(channel.IsOpen());
    channel.RestartTxRing(12);
    streamfile::StreamRecipe recipe = streamfile::ForBootType(18);
    // With the speed byte and the speed word both gone, the payload is expected exactly as built,
    // hence the nullopt in the comparison below.
    recipe.SpeedByte.reset();
    recipe.SpeedWord.reset();
    recipe.BlockSize = 65000;
    // Eighteen blocks are two more than fit in the first run, so the test also sees the ring start
    // over from index 0.
    recipe.ImageSize = 65000 * 18;
    const auto stream = streamfile::BuildStream(recipe);
    auto job = testsupport::MakeJob(&channel, &clock_, 18, stream.Bytes);
    std::vector<int> writeIndex;
    BlockModule module(*device_, Sizes(stream), [](std::size_t, int) { return Reply{{0xA0}}; });
    // Read while the block is still unanswered, so the index is the place right behind that block
    // and not behind a later one.
    module.OnBlock = [&](std::size_t) { writeIndex.push_back(channel.GetTxWriteIndex()); };

    EXPECT_EQ(FlashSendStream(job.get(), job->Stream.data()), 0) << job->GetErrorText();
    EXPECT_EQ(module.Received(), streamfile::ExpectedPayload(stream, 0, std::nullopt));
    ASSERT_EQ(writeIndex.size(), 18u);
    // The run has to start at 8576 to finish at the ring's end: 16 blocks of 65000 are 1040000
    // bytes, and 8576 + 1040000 = 1048576, where the index wraps to 0.
    EXPECT_EQ(writeIndex[0], 8576 + 65000);
    EXPECT_EQ(writeIndex[15], 0); // the 16th block ends the run exactly at the ring's end
    EXPECT_EQ(writeIndex[16], 65000);
    EXPECT_EQ(writeIndex[17], 130000);
}

// SendChunkData sends raw bytes without a stream header around them, so the module expects a
// single block as long as the whole chunk.
TEST_F(FlashSend, ChunkTakesTheModulesCodeAndNeverFailsAsSuccess)
{
    struct Case {
        const char* name;
        // An acceptance is one byte; a refusal is 0x55 followed by the module's own code, which
        // becomes the return value. Code 0 would look like success to the caller, so for that one
        // FPL_ERR_RX is expected instead.
        std::vector<std::uint8_t> answer;
        int rc;
    };
    const Case cases[] = {
        {"accepted", {0xA5}, 0},
        {"refused with code 7", {0x55, 0x07}, 7},
        {"refused with code 0", {0x55, 0x00}, FPL_ERR_RX},
        {"silent", {}, FPL_ERR_RX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = Open(0);
        CChannel& channel = *owned;
        std::vector<std::uint8_t> chunk(777);
        // Neighbouring bytes differ by 7 modulo 256, and since 7 is odd no value repeats within
        // 256 bytes. Lost, doubled or shifted bytes therefore show up in the comparison.
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<std::uint8_t>(i * 7);
        auto job = testsupport::MakeJob(&channel, &clock_, 26, chunk);
        BlockModule module(*device_, {chunk.size()}, [&](std::size_t, int) {
            return c.answer.empty() ? Reply{{}, false, true} : Reply{c.answer};
        });

        EXPECT_EQ(SendChunkData(job.get(), job->Stream.data()), c.rc);
        EXPECT_EQ(module.Received(), chunk);
        // The job must be in the error state exactly when the return value is not 0, so the two
        // ways of reading the result agree.
        EXPECT_EQ(job->Status == PS_ERROR, c.rc != 0);
    }
}

// The synchronized boot types: the flash thread and the port's worker hand the port back and forth; the
// scripted module plays the worker's part. A synchronized device clears the flag when it opens; the flash
// thread sets it afterwards.
class SynchronizedSend : public FlashSend {
protected:
    std::unique_ptr<CChannel> OpenSynchronized(int chnlType)
    {
        auto channel = Open(chnlType);
        // device_ is set by Open, so the hand-off can be enabled only after it.
        device_->EnableHandOff();
        hoz::gbSyncMode = true;
        return channel;
    }
};

// After a full synchronized send the module must have every byte, the flag must be off again and
// no answer may be left unread.
TEST_F(SynchronizedSend, HandOffSendsEveryBlockAndEndsTheHandOff)
{
    struct Case {
        const char* name;
        int chnlType;
        int bootType;
        std::uint16_t version;
        // The stream block at which the send starts; empty means block 0.
        std::optional<std::size_t> streamOffsetBlock;
        std::optional<std::size_t> ackBootBlocks;
    };
    const Case cases[] = {
        {"variant 11, boot type 11", 11, 11, 6, {}, {}},
        {"variant 11, boot type 21", 11, 21, 6, {}, {}},
        {"variant 17, boot type 15 from its stream offset", 17, 15, 8, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = OpenSynchronized(c.chnlType);
        CChannel& channel = *owned;
        ASSERT_TRUE(channel.IsOpen());
        ASSERT_TRUE(hoz::ghSem_read && hoz::ghSem_write);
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
        auto job = testsupport::MakeJob(&channel, &clock_, c.bootType, stream.Bytes);
        BlockModule module(*device_, Sizes(stream, first), [&](std::size_t block, int) {
            // The script counts from the first block sent, the stream from its own beginning. With
            // a stream offset of block 1, the module's block 0 is stream block 1, so first has to
            // be added before the look-up.
            const bool discarded = stream.Blocks[first + block].End <= stream.AckBootOffset;
            // Blocks before AckBootOffset get a message that the flash thread reads and drops.
            if (discarded)
                return Reply{{'m', 's', 'g', '\n'}};
            // Here a line of text comes ahead of the acknowledgement, and the flash thread has to
            // read past it to find 0xA0.
            if (c.bootType == 21 && block == 1)
                return Reply{{'b', 'o', 'o', 't', '\n', 0xA0}};
            return Reply{{0xA0}};
        });

        EXPECT_EQ(FlashSendStream_Synchronized(job.get(), job->Stream.data()), 0) << job->GetErrorText();
        // Channel type 17 is sent without a speed word, so no index is expected there.
        const std::optional<std::uint16_t> index =
            stream.SpeedOffset != 0 && c.chnlType != 17
                ? std::optional<std::uint16_t>(hoz::GetSpeedIndex(job->ProgramSpeed))
                : std::nullopt;
        EXPECT_EQ(module.Received(), streamfile::ExpectedPayload(stream, first, index));
        EXPECT_FALSE(hoz::gbSyncMode);
        EXPECT_EQ(channel.RxAvailable(), 0) << "every answer was taken";
    }
}

// The answer 0xA1 to block 2 ends the first call early but successfully. The same job and module
// are then used for the second call, so the module goes on waiting for block 3.
TEST_F(SynchronizedSend, RestartAnswerEndsTheFirstPhaseAndTheSecondResumesThere)
{
    auto owned = OpenSynchronized(11);
    CChannel& channel = *owned;
    ASSERT_TRUE(channel.IsOpen());
    streamfile::StreamRecipe recipe = streamfile::ForBootType(15);
    recipe.ImageSize = 2000;
    recipe.BlockSize = 400;
    const auto stream = streamfile::BuildStream(recipe);
    auto job = testsupport::MakeJob(&channel, &clock_, 15, stream.Bytes);
    BlockModule module(*device_, Sizes(stream),
                       [](std::size_t block, int) { return block == 2 ? Reply{{0xA1}} : Reply{{0xA0}}; });
    EXPECT_EQ(FlashSendStream_Synchronized(job.get(), job->Stream.data()), 0) << job->GetErrorText();
    // End is one past block 2, which makes it the start of what remains to be sent.
    EXPECT_EQ(gResumeOffset, static_cast<std::int32_t>(stream.Blocks[2].End));
    // The return value is 0 although the stream is not finished; only the status still shows
    // programming under way.
    EXPECT_EQ(job->Status, PS_PROGRAMMING);
    EXPECT_EQ(module.Arrivals(3), 0);

    // A finished synchronized send leaves the flag off, so it has to be set again before the
    // second phase.
    hoz::gbSyncMode = true;
    EXPECT_EQ(FlashSendStream_Synchronized(job.get(), job->Stream.data()), 0) << job->GetErrorText();
    // The offset is used up by the second phase; if it stayed, a later send would skip the start
    // of its stream.
    EXPECT_EQ(gResumeOffset, 0);
    EXPECT_EQ(module.Arrivals(2), 1);
    // Received covers both calls, so equality means that the two phases together sent each byte
    // once, with no gap or overlap where they meet.
    EXPECT_EQ(module.Received(),
              streamfile::ExpectedPayload(stream, 0,
                                          static_cast<std::uint16_t>(hoz::GetSpeedIndex(job->ProgramSpeed))));
}

// Both cases stop at the third block: either the wait runs to its limit or Break cuts it short.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = OpenSynchronized(11);
        CChannel& channel = *owned;
        ASSERT_TRUE(channel.IsOpen());
        streamfile::StreamRecipe recipe = streamfile::ForBootType(11);
        recipe.ImageSize = 2000;
        recipe.BlockSize = 400;
        const auto stream = streamfile::BuildStream(recipe);
        auto job = testsupport::MakeJob(&channel, &clock_, 11, stream.Bytes);
        FlashProgrammerStruct* raw = job.get();
        BlockModule module(*device_, Sizes(stream), [&](std::size_t block, int) {
            if (block < 2)
                return Reply{{0xA0}};
            // The person gives up while the flash thread waits for the worker.
            if (c.breakIt)
                raw->Break = true;
            return Reply{{}, false, true};
        });
        // Taken from the virtual clock, so the 60 seconds expected below are counted without being
        // waited out in real time.
        const auto start = clock_.Now();

        EXPECT_EQ(FlashSendStream_Synchronized(job.get(), job->Stream.data()), c.rc);
        EXPECT_EQ(job->GetErrorText(), c.text);
        EXPECT_EQ(job->Status, PS_ERROR);
        EXPECT_TRUE(module.Silent());
        if (c.breakIt)
            EXPECT_LT(clock_.Now() - start, 1s) << "Break is seen within one slice of the wait";
        else
            EXPECT_GE(clock_.Now() - start, 60s);
    }
}

} // namespace
