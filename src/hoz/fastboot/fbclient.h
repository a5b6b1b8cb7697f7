#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "hoz/fastboot/fastboottransport.h"
#include "platform/clock.h"

// The host side of fastboot as the flasher uses it, and the stream upload that runs over it.
namespace hoz {

// Window messages of the upload; scripts and the window rely on these numbers.
inline constexpr unsigned kWmUser = 0x0400;
inline constexpr unsigned kWmFastbootProgress = kWmUser + 4; // second parameter: the percentage
inline constexpr unsigned kWmFastbootDone = kWmUser + 5;

// Kinds of queued actions.
enum FastbootOp : int {
    OP_DOWNLOAD = 1,
    OP_COMMAND = 2,
    OP_QUERY = 3,
    OP_SKIPPED = 4,
    OP_DOWNLOAD_STREAM = 5,
    OP_DOWNLOAD_STREAM_RESPONSE = 6,
};

// Result codes of the engine.
inline constexpr int kFbOk = 0;
inline constexpr int kFbFileError = -3;  // not opened, header not read, or a block cut short
inline constexpr int kFbSendFailed = -4; // a packet could not be written; the transport is closed
inline constexpr int kFbNoBlockReply = -5;
inline constexpr int kFbBlockRefused = -6; // reply 0xB5
inline constexpr int kFbStartNotAcked = -7;
inline constexpr int kFbCancelled = -8; // Break was set
inline constexpr int kFbBadBlockReply = -99;

inline constexpr std::uint8_t kFbStreamStart = 0x55;
inline constexpr std::uint8_t kFbStartAck = 0xA0;
inline constexpr std::uint8_t kFbBlockRefusal = 0xB5;

inline constexpr std::size_t kFbHeaderCopy = 76;
inline constexpr std::size_t kFbMaxCommand = 64;
inline constexpr std::uint16_t kFbPacketSize = 8192;
inline constexpr int kFbStartTries = 5;
inline constexpr int kFbReadAttempts = 360;
inline constexpr int kFbReadChunk = 4096;
inline constexpr int kFbWriteChunk = 32768;
inline constexpr std::uint32_t kFbDeviceRetryMs = 1000;
// The device wait gives up after this long, as the fastboot device's own search does.
inline constexpr std::uint32_t kFbDeviceWaitMs = 190000;
inline constexpr std::uint32_t kFbBlockPauseMs = 3;

// What the engine needs from outside; everything has a working default.
struct FastbootEngineOptions {
    // Where devices are found; the machine's USB when empty.
    std::shared_ptr<FastbootUsb> Usb;
    // Pauses and the device wait; the process clock when null.
    platform::Clock* Clock = nullptr;
    // Set by another thread to stop an upload or a wait at the next transfer.
    const std::atomic<bool>* Break = nullptr;
    // The diagnostic texts; standard error when null.
    std::ostream* Diagnostics = nullptr;
    std::uint32_t DeviceWaitMs = kFbDeviceWaitMs;
};

// One synchronous transfer each; the count moved, or -1 with errno set (EBADF without a handle).
// Reads wait length x 8 + 516 ms per attempt and retry time-outs up to 360 times (stopping early when
// `stop` is set); writes go out in requests of at most 32,768 bytes.
int usb_read(FastbootTransport* handle, unsigned char* buffer, int length,
             const std::atomic<bool>* stop = nullptr);
int usb_write(FastbootTransport* handle, const unsigned char* data, int length);

// The window a progress report goes to; the window class implements it by posting to its thread and
// waiting for the answer.
class FastbootUploadWindow {
public:
    virtual ~FastbootUploadWindow() = default;
    virtual long SendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

using FastbootProgressCallback = std::function<long(FastbootUploadWindow* context, int percentage)>;

// Sends the window kWmFastbootProgress (0, percentage); 0 without a window.
long SendProgressMessage(FastbootUploadWindow* window, int percentage);

class fastboot_engine {
public:
    explicit fastboot_engine(FastbootEngineOptions options = {});
    ~fastboot_engine();
    fastboot_engine(const fastboot_engine&) = delete;
    fastboot_engine& operator=(const fastboot_engine&) = delete;

    bool initialize(const std::string& path);
    bool StartStream();
    bool uploadStream(const FastbootProgressCallback& callback, FastbootUploadWindow* context);
    bool isFastboot();

    // Queue builders of the command kinds. The download keeps its own copy of the data; a query's reply
    // text goes to `reply`, which must outlive the queue run.
    void QueueDownload(const std::string& name, const unsigned char* data, std::uint32_t size);
    void QueueCommand(const std::string& command, const std::string& message);
    void QueueQuery(const std::string& command, const std::string& message, std::string* reply);
    // 1 when every queued action succeeded, else 0; the queue is empty afterwards.
    int fb_execute_queue(std::ostream* out);

    std::uint32_t sendStream(const std::string& name, const unsigned char* data, std::uint32_t size);
    std::uint32_t readStreamResponse(unsigned char* buffer, std::uint32_t size);

    int ResultCode() const { return result_; }
    double FileSizeKb() const { return fileSizeKb_; }
    std::uint16_t HeaderLength() const;
    const std::string& Serial() const { return serial_; }
    const std::string& ErrorText() const { return error_; }
    bool HoldsTransport() const { return transport_ != nullptr; }
    // Hands the engine a transport that is already open, as if the device wait had found it.
    void SetTransport(std::unique_ptr<FastbootTransport> transport) { transport_ = std::move(transport); }

private:
    struct Action {
        int op = 0;
        std::string command;
        std::vector<unsigned char> owned; // the download's data
        const unsigned char* data = nullptr;
        unsigned char* buffer = nullptr;
        std::uint32_t size = 0;
        std::string message;
        std::string* reply = nullptr;
        double start = -1;
    };
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    bool Queue(Action action);
    bool WaitForDevice();
    bool Stopped() const;
    double Seconds() const;
    int RunQueue(std::ostream* out);
    void OutOfMemory();
    int RunAction(Action& action);
    int CommandExchange(Action& action, bool dataPhase, std::string* reply);
    int CheckResponse(std::uint32_t size, bool dataPhase, std::string* reply);
    void Fail(std::string text, bool closeTransport);
    void Note(const std::string& text);

    FastbootEngineOptions options_;
    platform::Clock& clock_;
    std::ostream& diag_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::array<std::uint8_t, kFbHeaderCopy> header_{};
    int result_ = kFbOk;
    double fileSizeKb_ = 0;
    int startTries_ = 0;
    std::uint16_t startReplyLen_ = 0;
    std::uint16_t blockReplyLen_ = 0;
    std::uint16_t packetSize_ = 0;
    std::unique_ptr<FastbootTransport> transport_;
    std::deque<Action> queue_;
    std::string serial_;
    std::string error_;
    std::vector<unsigned char> block_;
    bool queueBroken_ = false;
};

struct FastbootUploadJob {
    std::string StreamFilePath;
    FastbootUploadWindow* Window = nullptr;
    FastbootEngineOptions Options;
};

// 1 when the whole stream was sent and acknowledged, else 0.
int RunFastbootUpload(const FastbootUploadJob& job, const FastbootProgressCallback& callback);

} // namespace hoz
