#include "pemro/control/transfer.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/connection/atlock.h"
#include "platform/clock.h"

namespace pemro::control {

namespace {

// Below this much free room the line is far behind: poll seldom until a good part of the ring is free.
constexpr int kLowRoom = 262144;
constexpr int kResumeRoom = 589824;
constexpr std::uint32_t kLowRoomPollMs = 1000;
constexpr std::uint32_t kRoomPollMs = 100;
constexpr std::uint32_t kChunkGapMs = 30;
// The line drains at its own pace; a queue that has not emptied after this long never will.
constexpr std::chrono::milliseconds kDrainBound{60000};
constexpr std::uint32_t kDrainPollMs = 100;
constexpr std::chrono::milliseconds kAnswerBound{10000};
constexpr std::uint32_t kAnswerSliceMs = 100;
constexpr int kAnswerLimit = 1024;

struct Outcome {
    TransferResult result = TransferResult::Done;
    bool dataFileCompletion = false;
    std::string answer;
};

TransferResult Stream(const TransferJob& job, ITransferEvents& events, std::atomic<bool>& running,
                      platform::Clock& clock, std::ifstream& file, std::uint64_t size)
{
    CChannel& channel = *job.channel;
    const std::uint64_t chunk = job.largeChunks ? kLargeChunk : kRawChunk;
    const std::uint64_t count = ChunkCount(size, job.largeChunks);
    const std::uint64_t step = count / 20 + 1;
    std::uint64_t index = 0;
    // Only a ring that is nearly as empty as at the start takes the next chunk.
    const std::int64_t limit = static_cast<std::int64_t>(channel.TxAvailable()) * 95 / 100;
    std::vector<char> buffer(chunk);

    for (;;) {
        const int room = channel.TxAvailable();
        if (room <= kLowRoom) {
            while (channel.TxAvailable() < kResumeRoom) {
                if (!channel.IsOpen())
                    return TransferResult::ChannelError;
                if (!running.load())
                    return TransferResult::Cancelled;
                clock.SleepMs(kLowRoomPollMs);
            }
            continue;
        }
        if (room < limit) {
            if (!running.load())
                return TransferResult::Cancelled;
            clock.SleepMs(kRoomPollMs);
            continue;
        }

        file.read(buffer.data(), static_cast<std::streamsize>(chunk));
        const auto got = static_cast<int>(file.gcount());
        if (file.bad())
            return TransferResult::FileError;
        if (got > 0) {
            std::lock_guard<std::recursive_mutex> lock(g_AtLock);
            if (channel.Tx(buffer.data(), got, false) != got) {
                channel.TxClear();
                return TransferResult::ChannelError;
            }
        }
        if (!running.load())
            return TransferResult::Cancelled;
        if (index % step == 0)
            events.Progress(index, count);
        if (index < count)
            ++index;
        if (got == 0)
            return TransferResult::Done;
        clock.SleepMs(kChunkGapMs);
    }
}

// The last chunk only entered the transmit ring: the module has its say once the line has carried it.
TransferResult AwaitModule(CChannel& channel, std::atomic<bool>& running, platform::Clock& clock,
                           std::string& answer)
{
    const auto drainUntil = clock.Now() + kDrainBound;
    for (;;) {
        const int pending = channel.TxPending();
        if (pending == 0)
            break;
        if (pending < 0 || !channel.IsOpen())
            return TransferResult::ChannelError;
        if (!running.load())
            return TransferResult::Cancelled;
        if (clock.Now() >= drainUntil) {
            channel.TxClear();
            return TransferResult::ChannelError;
        }
        clock.SleepMs(kDrainPollMs);
    }

    std::lock_guard<std::recursive_mutex> lock(g_AtLock);
    const auto answerUntil = clock.Now() + kAnswerBound;
    int found = 0;
    int at = -2;
    // In slices, so Cancel and the destructor are not held up for the whole wait.
    while (at < 0 && clock.Now() < answerUntil) {
        if (!running.load())
            return TransferResult::Cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(answerUntil - clock.Now());
        const auto slice = static_cast<std::uint32_t>(std::min<std::int64_t>(left.count(), kAnswerSliceMs));
        found = 0;
        at = channel.WaitFor_2("\r\nOK\r\n", "ERROR", std::max<std::uint32_t>(slice, 1), &found);
        if (at == -1)
            return TransferResult::ChannelError;
    }
    if (channel.RxAvailable() > 0) {
        std::string bytes(kAnswerLimit, '\0');
        const int got = channel.Rx(bytes.data(), kAnswerLimit, false);
        bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
        answer = std::move(bytes);
    }
    return at >= 0 && found == 0 ? TransferResult::Done : TransferResult::ModuleError;
}

Outcome Execute(const TransferJob& job, ITransferEvents& events, std::atomic<bool>& running,
                platform::Clock& clock)
{
    Outcome outcome;
    outcome.dataFileCompletion = job.dataFileCompletion;
    const auto fileError = [&] {
        outcome.result = TransferResult::FileError;
        outcome.dataFileCompletion = false; // reported as an upload, whatever the job says
        return outcome;
    };
    try {
        std::error_code error;
        const std::uint64_t size = std::filesystem::file_size(job.path, error);
        if (error)
            return fileError();
        std::ifstream file(job.path, std::ios::binary);
        if (!file.is_open())
            return fileError();
        if (!job.channel) {
            outcome.result = TransferResult::ChannelError;
            return outcome;
        }
        outcome.result = Stream(job, events, running, clock, file, size);
        if (outcome.result == TransferResult::FileError)
            return fileError();
        file.close();
        if (outcome.result == TransferResult::Done && job.awaitModuleAnswer)
            outcome.result = AwaitModule(*job.channel, running, clock, outcome.answer);
    } catch (const std::exception&) {
        // Whatever broke, the window waits for an end and the receive thread for its pause to lift.
        outcome.result = TransferResult::ChannelError;
    }
    return outcome;
}

} // namespace

std::uint64_t ChunkCount(std::uint64_t size, bool largeChunks)
{
    return size / (largeChunks ? kLargeChunk : kRawChunk) + 1;
}

FileTransfer::FileTransfer(platform::Clock* clock) : clock_(clock ? *clock : platform::DefaultClock()) {}

FileTransfer::~FileTransfer()
{
    Cancel();
    Join();
}

bool FileTransfer::Start(TransferJob job, ITransferEvents& events)
{
    if (busy_.load())
        return false;
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            return false;
        thread_.join();
    }
    // Set here rather than on the thread: a Cancel pressed before the thread runs must not be lost.
    running_ = true;
    busy_ = true;
    try {
        thread_ = std::thread([this, job = std::move(job), &events] {
            Outcome outcome = Execute(job, events, running_, clock_);
            // Not busy before the end is told: the end's handler may start the next transfer at once.
            busy_ = false;
            events.Done(outcome.result, outcome.dataFileCompletion, outcome.answer);
        });
    } catch (const std::system_error&) {
        busy_ = false;
        running_ = false;
        return false;
    }
    return true;
}

void FileTransfer::Cancel()
{
    running_ = false;
}

bool FileTransfer::Running() const
{
    return busy_.load();
}

void FileTransfer::Join()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

TransferResult FileTransfer::Run(const TransferJob& job, ITransferEvents& events, std::atomic<bool>& running,
                                 platform::Clock& clock, std::string* moduleAnswer)
{
    running = true;
    Outcome outcome = Execute(job, events, running, clock);
    if (moduleAnswer)
        *moduleAnswer = outcome.answer;
    events.Done(outcome.result, outcome.dataFileCompletion, outcome.answer);
    return outcome.result;
}

} // namespace pemro::control
