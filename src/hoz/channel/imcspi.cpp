/*
 * Carries the channel's bytes over SPI through an FTDI chip in MPSSE mode. The constructor opens
 * the chip, proves that it answers, and starts one worker; from then until the destructor has
 * joined it, only the worker uses the adapter. The worker calls Step again and again, and state_
 * leads it from idle (0) through waiting for ready (2), building (3), writing (4) and reading (5)
 * a frame, with 1 as a short pause. One exchange sends bytes from Tx and the line bits, and brings
 * back bytes for Rx and the module's lines.
 */
#include "hoz/channel/imcspi.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"

namespace hoz {

namespace {

constexpr std::string_view kSourceFile = "hoz/imcspi";
constexpr int kUsbTransferSize = 16384;
constexpr int kWriteTimeoutMs = 5000;

// Cuts the text at kLastErrorMax characters. The arguments go straight to snprintf, so they must
// match the format, and strings are passed as C strings.
template <typename... Args> std::string Format(const char* format, Args... args)
{
    char text[kLastErrorMax + 1];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

} // namespace

CIMCSpi::CIMCSpi(const std::string& description, std::unique_ptr<CSpiAdapter> adapter, platform::Clock& clock)
    : clock_(clock), adapter_(adapter ? std::move(adapter) : MakeFtdiSpiAdapter()),
      pins_(SpiPinsFor(IsPemroVariant()))
{
    SetTypeCode(kDeviceSpi);
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        Buffer().LineStatus = kSignalRts | kSignalDtr;
        // Differs from the word above, so the first exchange carries the line state.
        Buffer().PrevLineStatus = 0;
    }
    OpenAdapter(description);
}

void CIMCSpi::OpenAdapter(const std::string& description)
{
    const int openStatus = adapter_->Open(description);
    if (openStatus != kSpiOk) {
        SetLastError(Format("FT_OpenEx failed opening %s (ftStatus: %d)", description.c_str(), openStatus));
        return;
    }
    opened_ = true;

    if (const int status = SetUp(); status != kSpiOk) {
        // The chip stays open until the destructor.
        SetLastError(Format("Error initializing the MPSSE (ftStatus: %d)", status));
        return;
    }
    clock_.SleepMs(50);

    int status = kSpiOk;
    int waiting = 0;
    // With loop-back on, nothing may come back yet.
    const unsigned char loopbackOn = kMpsseLoopbackOn;
    // The queue is asked only after a complete write, so status belongs to the step that failed. A
    // message with kSpiOk as its status means a short write or bytes that should not have been
    // there.
    if (!WriteAll(&loopbackOn, 1, status) || (status = adapter_->QueueStatus(waiting)) != kSpiOk ||
        waiting > 0) {
        SetLastError(Format("Error initializing the MPSSE (ftStatus: %d)", status));
        CloseChip();
        return;
    }

    // A bad command must be answered with 0xFA and the command itself.
    const unsigned char bad = kMpsseBadCommand;
    if (!WriteAll(&bad, 1, status)) {
        SetLastError(Format("Error testing bad command - (ftStatus: %d)", status));
        CloseChip();
        return;
    }
    const auto deadline = clock_.Now() + std::chrono::milliseconds(kBadCommandWaitMs);
    for (;;) {
        status = adapter_->QueueStatus(waiting);
        // A failed query leaves the loop as well; the checks below then skip the read and report
        // its status.
        if (status != kSpiOk || waiting > 0) {
            break;
        }
        if (clock_.Now() >= deadline) {
            SetLastError("Error timeout responding - consider changing SPI channel");
            CloseChip();
            return;
        }
        clock_.SleepMs(1);
    }
    std::vector<unsigned char> answer(static_cast<std::size_t>(waiting > 0 ? waiting : 0));
    int got = 0;
    if (status == kSpiOk) {
        status = adapter_->Read(answer.data(), waiting, got);
    }
    if (status != kSpiOk || !IsSpiBadCommandAnswer(answer.data(), got)) {
        SetLastError(Format("Error testing bad command - (ftStatus: %d)", status));
        CloseChip();
        return;
    }

    const unsigned char loopbackOff = kMpsseLoopbackOff;
    if (!WriteAll(&loopbackOff, 1, status) || (status = adapter_->QueueStatus(waiting)) != kSpiOk ||
        waiting > 0) {
        SetLastError(Format("Error configuring the MPSSE (ftStatus: %d)", status));
        CloseChip();
        return;
    }

    int written = 0;
    status = adapter_->Write(kSpiSetup.data(), static_cast<int>(kSpiSetup.size()), written);
    if (status != kSpiOk || written != static_cast<int>(kSpiSetup.size())) {
        SetLastError(Format("Setup failed (ftStatus: %d, BytesExchanged: %d)", status, written));
        return;
    }
    // Copies of the two pin bytes. SetRequest and Heartbeat change one bit in them and send the
    // whole byte, so the other pins keep their level.
    low_ = kSpiLowInitial;
    high_ = 0;

    clock_.SleepMs(2);
    if ((status = adapter_->QueueStatus(waiting)) != kSpiOk || waiting > 0) {
        SetLastError(Format("Error configuring the MPSSE (ftStatus: %d)", status));
        CloseChip();
        return;
    }

    // The request line must be low before the worker starts, because state 0 takes it that no
    // exchange is running.
    if (SetRequest(false, status) != 0) {
        SetLastError(Format("Error configuring the MPSSE (ftStatus: %d)", status));
        CloseChip();
        return;
    }

    // Set before the thread exists, since the worker reads it without the lock. The first
    // heartbeat is due as soon as the tick count moves on.
    nextHeartbeat_ = clock_.TickCount();
    try {
        worker_ = std::thread(&CIMCSpi::SpiThread, this);
    } catch (const std::system_error&) {
        SetLastError("CreateThread LowLevelError");
        return;
    }
    SetInited(true);
}

int CIMCSpi::SetUp()
{
    int status = adapter_->Reset();
    int waiting = 0;
    const int queued = adapter_->QueueStatus(waiting);
    // Codes are ORed so that every step runs and any failure shows in the result. The number can
    // be a mixture: 1 and 4 give 5, which is neither step's own code.
    status |= queued;
    // Bytes left from earlier use are thrown away, because the checks after SetUp treat any
    // waiting byte as an error.
    if (queued == kSpiOk && waiting > 0) {
        std::vector<unsigned char> drop(static_cast<std::size_t>(waiting));
        int got = 0;
        status |= adapter_->Read(drop.data(), waiting, got);
    }
    status |= adapter_->SetUsbParameters(kUsbTransferSize, kUsbTransferSize);
    status |= adapter_->SetChars(0, false, 0, false);
    status |= adapter_->SetTimeouts(0, kWriteTimeoutMs);
    status |= adapter_->SetLatencyTimer(1);
    status |= adapter_->SetFlowControlNone();
    status |= adapter_->SetBitMode(0, kSpiBitModeReset);
    status |= adapter_->SetBitMode(0, kSpiBitModeMpsse);
    return status;
}

void CIMCSpi::CloseChip()
{
    if (!opened_) {
        return;
    }
    adapter_->SetBitMode(0, kSpiBitModeReset);
    adapter_->Close();
    // Keeps the destructor from closing the chip a second time.
    opened_ = false;
}

CIMCSpi::~CIMCSpi()
{
    if (worker_.joinable()) {
        {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            stop_ = true;
        }
        // The lock is released before the join: the worker takes it on every pass and could not
        // reach its stop check while it was held here.
        worker_.join();
    }
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (opened_) {
        if (const int status = adapter_->SetBitMode(0, kSpiBitModeReset); status != kSpiOk) {
            SetLastError(Format("FT_SetBitMode(FT_BITMODE_RESET) failed 1 (ftStatus: %d)", status));
        }
        // Closed either way: a handle left open would keep the adapter busy for the rest of the process.
        adapter_->Close();
        opened_ = false;
    }
}

bool CIMCSpi::WriteAll(const unsigned char* data, int size, int& status)
{
    int written = 0;
    status = adapter_->Write(data, size, written);
    // A short write fails too, although status stays kSpiOk, so callers must go by the result and
    // not by status alone.
    return status == kSpiOk && written == size;
}

int CIMCSpi::SetRequest(bool raise, int& status)
{
    // Only the request bit changes: with a request mask of 0x40, 0x0B becomes 0x4B when raised and
    // 0x0B again when lowered.
    low_ = static_cast<unsigned char>(raise ? (low_ | pins_.request) : (low_ & ~pins_.request));
    const auto command = SpiGpioLow(low_, pins_.requestDirs);
    return WriteAll(command.data(), static_cast<int>(command.size()), status) ? 0 : -1;
}

// Asks the chip for its low pins and waits for the single answer byte. Step calls this with the
// device lock held, so a slow answer also holds up the channel, for about kReadyPollMs at most
// while polling.
int CIMCSpi::ReadReady(int& status)
{
    const unsigned char get = kMpsseGetLow;
    if (!WriteAll(&get, 1, status)) {
        return kReadyWriteFailed;
    }
    const auto deadline = clock_.Now() + std::chrono::milliseconds(kReadyPollMs);
    int waiting = 0;
    for (;;) {
        if ((status = adapter_->QueueStatus(waiting)) != kSpiOk) {
            return kReadyQueueFailed;
        }
        if (waiting > 0) {
            break;
        }
        if (stop_) {
            return kReadyTimedOut;
        }
        if (clock_.Now() >= deadline) {
            // A late answer must not be taken for the next frame's bytes.
            adapter_->Purge();
            SetLastError("Error timeout reading the SPI ready line");
            return kReadyTimedOut;
        }
        clock_.SleepMs(1);
    }
    unsigned char pins = 0;
    int got = 0;
    if ((status = adapter_->Read(&pins, 1, got)) != kSpiOk) {
        return kReadyReadFailed;
    }
    if (got != 1) {
        return kReadyNotOneByte;
    }
    // Picks out one pin: with a shift of 5, a pin byte of 0x20 gives 1 and 0x1F gives 0.
    return (pins >> pins_.readyShift) & 1;
}

void CIMCSpi::Heartbeat()
{
    high_ =
        static_cast<unsigned char>(heartbeatOn_ ? (high_ | kSpiHeartbeatBit) : (high_ & ~kSpiHeartbeatBit));
    const auto command = SpiGpioHigh(high_);
    int status = kSpiOk;
    // The result is ignored; the level flips either way and the next beat sends the byte anew.
    WriteAll(command.data(), static_cast<int>(command.size()), status);
    heartbeatOn_ = !heartbeatOn_;
}

void CIMCSpi::AdapterGone(int status, int line)
{
    Buffer().SetThreadErrorFile(kSourceFile);
    Buffer().RecordThreadError(kThreadErrorIo, line);
    SetLastError(Format("FTDI device lost (ftStatus: %d)", status));
}

// Does one step of the exchange and returns, so the lock is free between steps and the channel can
// reach the rings. Returns kSpiOk unless the adapter is gone.
int CIMCSpi::Step()
{
    ThreadBuffer& b = Buffer();
    int status = kSpiOk;
    switch (state_) {
    case 0: {
        // An answer may carry a full payload, so no exchange starts without room for one. The
        // worker alone fills Rx, so the room cannot shrink before state 5 stores the bytes.
        if (b.Rx.Free() < kSpiPayloadMax) {
            break;
        }
        if (b.Tx.Used() > 0 || b.LineStatus != b.PrevLineStatus) {
            // Marks the line state as taken, so one change starts one exchange. Lines changed by
            // the module's answer differ from this copy again and start another.
            b.PrevLineStatus = b.LineStatus;
            SetRequest(true, status);
            state_ = 2;
            break;
        }
        // A failed read counts as not ready: the worker never acts on an answer it did not get.
        if (ReadReady(status) == 1) {
            // The module is ready although there is nothing to send, so a frame is exchanged to
            // fetch what it may hold; state 2 is skipped because ready was just seen.
            SetRequest(true, status);
            state_ = 3;
        } else {
            state_ = 1;
        }
        break;
    }
    case 2:
        if (ReadReady(status) == 1) {
            state_ = 3;
        }
        break;
    case 3:
        // The length is kept for state 4, since the channel may queue more bytes before the frame
        // is out.
        payload_ = SpiPayloadLength(b.Tx.Used());
        BuildSpiCommand(b.Tx, payload_, b.LineStatus, out_);
        done_ = 0;
        state_ = 4;
        break;
    case 4: {
        int written = 0;
        status = adapter_->Write(out_.data() + done_, kSpiCommandSize - done_, written);
        if (status != kSpiOk) {
            // The payload is still in the ring and goes out with a later frame.
            state_ = 0;
            break;
        }
        done_ += written;
        if (done_ >= kSpiCommandSize) {
            // Bytes leave the ring only once the whole frame is written, which is what allows a
            // failed one to be repeated.
            b.Tx.Consumed(payload_);
            done_ = 0;
            state_ = 5;
        }
        break;
    }
    case 5: {
        int got = 0;
        status = adapter_->Read(in_.data() + done_, kSpiFrameSize - done_, got);
        if (status != kSpiOk) {
            state_ = 0;
            break;
        }
        // A short read stays in state 5 and the next pass continues at done_.
        done_ += got;
        if (done_ < kSpiFrameSize) {
            break;
        }
        state_ = 0;
        SetRequest(false, status);
        const SpiModuleHead head = DecodeSpiModuleHead(in_.data());
        // The length comes from the module and becomes the copy count below, so an oversized one
        // drops the frame before Put could read beyond it.
        if (head.length > kSpiPayloadMax) {
            clock_.SleepMs(1);
            break;
        }
        b.LineStatus = SpiApplyModuleLines(b.LineStatus, head.lines);
        // RxEvent is not set here, so readers have to poll the ring.
        b.Rx.Put(in_.data() + kSpiHeadSize, head.length);
        // Purges in both cases, but a failure from SetRequest is kept instead of being
        // overwritten.
        if (status == kSpiOk) {
            status = adapter_->Purge();
        } else {
            adapter_->Purge();
        }
        break;
    }
    default:
        state_ = 0;
        break;
    }
    // Only a missing device ends the worker; after other errors the state machine carries on.
    return status == kSpiDeviceNotFound ? status : kSpiOk;
}

void CIMCSpi::SpiThread()
{
    state_ = 0;
    while (!stop_) {
        {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            const int gone = Step();
            if (gone != kSpiOk) {
                AdapterGone(gone, __LINE__);
                break;
            }
        }
        // The pause happens here and not in Step, so the lock is free while the worker sleeps.
        if (state_ == 1) {
            clock_.SleepMs(kIdlePauseMs);
            state_ = 0;
        }
        const std::uint32_t now = clock_.TickCount();
        // The signed difference survives the wrap of the tick count: with now at 5 and the beat
        // due at 0xFFFFFFF0 it is 21, so the beat is sent.
        if (static_cast<std::int32_t>(now - nextHeartbeat_) > 0) {
            // Counted from now, so a late pass sends one beat and not a burst to catch up.
            nextHeartbeat_ = now + kHeartbeatMs;
            std::lock_guard<std::recursive_mutex> guard(Lock());
            Heartbeat();
        }
    }
    workerEnded_ = true;
}

bool CIMCSpi::IsInited()
{
    return Inited();
}

int CIMCSpi::SetSpeed(std::string_view)
{
    return 0;
}

int CIMCSpi::GetPortName(std::string& out)
{
    out.clear();
    return 0;
}

int CIMCSpi::SetFormat(std::string_view)
{
    return 0;
}

int CIMCSpi::SetFlow(std::string_view)
{
    return 0;
}

int CIMCSpi::SetSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // Nothing is sent from here: the worker compares the word with PrevLineStatus in state 0, so a
    // bit set and cleared before that look goes unsent.
    Buffer().LineStatus |= mask & (kSignalRts | kSignalDtr);
    return 0;
}

int CIMCSpi::ClearSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().LineStatus &= ~(mask & (kSignalRts | kSignalDtr));
    return 0;
}

int CIMCSpi::GetSignals(int& word)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    word = Buffer().LineStatus;
    return 0;
}

int CIMCSpi::WaitTxEmpty(int)
{
    return -1;
}

int CIMCSpi::GetCounters(int& txRate, int& rxRate)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    txRate = Buffer().TxRate;
    rxRate = Buffer().RxRate;
    return 0;
}

void RegisterIMCSpiDevice()
{
    RegisterChannelDevice(kChannelTypeIMCSpi, [](const ChannelDeviceRequest& request) {
        // The port text of the channel's configuration is the description the adapter is opened
        // by.
        return std::make_unique<CIMCSpi>(request.config.ChnlPort);
    });
}

} // namespace hoz
