#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "hoz/channel/device.h"
#include "hoz/channel/types.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/serialport.h"

namespace hoz {

// Process-wide hand-off between the flash programmer and a synchronized port worker: while gbSyncMode is
// set, the programmer releases ghSem_write to have one block sent, and the worker releases ghSem_read once
// the module's first answer bytes are in the receive ring. A synchronized device creates both semaphores
// (initial count 0, maximum 10) when it opens and drops them when it is destroyed; the programmer takes
// its copies while that device exists.
extern std::atomic<bool> gbSyncMode;
extern std::shared_ptr<platform::Semaphore> ghSem_read;
extern std::shared_ptr<platform::Semaphore> ghSem_write;

inline constexpr int kSyncSemaphoreMax = 10;

// The channel types that run the synchronized worker.
constexpr bool IsSynchronizedSerialVariant(int variant)
{
    return variant == kChnlTypeAlt1160 || variant == kChnlTypeMdm9205Usb;
}
// Worker poll interval of a serial variant, ms.
int SerialPollInterval(int variant);

// How a format text ("N81", "E71") reads: parity from the first character, data bits from the digit of
// the second, two stop bits when the third is '2'.
struct SerialFormat {
    platform::Parity parity = platform::Parity::None;
    int dataBits = 8;
    int stopBits = 1;
};
SerialFormat ParseSerialFormat(std::string_view text);

// How a flow text reads: 'H' hardware handshake, 'C' CTS output flow, 'S' XON/XOFF, anything else none.
using SerialFlow = platform::FlowControl;
SerialFlow ParseSerialFlow(std::string_view text);

// The device of a COM port. One worker thread moves bytes between the port and the rings; it waits in
// poll() on the port, so received bytes wake it at once.
class CSerial : public CDevice {
public:
    // YUB: opens `port` for the channel type `serialVariant` (kChnlTypeRs232 or a module serial type) at the
    // speed of `speedIndex` (2 230400, 3 460800, 4 921600, else 115200), format "N81", flow "N" for variant
    // 12 else "H".
    CSerial(std::string_view port, int bufferSize, int serialVariant, int speedIndex);
    // PEMRO: 115200, "N81", "H"; never synchronized and silent in the log. The overlapped flag changes
    // nothing here: every transfer is non-blocking either way.
    CSerial(std::string_view port, int bufferSize, bool overlapped);
    ~CSerial() override;

    bool IsInited() override;
    int SetSpeed(std::string_view speed) override;
    int GetPortName(std::string& out) override;
    int SetFormat(std::string_view format) override;
    int SetFlow(std::string_view flow) override;
    int SetSignals(int mask) override;
    int ClearSignals(int mask) override;
    int GetSignals(int& word) override;
    int WaitTxEmpty(int ms) override;
    int GetCounters(int& txRate, int& rxRate) override;
    void TxQueued() override;

    int SerialVariant() const { return variant_; }
    bool IsPemro() const { return pemro_; }
    int PollInterval() const;
    // True once the worker has returned; `exitCode` then holds what it returned (0, -1 hand-off wait
    // timed out, -2 module not responding).
    bool WorkerEnded(int* exitCode = nullptr) const;
    // What the port has asked of its driver so far.
    [[nodiscard]] platform::SerialPort::Queries PortAsked() const;

private:
    struct PortRecord;

    void OpenPort(std::string_view port, int bufferSize, int speedIndex);
    void LogError(const char* tag, const std::string& text);
    void LogWarning(const char* tag, const std::string& text);

    // One transfer pass; the caller holds the lock. Returns the bytes received; sets goneError when the
    // port has vanished.
    int Pass(bool countRates, int& goneError, bool tellArrivals = true);
    // Waits outside the lock for the port, a stop or up to timeoutMs; returns an error when the port has
    // hung up, else 0.
    int WaitForPort(int timeoutMs, bool timed = false);
    void DeviceGone(int error, int line);
    void UpdateRates();
    // Every slot of the rates is zero: nothing changes them until bytes move again.
    bool RatesSettled() const;
    void SerialThread();
    void SerialThread_Synchronized();
    int WaitForHandOff(); // 1 released, 0 stopping, -1 timed out
    void StopWorker();

    std::recursive_mutex* lock_;
    std::unique_ptr<PortRecord> record_;
    int variant_ = 0;
    bool pemro_ = false;
    bool synchronized_ = false;
    platform::Clock& clock_;
    std::thread worker_;
    std::atomic<bool> workerEnded_{false};
    std::atomic<int> workerExit_{0};
    std::shared_ptr<platform::Semaphore> semRead_;
    std::shared_ptr<platform::Semaphore> semWrite_;

    // Rate measuring (plain worker only).
    std::uint32_t rateTick_ = 0;
    std::uint32_t rateGathered_ = 0;
    int slot_ = 0;
    int slotRx_[8] = {};
    int slotTx_[8] = {};
    int rateRx_[8] = {};
    int rateTx_[8] = {};
};

} // namespace hoz
