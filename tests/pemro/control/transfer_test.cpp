#include "pemro/control/transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleholds.h"
#include "support/delivering_clock.h"
#include "support/scripted_device.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using pemro::control::ChunkCount;
using pemro::control::FileTransfer;
using pemro::control::PcFile;
using pemro::control::TransferJob;
using pemro::control::TransferResult;
using testsupport::ScriptedDevice;

using Progress = std::pair<std::uint64_t, std::uint64_t>;

struct Ended {
    TransferResult result;
    bool dataFileCompletion;
    std::string answer;
};

// Thread-safe: the threaded tests read it while the transfer thread writes.
class Recorder : public pemro::control::ITransferEvents {
public:
    void Progress(std::uint64_t index, std::uint64_t count) override
    {
        std::function<void(std::uint64_t)> hook;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            progress_.emplace_back(index, count);
            hook = onProgress;
        }
        if (hook)
            hook(index);
    }
    void Done(TransferResult result, bool dataFileCompletion, const std::string& moduleAnswer) override
    {
        if (onDone)
            onDone();
        std::lock_guard<std::mutex> guard(mutex_);
        ended_.push_back({result, dataFileCompletion, moduleAnswer});
    }
    std::vector<::Progress> ProgressSeen() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return progress_;
    }
    std::vector<Ended> EndsSeen() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return ended_;
    }

    std::function<void(std::uint64_t)> onProgress;
    // On the reporting thread, before the end is recorded.
    std::function<void()> onDone;

private:
    mutable std::mutex mutex_;
    std::vector<::Progress> progress_;
    std::vector<Ended> ended_;
};

// A scripted module whose port can go away under the channel: closed, or lost as an unplugged (or
// hung-up) port is, where the channel still counts as open but nothing moves through it any more.
class VanishingDevice : public ScriptedDevice {
public:
    using ScriptedDevice::ScriptedDevice;
    void Vanish() { SetInited(false); }
    void Lose()
    {
        HoldTx(true);
        Buffer().PortLost = true;
    }
};

// Who another thread is told has the module.
std::string HolderSeenElsewhere(pemro::ModuleHolds& holds)
{
    return std::async(std::launch::async, [&holds] { return holds.TryHold("a test").heldBy; }).get();
}

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class FileTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        channel.reset(); // before the clock it waits on
        clock.reset();
        auto owned = std::make_unique<VanishingDevice>(manual);
        device = owned.get();
        clock = std::make_unique<testsupport::DeliveringClock>(manual, *device);
        channel =
            std::make_shared<CChannel>(testsupport::ScriptedChannelConfig(), std::move(owned), clock.get());
        ASSERT_TRUE(channel->IsOpen());
        device->OnReceived([this](const std::string& bytes) { writes.push_back(bytes.size()); });
    }

    TransferJob Job(const std::string& name, const std::string& content, bool large = false)
    {
        testsupport::WriteFile(dir / name, content);
        TransferJob job;
        job.path = dir / name;
        job.channel = channel;
        job.largeChunks = large;
        return job;
    }

    TransferResult Run(const TransferJob& job)
    {
        return FileTransfer::Run(job, events, running, *clock, &answer);
    }

    // Fills the transmit ring with bytes the held line does not carry.
    void Backlog(int bytes)
    {
        device->HoldTx(true);
        const std::string filler(static_cast<std::size_t>(bytes), 'x');
        ASSERT_EQ(channel->Tx(filler.data(), bytes, false), bytes);
    }

    platform::ManualClock manual;
    VanishingDevice* device = nullptr;
    std::unique_ptr<testsupport::DeliveringClock> clock;
    std::shared_ptr<CChannel> channel;
    testsupport::TempDir dir{"transfer"};
    Recorder events;
    std::atomic<bool> running{false};
    std::string answer;
    std::vector<std::size_t> writes; // the bytes the line carried, one entry per chunk
};

TEST(ChunkCountTest, CountsInSixtyFourBits)
{
    const struct {
        std::uint64_t size;
        bool large;
        std::uint64_t count;
    } cases[] = {
        {0, false, 1},
        {4095, false, 2},
        {10000, false, 3},
        {65535, true, 1},
        {65536, true, 2},
        {(5ULL << 32) + 7, false, 5244161},
        {3ULL << 32, true, 196609},
        {~0ULL, true, (~0ULL >> 16) + 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChunkCount(c.size, c.large), c.count) << c.size << (c.large ? " large" : " raw");
}

TEST_F(FileTransferTest, StreamsTheFileInChunksWithProgress)
{
    const struct {
        const char* name;
        std::size_t size;
        bool large;
        bool dataFile;
        std::vector<std::size_t> chunks;
        std::vector<::Progress> progress;
    } cases[] = {
        {"raw", 10000, false, false, {4095, 4095, 1810}, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
        {"exact", 8190, false, false, {4095, 4095}, {{0, 3}, {1, 3}, {2, 3}}},
        {"large", 65536, true, true, {65536}, {{0, 2}, {1, 2}}},
        {"empty", 0, true, true, {}, {{0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writes.clear();
        const std::string content = Pattern(c.size);
        const auto before = device->Received().size();
        const auto slept = manual.Slept();
        Recorder recorder;
        TransferJob job = Job(c.name, content, c.large);
        job.dataFileCompletion = c.dataFile;
        EXPECT_EQ(FileTransfer::Run(job, recorder, running, *clock, nullptr), TransferResult::Done);
        EXPECT_EQ(device->Received().substr(before), content);
        EXPECT_EQ(writes, c.chunks);
        EXPECT_EQ(recorder.ProgressSeen(), c.progress);
        const auto ends = recorder.EndsSeen();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].result, TransferResult::Done);
        EXPECT_EQ(ends[0].dataFileCompletion, c.dataFile);
        EXPECT_EQ(ends[0].answer, "");
        // 30 ms after each chunk that carried bytes, nothing else: the ring always had room.
        EXPECT_EQ(manual.Slept() - slept, 30ms * c.chunks.size());
        EXPECT_TRUE(running.load());
    }
}

TEST_F(FileTransferTest, ProgressComesAboutTwentyTimes)
{
    // 100 chunks: every sixth index is told, the empty read at index 100 is not.
    const TransferJob job = Job("hundred", Pattern(4095 * 99 + 5));
    ASSERT_EQ(Run(job), TransferResult::Done);
    const auto progress = events.ProgressSeen();
    ASSERT_EQ(progress.size(), 17u);
    for (std::size_t k = 0; k < progress.size(); ++k)
        EXPECT_EQ(progress[k], ::Progress(k * 6, 100));
    EXPECT_EQ(writes.size(), 100u);
}

TEST_F(FileTransferTest, CancelIsSeenAfterTheNextChunk)
{
    events.onProgress = [this](std::uint64_t index) {
        if (index == 1)
            running = false;
    };
    const TransferJob job = Job("cancel", Pattern(10 * 4095));
    EXPECT_EQ(Run(job), TransferResult::Cancelled);
    EXPECT_EQ(writes, (std::vector<std::size_t>{4095, 4095, 4095}));
    EXPECT_EQ(events.ProgressSeen(), (std::vector<::Progress>{{0, 11}, {1, 11}}));
    const auto ends = events.EndsSeen();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].result, TransferResult::Cancelled);
    EXPECT_FALSE(ends[0].dataFileCompletion);
}

TEST_F(FileTransferTest, FilesThatCannotBeReadEndAsAnUploadWithoutSending)
{
    for (const auto& path : {dir / "gone.bin", dir.path()}) {
        SCOPED_TRACE(path.string());
        Recorder recorder;
        TransferJob job;
        job.path = path;
        job.channel = channel;
        job.dataFileCompletion = true;
        EXPECT_EQ(FileTransfer::Run(job, recorder, running, *clock, nullptr), TransferResult::FileError);
        const auto ends = recorder.EndsSeen();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].result, TransferResult::FileError);
        EXPECT_FALSE(ends[0].dataFileCompletion);
        EXPECT_TRUE(recorder.ProgressSeen().empty());
    }
    EXPECT_EQ(device->Received(), "");
}

// The line stops carrying bytes: the transfer waits for room (100 ms polls once the ring is past 95 % of
// its starting room, 1000 ms polls once it is three quarters full) and sees Cancel, a line that moves
// again, and a port that is closed or lost, while it waits; what the line did not carry is dropped.
TEST_F(FileTransferTest, WaitsForRoomOnAStalledLine)
{
    enum class Then { Cancel, Release, Vanish, Lose };
    const struct {
        const char* name;
        int backlog; // bytes already queued before the transfer
        Then then;
        TransferResult result;
        std::chrono::milliseconds poll;
    } cases[] = {
        {"nearly empty ring, cancel", 0, Then::Cancel, TransferResult::Cancelled, 100ms},
        {"nearly empty ring, line moves", 0, Then::Release, TransferResult::Done, 100ms},
        {"full ring, cancel", 800000, Then::Cancel, TransferResult::Cancelled, 1000ms},
        {"full ring, line moves", 800000, Then::Release, TransferResult::Done, 1000ms},
        {"full ring, port gone", 800000, Then::Vanish, TransferResult::ChannelError, 1000ms},
        {"nearly empty ring, port gone", 0, Then::Vanish, TransferResult::ChannelError, 100ms},
        {"full ring, port lost", 800000, Then::Lose, TransferResult::ChannelError, 1000ms},
        {"nearly empty ring, port lost", 0, Then::Lose, TransferResult::ChannelError, 100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.backlog > 0)
            Backlog(c.backlog);
        else
            device->HoldTx(true);
        const std::string content = Pattern(40 * 4095);
        const TransferJob job = Job("stall", content);
        std::vector<platform::Clock::Duration> waits;
        auto last = manual.Slept();
        int polls = 0;
        clock->afterSleep = [&] {
            waits.push_back(manual.Slept() - last);
            last = manual.Slept();
            if (waits.back() == 30ms || ++polls < 3)
                return;
            if (polls > 50) // the change went unseen: free the line so the transfer ends and the test fails
                device->HoldTx(false);
            switch (c.then) {
            case Then::Cancel:
                running = false;
                break;
            case Then::Release:
                device->HoldTx(false);
                break;
            case Then::Vanish:
                device->Vanish();
                break;
            case Then::Lose:
                device->Lose();
                break;
            }
        };
        EXPECT_EQ(Run(job), c.result);
        clock->afterSleep = nullptr;
        // Chunk gaps and polls for room of the expected kind, nothing else.
        for (const auto& w : waits)
            EXPECT_TRUE(w == 30ms || w == c.poll)
                << std::chrono::duration_cast<std::chrono::milliseconds>(w).count();
        EXPECT_GE(polls, 3);
        if (c.result == TransferResult::Done) {
            EXPECT_EQ(device->Received().substr(static_cast<std::size_t>(c.backlog)), content);
        } else {
            EXPECT_EQ(device->Received(), "");
        }
        if (c.then == Then::Lose) {
            EXPECT_EQ(channel->TxPending(), 0) << "the transmit buffer is emptied";
        }
        const auto ends = events.EndsSeen();
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(ends.back().result, c.result);
    }
}

// Every final result code ends the wait for the module's answer (only OK is success), in either form, but
// for a call's end meanwhile, which answers no write; silence waits ten seconds, and a port lost meanwhile
// ends the wait at once.
TEST_F(FileTransferTest, AwaitsTheModulesAnswerAfterTheData)
{
    const std::string content = Pattern(5000);
    enum class After { Answer, Silence, LosePort };
    const struct {
        const char* name;
        std::function<void(ScriptedDevice&)> script;
        bool numeric;
        After after;
        TransferResult result;
        std::string answer;
    } cases[] = {
        {"ok", [&](ScriptedDevice& d) { d.ExpectAny(content.size()).Answer("\r\nOK\r\n"); }, false,
         After::Answer, TransferResult::Done, "\r\nOK\r\n"},
        {"error", [&](ScriptedDevice& d) { d.ExpectAny(content.size()).Answer("\r\nERROR\r\n"); }, false,
         After::Answer, TransferResult::ModuleError, "\r\nERROR\r\n"},
        {"a call's end, then ok",
         [&](ScriptedDevice& d) { d.ExpectAny(content.size()).Answer("\r\nNO CARRIER\r\n\r\nOK\r\n"); },
         false, After::Answer, TransferResult::Done, "\r\nNO CARRIER\r\n\r\nOK\r\n"},
        {"cme error, then more",
         [&](ScriptedDevice& d) {
             d.ExpectAny(content.size()).Answer("\r\n+CME ERROR: 4\r\n\r\n+CMTI: \"SM\",1\r\n");
         },
         false, After::Answer, TransferResult::ModuleError, "\r\n+CME ERROR: 4\r\n"},
        {"numeric ok", [&](ScriptedDevice& d) { d.ExpectAny(content.size()).Answer("0\r"); }, true,
         After::Answer, TransferResult::Done, "0\r"},
        {"silence", [&](ScriptedDevice& d) { d.ExpectAny(content.size()).Silence(); }, false, After::Silence,
         TransferResult::ModuleError, ""},
        {"port lost", [&](ScriptedDevice& d) { d.ExpectAny(content.size()).Silence(); }, false,
         After::LosePort, TransferResult::ChannelError, ""},
        {"split", [&](ScriptedDevice& d) { d.ExpectAny(content.size()).AnswerSplit("\r\nOK\r\n", 4, 300ms); },
         false, After::Answer, TransferResult::Done, "\r\nOK\r\n"},
        {"late", [&](ScriptedDevice& d) { d.ExpectAny(content.size()).AnswerLate(2s, "\r\nOK\r\n"); }, false,
         After::Answer, TransferResult::Done, "\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.script(*device);
        if (c.after == After::LosePort)
            device->OnExpected([this](std::size_t) { device->Lose(); });
        TransferJob job = Job("answered", content, true);
        job.dataFileCompletion = true;
        job.awaitModuleAnswer = true;
        job.numericResults = c.numeric;
        const auto start = manual.Now();
        EXPECT_EQ(Run(job), c.result);
        EXPECT_EQ(answer, c.answer);
        if (c.after == After::Silence) {
            // The module has ten seconds after the data (which the chunk gap and the empty read follow).
            EXPECT_GE(manual.Now() - start, 10s);
            EXPECT_LT(manual.Now() - start, 10100ms);
        } else {
            EXPECT_LT(manual.Now() - start, 10s) << "the answer (or the lost port) ends the wait";
        }
        const auto ends = events.EndsSeen();
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(ends.back().result, c.result);
        EXPECT_TRUE(ends.back().dataFileCompletion);
        EXPECT_EQ(ends.back().answer, c.answer);
    }
    // What came after the final result stays for the receive thread.
    std::string rest(64, '\0');
    SetUp();
    device->ExpectAny(content.size()).Answer("\r\nOK\r\n\r\nRING\r\n");
    TransferJob job = Job("rest", content, true);
    job.awaitModuleAnswer = true;
    EXPECT_EQ(Run(job), TransferResult::Done);
    rest.resize(static_cast<std::size_t>(channel->Rx(rest.data(), 64, false)));
    EXPECT_EQ(rest, "\r\nRING\r\n");
}

// A line that never drains is given up after a minute, a lost port at once; what it did not carry is
// dropped either way.
TEST_F(FileTransferTest, TheAnswerIsAwaitedOnlyOnceTheLineHasCarriedTheData)
{
    const std::string content = Pattern(5000);
    enum class Line { Moves, Stuck, Lost };
    for (const Line line : {Line::Moves, Line::Stuck, Line::Lost}) {
        SCOPED_TRACE(static_cast<int>(line));
        SetUp();
        device->ExpectAny(content.size()).Answer("\r\nOK\r\n");
        device->HoldTx(true);
        int sleeps = 0;
        clock->afterSleep = [&] {
            if (++sleeps != 5)
                return;
            if (line == Line::Moves)
                device->HoldTx(false);
            else if (line == Line::Lost)
                device->Lose();
        };
        TransferJob job = Job("drain", content, true);
        job.awaitModuleAnswer = true;
        const auto start = manual.Now();
        EXPECT_EQ(Run(job), line == Line::Moves ? TransferResult::Done : TransferResult::ChannelError);
        clock->afterSleep = nullptr;
        if (line == Line::Moves) {
            EXPECT_EQ(answer, "\r\nOK\r\n");
            continue;
        }
        EXPECT_EQ(answer, "");
        if (line == Line::Stuck) {
            EXPECT_GE(manual.Now() - start, 60s);
            EXPECT_LT(manual.Now() - start, 61s);
        } else {
            EXPECT_LT(manual.Now() - start, 1s);
        }
        EXPECT_EQ(channel->TxPending(), 0) << "what the line did not take is dropped";
    }
}

TEST_F(FileTransferTest, ReportsChunkCountsOfFilesAboveFourGigabytes)
{
    const auto path = dir / "huge.bin";
    testsupport::WriteFile(path, "");
    std::error_code error;
    std::filesystem::resize_file(path, 5ULL << 30, error);
    if (error)
        GTEST_SKIP() << "no sparse file here: " << error.message();
    events.onProgress = [this](std::uint64_t) { running = false; };
    TransferJob job;
    job.path = path;
    job.channel = channel;
    job.largeChunks = true;
    EXPECT_EQ(Run(job), TransferResult::Cancelled);
    EXPECT_EQ(events.ProgressSeen(), (std::vector<::Progress>{{0, 81921}}));
    EXPECT_EQ(writes, (std::vector<std::size_t>{65536, 65536}));
}

// ---- the thread ----

TEST_F(FileTransferTest, ThreadReportsTheEndOnceAndRefusesASecondStartMeanwhile)
{
    manual.SetYield(true); // the held line below keeps the thread polling until it is cancelled
    FileTransfer transfer(clock.get());
    device->HoldTx(true);
    const std::string content = Pattern(40 * 4095);
    ASSERT_TRUE(transfer.Start(Job("first", content), events));
    EXPECT_TRUE(transfer.Running());
    EXPECT_FALSE(transfer.Start(Job("second", content), events)) << "one transfer at a time";
    transfer.Cancel();
    ASSERT_TRUE(testsupport::Eventually([&] { return !events.EndsSeen().empty(); }));
    transfer.Join();
    EXPECT_FALSE(transfer.Running());
    ASSERT_EQ(events.EndsSeen().size(), 1u);
    EXPECT_EQ(events.EndsSeen()[0].result, TransferResult::Cancelled);

    // A finished thread is joined by the next start, which runs to its end.
    device->HoldTx(false);
    const auto before = device->Received().size();
    ASSERT_TRUE(transfer.Start(Job("third", content), events));
    ASSERT_TRUE(testsupport::Eventually([&] { return events.EndsSeen().size() == 2; }));
    transfer.Join();
    EXPECT_EQ(events.EndsSeen()[1].result, TransferResult::Done);
    EXPECT_EQ(device->Received().substr(before), content);
}

// A cancelled transfer lets go of a line that carries nothing at once: its wait (the gap after a chunk, a
// poll for room on a full ring) ends when Cancel comes, while virtual time stands still.
TEST_F(FileTransferTest, CancelEndsTheThreadsWaitAtOnce)
{
    for (const int backlog : {0, 800000}) {
        SCOPED_TRACE(backlog);
        SetUp();
        if (backlog > 0)
            Backlog(backlog);
        else
            device->HoldTx(true);
        manual.SetAutoAdvance(false);
        Recorder recorder;
        FileTransfer transfer(clock.get());
        ASSERT_TRUE(transfer.Start(Job("waits", Pattern(40 * 4095)), recorder));
        ASSERT_TRUE(testsupport::Eventually([&] { return manual.Sleepers() > 0; }));
        const auto asleep = manual.Now();
        transfer.Cancel();
        EXPECT_TRUE(testsupport::Eventually([&] { return !recorder.EndsSeen().empty(); }, 10s));
        EXPECT_EQ(manual.Now(), asleep);
        // Should the wait not have heard it, time moves on so the thread ends all the same.
        manual.SetAutoAdvance(true);
        transfer.Join();
        ASSERT_EQ(recorder.EndsSeen().size(), 1u);
        EXPECT_EQ(recorder.EndsSeen()[0].result, TransferResult::Cancelled);
    }
}

// The starter's hold goes with the job: while the thread streams, everybody (the starter too) is told a file
// transfer has the module, and it is free again by the time the end is told.
TEST_F(FileTransferTest, TheThreadHoldsTheModuleForTheWholeStream)
{
    manual.SetYield(true);
    device->HoldTx(true);
    pemro::ModuleHolds holds;
    std::string heldAtEnd = "not told";
    events.onDone = [&] { heldAtEnd = holds.HeldBy(); };
    FileTransfer transfer(clock.get());
    pemro::ModuleHolds::Attempt attempt = holds.TryHold(pemro::control::kTransferHolder);
    ASSERT_TRUE(attempt);
    TransferJob job = Job("held", Pattern(40 * 4095));
    job.hold = std::move(attempt.hold);
    ASSERT_TRUE(transfer.Start(std::move(job), events));
    EXPECT_EQ(holds.TryHold("the phonebook").heldBy, "a file transfer") << "the starter is refused too";
    EXPECT_EQ(HolderSeenElsewhere(holds), "a file transfer");
    EXPECT_FALSE(holds.HeldByThisThread());
    transfer.Cancel();
    ASSERT_TRUE(testsupport::Eventually([&] { return !events.EndsSeen().empty(); }));
    transfer.Join();
    EXPECT_EQ(heldAtEnd, "");
    EXPECT_TRUE(holds.TryHold("the phonebook"));
}

// Files under the transfer folder, where the control interface's clients put files, are taken only as
// regular files reached without a link; elsewhere a file may be reached through links, but it is a
// regular file too. A FIFO never holds the opening up.
TEST(PcFileTest, TheTransferFolderIsReadWithoutFollowingLinks)
{
    namespace fs = std::filesystem;
    testsupport::TempDir dir("pcfile");
    const fs::path transfer = dir / "transfer";
    const fs::path outside = dir / "outside";
    fs::create_directories(transfer / "sub");
    fs::create_directories(outside);
    testsupport::WriteFile(transfer / "plain.bin", "plain");
    testsupport::WriteFile(transfer / "sub" / "inner.bin", "inner!");
    testsupport::WriteFile(outside / "secret", "the owner's secret");
    fs::create_symlink(outside / "secret", transfer / "link");
    fs::create_symlink(outside, transfer / "linkdir");
    fs::create_symlink(transfer, outside / "tolink");
    fs::create_symlink(outside / "secret", outside / "alias");
    ASSERT_EQ(::mkfifo((transfer / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
    const struct {
        fs::path path;
        std::optional<std::string> bytes; // none: refused
    } cases[] = {
        {transfer / "plain.bin", "plain"},
        {transfer / "sub" / "inner.bin", "inner!"},
        {transfer / "sub" / ".." / "plain.bin", "plain"},
        {transfer / "link", std::nullopt},
        {transfer / "linkdir" / "secret", std::nullopt},
        {outside / "tolink" / "link", std::nullopt}, // into the folder through a link, then a link there
        {outside / "tolink" / "plain.bin", "plain"},
        {transfer / "fifo", std::nullopt},
        {transfer / "sub", std::nullopt},
        {transfer / "none", std::nullopt},
        {outside / "secret", "the owner's secret"},
        {outside / "alias", "the owner's secret"},
        {outside / "fifo", std::nullopt},
        {outside, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const std::optional<PcFile> file = PcFile::Open(c.path, transfer);
        ASSERT_EQ(file.has_value(), c.bytes.has_value());
        if (!file)
            continue;
        std::string bytes(64, '\0');
        const long long got = file->ReadAt(0, bytes.data(), bytes.size());
        ASSERT_GE(got, 0);
        bytes.resize(static_cast<std::size_t>(got));
        EXPECT_EQ(bytes, *c.bytes);
        EXPECT_EQ(file->Size(), c.bytes->size());
    }

    // The thread that opens the file itself follows the same rule.
    testsupport::ScriptedChannelBench bench;
    Recorder recorder;
    std::atomic<bool> running{false};
    TransferJob job;
    job.path = transfer / "link";
    job.transferFolder = transfer;
    job.channel = bench.channel;
    EXPECT_EQ(FileTransfer::Run(job, recorder, running, *bench.clock, nullptr), TransferResult::FileError);
    EXPECT_EQ(bench.device->Received(), "");
}

TEST_F(FileTransferTest, DestructorCancelsAStalledTransfer)
{
    manual.SetYield(true);
    device->HoldTx(true);
    {
        FileTransfer transfer(clock.get());
        ASSERT_TRUE(transfer.Start(Job("stalled", Pattern(40 * 4095)), events));
        ASSERT_TRUE(testsupport::Eventually([&] { return channel->TxPending() > 0; }));
    }
    const auto ends = events.EndsSeen();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].result, TransferResult::Cancelled);
}

} // namespace
