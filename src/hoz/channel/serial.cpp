/*
 * Moves bytes between a serial port and the device's rings on a worker thread, and sets line
 * speed, format, flow and signals from the caller's thread. Opening prepares the port, starts the
 * worker, applies the settings and marks the device inited as its last step, so a failure on the
 * way leaves an error text instead. The plain worker alternates a transfer pass with a wait and
 * measures rates; the synchronized one takes turns with another thread through two semaphores
 * while gbSyncMode is set. Both sides share port and buffer under one recursive lock, which the
 * worker releases before it waits. Destruction joins the worker before the port is closed.
 */
#include "hoz/channel/serial.h"
#include "hoz/support/text.h"

#include "hoz/channel/serialpump.h"

#include "log/log.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace hoz {

std::atomic<bool> gbSyncMode{false};
std::shared_ptr<platform::Semaphore> ghSem_read;
std::shared_ptr<platform::Semaphore> ghSem_write;

namespace {

// Bounds the wait for a release and, counted afresh, the wait for the first answer bytes, so one
// synchronized round can last about 120 s before the worker gives up.
constexpr auto kHandOffLimit = std::chrono::milliseconds(60000);

std::string WithError(const char* text, int error)
{
    return WithErrorCode(text, error);
}

} // namespace

// For a plain worker the value counts while bytes wait to be sent or the receive ring is full;
// with nothing to send, PortPump::WaitForPort stretches it to 100 ms. A synchronized worker uses
// it as it is.
int SerialPollInterval(int variant)
{
    switch (variant) {
    case kChnlTypeVaak432yUsb:
        return 4;
    case kChnlTypeRs232:
    case kChnlTypeTrox452j6OwzUsb:
    case kChnlTypeTrox452jxUart:
    case kChnlTypeTrox452j6OwzUart:
        return 6;
    default:
        return 8;
    }
}

SerialFormat ParseSerialFormat(std::string_view text)
{
    SerialFormat format;
    // Empty text keeps the defaults of 8 data bits, no parity and one stop bit. It differs from
    // "N" alone, whose missing digit gives -48 data bits; no range is checked here.
    if (text.empty())
        return format;
    switch (text[0]) {
    case 'E':
        format.parity = platform::Parity::Even;
        break;
    case 'M':
        format.parity = platform::Parity::Mark;
        break;
    case 'O':
        format.parity = platform::Parity::Odd;
        break;
    default:
        format.parity = platform::Parity::None;
        break;
    }
    // A missing character reads as the text's terminator: no valid digit, and one stop bit.
    format.dataBits = text.size() > 1 ? text[1] - '0' : -'0';
    format.stopBits = text.size() > 2 && text[2] == '2' ? 2 : 1;
    return format;
}

SerialFlow ParseSerialFlow(std::string_view text)
{
    SerialFlow flow;
    char c = text.empty() ? '\0' : text[0];
    // 'H' and 'C' give the same setting. Letters are case-sensitive, and what follows the first
    // one is ignored.
    flow.ctsRts = c == 'H' || c == 'C';
    flow.xonXoff = c == 'S';
    return flow;
}

// Keeps the port, stop flag and wake descriptor together with the worker's settings for one
// opening. The worker uses it without a null check, so it must outlive the thread.
struct CSerial::PortRecord : PortPump {
    ThreadBuffer* buffer = nullptr;
    int pollMs = 8;
    int rxQueue = 0;
    int txQueue = 0;
};

CSerial::CSerial(std::string_view port, int bufferSize, int serialVariant, int speedIndex)
    : lock_(&Lock()), variant_(serialVariant), synchronized_(IsSynchronizedSerialVariant(serialVariant)),
      clock_(platform::DefaultClock())
{
    SetTypeCode(kDeviceSerial);
    // A flag left set would make a new synchronized worker start by waiting for a release, and end
    // with -1 after 60 s if none came.
    gbSyncMode = false;
    OpenPort(port, bufferSize, speedIndex);
}

// The speed index passed on has no effect, since OpenPort fixes 115200 here. gbSyncMode is left
// alone, so a hand-off running on another device is not disturbed.
CSerial::CSerial(std::string_view port, int bufferSize, bool /*overlapped*/)
    : lock_(&Lock()), pemro_(true), clock_(platform::DefaultClock())
{
    SetTypeCode(kDeviceSerial);
    OpenPort(port, bufferSize, 1);
}

int CSerial::PollInterval() const
{
    return pemro_ ? 1 : SerialPollInterval(variant_);
}

void CSerial::LogError(const char* tag, const std::string& text)
{
    if (!pemro_)
        LOG_ERR(tag, text);
}

void CSerial::LogWarning(const char* tag, const std::string& text)
{
    if (!pemro_)
        LOG_WRN(tag, text);
}

void CSerial::OpenPort(std::string_view portName, int bufferSize, int speedIndex)
{
    // Made before anything can fail: the setters below need it, and after a failed opening the
    // destructor still finds a record to tear down.
    record_ = std::make_unique<PortRecord>();
    record_->buffer = &Buffer();
    record_->pollMs = PollInterval();
    // A worker that may be asked for a hand-off must notice the synchronized-mode flag promptly.
    record_->quietWhenIdle = pemro_ || !synchronized_;
    // An idle wait may then have no time-out, which is why GetSignals reads the inputs itself and
    // TxQueued first tries to send from the caller's thread.
    record_->sleepWhenIdle = pemro_;
    record_->gatherStreams = pemro_;
    platform::SerialPort& port = record_->port;
    auto fail = [this](const std::string& text, bool log) {
        SetLastError(text);
        if (log)
            LogError("CSerial", " " + text);
    };

    if (!port.Open(portName)) {
        std::string text = "Cannot open Communication Port";
        // These two errors mean that access was refused, so the text gains a hint about
        // permissions.
        if (port.Error() == EACCES || port.Error() == EPERM)
            text = text + " - " + platform::kPortPermissionText;
        return fail(text, true);
    }
    if (!port.ReadProperties())
        return fail(WithError("Cannot get port properties", port.Error()), true);

    // The driver's queues are its own business on Linux: both sizes are the configured buffer size,
    // which also bounds one write.
    int size = bufferSize > 0 ? bufferSize : kRingSize;
    record_->rxQueue = size;
    record_->txQueue = size;
    if (!pemro_)
        LOG_DBG("CSerial", " tx_buffer_size: BufferSize: ", size);
    // Immediate reads come from the non-blocking descriptor and the raw mode below.

    if (!port.ReadProperties())
        return fail(WithError("GetCommState LowLevelError", port.Error()), true);
    // Just the result Failed stops the opening; any other outcome of raising DTR is accepted.
    if (!port.SetRawMode() || port.RaiseLines(platform::kLineDtr) == platform::LinesResult::Failed)
        return fail(WithError("SetCommState LowLevelError", port.Error()), true);
    // A purge that fails leaves stale bytes at worst; the port itself is usable.
    (void)port.Purge({.transmit = true, .receive = true});

    // The semaphores must exist before the thread starts, because the worker waits on semWrite_
    // without a check. A count of zero makes its first wait block until somebody releases.
    if (synchronized_ && !pemro_) {
        semRead_ = std::make_shared<platform::Semaphore>(0, kSyncSemaphoreMax);
        semWrite_ = std::make_shared<platform::Semaphore>(0, kSyncSemaphoreMax);
        ghSem_read = semRead_;
        ghSem_write = semWrite_;
    }

    {
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        Buffer().SetThreadErrorFile(pemro_ ? "HOZ\\Serial" : "hoz\\serial");
    }
    // Checked before the thread starts, since a worker in an untimed wait could not be woken to
    // stop.
    if (!record_->CanWake())
        return fail("CreateThread LowLevelError", false);
    try {
        Buffer().SignalsRxAndLoss = true;
        if (synchronized_ && !pemro_)
            worker_ = std::thread([this] { SerialThread_Synchronized(); });
        else
            worker_ = std::thread([this] { SerialThread(); });
    } catch (const std::system_error&) {
        return fail("CreateThread LowLevelError", false);
    }

    const char* speed = pemro_            ? "115200"
                        : speedIndex == 2 ? "230400"
                        : speedIndex == 3 ? "460800"
                        : speedIndex == 4 ? "921600"
                                          : "115200";
    // The worker is already running, and the setters take the lock, so each change falls between
    // its passes. If one fails, the worker keeps running until the destructor stops it.
    if (SetSpeed(speed) != 0)
        return fail(WithError("Can not set speed", port.Error()), false);
    if (SetFormat("N81") != 0)
        return fail(WithError("Can not set format", port.Error()), false);
    if (SetFlow(!pemro_ && variant_ == kChnlTypeTrox462k ? "N" : "H") != 0)
        return fail(WithError("Can not set flow", port.Error()), false);
    SetInited(true);
}

CSerial::~CSerial()
{
    if (!record_)
        return;
    if (pemro_) {
        {
            std::lock_guard<std::recursive_mutex> guard(*lock_);
            // Set under the lock that TxQueued holds while it tests the flag, so no direct write
            // from a caller can start after the purge.
            record_->stop = true;
            if (record_->port.IsOpen()) // closing anyway: what a failure leaves is dropped with the port
                (void)record_->port.Purge({.transmit = true, .receive = true});
        }
        // Joined without the lock: the worker may need it to finish a pass, and holding it here
        // would deadlock.
        StopWorker();
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        if (record_->port.IsOpen()) // closing anyway: the driver drops the lines when the port closes
            (void)record_->port.LowerLines(platform::kLineDtr | platform::kLineRts);
        record_->port.Close();
        clock_.SleepMs(30);
    } else {
        LogWarning("~CSerial", " Destroy CSerial ");
        {
            std::lock_guard<std::recursive_mutex> guard(*lock_);
            record_->stop = true;
            if (synchronized_) {
                // Ends a hand-off wait at once. The stop flag is already set, so the worker leaves
                // without treating this release as a block to send. The semaphore is null if
                // opening failed before it was made.
                if (semWrite_ && semWrite_->Release())
                    LogWarning("~CSerial", " ghSem_write released!");
                else
                    LogError("~CSerial", " Error releasing ghSem_write");
            }
        }
        StopWorker();
        {
            std::lock_guard<std::recursive_mutex> guard(*lock_);
            record_->port.Close();
        }
        if (synchronized_) {
            LogWarning("~CSerial", " Close semaphore handlers ");
            // Another synchronized device may have put its own in place meanwhile; those stay.
            if (ghSem_read == semRead_)
                ghSem_read.reset();
            if (ghSem_write == semWrite_)
                ghSem_write.reset();
            semRead_.reset();
            semWrite_.reset();
            gbSyncMode = false;
        }
    }
    record_.reset();
}

void CSerial::StopWorker()
{
    // The wake is essential for a worker whose idle wait has no time-out: the flag alone would go
    // unseen and the join would hang.
    record_->RequestStop();
    // Every wait of the worker is bounded by a slice and watches the stop flag, so this returns promptly.
    if (worker_.joinable())
        worker_.join();
}

bool CSerial::WorkerEnded(int* exitCode) const
{
    // The worker stores its exit code before it sets this flag, so once the flag reads true the
    // code is valid. While the worker runs, exitCode is left untouched.
    bool ended = workerEnded_.load();
    if (ended && exitCode)
        *exitCode = workerExit_.load();
    return ended;
}

platform::SerialPort::Queries CSerial::PortAsked() const
{
    return record_ ? record_->port.Asked() : platform::SerialPort::Queries{};
}

bool CSerial::IsInited()
{
    return Inited();
}

int CSerial::SetSpeed(std::string_view speed)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    platform::SerialPort* port = record_ ? &record_->port : nullptr;
    // The current settings are read again before each change; -1 means there is no port or it
    // cannot be read, -2 that the change was refused.
    if (!port || !port->ReadProperties()) {
        SetLastError("Can not GetCommState -4");
        return -1;
    }
    if (!port->SetSpeed(SpeedValue(speed))) {
        SetLastError("Can not SetCommState -5");
        return -2;
    }
    // Drives RTS and DTR again as last recorded, after the settings have changed. The lock is
    // recursive, so this nested call is allowed; its result does not affect the return value.
    SetSignals(Buffer().LineStatus);
    SetSpeedText(speed);
    return 0;
}

int CSerial::GetPortName(std::string& out)
{
    out = SpeedText();
    return 0;
}

int CSerial::SetFormat(std::string_view format)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    platform::SerialPort* port = record_ ? &record_->port : nullptr;
    if (!port || !port->ReadProperties()) {
        SetLastError("Can not GetCommState -8");
        return -1;
    }
    SerialFormat f = ParseSerialFormat(format);
    if (!port->SetFormat(f.parity, f.dataBits, f.stopBits)) {
        SetLastError("Can not SetCommState -9");
        return -2;
    }
    SetSignals(Buffer().LineStatus);
    return 0;
}

int CSerial::SetFlow(std::string_view flowText)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    platform::SerialPort* port = record_ ? &record_->port : nullptr;
    if (!port || !port->ReadProperties()) {
        SetLastError("Can not GetCommState -12");
        return -1;
    }
    SerialFlow flow = ParseSerialFlow(flowText);
    bool applied = port->SetFlow(flow);
    // Without the handshake the driver no longer drives RTS: it goes low, as a disabled RTS control does.
    if (applied && !flow.ctsRts && port->LowerLines(platform::kLineRts) == platform::LinesResult::Failed)
        applied = false;
    // Lowering RTS comes after the flow change, so -2 may be returned with the new flow already in
    // force.
    if (!applied) {
        SetLastError("Can not SetCommState -13");
        return -2;
    }
    return 0;
}

int CSerial::SetSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    // Bits other than RTS and DTR are ignored. The word is updated before the lines are driven, so
    // it keeps the request even when the driver refuses: -2 for RTS, -3 for DTR.
    return record_->DriveSignals(Buffer(), mask, true);
}

int CSerial::ClearSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    return record_->DriveSignals(Buffer(), mask, false);
}

int CSerial::GetSignals(int& word)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    // An idle worker no longer looks at the lines on its own.
    if (record_ && record_->sleepWhenIdle && record_->port.IsOpen())
        record_->ReadModemInputs(Buffer());
    // RTS and DTR are as last requested, not read back. The inputs are fresh for a sleeping
    // worker, otherwise as old as the last pass.
    word = Buffer().LineStatus;
    return 0;
}

int CSerial::WaitTxEmpty(int ms)
{
    // The lock is passed, not held, so the worker can go on sending between polls. The driver's
    // queue is what counts, not bytes still in the transmit ring. With 250 ms it looks three times
    // and gives up after about 300 ms; zero or less gives -1 without a look.
    return record_->WaitTxEmpty(*lock_, Buffer(), ms, clock_);
}

void CSerial::TxQueued()
{
    if (!record_)
        return;
    // A worker that sleeps until bytes come would first have to wake to send: the bytes go from here.
    if (record_->sleepWhenIdle) {
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        // One write covers the piece up to the ring's end: with 100 bytes before the end and 50
        // after it, at most 100 leave here and the worker is woken for the rest. It is also woken
        // if it is letting a stream pile up.
        if (!record_->stop && record_->port.IsOpen() && record_->WriteNow(Buffer(), record_->txQueue))
            return;
    }
    record_->Wake();
}

int CSerial::GetCounters(int& txRate, int& rxRate)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    txRate = Buffer().TxRate;
    rxRate = Buffer().RxRate;
    return 0;
}

// Runs on the worker just before its loop ends. The port stays open here and is closed by the
// destructor; `line` tells which loop noticed the loss.
void CSerial::DeviceGone(int error, int line)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    Buffer().RecordThreadError(kThreadErrorIo, line);
    Buffer().PortLost = true;
    Buffer().PortGone();
    SetLastError(WithError("Communication Port lost", error));
    LogError("CSerial", " Communication Port lost");
}

int CSerial::Pass(bool countRates, int& goneError, bool tellArrivals)
{
    // A worker that sleeps when idle reads the modem inputs when somebody asks for them (GetSignals), not
    // on every pass.
    PortPump::PassResult r =
        record_->Pass(*record_->buffer, {record_->txQueue, !record_->sleepWhenIdle, false, tellArrivals});
    if (countRates) {
        slotRx_[slot_] += r.received;
        // Bytes that TxQueued wrote directly bypass the pass, so they are collected here to count
        // in the transmit rate.
        slotTx_[slot_] += r.sent + record_->TakeWrittenNow();
    }
    // Written on loss alone, so the caller must start with zero.
    if (r.gone != 0)
        goneError = r.gone;
    return r.received;
}

int CSerial::WaitForPort(int timeoutMs, bool timed)
{
    return record_->WaitForPort(*lock_, Buffer(), timeoutMs, timed);
}

bool CSerial::RatesSettled() const
{
    // Raw counts are tested as well as finished rates, so bytes not yet turned into a rate still
    // keep the timed pace. The arrays belong to the worker, which is why no lock is needed.
    for (int i = 0; i < 8; ++i)
        if (slotRx_[i] != 0 || slotTx_[i] != 0 || rateRx_[i] != 0 || rateTx_[i] != 0)
            return false;
    return true;
}

void CSerial::UpdateRates()
{
    std::uint32_t now = clock_.TickCount();
    // Unsigned subtraction survives the tick counter's wrap: from 4294967290 to 10 gives 16 ms.
    rateGathered_ += now - rateTick_;
    rateTick_ = now;
    // A slot closes after more than 125 ms, so the eight slots span roughly a second.
    if (rateGathered_ <= 125)
        return;
    // Scales to bytes per second by the time really gathered: 1500 bytes in 150 ms give 10000. The
    // product is taken in long long because an int would overflow above about 2.1 million bytes.
    rateRx_[slot_] = static_cast<int>(static_cast<long long>(slotRx_[slot_]) * 1000 / rateGathered_);
    rateTx_[slot_] = static_cast<int>(static_cast<long long>(slotTx_[slot_]) * 1000 / rateGathered_);
    slotRx_[slot_] = 0;
    slotTx_[slot_] = 0;
    // The slot moved to keeps its old rate in the average until it is closed in turn.
    slot_ = (slot_ + 1) % 8;
    rateGathered_ = 0;
    long long rx = 0, tx = 0;
    for (int i = 0; i < 8; ++i) {
        rx += rateRx_[i];
        tx += rateTx_[i];
    }
    // Averages over all eight slots, so a single slot of 10000 among zeros shows as 1250 and fades
    // out once it is overwritten.
    Buffer().RxRate = static_cast<int>(rx / 8);
    Buffer().TxRate = static_cast<int>(tx / 8);
}

void CSerial::SerialThread()
{
    rateTick_ = clock_.TickCount();
    rateGathered_ = 0;
    slot_ = 0;
    std::fill(std::begin(slotRx_), std::end(slotRx_), 0);
    std::fill(std::begin(slotTx_), std::end(slotTx_), 0);
    std::fill(std::begin(rateRx_), std::end(rateRx_), 0);
    std::fill(std::begin(rateTx_), std::end(rateTx_), 0);

    while (!record_->stop) {
        int gone = 0;
        int received = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(*lock_);
            received = Pass(true, gone, false);
            UpdateRates();
        }
        if (received > 0)
            Buffer().RxArrived();
        // Until the rates have fallen to zero the passes keep their pace; after that an idle port is
        // only looked at when bytes come or somebody queues some.
        const bool settled = RatesSettled();
        if (gone == 0)
            gone = WaitForPort(record_->pollMs, !settled);
        // Leaves the idle wait out of the measurement. Otherwise the first bytes after a 10 s
        // sleep would be divided by more than 10000 ms and show as almost no rate.
        if (settled)
            rateTick_ = clock_.TickCount();
        if (gone != 0) {
            DeviceGone(gone, __LINE__);
            break;
        }
    }
    workerExit_ = 0;
    workerEnded_ = true;
}

int CSerial::WaitForHandOff()
{
    // Waits on the device's own semaphore, not the global one, which another device may have
    // replaced.
    return record_->WaitForRelease(*semWrite_, kHandOffLimit, clock_);
}

void CSerial::SerialThread_Synchronized()
{
    int exitCode = 0;
    while (!record_->stop) {
        int gone = 0;
        if (gbSyncMode) {
            int handOff = WaitForHandOff();
            // Tested before the result, because the destructor's release also makes the wait
            // succeed.
            if (record_->stop) {
                LogWarning("SerialThread_Synchronized", "\n\r Exit from Serial Thread without errors! \n\r");
                break;
            }
            if (handOff < 0) {
                LogError("SerialThread_Synchronized",
                         "\n\r FlashSendStream_Syncronized loop not working? \n\r");
                exitCode = -1;
                break;
            }
            // Read again because the mode may have been switched off during the wait. The exchange
            // is then skipped, but semRead_ is still released so that the other side is not left
            // waiting.
            if (gbSyncMode) {
                const auto start = clock_.Now();
                bool answered = false;
                while (!answered && !record_->stop) {
                    {
                        std::lock_guard<std::recursive_mutex> guard(*lock_);
                        // A pass receives before it sends, so the answer to bytes sent now shows
                        // in a later pass at the earliest. A single received byte is enough to end
                        // the loop.
                        answered = Pass(false, gone) > 0;
                    }
                    if (gone != 0 || answered)
                        break;
                    if (clock_.Now() - start > kHandOffLimit) {
                        LogError("SerialThread_Synchronized", "\n\r Module not responding! \n\r");
                        exitCode = -2;
                        break;
                    }
                    gone = WaitForPort(record_->pollMs);
                    if (gone != 0)
                        break;
                }
                // Leaves without releasing semRead_, so a partner waiting on it gets no signal for
                // a block that went unanswered.
                if (exitCode != 0 || record_->stop)
                    break;
            }
            if (gone == 0)
                semRead_->Release();
        } else {
            {
                std::lock_guard<std::recursive_mutex> guard(*lock_);
                Pass(false, gone);
            }
            // This worker is not quiet when idle, so it wakes at least every poll interval and
            // soon sees gbSyncMode being set.
            if (gone == 0)
                gone = WaitForPort(record_->pollMs);
        }
        if (gone != 0) {
            DeviceGone(gone, __LINE__);
            break;
        }
    }
    // Stays 0 when the port was lost; that case is told through DeviceGone.
    workerExit_ = exitCode;
    workerEnded_ = true;
}

} // namespace hoz
