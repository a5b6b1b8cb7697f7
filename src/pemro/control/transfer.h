#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

class CChannel;
namespace platform {
class Clock;
}

// A PC file streamed into the module over the open channel on a worker thread: chunks offered only while
// the transmit buffer has room, progress about twenty times per file, Cancel seen after each chunk. For
// the module's file system the stream ends with the module's own answer, not with the last byte queued.
namespace pemro::control {

enum class TransferResult : int {
    Done = 0,         // the whole file was taken (and, when awaited, the module answered OK)
    FileError = 1,    // the file cannot be examined or opened
    ChannelError = 2, // the channel took fewer bytes than offered, or is no longer open
    ModuleError = 3,  // the module answered ERROR after the data, or nothing in time
    Cancelled = 4,
};

inline constexpr std::uint64_t kRawChunk = 4095;
inline constexpr std::uint64_t kLargeChunk = 65536;

// size / chunk + 1, as the progress range and the thread count chunks.
[[nodiscard]] std::uint64_t ChunkCount(std::uint64_t size, bool largeChunks);

struct TransferJob {
    std::filesystem::path path;
    std::shared_ptr<CChannel> channel;
    bool largeChunks = false;
    // The end is reported as a data-file transfer (WM_DATA_TRANSFER_DONE) rather than an upload.
    bool dataFileCompletion = false;
    // After the last chunk, wait for the module's final answer ("\r\nOK\r\n" or "ERROR") and take it.
    bool awaitModuleAnswer = false;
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

    // Starts the thread; false when it could not be started (nothing will be reported). A finished
    // earlier thread is joined first; one still running makes this false.
    [[nodiscard]] bool Start(TransferJob job, ITransferEvents& events);
    // The Cancel button: the thread ends after its current chunk (or its current wait) with Cancelled.
    void Cancel();
    [[nodiscard]] bool Running() const;
    // Waits for the thread to end.
    void Join();

    // The thread's work, run on the calling thread (the tests and the benchmark drive it directly).
    static TransferResult Run(const TransferJob& job, ITransferEvents& events, std::atomic<bool>& running,
                              platform::Clock& clock, std::string* moduleAnswer);

private:
    platform::Clock& clock_;
    std::atomic<bool> running_{false};
    std::atomic<bool> busy_{false};
    std::thread thread_;
};

} // namespace pemro::control
