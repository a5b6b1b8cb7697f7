/*
 * Runs the module's USB serial port: the constructor finds, opens and sets up the port and starts
 * one worker, which then moves bytes between port and rings until it is stopped or the port
 * vanishes. The caller's methods and the worker share the record and the rings under one recursive
 * lock, which the worker holds for a single pass at a time. In synchronized mode the worker
 * instead waits for ghSem_write, runs one exchange and answers through ghSem_read. Failures while
 * opening leave the device not inited, with the reason as its last error.
 */
#include "hoz/channel/usb.h"
#include "hoz/support/text.h"

#include "hoz/channel/channel.h"
#include "hoz/channel/serial.h"
#include "hoz/channel/serialpump.h"
#include "hoz/ports/usbport.h"
#include "log/log.h"

#include <cerrno>
#include <system_error>

namespace hoz {

namespace {

// Applied separately to the wait for the programmer's release and to the exchange that follows it.
constexpr auto kHandOffLimit = std::chrono::milliseconds(80000);

} // namespace

// The library variant picks the constructor, and with it whether USB 1.1 mode, hand-offs and
// logging exist.
void RegisterUsbChannelDevice()
{
    RegisterChannelDevice(kChnlTypeUsb, [](const ChannelDeviceRequest& r) -> std::unique_ptr<CDevice> {
        if (r.variant == LibraryVariant::Pemro)
            return std::make_unique<CUsb>(r.config.ChnlPort);
        return std::make_unique<CUsb>(r.config.ChnlPort, r.config.Usb1_1Mode);
    });
}

// What the owner and the worker share. It must outlive the thread, so the destructor joins before
// it drops the record.
struct CUsb::ThreadRecord : PortPump {
    ThreadBuffer* buffer = nullptr;
    int waitMs = kUsbWaitMs;
};

// Clears the global hand-off state first, so this worker does not start in a mode left on by an
// earlier device.
CUsb::CUsb(std::string_view port, bool usb11Mode)
    : lock_(&Lock()), usb11_(usb11Mode), clock_(platform::DefaultClock())
{
    SetTypeCode(kDeviceUsb);
    gbSyncMode = false;
    ghSem_read.reset();
    ghSem_write.reset();
    OpenPort(port);
}

// Leaves the hand-off globals alone, since this variant takes no part in them.
CUsb::CUsb(std::string_view port) : lock_(&Lock()), pemro_(true), clock_(platform::DefaultClock())
{
    SetTypeCode(kDeviceUsb);
    OpenPort(port);
}

void CUsb::LogError(const char* tag, const std::string& text)
{
    if (!pemro_)
        LOG_ERR(tag, text);
}

void CUsb::Fail(const std::string& text, const std::string& logText)
{
    SetLastError(text);
    LogError("CUsb", logText);
}

// Each failing step returns through Fail before SetInited(true), so IsInited tells whether the
// whole sequence worked. What was already opened or started stays in place until the destructor
// cleans it up.
void CUsb::OpenPort(std::string_view portName)
{
    record_ = std::make_unique<ThreadRecord>();
    record_->buffer = &Buffer();
    // A worker that may be asked for a hand-off must notice the synchronized-mode flag promptly.
    record_->quietWhenIdle = pemro_ || usb11_;
    record_->sleepWhenIdle = pemro_;
    record_->gatherStreams = pemro_;
    platform::SerialPort& port = record_->port;

    // The port list's USB entries name no tty: the module's port is found by its vendor.
    std::string target(portName);
    if (IsModuleUsbPortName(portName)) {
        UsbPortResult found = FindModuleUsbPort();
        // With several candidates none is picked; the error names them so that the user can give a
        // device path instead.
        if (found.lookup == UsbPortLookup::Ambiguous) {
            std::string list;
            for (const auto& c : found.candidates)
                list += (list.empty() ? "" : ", ") + c;
            return Fail("Cannot open USB Port - more than one module port: " + list,
                        " Cannot open USB Port - more than one module port: " + list);
        }
        if (found.lookup != UsbPortLookup::Found)
            return Fail("Cannot open USB Port", " Cannot open USB Port");
        target = found.device;
    }
    if (!port.Open(target)) {
        std::string text = "Cannot open USB Port";
        if (port.Error() == EACCES || port.Error() == EPERM)
            text = text + " - " + platform::kPortPermissionText;
        return Fail(text, " " + text);
    }
    if (!port.ReadProperties())
        return Fail("Cannot get port properties", " Cannot get port properties");
    // Queue sizes and immediate reads need nothing more here: the driver's queues are its own, and the
    // descriptor is non-blocking.
    if (!port.ReadProperties())
        return Fail("GetCommState LowLevelError", " GetCommState LowLevelError");
    // Raw bytes, no flow control of any kind, DTR and RTS not driven.
    if (!port.SetRawMode() || !port.SetFlow({}) ||
        port.LowerLines(platform::kLineDtr | platform::kLineRts) == platform::LinesResult::Failed)
        return Fail("SetCommState LowLevelError", " SetCommState LowLevelError");

    {
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        Buffer().SetThreadErrorFile(pemro_ ? "HOZ\\Usb" : "hoz\\usb");
    }
    // The USB 1.1 worker and the PEMRO variant get no semaphores, and Run must not be started with
    // hand-offs for them, as it dereferences both.
    const bool handOffs = !usb11_ && !pemro_;
    const char* threadLog = usb11_ ? " CreateThread USB1 LowLevelError" : " CreateThread  LowLevelError";
    if (!record_->CanWake())
        return Fail("CreateThread LowLevelError", threadLog);
    if (handOffs) {
        // Both start at 0, so each side blocks until the other releases. They are created before
        // the thread, which may need them on its first round.
        semRead_ = std::make_shared<platform::Semaphore>(0, kSyncSemaphoreMax);
        semWrite_ = std::make_shared<platform::Semaphore>(0, kSyncSemaphoreMax);
        ghSem_read = semRead_;
        ghSem_write = semWrite_;
    }
    try {
        Buffer().SignalsRxAndLoss = true;
        if (usb11_)
            worker_ = std::thread([this] { Usb1_1Thread(); });
        else
            worker_ = std::thread([this] { UsbThread(); });
    } catch (const std::system_error&) {
        return Fail("CreateThread LowLevelError", threadLog);
    }

    // The worker is already running here; SetSpeed and SetFormat take the lock, so they fall
    // between its passes.
    if (SetSpeed("115200") != 0)
        return Fail("Can not set speed", " Can not set speed");
    if (SetFormat("N81") != 0)
        return Fail("Can not set format", " Can not set format");
    SetInited(true);
}

// Order matters: set the stop flag, wake the worker, join it, and then close the port it was
// using.
CUsb::~CUsb()
{
    if (!pemro_)
        gbSyncMode = false;
    if (record_) {
        {
            std::lock_guard<std::recursive_mutex> guard(*lock_);
            record_->stop = true;
            // A worker waiting for a hand-off wakes, finds the stop flag and ends.
            if (semWrite_)
                semWrite_->Release();
        }
        // The lock is released by now. The worker takes it for each pass, so joining while holding
        // it could hang for good.
        record_->RequestStop();
        // Every wait of the worker is bounded by a slice and watches the stop flag: this returns promptly.
        if (worker_.joinable())
            worker_.join();
        std::lock_guard<std::recursive_mutex> guard(*lock_);
        record_->port.Close();
    }
    if (semRead_ || semWrite_) {
        // Another synchronized device may have put its own in place meanwhile; those stay.
        if (ghSem_read == semRead_)
            ghSem_read.reset();
        if (ghSem_write == semWrite_)
            ghSem_write.reset();
        semRead_.reset();
        semWrite_.reset();
    }
    record_.reset();
}

std::string CUsb::PortDevice() const
{
    return record_ ? record_->port.Device() : std::string();
}

// The exit code is stored before the ended flag, so a caller that sees true also reads the final
// code. While the worker runs, `exitCode` is left untouched.
bool CUsb::WorkerEnded(int* exitCode) const
{
    bool ended = workerEnded_.load();
    if (ended && exitCode)
        *exitCode = workerExit_.load();
    return ended;
}

bool CUsb::IsInited()
{
    return Inited();
}

// Returns -1 when the port is closed or its settings cannot be read, and -2 when the speed is
// refused; the stored speed text changes on success alone.
int CUsb::SetSpeed(std::string_view speed)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    platform::SerialPort& port = record_->port;
    if (!port.IsOpen() || !port.ReadProperties()) {
        SetLastError("Can not GetCommState -1");
        LogError("SetSpeed", " Can not GetCommState -1");
        return -1;
    }
    if (!port.SetSpeed(SpeedValue(speed))) {
        SetLastError("Can not SetCommState -2");
        LogError("SetSpeed", " Can not SetCommState -2");
        return -2;
    }
    // Drives the remembered lines again after the change of settings. SetSignals takes the same
    // lock, which works because it is recursive.
    SetSignals(Buffer().LineStatus);
    SetSpeedText(speed);
    return 0;
}

int CUsb::GetPortName(std::string& out)
{
    out = SpeedText();
    return 0;
}

// Same steps and return values as SetSpeed; the -3 and -4 in the error texts just mark the place.
int CUsb::SetFormat(std::string_view format)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    platform::SerialPort& port = record_->port;
    if (!port.IsOpen() || !port.ReadProperties()) {
        SetLastError("Can not GetCommState -3");
        LogError("SetFormat", " Can not GetCommState -3");
        return -1;
    }
    SerialFormat f = ParseSerialFormat(format);
    if (!port.SetFormat(f.parity, f.dataBits, f.stopBits)) {
        SetLastError("Can not SetCommState -4");
        LogError("SetFormat", " Can not SetCommState -4");
        return -2;
    }
    SetSignals(Buffer().LineStatus);
    return 0;
}

int CUsb::SetFlow(std::string_view flowText)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    platform::SerialPort& port = record_->port;
    if (!port.IsOpen() || !port.ReadProperties()) {
        SetLastError("Can not GetCommState -5");
        LogError("SetFlow", " Can not GetCommState -5");
        return -1;
    }
    // Only 'H' and 'S' mean a flow control here; 'C' is none, unlike the serial device.
    const char c = flowText.empty() ? '\0' : flowText[0];
    // The first character decides: "H" turns on the handshake, "S" XON/XOFF, and an empty text or
    // another letter neither.
    const bool ctsRts = c == 'H';
    bool applied = port.SetFlow({.ctsRts = ctsRts, .xonXoff = c == 'S'});
    // Without the handshake the driver no longer drives RTS: it goes low, as a disabled RTS control does.
    if (applied && !ctsRts && port.LowerLines(platform::kLineRts) == platform::LinesResult::Failed)
        applied = false;
    if (!applied) {
        SetLastError("Can not SetCommState -6");
        LogError("SetFlow", " Can not SetCommState -6");
        return -2;
    }
    return 0;
}

int CUsb::SetSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    return record_->DriveSignals(Buffer(), mask, true);
}

int CUsb::ClearSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    return record_->DriveSignals(Buffer(), mask, false);
}

int CUsb::GetSignals(int& word)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    word = Buffer().LineStatus;
    return 0;
}

void CUsb::TxQueued()
{
    if (record_)
        record_->Wake();
}

int CUsb::WaitTxEmpty(int ms)
{
    return record_->WaitTxEmpty(*lock_, Buffer(), ms, clock_);
}

// Records the loss under the lock, so other holders of it see error, flag and text together.
// `line` is the source line in Run that noticed it.
void CUsb::DeviceGone(int error, int line)
{
    std::lock_guard<std::recursive_mutex> guard(*lock_);
    Buffer().RecordThreadError(kThreadErrorIo, line);
    Buffer().PortLost = true;
    Buffer().PortGone();
    SetLastError(WithErrorCode("USB Port lost", error));
    LogError("CUsb", " USB Port lost");
}

void CUsb::UsbThread()
{
    Run("UsbThread", !pemro_);
}

void CUsb::Usb1_1Thread()
{
    Run("Usb1_1Thread", false);
}

// The lock is taken per pass and the wait happens outside it, so callers can still queue bytes
// meanwhile. The limit is tested after a pass, so at least one pass is made.
int CUsb::Exchange()
{
    ThreadRecord& rec = *record_;
    const PortPump::PassOptions options{kUsbChunk, false, true};
    const auto start = clock_.Now();
    for (;;) {
        PortPump::PassResult r;
        {
            std::lock_guard<std::recursive_mutex> guard(*lock_);
            r = rec.Pass(*rec.buffer, options);
        }
        if (r.gone != 0)
            return r.gone;
        if (r.received > 0 || rec.stop)
            return 0;
        // A silent module ends the exchange after the limit; the programmer then finds no answer.
        if (clock_.Now() - start >= kHandOffLimit)
            return 0;
        if (int gone = rec.WaitForPort(*lock_, *rec.buffer, rec.waitMs))
            return gone;
    }
}

// Chooses anew on each round between a hand-off and a normal pass, so a change of gbSyncMode takes
// effect once the current wait ends. A lost port and a stop both end the loop with exit code 0; a
// release that does not come in time gives -1.
void CUsb::Run(const char* name, bool handOffs)
{
    if (!pemro_)
        LOG_DBG(name);
    ThreadRecord& rec = *record_;
    const PortPump::PassOptions options{kUsbChunk, false, true};
    int exitCode = 0;
    while (!rec.stop) {
        int gone = 0;
        if (handOffs && gbSyncMode) {
            // Nothing is in flight between passes, and what the rings hold stays there for the exchange.
            int released = rec.WaitForRelease(*semWrite_, kHandOffLimit, clock_);
            // Zero means that the stop flag ended the wait, a negative value that the limit ran
            // out, and a positive one that the programmer released the worker.
            if (released == 0)
                break;
            if (released < 0) {
                exitCode = -1;
                break;
            }
            // The mode may have been switched off during the wait; the exchange is then skipped,
            // but ghSem_read is still released so that a waiting programmer goes on.
            if (gbSyncMode)
                gone = Exchange();
            if (rec.stop)
                break;
            // Not released when the port is gone: the loop ends below and DeviceGone reports the
            // loss.
            if (gone == 0)
                semRead_->Release();
        } else {
            PortPump::PassResult r;
            {
                std::lock_guard<std::recursive_mutex> guard(*lock_);
                // The pass is told not to announce arrivals, because RxArrived is called below,
                // once the lock has been dropped.
                PortPump::PassOptions untold = options;
                untold.tellArrivals = false;
                r = rec.Pass(*rec.buffer, untold);
            }
            // Comes before the check for a lost port, so bytes from the last successful read are
            // still announced.
            if (r.received > 0)
                rec.buffer->RxArrived();
            gone = r.gone;
            // Waiting here, outside the lock, replaces polling the port again at once.
            if (gone == 0)
                gone = rec.WaitForPort(*lock_, *rec.buffer, rec.waitMs);
        }
        if (gone != 0) {
            DeviceGone(gone, __LINE__);
            break;
        }
    }
    // Keep this order: WorkerEnded reads the code after it has seen the flag.
    workerExit_ = exitCode;
    workerEnded_ = true;
}

} // namespace hoz
