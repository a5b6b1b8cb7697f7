#include "pemro/control/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/connection/replyreader.h"
#include "platform/clock.h"
#include "platform/safefile.h"

namespace pemro::control {

namespace {

namespace fs = std::filesystem;

// Below this much free room the line is far behind: poll seldom until a good part of the ring is free.
constexpr int kLowRoom = 262144;
constexpr int kResumeRoom = 589824;
constexpr std::uint32_t kLowRoomPollMs = 1000;
constexpr std::uint32_t kRoomPollMs = 100;
constexpr std::uint32_t kChunkGapMs = 30;
// The line drains at its own pace; a queue that has not emptied after this long never will.
constexpr std::chrono::milliseconds kDrainBound{60000};
constexpr std::uint32_t kDrainPollMs = 100;
constexpr std::uint32_t kAnswerMs = 10000;
constexpr std::uint32_t kAnswerSliceMs = 100;
constexpr std::size_t kAnswerLimit = 1024;

// ---- opening ----

// A regular file opened for reading, or -1: a FIFO under the name opens at once and is then refused.
int OpenRegular(int folderFd, const char* name, bool followLink)
{
    const platform::RegularFile file = platform::OpenRegularFile(folderFd, name, followLink);
    return file.status == platform::FileReadStatus::Read ? file.fd : -1;
}

fs::path Normal(const fs::path& path)
{
    std::error_code error;
    fs::path normal = fs::absolute(path, error).lexically_normal();
    if (error)
        return {};
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

// The part of `path` below `folder`; nullopt when it does not lie below it.
std::optional<fs::path> PartBelow(const fs::path& path, const fs::path& folder)
{
    if (path.empty() || folder.empty())
        return std::nullopt;
    const fs::path part = path.lexically_relative(folder);
    if (part.empty() || part == "." || *part.begin() == "..")
        return std::nullopt;
    return part;
}

// Where `path` lies in the transfer folder, as written or through a folder link that leads into it.
std::optional<fs::path> InTransferFolder(const fs::path& path, const fs::path& transferFolder)
{
    if (transferFolder.empty())
        return std::nullopt;
    const fs::path folder = Normal(transferFolder);
    const fs::path normal = Normal(path);
    if (std::optional<fs::path> part = PartBelow(normal, folder))
        return part;
    std::error_code error;
    const fs::path realFolder = fs::weakly_canonical(folder, error);
    if (error)
        return std::nullopt;
    const fs::path realParent = fs::weakly_canonical(normal.parent_path(), error);
    if (error)
        return std::nullopt;
    return PartBelow(realParent / normal.filename(), realFolder);
}

// Walks `part` from the folder without following a link on the way or at its end.
int OpenBelow(const fs::path& folder, const fs::path& part)
{
    std::vector<std::string> names;
    for (const fs::path& name : part)
        if (!name.empty() && name != ".")
            names.push_back(name.string());
    if (names.empty())
        return -1;
    int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; at >= 0 && i < names.size(); ++i) {
        int next = -1;
        if (names[i] == "..")
            next = -1; // lexically normal parts have none; a stray one leads out of the folder
        else if (i + 1 < names.size())
            next = ::openat(at, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        else
            next = OpenRegular(at, names[i].c_str(), false);
        ::close(at);
        at = next;
    }
    return at;
}

// ---- streaming ----

// The transfer-running flag as the thread reads it. With a wake-up the pacing waits end as soon as Cancel
// clears the flag, so a cancelled transfer lets go of the module at once, whatever it waited for.
struct Pacing {
    std::atomic<bool>& running;
    platform::Clock& clock;
    std::mutex* mutex = nullptr;
    std::condition_variable* cancelled = nullptr;

    [[nodiscard]] bool Running() const { return running.load(); }
    void Pause(std::uint32_t ms)
    {
        if (mutex == nullptr) {
            clock.SleepMs(ms);
            return;
        }
        std::unique_lock<std::mutex> lock(*mutex);
        (void)clock.WaitFor(lock, *cancelled, std::chrono::milliseconds(ms), [this] { return !Running(); });
    }
};

struct Outcome {
    TransferResult result = TransferResult::Done;
    bool dataFileCompletion = false;
    std::string answer;
};

// What the line did not carry is dropped: the module is gone or the stream is over.
TransferResult LostChannel(CChannel& channel)
{
    (void)channel.TxClear();
    return TransferResult::ChannelError;
}

TransferResult Stream(const TransferJob& job, ITransferEvents& events, Pacing& pacing, const PcFile& file)
{
    CChannel& channel = *job.channel;
    const std::uint64_t chunk = job.largeChunks ? kLargeChunk : kRawChunk;
    const std::uint64_t count = ChunkCount(file.Size(), job.largeChunks);
    const std::uint64_t step = count / 20 + 1;
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    // Only a ring that is nearly as empty as at the start takes the next chunk.
    const std::int64_t limit = static_cast<std::int64_t>(channel.TxAvailable()) * 95 / 100;
    std::vector<char> buffer(chunk);

    for (;;) {
        // Every wait below ends when the port goes: a lost port never drains the ring.
        if (ChannelGone(channel))
            return LostChannel(channel);
        const int room = channel.TxAvailable();
        if (room <= kLowRoom) {
            while (channel.TxAvailable() < kResumeRoom) {
                if (ChannelGone(channel))
                    return LostChannel(channel);
                if (!pacing.Running())
                    return TransferResult::Cancelled;
                pacing.Pause(kLowRoomPollMs);
            }
            continue;
        }
        if (room < limit) {
            if (!pacing.Running())
                return TransferResult::Cancelled;
            pacing.Pause(kRoomPollMs);
            continue;
        }

        const long long read = file.ReadAt(offset, buffer.data(), buffer.size());
        if (read < 0)
            return TransferResult::FileError;
        const auto got = static_cast<int>(read);
        offset += static_cast<std::uint64_t>(got);
        if (got > 0 && channel.Tx(buffer.data(), got, false) != got)
            return LostChannel(channel);
        if (!pacing.Running())
            return TransferResult::Cancelled;
        if (index % step == 0)
            events.Progress(index, count);
        if (index < count)
            ++index;
        if (got == 0)
            return TransferResult::Done;
        pacing.Pause(kChunkGapMs);
    }
}

// The last chunk only entered the transmit ring: the module has its say once the line has carried it.
TransferResult AwaitModule(CChannel& channel, bool numeric, Pacing& pacing, std::string& answer)
{
    const auto drainUntil = pacing.clock.Now() + kDrainBound;
    for (;;) {
        const int pending = channel.TxPending();
        if (pending == 0)
            break;
        if (pending < 0 || ChannelGone(channel))
            return LostChannel(channel);
        if (!pacing.Running())
            return TransferResult::Cancelled;
        if (pacing.clock.Now() >= drainUntil)
            return LostChannel(channel);
        pacing.Pause(kDrainPollMs);
    }

    ReplyReader reader(ReplyOptions{.numeric = numeric});
    // In slices, so Cancel, the destructor and a lost port are not held up for the whole wait.
    const AwaitEnd end =
        AwaitReply(channel, pacing.clock, reader, kAnswerMs,
                   {.giveUp = [&pacing] { return !pacing.Running(); }, .sliceMs = kAnswerSliceMs});
    if (end == AwaitEnd::GaveUp)
        return TransferResult::Cancelled;
    answer = reader.Raw().substr(0, kAnswerLimit);
    if (end == AwaitEnd::ChannelGone)
        return LostChannel(channel);
    return reader.Final() == FinalCode::Ok ? TransferResult::Done : TransferResult::ModuleError;
}

Outcome Execute(const TransferJob& job, ITransferEvents& events, Pacing& pacing)
{
    Outcome outcome;
    outcome.dataFileCompletion = job.dataFileCompletion;
    const auto fileError = [&] {
        outcome.result = TransferResult::FileError;
        outcome.dataFileCompletion = false; // reported as an upload, whatever the job says
        return outcome;
    };
    try {
        std::shared_ptr<const PcFile> file = job.file;
        if (!file) {
            std::optional<PcFile> opened = PcFile::Open(job.path, job.transferFolder);
            if (!opened)
                return fileError();
            file = std::make_shared<const PcFile>(std::move(*opened));
        }
        if (!job.channel) {
            outcome.result = TransferResult::ChannelError;
            return outcome;
        }
        outcome.result = Stream(job, events, pacing, *file);
        if (outcome.result == TransferResult::FileError)
            return fileError();
        if (outcome.result == TransferResult::Done && job.awaitModuleAnswer)
            outcome.result = AwaitModule(*job.channel, job.numericResults, pacing, outcome.answer);
    } catch (const std::exception&) {
        // Whatever broke, the window waits for an end and the module for its hold to go.
        outcome.result = TransferResult::ChannelError;
    }
    return outcome;
}

} // namespace

std::uint64_t ChunkCount(std::uint64_t size, bool largeChunks)
{
    return size / (largeChunks ? kLargeChunk : kRawChunk) + 1;
}

bool ChannelGone(CChannel& channel)
{
    return !channel.IsOpen() || channel.PortLost();
}

std::optional<PcFile> PcFile::Open(const std::filesystem::path& path,
                                   const std::filesystem::path& transferFolder)
{
    if (path.empty())
        return std::nullopt;
    int fd = -1;
    if (std::optional<fs::path> part = InTransferFolder(path, transferFolder))
        fd = OpenBelow(Normal(transferFolder), *part);
    else
        fd = OpenRegular(AT_FDCWD, path.c_str(), true);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return PcFile(fd, static_cast<std::uint64_t>(status.st_size));
}

PcFile::PcFile(PcFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

PcFile& PcFile::operator=(PcFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

PcFile::~PcFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

long long PcFile::ReadAt(std::uint64_t offset, char* into, std::size_t count) const
{
    for (;;) {
        const ssize_t got = ::pread(fd_, into, count, static_cast<off_t>(offset));
        if (got >= 0)
            return static_cast<long long>(got);
        if (errno != EINTR)
            return -1;
    }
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
    std::promise<void> adopted;
    std::future<void> taken = adopted.get_future();
    try {
        thread_ = std::thread([this, job = std::move(job), &events, adopted = std::move(adopted)]() mutable {
            // Until the hold is the thread's, the starter would still pass as the module's holder.
            job.hold.Adopt();
            adopted.set_value();
            Pacing pacing{running_, clock_, &cancelMutex_, &cancelled_};
            Outcome outcome = Execute(job, events, pacing);
            // Free before the end is told: the end's handler may use the module at once.
            job.hold.Release();
            // Not busy before the end is told: the end's handler may start the next transfer at once.
            busy_ = false;
            events.Done(outcome.result, outcome.dataFileCompletion, outcome.answer);
        });
    } catch (const std::system_error&) {
        busy_ = false;
        running_ = false;
        return false;
    }
    taken.wait();
    return true;
}

void FileTransfer::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(cancelMutex_);
        running_ = false;
    }
    cancelled_.notify_all();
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
    Pacing pacing{running, clock};
    Outcome outcome = Execute(job, events, pacing);
    if (moduleAnswer)
        *moduleAnswer = outcome.answer;
    events.Done(outcome.result, outcome.dataFileCompletion, outcome.answer);
    return outcome.result;
}

} // namespace pemro::control
