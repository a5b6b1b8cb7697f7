#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "hoz/channel/device.h"
#include "platform/clock.h"
#include "platform/event.h"

namespace hoz {

// Largest single write of the USB serial worker; also the size of its gathering buffer.
inline constexpr int kUsbChunk = 32768;
// The worker's wait for port readiness, ms.
inline constexpr int kUsbWaitMs = 5;

// The device of the module's USB serial port (channel type 7). One worker moves bytes between the port
// and the rings: Usb1_1Thread for a port at USB 1.1 speed, else UsbThread, which also serves the flash
// programmer's synchronized hand-offs (gbSyncMode, ghSem_write, ghSem_read of hoz/serial.h).
class CUsb : public CDevice {
public:
    // YUB: `port` is a COM name, a device path, or "USB" / "USB 1.1" / "\\.\USBn" for the module's own
    // USB serial port, found by its vendor (hoz/usbport.h).
    CUsb(std::string_view port, bool usb11Mode);
    // PEMRO: no USB 1.1 worker, no hand-offs, silent in the log.
    explicit CUsb(std::string_view port);
    ~CUsb() override;

    bool IsInited() override;
    int SetSpeed(std::string_view speed) override;
    int GetPortName(std::string& out) override;
    int SetFormat(std::string_view format) override;
    int SetFlow(std::string_view flow) override;
    int SetSignals(int mask) override;
    int ClearSignals(int mask) override;
    int GetSignals(int& word) override;
    int WaitTxEmpty(int ms) override;
    void TxQueued() override;

    bool IsUsb11() const { return usb11_; }
    bool IsPemro() const { return pemro_; }
    // The device node that was opened (empty until then).
    std::string PortDevice() const;
    // True once the worker has returned; `exitCode` then holds what it returned (0, or -1 when a
    // hand-off was not released in time).
    bool WorkerEnded(int* exitCode = nullptr) const;

private:
    struct ThreadRecord;

    void OpenPort(std::string_view port);
    void Fail(const std::string& text, const std::string& logText);
    void LogError(const char* tag, const std::string& text);
    void UsbThread();
    void Usb1_1Thread();
    void Run(const char* name, bool handOffs);
    // Serves the port until the module's first answer bytes arrive, the stop flag, or the hand-off limit.
    // Returns the errno of a vanished port, else 0.
    int Exchange();
    void DeviceGone(int error, int line);

    std::recursive_mutex* lock_;
    std::unique_ptr<ThreadRecord> record_;
    bool usb11_ = false;
    bool pemro_ = false;
    platform::Clock& clock_;
    std::thread worker_;
    std::atomic<bool> workerEnded_{false};
    std::atomic<int> workerExit_{0};
    std::shared_ptr<platform::Semaphore> semRead_;
    std::shared_ptr<platform::Semaphore> semWrite_;
};

// Registers CUsb as the channel's device of type 7: the flasher's with the record's Usb1_1Mode, the
// controller's without a USB 1.1 mode. Linking this unit registers it too; a program calls this at start-up
// so the unit is always linked.
void RegisterUsbChannelDevice();

} // namespace hoz
