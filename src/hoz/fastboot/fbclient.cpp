/*
 * Runs the host half of the fastboot protocol over a transport and, on top of it, sends a stream
 * file block by block to a module. Work is held as actions in a queue; a run looks for a device if
 * none is held, carries the actions out in order and empties the queue whatever the outcome. The
 * stream calls add one action and run the queue at once, so commands still waiting there go out
 * first. An upload needs initialize, then StartStream, then uploadStream, since file position and
 * packet size carry over. Transfer errors travel as errno until the engine turns them into text.
 */
#include "hoz/fastboot/fbclient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <iostream>
#include <new>
#include <system_error>

#include "log/log.h"

namespace hoz {

namespace {

std::string SystemText(int error)
{
    return std::generic_category().message(error);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // Longer text is cut at 511 characters; vsnprintf still ends it with a null.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Time-outs grow with the length; kept in range for lengths near INT_MAX.
unsigned TimeoutFor(int length, unsigned slack)
{
    // The product is formed in 64 bits: INT_MAX x 8 is about 17 billion and would wrap in 32, so
    // it is capped at UINT_MAX instead. A read of 64 bytes gets 64 x 8 + 516 = 1028 ms; a negative
    // length counts as 0.
    const std::uint64_t ms = static_cast<std::uint64_t>(std::max(length, 0)) * 8u + slack;
    return static_cast<unsigned>(std::min<std::uint64_t>(ms, UINT_MAX));
}

} // namespace

// Returns after the first transfer without an error, even if it moved fewer bytes than asked. It
// requests at most 4096 bytes, while the time-out is worked out from the full length.
int usb_read(FastbootTransport* handle, unsigned char* buffer, int length, const std::atomic<bool>* stop)
{
    if (handle == nullptr) {
        errno = EBADF;
        return -1;
    }
    const unsigned timeout = TimeoutFor(length, 516);
    const int chunk = std::min(length, kFbReadChunk);
    int error = 0;
    for (int attempts = kFbReadAttempts; attempts > 0; --attempts) {
        const FastbootIo io = handle->Read(buffer, chunk, timeout);
        error = io.Error;
        LOG_DBG1("usb_read", " read: ", io.Count, " expected: ", length, " error: ", error,
                 " attempts left: ", attempts - 1);
        if (error == 0) {
            return io.Count;
        }
        if (error == ETIMEDOUT) {
            LOG_DBG1("usb_read", " we timed out - try again ");
            // The stop flag is looked at only after a time-out, so a stop takes effect when the
            // current attempt ends. The error stays ETIMEDOUT, which is what the caller then finds
            // in errno.
            if (stop != nullptr && stop->load()) {
                break;
            }
            continue;
        }
        if (error == EBADF) {
            usb_kick(handle);
        }
        break;
    }
    LOG_ERR("usb_read", " usb_read failed: ", error);
    // Set after the log call, because library calls made while logging may change errno.
    errno = error;
    return -1;
}

// Keeps writing until the whole length is out, so the result is the full count or -1, and on -1
// part of the data may already have gone. 70,000 bytes go as 32,768, 32,768 and 4,464. A length of
// zero is refused with EINVAL.
int usb_write(FastbootTransport* handle, const unsigned char* data, int length)
{
    if (handle == nullptr || length <= 0) {
        errno = handle == nullptr ? EBADF : EINVAL;
        return -1;
    }
    // Taken from the whole length and given to each request, so the last small piece may wait as
    // long as the first.
    const unsigned timeout = TimeoutFor(length, 500);
    int total = 0;
    while (total < length) {
        const int request = std::min(length - total, kFbWriteChunk);
        FastbootIo io = handle->Write(data + total, request, timeout);
        // A write that moves nothing and reports nothing would loop for ever.
        if (io.Error == 0 && io.Count <= 0) {
            io.Error = EIO;
        }
        LOG_DBG1("usb_write", " written: ", io.Count, " of ", request, " error: ", io.Error);
        if (io.Error != 0) {
            if (io.Error == EBADF) {
                usb_kick(handle);
            }
            LOG_ERR("usb_write", " failed: ", io.Error);
            errno = io.Error;
            return -1;
        }
        total += io.Count;
    }
    return total;
}

long SendProgressMessage(FastbootUploadWindow* window, int percentage)
{
    if (window == nullptr) {
        return 0;
    }
    return window->SendMessage(kWmFastbootProgress, 0, static_cast<std::intptr_t>(percentage));
}

// The clock and the diagnostic stream are references picked out of options_, so options_ has to be
// declared before them in the class. The objects behind those pointers must outlive the engine.
fastboot_engine::fastboot_engine(FastbootEngineOptions options)
    : options_(std::move(options)),
      clock_(options_.Clock != nullptr ? *options_.Clock : platform::DefaultClock()),
      diag_(options_.Diagnostics != nullptr ? *options_.Diagnostics : std::cerr)
{
}

fastboot_engine::~fastboot_engine()
{
    if (transport_) {
        usb_close(transport_);
    }
}

std::uint16_t fastboot_engine::HeaderLength() const
{
    // The first two header bytes hold the length, low byte first: 0x34 0x12 gives 0x1234, or 4660.
    // Before a header has been read the array is zero and so is the length.
    return static_cast<std::uint16_t>(header_[0] | (header_[1] << 8));
}

bool fastboot_engine::Stopped() const
{
    return options_.Break != nullptr && options_.Break->load();
}

double fastboot_engine::Seconds() const
{
    return std::chrono::duration<double>(clock_.Now().time_since_epoch()).count();
}

void fastboot_engine::Note(const std::string& text)
{
    diag_ << text;
    diag_.flush();
}

// closeTransport is false where the link may still be used: after a FAIL answer, a cancel, a
// command that was too long to send, or a failed stream read, which StartStream follows with
// another try.
void fastboot_engine::Fail(std::string text, bool closeTransport)
{
    error_ = std::move(text);
    if (closeTransport && transport_) {
        usb_close(transport_);
    }
}

// When memory runs out, the actions queued so far are dropped and queueBroken_ is set. Without
// that flag, actions queued later would run without the ones they build on.
bool fastboot_engine::Queue(Action action)
{
    try {
        queue_.push_back(std::move(action));
        return true;
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        queueBroken_ = true;
        return false;
    }
}

void fastboot_engine::QueueDownload(const std::string& name, const unsigned char* data, std::uint32_t size)
{
    try {
        Action a;
        a.op = OP_DOWNLOAD;
        // Eight hex digits with leading zeros: 4096 bytes become "download:00001000".
        a.command = Format("download:%08" PRIx32, size);
        a.owned.assign(data, data + size);
        a.size = size;
        a.message = "sending '" + name + "'";
        Queue(std::move(a));
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        queueBroken_ = true;
    }
}

void fastboot_engine::QueueCommand(const std::string& command, const std::string& message)
{
    try {
        Action a;
        a.op = OP_COMMAND;
        a.command = command;
        a.message = message;
        Queue(std::move(a));
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        queueBroken_ = true;
    }
}

void fastboot_engine::QueueQuery(const std::string& command, const std::string& message, std::string* reply)
{
    try {
        Action a;
        a.op = OP_QUERY;
        a.command = command;
        a.message = message;
        a.reply = reply;
        Queue(std::move(a));
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        queueBroken_ = true;
    }
}

// Returns at once if a transport is held. Otherwise it searches once a second until a device turns
// up, the stop flag is set or the wait is used up; error_ tells the last two apart.
bool fastboot_engine::WaitForDevice()
{
    if (transport_) {
        return true;
    }
    // The USB access is created on first need and kept in options_, so later searches share it.
    if (!options_.Usb) {
        options_.Usb = MakeLibusbFastbootUsb();
    }
    // Bounded and stoppable: an unattended run must not hang when the module never shows up.
    const platform::Clock::TimePoint begin = clock_.Now();
    bool announced = false;
    for (;;) {
        bool listed = false;
        transport_ = FindFastbootInterface(*options_.Usb, serial_, listed);
        if (transport_) {
            return true;
        }
        if (!announced) {
            Note("< waiting for device >\n");
            announced = true;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - begin);
        // The coming pause is counted in advance, so the loop never sleeps past the limit. With
        // 190,000 ms it still pauses at 189,000 and gives up after the search at 190,000; a limit
        // below 1000 allows a single search.
        if (Stopped() || waited.count() + kFbDeviceRetryMs > options_.DeviceWaitMs) {
            error_ = Stopped() ? "cancelled" : "no device";
            return false;
        }
        clock_.SleepMs(kFbDeviceRetryMs);
    }
}

// Reads status packets until one settles the exchange: 0 for OKAY, the size for DATA, -1 for the
// rest with error_ set. INFO packets are passed on as text and do not end the loop.
int fastboot_engine::CheckResponse(std::uint32_t size, bool dataPhase, std::string* reply)
{
    for (;;) {
        unsigned char status[kFbMaxCommand + 1] = {};
        const int r = usb_read(transport_.get(), status, static_cast<int>(kFbMaxCommand), options_.Break);
        if (r < 0) {
            Fail(Format("status read failed (%s)", SystemText(errno).c_str()), true);
            return -1;
        }
        // The first four bytes are the kind, so a shorter packet cannot be told apart. Exactly
        // four is valid and leaves the rest empty.
        if (r < 4) {
            Fail(Format("status malformed (%d bytes)", r), true);
            return -1;
        }
        const std::string kind(reinterpret_cast<const char*>(status), 4);
        const std::string rest(reinterpret_cast<const char*>(status) + 4, static_cast<std::size_t>(r - 4));
        if (kind == "INFO") {
            Note("(bootloader) " + rest + "\n");
            // A device that keeps sending INFO would otherwise hold the loop, since usb_read looks
            // at the stop flag only on a time-out.
            if (Stopped()) {
                Fail("cancelled", false);
                return -1;
            }
            continue;
        }
        if (kind == "OKAY") {
            if (reply != nullptr) {
                *reply = rest;
            }
            return 0;
        }
        if (kind == "FAIL") {
            // A refusal is a complete answer, so both sides are still in step and the transport
            // stays open for the next command.
            Fail(rest.empty() ? std::string("remote failure") : "remote: " + rest, false);
            return -1;
        }
        if (kind == "DATA" && dataPhase) {
            // The size is hex text: "DATA00001000" gives 4096, and text without hex digits gives
            // 0. More than was announced is refused, because the write that follows would run past
            // the end of the action's own data; less is accepted.
            const unsigned long long dsize = std::strtoull(rest.c_str(), nullptr, 16);
            if (dsize > size) {
                Fail("data size too large", true);
                return -1;
            }
            return static_cast<int>(dsize);
        }
        Fail("unknown status code", true);
        return -1;
    }
}

// A plain command is one write and one status. A download has four steps: command, DATA answer,
// payload, final status; its result is the number of bytes the device asked for.
int fastboot_engine::CommandExchange(Action& action, bool dataPhase, std::string* reply)
{
    // Nothing has been sent yet, so the transport can stay open.
    if (action.command.size() > kFbMaxCommand) {
        Fail("command too large", false);
        return -1;
    }
    const int len = static_cast<int>(action.command.size());
    if (usb_write(transport_.get(), reinterpret_cast<const unsigned char*>(action.command.data()), len) !=
        len) {
        Fail(Format("command write failed (%s)", SystemText(errno).c_str()), true);
        return -1;
    }
    if (!dataPhase) {
        return CheckResponse(0, false, reply);
    }
    const int dsize = CheckResponse(action.size, true, nullptr);
    if (dsize < 0) {
        return -1;
    }
    if (dsize > 0) {
        const int w = usb_write(transport_.get(), action.owned.data(), dsize);
        if (w < 0) {
            Fail(Format("data transfer failure (%s)", SystemText(errno).c_str()), true);
            return -1;
        }
        if (w != dsize) {
            Fail("data transfer failure (short transfer)", true);
            return -1;
        }
    }
    // The device confirms the payload with a status of its own. Left unread, it would be taken for
    // the answer to the next command.
    if (CheckResponse(0, false, nullptr) < 0) {
        return -1;
    }
    return dsize;
}

// Gives 0 or more for success, -1 for a failure with error_ set, and INT_MIN for a kind it does
// not know, which RunQueue treats apart.
int fastboot_engine::RunAction(Action& a)
{
    switch (a.op) {
    case OP_DOWNLOAD:
        LOG_DBG1("fb_execute_queue", " a->op == OP_DOWNLOAD ");
        return CommandExchange(a, true, nullptr);
    case OP_COMMAND:
        LOG_DBG1("fb_execute_queue", " a->op == OP_COMMAND ");
        return CommandExchange(a, false, nullptr);
    case OP_QUERY:
        LOG_DBG1("fb_execute_queue", " a->op == OP_QUERY ");
        return CommandExchange(a, false, a.reply);
    case OP_DOWNLOAD_STREAM: {
        LOG_DBG1("fb_execute_queue", " a->op == OP_DOWNLOAD_STREAM ");
        // usb_write refuses a length of zero, so an empty action has to succeed here.
        if (a.size == 0) {
            return 0;
        }
        // Stream actions move raw bytes, with no command before and no status after. The size is
        // capped because the transfer functions take an int.
        const int len = static_cast<int>(std::min<std::uint32_t>(a.size, INT_MAX));
        const int w = usb_write(transport_.get(), a.data, len);
        if (w < 0) {
            Fail(Format("data transfer failure (%s)", SystemText(errno).c_str()), true);
            return -1;
        }
        if (w != len) {
            Fail("data transfer failure (short transfer)", true);
            return -1;
        }
        return 0;
    }
    case OP_DOWNLOAD_STREAM_RESPONSE: {
        LOG_DBG1("fb_execute_queue", " a->op == OP_DOWNLOAD_STREAM_RESPONSE ");
        const int len = static_cast<int>(std::min<std::uint32_t>(a.size, INT_MAX));
        const int r = usb_read(transport_.get(), a.buffer, len, options_.Break);
        if (r < 0) {
            Fail(Format("data read failure (%s)", SystemText(errno).c_str()), false);
            return -1;
        }
        return 0;
    }
    default:
        return INT_MIN;
    }
}

void fastboot_engine::OutOfMemory()
{
    // Running short of memory fails the action instead of ending the whole program.
    queue_.clear();
    // Clearing the queue has freed some memory for these texts. If even they throw, the failure
    // still reaches the caller through the return value.
    try {
        error_ = "out of memory";
        Note("error: out of memory\n");
    } catch (...) {
    }
}

// Memory can also run out during a run, while a status or message text is built; that counts as a
// failed run too.
int fastboot_engine::fb_execute_queue(std::ostream* out)
{
    try {
        return RunQueue(out);
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        return 0;
    }
}

int fastboot_engine::RunQueue(std::ostream* out)
{
    // An action that could not be queued fails the whole run: the rest may depend on it.
    if (queueBroken_) {
        // Reset here, so one lost action fails one run and the next starts afresh.
        queueBroken_ = false;
        queue_.clear();
        error_ = "out of memory";
        if (out != nullptr) {
            *out << error_ << "\n";
        }
        return 0;
    }
    int status = 0;
    bool bogus = false;
    // An empty queue needs no device: nothing is searched for and the run returns 1.
    if (!queue_.empty() && !WaitForDevice()) {
        status = -1;
    }
    for (std::size_t i = 0; status >= 0 && i < queue_.size(); ++i) {
        Action& a = queue_[i];
        a.start = Seconds();
        if (a.op == OP_SKIPPED) {
            continue;
        }
        if (Stopped()) {
            Fail("cancelled", false);
            status = -1;
            break;
        }
        status = RunAction(a);
        // Has to be asked before the ordinary failure test, since INT_MIN is negative as well.
        if (status == INT_MIN) {
            LOG_DBG1("fb_execute_queue", " bogus action! ");
            if (out != nullptr) {
                *out << "bogus action";
            }
            bogus = true;
            break;
        }
        const std::string message = status < 0 ? error_ : a.op == OP_QUERY && a.reply ? *a.reply : "";
        if (status >= 0) {
            Note(Format("OKAY [%7.3fs]\n", Seconds() - a.start));
        } else {
            Note(Format("FAILED (%s)\n", message.c_str()));
        }
    }
    // Actions behind a failed one are dropped, not kept for the next run.
    queue_.clear();
    if (bogus) {
        return 0;
    }
    if (status < 0) {
        if (out != nullptr) {
            *out << error_ << "\n";
        }
        LOG_ERR("fb_execute_queue", " errResult: ", error_);
        return 0;
    }
    return 1;
}

// Returns the full size or 0, never a part. The data is only pointed to, which works because the
// queue runs before this returns. An empty send also gives 0, so callers that take 0 as failure
// must pass at least one byte.
std::uint32_t fastboot_engine::sendStream(const std::string& name, const unsigned char* data,
                                          std::uint32_t size)
{
    if (data == nullptr) {
        return 0;
    }
    Action a;
    a.op = OP_DOWNLOAD_STREAM;
    a.data = data;
    a.size = size;
    try {
        a.message = "streaming '" + name + "'";
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        return 0;
    }
    if (!Queue(std::move(a))) {
        queueBroken_ = false; // nothing else was queued
        return 0;
    }
    return fb_execute_queue(nullptr) == 1 ? size : 0;
}

std::uint32_t fastboot_engine::readStreamResponse(unsigned char* buffer, std::uint32_t size)
{
    if (buffer == nullptr) {
        return 0;
    }
    Action a;
    a.op = OP_DOWNLOAD_STREAM_RESPONSE;
    a.buffer = buffer;
    a.size = size;
    try {
        a.message = "stream read response";
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        return 0;
    }
    if (!Queue(std::move(a))) {
        queueBroken_ = false; // nothing else was queued
        return 0;
    }
    return fb_execute_queue(nullptr) == 1 ? size : 0;
}

// Has to succeed before an upload: it opens the file, keeps the first 76 bytes as the header and
// sets the packet size that uploadStream divides by. A file shorter than 76 bytes is refused.
bool fastboot_engine::initialize(const std::string& path)
{
    result_ = kFbOk;
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_ || std::fread(header_.data(), 1, header_.size(), file_.get()) < header_.size()) {
        file_.reset();
        result_ = kFbFileError;
        return false;
    }
    blockReplyLen_ = 1;
    packetSize_ = kFbPacketSize;
    std::fseek(file_.get(), 0, SEEK_END);
    const long long bytes = ftello(file_.get());
    // A header that claims the whole file or more leaves no body: an upload of nothing is no success.
    if (HeaderLength() == 0 || HeaderLength() >= bytes) {
        file_.reset();
        result_ = kFbFileError;
        return false;
    }
    fileSizeKb_ = static_cast<double>(bytes) / 1024.0;
    // Leaves the file at the first block. uploadStream reads on from here and does not seek, so a
    // second upload needs another initialize.
    fseeko(file_.get(), HeaderLength(), SEEK_SET);
    LOG_DBG1("initialize", " initialize done. header_size ", HeaderLength(),
             " File size in KB : ", fileSizeKb_);
    return true;
}

// Sends 0x55 and expects 0xA0 back, up to five times. One try can take long: a one-byte read waits
// up to 524 ms per attempt, and 360 attempts make about 189 seconds.
bool fastboot_engine::StartStream()
{
    result_ = kFbOk;
    startReplyLen_ = 1;
    startTries_ = kFbStartTries;
    const unsigned char start = kFbStreamStart;
    unsigned char reply = 0;
    bool answered = false;
    // A module that misses the start byte gets it again; a closed transport or a wrong answer does not.
    while (startTries_-- > 0 && !Stopped()) {
        if (sendStream("Stream", &start, 1) != 1) {
            break;
        }
        LOG_DUMP(&start, 1, false);
        if (readStreamResponse(&reply, startReplyLen_) == startReplyLen_) {
            answered = true;
            LOG_DUMP(&reply, 1, true);
            break;
        }
        if (!transport_) {
            break;
        }
    }
    // Another byte than 0xA0 has also ended the loop, so it fails here without a new try.
    if (answered && reply == kFbStartAck) {
        return true;
    }
    result_ = kFbStartNotAcked;
    return false;
}

bool fastboot_engine::uploadStream(const FastbootProgressCallback& callback, FastbootUploadWindow* context)
{
    result_ = kFbOk;
    if (!file_) {
        result_ = kFbFileError;
        return false;
    }
    try {
        // A length field holds at most 65,535 and each block has one byte more, so 65,536 fits the
        // largest block exactly.
        block_.assign(65536, 0);
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        result_ = kFbFileError;
        return false;
    }
    for (;;) {
        if (Stopped()) {
            result_ = kFbCancelled;
            return false;
        }
        unsigned char lenBytes[2] = {0, 0};
        // No byte left means the end of the file and success. A single stray byte is not taken for
        // the end: the high length byte stays 0, the block read below comes up short and the
        // upload fails with kFbFileError.
        if (std::fread(lenBytes, 1, 2, file_.get()) < 1) {
            return result_ == kFbOk;
        }
        const std::uint32_t L = static_cast<std::uint32_t>(lenBytes[0] | (lenBytes[1] << 8));
        // The length does not count the block's last byte: 0x10 0x00 means 16, and 17 bytes are
        // read and sent. A length of 0 still sends one byte.
        const std::size_t want = L + 1;
        const std::size_t got = std::fread(block_.data(), 1, want, file_.get());
        LOG_DBG1("uploadStream", " uploadStream readBytes from file: ", got, " streamChunk.len: ", L);
        // A block cut short by the end of the file would go out padded with an older block's bytes.
        if (got < want) {
            LOG_ERR("uploadStream", " block cut short: ", got, " of ", want);
            result_ = kFbFileError;
            return false;
        }
        std::size_t sent = 0;
        while (sent < want) {
            if (Stopped()) {
                result_ = kFbCancelled;
                return false;
            }
            // A block of 20,000 bytes goes out as packets of 8192, 8192 and 3616.
            const std::uint32_t packet =
                static_cast<std::uint32_t>(std::min<std::size_t>(want - sent, packetSize_));
            const std::uint32_t written = sendStream("Stream", block_.data() + sent, packet);
            LOG_DBG1("uploadStream", " writeData byteWritten: ", written, " actualPacketSize: ", packet);
            // The transport is closed after a failed write; sending again could only fail again.
            if (written == 0) {
                result_ = kFbSendFailed;
                return false;
            }
            LOG_DUMP(block_.data() + sent, static_cast<std::int32_t>(packet), false);
            sent += written;
        }
        unsigned char reply = 0;
        // The module answers once per block, after its last packet, not after each packet.
        if (readStreamResponse(&reply, blockReplyLen_) == 0) {
            LOG_ERR("uploadStream", " readData answer error ");
            // A read ended by a stop looks like a time-out, so the flag decides which code is
            // reported.
            result_ = Stopped() ? kFbCancelled : kFbNoBlockReply;
            return false;
        }
        LOG_DUMP(&reply, 1, true);
        if (reply == kFbBlockRefusal) {
            result_ = kFbBlockRefused;
            return false;
        }
        if (!((reply >= 0xA0 && reply <= 0xA9) || reply == 0x01)) {
            result_ = kFbBadBlockReply;
            return false;
        }
        const double position = static_cast<double>(ftello(file_.get()));
        // Measured on the file position, header included. In a file of 200 KB, position 51,200 is
        // 50 KB, scaled to 5000, and 5000 / 200 gives 25. The fraction is cut before dividing, so
        // a 1000-byte file ends at 97 / 0.977, which is 99 and not 100.
        const double scaled = static_cast<double>(static_cast<long long>(position / 1024.0 * 100.0));
        const int percentage = static_cast<int>(scaled / fileSizeKb_);
        if (callback) {
            callback(context, percentage);
        }
        clock_.SleepMs(kFbBlockPauseMs);
    }
}

// Searches once, without the wait of WaitForDevice.
bool fastboot_engine::isFastboot()
{
    if (!transport_) {
        if (!options_.Usb) {
            options_.Usb = MakeLibusbFastbootUsb();
        }
        bool listed = false;
        transport_ = FindFastbootInterface(*options_.Usb, serial_, listed);
        if (!transport_) {
            return false;
        }
    }
    // The probe keeps no connection: a transport that was already held is closed here too, and the
    // next run has to find the device again.
    usb_close(transport_);
    return true;
}

int RunFastbootUpload(const FastbootUploadJob& job, const FastbootProgressCallback& callback)
{
    if (job.StreamFilePath.empty()) {
        return 0;
    }
    // Works on a copy of the job's options. The engine's destructor closes a transport still held,
    // whichever return is taken below.
    fastboot_engine engine(job.Options);
    if (!engine.initialize(job.StreamFilePath)) {
        return 0;
    }
    // Blocks sent to a module that never took the stream start would be taken as garbage.
    if (!engine.StartStream()) {
        return 0;
    }
    return engine.uploadStream(callback, job.Window) ? 1 : 0;
}

} // namespace hoz
