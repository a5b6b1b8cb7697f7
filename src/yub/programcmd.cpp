#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hoz/fastboot/fbclient.h"
#include "hoz/flash/bootprep.h"
#include "hoz/flash/fplib.h"
#include "hoz/support/config.h"
#include "hoz/support/text.h"
#include "hoz/support/utils.h"
#include "log/log.h"
#include "yub/fastbootthread.h"
#include "yub/flasher.h"

namespace yub {
namespace {

constexpr const char* kTag = "OnBnClickedButtonProg";

using hoz::Contains;

platform::Clock& ClockOf(FlasherState& state)
{
    return state.clock ? *state.clock : platform::DefaultClock();
}

// The end of a failed command: the result, the controls, and the close that automatic mode asks for.
// The box is left out when AUTOTERMINATION is 1: nobody is meant to see it, yet a run without a screen
// still says why it failed.
enum class Close { Post, Now };

void Failure(FlasherState& state, FlasherView& view, int result, TextWindow box, const std::string& text,
             Close close = Close::Post)
{
    if (state.AUTOTERMINATION == 1)
        ReportUnseen(state, view, box, text);
    else if (box == TextWindow::AppMessage)
        view.ShowAppMessageBox(text);
    else
        view.ShowResultBox(text);
    state.result = result;
    state.resultDecided = true;
    view.EnableControls();
    if (state.AUTOTERMINATION > 0) {
        if (close == Close::Now) {
            state.windowClosed = true;
            view.CloseNow();
        } else {
            view.PostClose();
        }
    }
}

// A preparation that did not end Ready has shown its texts and enabled what it enables. The run has
// failed all the same: say so in the result. The window stays open for the person who saw the box to try
// again; only a run without a screen ends instead of waiting for nobody.
void PreparationFailure(FlasherState& state, FlasherView& view)
{
    const std::string status = view.StatusText();
    const std::string kept = view.TakeUnshownBox();
    ReportUnseen(state, view, TextWindow::Result, status);
    if (kept != status)
        ReportUnseen(state, view, TextWindow::Result, kept);
    state.result = kResultPreparationFailed;
    state.resultDecided = true;
    if (state.headless && state.AUTOTERMINATION > 0)
        view.PostClose();
}

// Marks the preparation as running, so closing the window can end its power-on wait.
class RunningPrep {
public:
    RunningPrep(FlasherState& state, hoz::CBootPrep& prep) : state_(state) { state_.runningPrep = &prep; }
    ~RunningPrep() { state_.runningPrep = nullptr; }
    RunningPrep(const RunningPrep&) = delete;
    RunningPrep& operator=(const RunningPrep&) = delete;

private:
    FlasherState& state_;
};

std::unique_ptr<CFPLib> NewFlash(FlasherState& state, const Config& config)
{
    return std::make_unique<CFPLib>(config, state.clock, state.channels);
}

// A USB port shows up some time after the module has re-enumerated: keep trying to open it.
void OpenWithRetry(FlasherState& state, FlasherView& view, const Config& config, int usbOpenWindow)
{
    const int seconds = std::min(usbOpenWindow, 40);
    int budget = std::max(seconds * 1000, 10000);
    LOG_WRN(kTag, " tmpTimeoutUSB ", seconds);
    LOG_WRN(kTag, " UsbOpenTimeout ", budget);
    int failures = 0;
    while (budget > 0) {
        state.flash = NewFlash(state, config);
        if (state.flash->IsInited())
            return;
        state.flash.reset();
        ClockOf(state).SleepMs(100);
        budget -= 100;
        if (++failures % 3 == 0)
            view.ToggleProgressBlink();
    }
    state.flash = NewFlash(state, config);
}

} // namespace

void OnBnClickedButtonProg(FlasherState& state, FlasherView& view)
{
    LOG_WRN(kTag);
    view.SetStatusText("");
    view.DisableControls();
    state.lastStatus = 11;
    // An earlier run's outcome does not stand for this one: until this run has one, ending the program
    // must not report the earlier success.
    state.resultDecided = false;
    logging::global_logger.set_thread_name("MAIN");

    // F1 to F4: the stream file.
    state.streamPath = view.FileEditText();
    const std::string& path = state.streamPath;
    if (!PathExists(path)) {
        LOG_ERR(kTag, " File not found");
        Failure(state, view, kResultFileNotFound, TextWindow::AppMessage, "Stream File not found");
        return;
    }
    if (!state.headerValid) {
        LOG_ERR(kTag, " Not valid Stream File");
        Failure(state, view, kResultBadStream, TextWindow::AppMessage, "Not valid Stream File");
        return;
    }
    LOG_WRN(kTag, "FileOpen start");
    std::vector<std::uint8_t> stream;
    switch (ReadWholeFile(path, stream)) {
    case WholeFileRead::Ok:
        break;
    case WholeFileRead::CannotOpen:
        LOG_ERR(kTag, "Cannot open ", path);
        Failure(state, view, kResultBadStream, TextWindow::Result, "Cannot open " + path);
        return;
    case WholeFileRead::CannotRead:
        LOG_ERR(kTag, "Cannot read ", path);
        Failure(state, view, kResultBadStream, TextWindow::Result, "Error reading file");
        return;
    }
    LOG_WRN(kTag, "FileOpen end");

    state.autoTerminationCopy = state.AUTOTERMINATION;
    Config config;
    LOG_WRN(kTag, "Ack_Timeout: ", state.settings.Ack_Timeout);
    config.Debug = state.settings.Debug;

    // F5: no port.
    std::string port = view.PortText();
    if (port.empty()) {
        LOG_ERR(kTag, "Cannot read the combo Port");
        view.ShowResultBox("Cannot Read the combo Port");
        view.EnableControls();
        return;
    }
    if (Contains(port, "USB 1.1")) {
        LOG_WRN(kTag, " port USB 1.1 type");
        port = "USB";
        config.SetUsb1_1Mode(true);
    }
    config.DeviceName = port;
    LOG_WRN(kTag, "Config->DeviceName: ", port);

    const std::string speed = view.SpeedText();
    hoz::BootPrepInput input;
    input.bootType = state.header.BootType;
    input.streamVer = state.header.StreamVer;
    input.softwareVersion = state.header.SoftwareVersion;
    input.productName = state.header.ProductName;
    input.chipsetTag = state.header.ChipsetTag;
    input.portText = port;
    input.speedText = speed;

    state.prep.commandLineMode = state.commandLineMode;
    state.prep.noScreen = state.headless;
    hoz::CBootPrep prep(config, view, state.prep, state.clock, state.channels);
    prep.SetFastbootCheck([&state] {
        hoz::fastboot_engine engine(state.fastbootOptions);
        return engine.isFastboot();
    });
    hoz::PrepResult prepared = hoz::PrepResult::Ready;
    {
        RunningPrep running(state, prep);
        const int bt = input.bootType;
        if (Contains(port, "COM")) {
            prepared = prep.PrepareSerialPort(input);
        } else if (Contains(port, "USB") && (bt == 11 || bt == 22 || bt == 23) &&
                   !Contains(input.chipsetTag, "QC")) {
            prepared = prep.PowerOnWait(input);
        } else if (!Contains(port, "USB")) {
            LOG_WRN(kTag, "TCP ??? ");
            const std::size_t colon = port.find(':');
            std::size_t p = colon == std::string::npos ? 0 : colon + 1;
            if (p >= port.size())
                p = 0;
            if (p == 0) {
                LOG_ERR(kTag, "Missing moxa port");
                view.ShowResultBox("Missing moxa port");
                view.EnableControls();
                prepared = hoz::PrepResult::Failed;
            } else {
                config.ChnlType = hoz::kChnlTypeTcp;
                config.ChnlHost = port.substr(0, std::min<std::size_t>(colon, 255));
                config.ChnlPort = port.substr(p);
                config.SerialBufferSize = state.prep.serialBufferSize;
                config.ChnlMaxSpeed = speed;
            }
        } else {
            prepared = prep.PrepareUsbPort(input);
        }
    }
    if (prepared != hoz::PrepResult::Ready) {
        PreparationFailure(state, view);
        return;
    }

    // Start the job.
    state.flash.reset();
    if (config.ChnlType == hoz::kChnlTypeFastBoot) {
        // The earlier upload has reported its end already (the controls were enabled only then).
        state.fastboot.reset();
        LOG_WRN(kTag, " ChnlType == CT_FASTBOOT  start Thread MyADBThreadProc");
        state.fastboot = std::make_unique<FastbootThread>(state, view, path);
        return;
    }
    if (config.ChnlType == hoz::kChnlTypeUsb ||
        (config.ChnlType == hoz::kChnlTypeRs232 && input.bootType == 8))
        OpenWithRetry(state, view, config, prep.UsbOpenWindow());
    else
        state.flash = NewFlash(state, config);

    if (!state.flash->IsInited()) {
        LOG_ERR(kTag, "Can not open  RV_FPL_INIT_ERROR  port ", port);
        Failure(state, view, kResultPortNotOpened, TextWindow::Result, "Can not open " + port);
        return;
    }
    if (!state.commandLineMode)
        state.flash->SetUserInterface(view.JobUserInterface());
    if (state.prep.linkTimeout != 0)
        state.flash->SetLinkTimeout(state.prep.linkTimeout);
    // The setting is in milliseconds, the programmer takes seconds: handing the milliseconds over as
    // they are would make a silent module hold the job for days.
    if (state.settings.Ack_Timeout != 0)
        CFPLib::setAck_Timeout(
            static_cast<int>((static_cast<long long>(state.settings.Ack_Timeout) + 999) / 1000));
    LOG_WRN(kTag, " LinkTimeout ", state.prep.linkTimeout, " Ack_Timeout ", state.settings.Ack_Timeout);
    if (!state.DUMPFILE.empty()) {
        LOG_WRN(kTag, "dump file: ", state.DUMPFILE);
        state.flash->SetDumpFileName(state.DUMPFILE);
    }

    view.KeepAwake(true);
    if (state.flash->Program(stream.data(), static_cast<int>(stream.size()), prep.AlreadyInBootMode())) {
        LOG_ERR(kTag, "Can't send file error Programming ");
        view.SetProgress(0);
        state.flash.reset();
        view.KeepAwake(false);
        Failure(state, view, kResultNotStarted, TextWindow::Result, "Can't send file " + path, Close::Now);
    }
}

} // namespace yub
