#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/event.h"
#include "platform/serialport.h"

namespace hoz {

// Both rings are 1 MiB; indexes run 0..kRingMask and every advance is masked, so one byte always stays
// free and a full ring never looks empty.
inline constexpr int kRingSize = 0x100000;
inline constexpr int kRingMask = 0xFFFFF;

// Type codes: which concrete class a device is. The channel and the programs dispatch on them.
inline constexpr int kDeviceDisk = 0;
inline constexpr int kDeviceSerial = 1;
inline constexpr int kDeviceSocket = 2;
inline constexpr int kDeviceCmux = 4;
inline constexpr int kDeviceUsb = 6;
inline constexpr int kDeviceSpi = 7;
inline constexpr int kDeviceFastBoot = 8;
inline constexpr int kDeviceBase = 9;
inline constexpr int kDeviceBasePemro = 8;

// Line-status word bits (modem signals): the port's own bits, so a port's answer needs no translation.
inline constexpr int kSignalRts = platform::kLineRts;
inline constexpr int kSignalDtr = platform::kLineDtr;
inline constexpr int kSignalCts = platform::kLineCts;
inline constexpr int kSignalDsr = platform::kLineDsr;
inline constexpr int kSignalDcd = platform::kLineDcd;
inline constexpr int kSignalRi = platform::kLineRi;
inline constexpr int kSignalAll = kSignalRts | kSignalDtr | kSignalCts | kSignalDsr | kSignalDcd | kSignalRi;

// Thread error code bits: the port's line-error bits, and two of the devices' own.
inline constexpr int kThreadErrorRxOver = platform::kErrRxOver;
inline constexpr int kThreadErrorOverrun = platform::kErrOverrun;
inline constexpr int kThreadErrorParity = platform::kErrParity;
inline constexpr int kThreadErrorFrame = platform::kErrFrame;
inline constexpr int kThreadErrorBreak = platform::kErrBreak;
inline constexpr int kThreadErrorTxFull = 0x100;
inline constexpr int kThreadErrorIo = 0x400; // the device's own I/O failed (a file that cannot be written)

// Text limits of the device's fixed-size fields, without the terminating NUL.
inline constexpr std::size_t kLastErrorMax = 127;
inline constexpr std::size_t kSpeedTextMax = 31;
inline constexpr std::size_t kThreadErrorFileMax = 255;

constexpr int RingMask(int index)
{
    return index & kRingMask;
}
// Bytes held between a read and a write index.
constexpr int RingUsed(int write, int read)
{
    return (write - read) & kRingMask;
}
constexpr int RingFree(int write, int read)
{
    return kRingMask - RingUsed(write, read);
}

// One ring with its producer (Write) and consumer (Read) index. Callers hold the device lock.
struct Ring {
    std::array<unsigned char, kRingSize> Buffer{};
    int Write = 0;
    int Read = 0;

    int Used() const { return RingUsed(Write, Read); }
    int Free() const { return RingFree(Write, Read); }
    // Room / data that one copy can reach before the end of the buffer.
    int ContiguousFree() const;
    int ContiguousUsed() const;
    unsigned char* WritePtr() { return Buffer.data() + Write; }
    const unsigned char* ReadPtr() const { return Buffer.data() + Read; }
    // The byte at an index, wrapping at the end of the buffer.
    unsigned char At(int index) const { return Buffer[static_cast<std::size_t>(RingMask(index))]; }
    void Produced(int count) { Write = RingMask(Write + count); }
    void Consumed(int count) { Read = RingMask(Read + count); }
    // Copies up to `count` bytes in (at most the free room), in two pieces when it crosses the end;
    // returns the number stored. Negative counts store nothing.
    int Put(const unsigned char* data, int count);
    // Copies up to `count` bytes out (at most what is held); returns the number taken.
    int Take(unsigned char* data, int count);
    // Copies `count` bytes from index `from` on, wrapping at the end, and moves no index: for readers that
    // look at data without consuming it.
    void Peek(int from, unsigned char* data, int count) const;
};

// The block a device shares with its channel: both rings, the receive event and what the worker records.
struct ThreadBuffer {
    std::recursive_mutex* Lock = nullptr;
    Ring Tx; // producer: the channel; consumer: the worker
    Ring Rx; // producer: the worker; consumer: the channel
    int RxSeen = 0;
    platform::Event RxEvent{platform::Event::Mode::AutoReset};
    int ThreadErrorCode = 0;
    std::string ThreadErrorFile;
    int ThreadErrorLine = 0;
    int LineStatus = 0;
    int PrevLineStatus = 0;
    int RxRate = 0;
    int TxRate = 0;
    // Transfer passes the worker has finished: a test waits on it to know the worker has had its look.
    std::atomic<unsigned> Passes{0};
    // The port went away under the worker (unplugged): nothing will move through it again.
    std::atomic<bool> PortLost{false};

    // ORs line-error bits into the thread error code and notes where they were seen. Hold the lock.
    void RecordThreadError(int bits, int line);
    void SetThreadErrorFile(std::string_view file);

    // The worker put bytes into Rx: sets RxEvent and tells the listener.
    void RxArrived();
    // The port went away: tells the listener (RxEvent stays as it is, no bytes came).
    void PortGone();
    // One reader that waits for bytes on its own terms (RxEvent has a single taker, and an exchange may be
    // waiting on it). Called on the worker's thread, perhaps under the device lock: it must only note and
    // wake. Once this returns with an empty listener, the old one is not called any more.
    void SetRxListener(std::function<void()> listener);
    // The worker calls RxArrived and PortGone whenever they happen (serial, USB), so a listener needs no
    // look of its own to learn of either.
    std::atomic<bool> SignalsRxAndLoss{false};

private:
    void TellRxListener();

    std::mutex listenerMutex_;
    std::function<void()> rxListener_;
};

// The abstract device under every channel. A concrete device sets its type code and opens its port in its
// constructor, starts one worker that moves bytes between the port and the rings, and sets Inited only
// when all of that succeeded. Operations return 0 on success and a negative value on failure unless they
// return a flag; the base implementations are the defaults of devices that do not support an operation.
class CDevice {
public:
    CDevice();
    virtual ~CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    virtual int Open();
    virtual int Close();
    virtual bool IsInited();
    virtual bool IsReady();
    virtual int SetSpeed(std::string_view speed);
    virtual int GetPortName(std::string& out);
    virtual int SetFormat(std::string_view format);
    virtual int SetFlow(std::string_view flow);
    virtual int SetSignals(int mask);
    virtual int ClearSignals(int mask);
    virtual int GetSignals(int& word);
    virtual int WaitTxEmpty(int ms);
    virtual int SetEnabled(unsigned char enabled);
    virtual bool IsActive();
    virtual bool Abort();
    virtual int SetStatusBits(int mask);
    virtual int ClearStatusBits(int mask);
    virtual int GetStatusBits(int& word);
    virtual int SetOption(unsigned char option);
    virtual int GetCounters(int& txRate, int& rxRate);

    // Told by the channel after it queued bytes in the transmit ring, so a worker that waits for its
    // port can send them at once instead of at its next pass.
    virtual void TxQueued() {}
    // Told by the channel once it has configured itself, which drops whatever the rings held: a device
    // that plays recorded data starts only now, so none of it is dropped.
    virtual void ChannelReady() {}

    // The opened flag: port open, worker running, initial settings applied.
    bool Inited() const { return inited_; }
    int TypeCode() const { return typeCode_; }
    // " - " followed by the last failure's message (a copy taken under the lock: workers write it).
    std::string LastError() const;
    std::string SpeedText() const;
    ThreadBuffer& Buffer() { return *buffer_; }
    const ThreadBuffer& Buffer() const { return *buffer_; }
    std::recursive_mutex& Lock() const { return lock_; }

protected:
    void SetInited(bool inited) { inited_ = inited; }
    void SetTypeCode(int code) { typeCode_ = code; }
    // Formats "%s - %s" from an empty first part and the message, cut to kLastErrorMax characters.
    void SetLastError(std::string_view message);
    // Keeps at most kSpeedTextMax characters.
    void SetSpeedText(std::string_view speed);

private:
    mutable std::recursive_mutex lock_;
    bool inited_ = false;
    int typeCode_;
    std::string lastError_;
    std::string speedText_;
    std::unique_ptr<ThreadBuffer> buffer_;
};

} // namespace hoz
