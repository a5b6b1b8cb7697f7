#include "hoz/channel/serialpump.h"
#include "hoz/support/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sys/eventfd.h>
#include <unistd.h>

namespace hoz {

namespace {

// How long a worker with nothing to move waits for its port before it looks at the lines again.
constexpr int kIdleWaitMs = 100;

// Waits that the worker must give up when it is told to stop are taken in slices of this length.
constexpr auto kStopSlice = std::chrono::milliseconds(100);
constexpr int kModemInputs = kSignalCts | kSignalDsr | kSignalDcd | kSignalRi;

} // namespace

std::string WithErrorCode(const char* text, int error)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s - dwError[0x%08X]", text, static_cast<unsigned>(error));
    return buf;
}

PortPump::PortPump() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PortPump::~PortPump()
{
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void PortPump::Wake() const
{
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void PortPump::Drain() const
{
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
}

void PortPump::RequestStop()
{
    stop = true;
    Wake();
}

PortPump::PassResult PortPump::Pass(ThreadBuffer& b, const PassOptions& options)
{
    PassResult result;
    gathering_ = false;
    if (options.modemInputs)
        ReadModemInputs(b);
    if (int errors = port.TakeLineErrors())
        b.RecordThreadError(errors, __LINE__);

    // The port is read until it is empty (a read that fills less than it was given has taken all there
    // was), so the wait that follows sleeps until new bytes come. A full receive ring is left alone until
    // the channel has taken some: no read is issued. A port the last wait found empty is not read at all.
    for (int room = b.Rx.ContiguousFree(); mayRead_ && room > 0; room = b.Rx.ContiguousFree()) {
        const ssize_t n = port.Read(b.Rx.WritePtr(), static_cast<std::size_t>(room));
        if (n > 0) {
            result.received += static_cast<int>(n);
            b.Rx.Produced(static_cast<int>(n));
        } else if (n < 0) {
            if (platform::SerialPort::IsGone(port.Error()))
                result.gone = port.Error();
            if (int errors = port.TakeLineErrors())
                b.RecordThreadError(errors, __LINE__);
        }
        if (n < room)
            break;
    }
    if (result.received > 0) {
        if (options.tellArrivals)
            b.RxArrived();
        run_.Received(result.received, ReadRun::Clock::now());
    }

    int pending = std::min(options.gatherTx ? b.Tx.Used() : b.Tx.ContiguousUsed(), options.txLimit);
    if (pending > 0 && result.gone == 0) {
        const unsigned char* data = b.Tx.ReadPtr();
        if (options.gatherTx && pending > b.Tx.ContiguousUsed()) {
            // Crossing the end of the ring: one buffer keeps the piece in one write.
            gather_.resize(static_cast<std::size_t>(options.txLimit));
            for (int i = 0; i < pending; ++i)
                gather_[static_cast<std::size_t>(i)] = b.Tx.At(b.Tx.Read + i);
            data = gather_.data();
        }
        ssize_t n = port.Write(data, static_cast<std::size_t>(pending));
        if (n > 0) {
            result.sent = static_cast<int>(n);
            b.Tx.Consumed(result.sent);
        } else if (n < 0) {
            if (platform::SerialPort::IsGone(port.Error()))
                result.gone = port.Error();
            if (int errors = port.TakeLineErrors())
                b.RecordThreadError(errors, __LINE__);
        }
    }
    // What answers something sent is no stream: it is read as it comes. Nor is a ring that fills up left
    // to wait for more.
    if (result.sent > 0 || b.Rx.Free() < kRingSize / 2)
        run_.End();
    // Until a wait says otherwise the port may hold bytes.
    mayRead_ = true;
    ++b.Passes;
    return result;
}

bool PortPump::WriteNow(ThreadBuffer& b, int txLimit)
{
    const int pending = std::min(b.Tx.ContiguousUsed(), txLimit);
    if (pending > 0) {
        // Errors and a vanished port are the worker's to find, on its own pass.
        const ssize_t n = port.Write(b.Tx.ReadPtr(), static_cast<std::size_t>(pending));
        if (n <= 0)
            return false;
        b.Tx.Consumed(static_cast<int>(n));
        writtenNow_ += static_cast<int>(n);
        // The answer to what was sent is read as it comes.
        run_.End();
    }
    return b.Tx.Used() == 0 && !gathering_;
}

void PortPump::ReadModemInputs(ThreadBuffer& b)
{
    int lines = 0;
    if (port.GetModemLines(lines) == platform::LinesResult::Ok)
        b.LineStatus = (b.LineStatus & ~kModemInputs) | (lines & kModemInputs);
}

void ReadRun::Received(std::int64_t bytes, Clock::time_point now)
{
    if (bytes_ == 0 || now - last_ > kGap) {
        start_ = now;
        bytes_ = 0;
    }
    bytes_ += bytes;
    last_ = now;
}

bool ReadRun::Gathering(Clock::time_point now) const
{
    if (bytes_ < kGatherAfter || now - last_ > kGap)
        return false;
    // Below the rate, in whole microseconds so that a short run is judged exactly.
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    return bytes_ * 1000000 < kGatherRate * took;
}

int PortPump::WaitForPort(std::recursive_mutex& lock, const ThreadBuffer& b, int timeoutMs, bool timed)
{
    bool forRead, forWrite, gather;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        forRead = b.Rx.Free() > 0;
        forWrite = b.Tx.Used() > 0;
        gather =
            gatherStreams && forRead && !forWrite && wakeFd_ >= 0 && run_.Gathering(ReadRun::Clock::now());
        gathering_ = gather;
    }
    // Bytes to send, a stop and a hang-up still end this wait at once; only arrivals wait for its end.
    if (gather) {
        const int ready = port.Wait({}, wakeFd_, ReadRun::kGatherMs);
        if (ready > 0 && (ready & platform::kWaitWoken))
            Drain();
        if (ready > 0 && (ready & platform::kWaitHangup))
            return EIO;
        return 0;
    }
    // Received bytes and queued transmit bytes (TxQueued) end the wait at once, so a quiet port only
    // needs the short interval for its modem inputs and line errors: checking those less often keeps
    // an idle open port from costing CPU. The pass before has emptied the port, so this holds right
    // after a read too.
    if (quietWhenIdle && forRead && !forWrite && wakeFd_ >= 0)
        timeoutMs = sleepWhenIdle && !timed ? -1 : std::max(timeoutMs, kIdleWaitMs);
    int ready = port.Wait({.readable = forRead, .writable = forWrite}, wakeFd_, timeoutMs);
    if (ready > 0 && (ready & platform::kWaitWoken))
        Drain();
    if (ready > 0 && (ready & platform::kWaitHangup))
        return EIO;
    // A wait that looked for bytes and saw none spares the next pass its read.
    if (forRead && ready >= 0 && !(ready & platform::kWaitReadable))
        mayRead_ = false;
    return 0;
}

int PortPump::WaitForRelease(platform::Semaphore& sem, std::chrono::milliseconds limit,
                             platform::Clock& clock)
{
    // Bytes may come meanwhile: the pass after this wait reads.
    mayRead_ = true;
    const auto start = clock.Now();
    for (;;) {
        if (stop)
            return 0;
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start);
        if (elapsed >= limit)
            return -1;
        if (sem.TryAcquireFor(std::min(kStopSlice, limit - elapsed), clock))
            return 1;
    }
}

int PortPump::WaitTxEmpty(std::recursive_mutex& lock, ThreadBuffer& b, int ms, platform::Clock& clock)
{
    while (ms > 0) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            if (int errors = port.TakeLineErrors())
                b.RecordThreadError(errors, __LINE__);
            if (port.IsOpen() && port.OutputQueue() == 0)
                return 0;
        }
        clock.SleepMs(100);
        ms -= 100;
    }
    return -1;
}

int PortPump::DriveSignals(ThreadBuffer& b, int mask, bool raise)
{
    const int bits = mask & (kSignalRts | kSignalDtr);
    if (raise)
        b.LineStatus |= bits;
    else
        b.LineStatus &= ~bits;
    auto drive = [&](int line) {
        if (!port.IsOpen())
            return false;
        platform::LinesResult r = raise ? port.RaiseLines(line) : port.LowerLines(line);
        return r != platform::LinesResult::Failed;
    };
    if ((mask & kSignalRts) && !drive(platform::kLineRts))
        return -2;
    if ((mask & kSignalDtr) && !drive(platform::kLineDtr))
        return -3;
    return 0;
}

} // namespace hoz
