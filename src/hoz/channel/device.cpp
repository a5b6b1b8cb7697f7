/*
 * Holds the byte rings, the block a device shares with its channel, and the defaults of the device
 * base class. Producers fill a ring with Put, or write at WritePtr and then call Produced;
 * consumers mirror this with Take, or ReadPtr and Consumed. The ring functions take no lock
 * themselves.
 */
#include "hoz/channel/device.h"

#include <algorithm>
#include <cstring>

#include "hoz/support/variant.h"

namespace hoz {

int Ring::ContiguousFree() const
{
    // With Write at 0xFFFF0 and Read at 0x100, 271 bytes are free but only 16 lie before the end,
    // so the answer is 16; a second call, after Produced(16) wrapped Write to 0, gives the other
    // 255.
    return std::min(Free(), kRingSize - Write);
}

int Ring::ContiguousUsed() const
{
    return std::min(Used(), kRingSize - Read);
}

int Ring::Put(const unsigned char* data, int count)
{
    int stored = 0;
    // At most two pieces: up to the end of the buffer, then from its start.
    for (int piece = 0; piece < 2 && stored < count; ++piece) {
        const int n = std::min(count - stored, ContiguousFree());
        // A full ring ends the copy early, so callers must compare the result with count.
        if (n <= 0) {
            break;
        }
        std::memcpy(WritePtr(), data + stored, static_cast<std::size_t>(n));
        Produced(n);
        stored += n;
    }
    return stored;
}

int Ring::Take(unsigned char* data, int count)
{
    int taken = 0;
    for (int piece = 0; piece < 2 && taken < count; ++piece) {
        const int n = std::min(count - taken, ContiguousUsed());
        if (n <= 0) {
            break;
        }
        std::memcpy(data + taken, ReadPtr(), static_cast<std::size_t>(n));
        Consumed(n);
        taken += n;
    }
    return taken;
}

void Ring::Peek(int from, unsigned char* data, int count) const
{
    // Nothing checks the range against Write: the caller keeps count within the bytes held, or it
    // gets stale ones.
    from = RingMask(from);
    const int first = std::min(count, kRingSize - from);
    if (first > 0)
        std::memcpy(data, Buffer.data() + from, static_cast<std::size_t>(first));
    if (count > first)
        std::memcpy(data + first, Buffer.data(), static_cast<std::size_t>(count - first));
}

void ThreadBuffer::RecordThreadError(int bits, int line)
{
    // Bits add up over several errors, but the line is that of the latest one.
    ThreadErrorCode |= bits;
    ThreadErrorLine = line;
}

void ThreadBuffer::SetThreadErrorFile(std::string_view file)
{
    ThreadErrorFile.assign(file.substr(0, kThreadErrorFileMax));
}

void ThreadBuffer::RxArrived()
{
    RxEvent.Set();
    TellRxListener();
}

void ThreadBuffer::PortGone()
{
    TellRxListener();
}

void ThreadBuffer::SetRxListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> guard(listenerMutex_);
    rxListener_ = std::move(listener);
}

void ThreadBuffer::TellRxListener()
{
    // The listener runs with this mutex held, which makes SetRxListener wait for a call in
    // progress. The mutex is not recursive, so a listener must not call SetRxListener itself.
    std::lock_guard<std::mutex> guard(listenerMutex_);
    if (rxListener_)
        rxListener_();
}

CDevice::CDevice()
    : typeCode_(IsPemroVariant() ? kDeviceBasePemro : kDeviceBase), buffer_(std::make_unique<ThreadBuffer>())
{
    // Lets code that holds only the block take the device's lock; the pointer is good for as long
    // as the device lives.
    buffer_->Lock = &lock_;
}

CDevice::~CDevice()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    inited_ = false;
}

int CDevice::Open()
{
    return -1;
}

int CDevice::Close()
{
    return -1;
}

bool CDevice::IsInited()
{
    return true;
}

bool CDevice::IsReady()
{
    return true;
}

int CDevice::SetSpeed(std::string_view)
{
    return -1;
}

int CDevice::GetPortName(std::string&)
{
    return -1;
}

int CDevice::SetFormat(std::string_view)
{
    return -1;
}

int CDevice::SetFlow(std::string_view)
{
    return -1;
}

int CDevice::SetSignals(int)
{
    return -1;
}

int CDevice::ClearSignals(int)
{
    return -1;
}

int CDevice::GetSignals(int&)
{
    return -1;
}

int CDevice::WaitTxEmpty(int)
{
    return -1;
}

int CDevice::SetEnabled(unsigned char)
{
    return -1;
}

bool CDevice::IsActive()
{
    return false;
}

bool CDevice::Abort()
{
    return false;
}

int CDevice::SetStatusBits(int)
{
    return -1;
}

int CDevice::ClearStatusBits(int)
{
    return -1;
}

int CDevice::GetStatusBits(int&)
{
    return -1;
}

int CDevice::SetOption(unsigned char)
{
    return -1;
}

int CDevice::GetCounters(int&, int&)
{
    return -1;
}

std::string CDevice::LastError() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return lastError_;
}

std::string CDevice::SpeedText() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return speedText_;
}

void CDevice::SetLastError(std::string_view message)
{
    // The message stands behind an empty first part and " - ", the form every caller expects.
    std::string text = " - ";
    text += message;
    // The limit covers the three characters of " - " too, which leaves 124 for the message.
    if (text.size() > kLastErrorMax) {
        text.resize(kLastErrorMax);
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    lastError_ = std::move(text);
}

void CDevice::SetSpeedText(std::string_view speed)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    speedText_.assign(speed.substr(0, kSpeedTextMax));
}

} // namespace hoz
