#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

// Serial-port I/O over termios. The names ports go by, and which are present, are in platform/portnames.h.
namespace platform {

// The text a caller adds to its open failure when the reason was a permission.
extern const char* const kPortPermissionText;

// Bits of the modem lines, as the devices keep them in their line-status word.
enum ModemLine : int {
    kLineRts = 0x01,
    kLineDtr = 0x02,
    kLineCts = 0x04,
    kLineDsr = 0x08,
    kLineDcd = 0x10,
    kLineRi = 0x20,
};

// Bits of line errors, as the devices OR them into their thread error code.
enum LineError : int {
    kErrRxOver = 0x01,  // the driver's receive buffer overflowed
    kErrOverrun = 0x02, // the UART lost characters
    kErrParity = 0x04,
    kErrFrame = 0x08,
    kErrBreak = 0x10,
};

enum class Parity { None, Odd, Even, Mark, Space };

// What a modem-line call achieved. A pseudo-terminal or a port without modem lines answers
// NotAvailable, which callers take as success.
enum class LinesResult { Ok, NotAvailable, Failed };

// Flow control. ctsRts: hardware flow (CTS holds output, RTS signals room); xonXoff: software flow both
// ways with XON 0x11 and XOFF 0x13.
struct FlowControl {
    bool ctsRts = false;
    bool xonXoff = false;
};

// The driver queues Purge empties.
struct Queues {
    bool transmit = false;
    bool receive = false;
};

// What SerialPort::Wait waits for, besides a hang-up and its wake descriptor.
struct Readiness {
    bool readable = false;
    bool writable = false;
};

// Readiness reported by SerialPort::Wait.
enum WaitResult : int {
    kWaitReadable = 0x01,
    kWaitWritable = 0x02,
    kWaitWoken = 0x04,  // the extra descriptor became readable
    kWaitHangup = 0x08, // the device is gone (hang-up or error on the descriptor)
};

// One open serial port: a non-blocking descriptor, held exclusively.
// Every call that fails keeps errno in Error(); the object stays usable for the other calls.
class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the port (COM name or device path) for reading and writing, not as controlling terminal.
    // A port open elsewhere fails with EBUSY, an unknown name with ENOENT.
    [[nodiscard]] bool Open(std::string_view name);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const std::string& Device() const { return device_; }
    int Error() const { return error_; }

    // Checks that the descriptor is a terminal whose settings can be read.
    [[nodiscard]] bool ReadProperties();
    // Raw binary mode: no translation, no echo, no signals, reads that return at once, receiver on,
    // modem control lines ignored for the line discipline.
    [[nodiscard]] bool SetRawMode();
    [[nodiscard]] bool SetSpeed(unsigned baud);
    // The output speed the kernel holds.
    [[nodiscard]] bool GetSpeed(unsigned& baud);
    [[nodiscard]] bool SetFormat(Parity parity, int dataBits, int stopBits);
    // The control flags of a format put into cflag; false (cflag untouched) for data bits outside 5-8.
    // Stop bits other than 2 mean one.
    [[nodiscard]] static bool ComposeFormat(unsigned& cflag, Parity parity, int dataBits, int stopBits);
    [[nodiscard]] bool SetFlow(FlowControl flow);

    // A port that cannot give its modem lines (a pseudo-terminal) is asked only once.
    [[nodiscard]] LinesResult GetModemLines(int& lines);
    [[nodiscard]] LinesResult RaiseLines(int lines); // kLineRts / kLineDtr
    [[nodiscard]] LinesResult LowerLines(int lines);

    // Error bits for the line errors counted since the previous call (or since Open). 0 when the
    // driver keeps no counters, as a pseudo-terminal; such a port is asked only once.
    int TakeLineErrors();

    // Bytes the driver still has to send; -1 on failure.
    int OutputQueue();
    // Bytes the driver holds for reading; -1 on failure.
    int InputQueue();
    // Discards what the driver holds.
    [[nodiscard]] bool Purge(Queues queues);

    // Transfer what is possible now: the bytes moved, 0 when nothing could be moved, -1 on a failure
    // (Error() then tells; EIO and ENODEV mean the device has gone).
    ssize_t Read(void* buffer, std::size_t size);
    ssize_t Write(const void* buffer, std::size_t size);

    // Waits up to timeoutMs (negative: without end) for the port to become readable or writable, as
    // asked, or for wakeFd (when >= 0) to become readable; a hang-up always ends the wait. Returns
    // WaitResult bits, 0 on time-out, -1 on failure.
    int Wait(Readiness wanted, int wakeFd, int timeoutMs);

    // True when the error code means the device itself has gone.
    static bool IsGone(int error);

    // What the port has asked of the driver since it opened: its modem lines, its line-error counters,
    // and reads that found nothing. Any thread may look.
    struct Queries {
        unsigned modemLines = 0;
        unsigned lineErrors = 0;
        unsigned emptyReads = 0;
    };
    [[nodiscard]] Queries Asked() const;

private:
    bool Fail(int error);

    int fd_ = -1;
    int error_ = 0;
    std::string device_;
    bool haveCounts_ = false;
    std::uint32_t counts_[5] = {}; // frame, overrun, parity, brk, buf_overrun at the last look
    // The driver refused the call as one it does not have (not a passing failure): it is not asked again.
    bool noModemLines_ = false;
    bool noCounters_ = false;
    std::atomic<unsigned> askedLines_{0};
    std::atomic<unsigned> askedCounters_{0};
    std::atomic<unsigned> emptyReads_{0};
};

namespace serialdetail {
// In their own unit: the kernel's termios2 layout clashes with the C library's.
[[nodiscard]] int SetSpeed2(int fd, unsigned baud); // 0 or errno
[[nodiscard]] int GetSpeed2(int fd, unsigned& baud);
} // namespace serialdetail

} // namespace platform
