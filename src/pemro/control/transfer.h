#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pemro/connection/moduleholds.h"

class CChannel;
namespace platform {
class Clock;
}

// A PC file streamed into the module over the open channel on a worker thread: chunks offered only while
// the transmit buffer has room, progress about twenty times per file, Cancel seen after each chunk. For
// the module's file system the stream ends with the module's own answer, not with the last byte queued.
namespace pemro::control {

// Who has the module while a transfer runs, as everybody else is told.
inline constexpr const char* kTransferHolder = "a file transfer";

enum class TransferResult : int {
    Done = 0,         // the whole file was taken (and, when awaited, the module answered OK)
    FileError = 1,    // the file cannot be examined or opened
    ChannelError = 2, // the channel took fewer bytes than offered, or is no longer open (the port is lost)
    ModuleError = 3,  // the module answered something other than OK after the data, or nothing in time
    Cancelled = 4,
};

inline constexpr std::uint64_t kRawChunk = 4095;
inline constexpr std::uint64_t kLargeChunk = 65536;

// size / chunk + 1, as the progress range and the thread count chunks.
[[nodiscard]] std::uint64_t ChunkCount(std::uint64_t size, bool largeChunks);

// The channel is not open any more, or its port went away under it (nothing will move through it again).
[[nodiscard]] bool ChannelGone(CChannel& channel);

// A PC file opened once for a transfer and read by position: the size shown, the first bytes looked at
// and the bytes streamed all come from the same open file, whatever is renamed or swapped under its path.
class PcFile {
public:
    // Opens `path` for reading. Below `transferFolder` (where the control interface's clients put files)
    // the path is walked from that folder without following any link, as the servers read it; wherever
    // it is, only a regular file is taken. nullopt when it cannot be opened so.
    [[nodiscard]] static std::optional<PcFile> Open(const std::filesystem::path& path,
                                                    const std::filesystem::path& transferFolder);
    PcFile(PcFile&& other) noexcept;
    PcFile& operator=(PcFile&& other) noexcept;
    PcFile(const PcFile&) = delete;
    PcFile& operator=(const PcFile&) = delete;
    ~PcFile();

    [[nodiscard]] std::uint64_t Size() const { return size_; }
    // Up to `count` bytes from `offset`: fewer at the end of the file, -1 when the read failed.
    [[nodiscard]] long long ReadAt(std::uint64_t offset, char* into, std::size_t count) const;

private:
    PcFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

struct TransferJob {
    std::filesystem::path path;
    // The file as the starter opened it; none: the thread opens `path` (see PcFile::Open).
    std::shared_ptr<const PcFile> file;
    std::filesystem::path transferFolder;
    // The module's channel as the starter's hold gave it.
    std::shared_ptr<CChannel> channel;
    bool largeChunks = false;
    // The end is reported as a data-file transfer (WM_DATA_TRANSFER_DONE) rather than an upload.
    bool dataFileCompletion = false;
    // After the last chunk, wait for the module's final result and take it.
    bool awaitModuleAnswer = false;
    // The module answers with numeric result codes (ATV0).
    bool numericResults = false;
    // The starter's hold on the module: the thread takes it over for the whole stream (the receive thread
    // stays out of the channel meanwhile) and lets go of it before it tells the end.
    ModuleHolds::Hold hold;
};

// What the thread reports; an implementation posts to the GUI thread and never waits for it.
class ITransferEvents {
public:
    virtual ~ITransferEvents() = default;
    // WM_TRANSFER_PROGRESS: chunk index and chunk count.
    virtual void Progress(std::uint64_t index, std::uint64_t count) = 0;
    // WM_UPLOAD_DONE or WM_DATA_TRANSFER_DONE (by the job's completion; a FileError always as an upload).
    // moduleAnswer: what the module answered after the data, when it was awaited.
    virtual void Done(TransferResult result, bool dataFileCompletion, const std::string& moduleAnswer) = 0;
};

// FileTransferThread and the transfer-running flag.
class FileTransfer {
public:
    // clock: the pacing waits; null for the process-wide clock.
    explicit FileTransfer(platform::Clock* clock = nullptr);
    // Cancels and joins.
    ~FileTransfer();
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    // Starts the thread; false when it could not be started (nothing will be reported, the job's hold is
    // let go). A finished earlier thread is joined first; one still running makes this false. Returns once
    // the thread has taken the job's hold over.
    [[nodiscard]] bool Start(TransferJob job, ITransferEvents& events);
    // The Cancel button: the thread ends after its current chunk with Cancelled; a wait for room on the
    // line or for the module's answer ends at once.
    void Cancel();
    [[nodiscard]] bool Running() const;
    // Waits for the thread to end.
    void Join();

    // The thread's work, run on the calling thread (the tests and the benchmark drive it directly); a
    // cleared `running` is seen once the current wait is over. The job's hold, if any, stays with the
    // caller.
    static TransferResult Run(const TransferJob& job, ITransferEvents& events, std::atomic<bool>& running,
                              platform::Clock& clock, std::string* moduleAnswer);

private:
    platform::Clock& clock_;
    std::atomic<bool> running_{false};
    // Cancel wakes the thread's waits through these.
    std::mutex cancelMutex_;
    std::condition_variable cancelled_;
    std::atomic<bool> busy_{false};
    std::thread thread_;
};

} // namespace pemro::control
