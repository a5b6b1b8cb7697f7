#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hoz/flash/channelfactory.h"
#include "hoz/ports/portdetect.h"
#include "hoz/support/config.h"
#include "platform/clock.h"

// Bringing the module into the mode a flash job needs before the flash programmer takes over: the
// exchanges on a serial port and the waits and port detections on USB. It talks to the person through
// BootPrepWindow and waits through the clock, so it runs without a window and in virtual time.
namespace hoz {

// What the preparations show in the flasher's main window.
class BootPrepWindow {
public:
    virtual ~BootPrepWindow() = default;
    // Pane 0 of the status bar; an empty text clears it.
    virtual void SetStatusText(const std::string& text) = 0;
    // The modal result window.
    virtual void ShowResultBox(const std::string& text) = 0;
    // A warning box (title "Warning", OK button); returns when it was closed.
    virtual void ShowWarningBox(const std::string& text) = 0;
    // A plain message box with an OK button; returns when it was closed.
    virtual void ShowMessageBox(const std::string& text) = 0;
    // The port list's edit text, so the person sees the port the job will use.
    virtual void SetPortText(const std::string& port) = 0;
    // The eight controls the Program command turns off.
    virtual void EnableControls() = 0;
    // The Program button alone.
    virtual void EnableProgramButton() = 0;
    // The whole window, for the power-on wait.
    virtual void SetWindowEnabled(bool enabled) = 0;
    // The progress bar's blink between 0 and 100.
    virtual void ToggleProgressBlink() = 0;
    // A box or result text that a command-line run does not show (nobody could close it); the window may
    // still say it where nobody sees the screen.
    virtual void BoxNotShown(const std::string& text) { (void)text; }
};

// How a preparation ended.
enum class PrepResult {
    Ready,         // the record is set: start the job
    Failed,        // shown and logged; the controls are enabled again; the command ends
    DiagptTimeout, // the module did not answer the port switch; only Program is enabled again
};

// The exit result a window gives a run whose preparation did not end Ready (the frame's own failures
// use 3, 4, 5 and 7).
inline constexpr int kPreparationFailedResult = 6;

// Members of the main window the preparations read and change.
struct BootPrepState {
    int serialBufferSize = 32768;
    int linkTimeout = 90; // seconds
    // Started from the command line.
    bool commandLineMode = false;
    // Without a screen nobody can close a box: its text is logged and handed back instead.
    bool noScreen = false;
    // Which module is meant when several are attached (empty: the only one present).
    ModuleSelector module;
};

// What the Program command hands a preparation: the stream header's fields and the window's choices.
struct BootPrepInput {
    int bootType = 0;
    std::uint16_t streamVer = 0;
    std::string softwareVersion;
    std::string productName;
    std::string chipsetTag;
    std::string portText;
    std::string speedText;
};

// Texts the preparations show.
inline constexpr const char* kDiagptTimeoutText = "#DIAGPT Timeout\nNo Response while expecting \"OK\"";
inline constexpr const char* kUsbInfoErrorText = "Error getting USB info DOZEVU";

class CBootPrep {
public:
    // config: the record the job will be built from. clock: null for the process-wide clock. channels: builds
    // the channels the preparation talks through; empty for the channel the configuration names.
    CBootPrep(Config& config, BootPrepWindow& window, BootPrepState& state, platform::Clock* clock = nullptr,
              ChannelFactory channels = {});
    ~CBootPrep();
    CBootPrep(const CBootPrep&) = delete;
    CBootPrep& operator=(const CBootPrep&) = delete;

    // The fastboot presence check; without one the module is taken as not in fastboot.
    void SetFastbootCheck(std::function<bool()> check) { isFastboot_ = std::move(check); }

    // A port text with "COM".
    PrepResult PrepareSerialPort(const BootPrepInput& input);
    // A port text with "USB" and boot type 11, 22 or 23 without "QC" in the chipset tag.
    PrepResult PowerOnWait(const BootPrepInput& input);
    // Every other port text with "USB".
    PrepResult PrepareUsbPort(const BootPrepInput& input);

    // Ends a running power-on wait (the window is being closed).
    void CancelPowerOnWait() { countdown_ = -1; }

    bool AlreadyInBootMode() const { return alreadyInBootMode_; }
    // Seconds the job start retries opening a USB port; 0 when the preparation set none.
    int UsbOpenWindow() const { return usbOpenWindow_; }

private:
    struct ProbeAnswer {
        bool answered = false;
        bool numeric = false;
    };

    struct HandshakeOptions {
        int tries = 20;
        bool clearRx = false;  // empty the receive ring before each boot character
        bool logBytes = false; // log every boot character sent
        bool logRetry = false; // log the tries left after each miss
    };

    std::unique_ptr<CChannel> OpenBootChannel();
    [[nodiscard]] bool Handshake(CChannel& channel, const HandshakeOptions& options);
    ProbeAnswer AtProbe(CChannel& channel);
    void Sleep(std::uint32_t ms);
    void Animate(bool withBootSteps, int steps);
    void Box(bool warning, const std::string& text);
    void Result(const std::string& text);
    PrepResult Fail();
    PrepResult FailDiagpt(std::unique_ptr<CChannel>& channel);
    PrepResult FailAmbiguous(const DetectResult& detect);
    // A detection of this module: by the window's choice until the preparation has met the module, then
    // by its serial number when several are present.
    DetectResult Detect(bool loader);
    void Remember(const DetectResult& found);
    void UseDetectedPort(const std::string& port, int chnlType);
    PrepResult LinkRule();

    PrepResult SerialBootType8();
    PrepResult SerialTrox452(const BootPrepInput& input, bool owz);
    PrepResult SerialTrox462K(const BootPrepInput& input);

    PrepResult LinkOnDiagnosticPort(const char* notFoundText, const char* portLog);
    PrepResult UsbQctSec20();
    PrepResult UsbBootLoaderEntry(bool owz);
    PrepResult UsbAuxiliary();
    PrepResult UsbFastboot(int bootType);
    PrepResult UsbMdm9206();
    PrepResult UsbMdm9205(const BootPrepInput& input);
    PrepResult UsbSerialPort(const char* log);

    Config& config_;
    BootPrepWindow& window_;
    BootPrepState& state_;
    platform::Clock& clock_;
    ChannelFactory channels_;
    std::function<bool()> isFastboot_;
    std::atomic<int> countdown_{0};
    std::string moduleSerial_;
    bool alreadyInBootMode_ = false;
    int usbOpenWindow_ = 0;
};

} // namespace hoz
