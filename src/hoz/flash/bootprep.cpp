/*
 * Brings a module into the mode in which it takes a stream and leaves config_ with the channel
 * type, port and speed to use next. The boot type picks the routine. The usual USB path looks for
 * a loader port and, if there is none, opens the diagnostic port, repeats a boot byte until it is
 * acknowledged, closes the port and looks again once the module has restarted. Channels opened
 * here are closed before returning, so the port is free for the next user. moduleSerial_ lets a
 * later search recognise the module when its port has changed.
 */
#include "hoz/flash/bootprep.h"
#include "hoz/flash/stream.h"
#include "hoz/support/text.h"

#include <cstdio>

#include "hoz/channel/channel.h"
#include "log/log.h"

namespace hoz {

namespace {

constexpr const char* kBootModeFailed = "Cannot put the module in boot mode - ";
constexpr const char* kTimeoutLog = "Cannot put the module in boot mode -  timeout Retry <= 0";
constexpr const char* kDiagNotFound = "Can't find Vorel Diagnostic Port";
constexpr const char* kBootModeStep = "  > > > >   Boot Mode";
constexpr const char* kStreamModeStep = "  > > > >  Boot Mode  > > > >  Stream Mode";

int SerialChannelType(int bootType)
{
    // Asked before the switch, so a synchronized boot type gets this channel type even if a case
    // below names it.
    if (IsSynchronizedBootType(bootType))
        return hoz::kChnlTypeAlt1160;
    switch (bootType) {
    case 13:
        return hoz::kChnlTypeTrox462k;
    case 20:
        return hoz::kChnlTypeTrox452jxUart;
    case 18:
        return hoz::kChnlTypeTrox452j6OwzUart;
    default:
        return hoz::kChnlTypeRs232;
    }
}

using hoz::Contains;

} // namespace

// Keeps references to the configuration, window and state, so all three must outlive this object.
// Only the clock may be null; the default clock then takes its place.
CBootPrep::CBootPrep(Config& config, BootPrepWindow& window, BootPrepState& state, platform::Clock* clock,
                     ChannelFactory channels)
    : config_(config), window_(window), state_(state), clock_(clock ? *clock : platform::DefaultClock()),
      channels_(std::move(channels))
{
}

CBootPrep::~CBootPrep() = default;

// Builds the channel from config_ as it stands, so type, port and speed must be filled in first. A
// channel that exists but did not open also gives null, which leaves callers one case to test.
std::unique_ptr<CChannel> CBootPrep::OpenBootChannel()
{
    auto channel = MakeChannel(channels_, config_, &clock_);
    if (!channel || !channel->IsOpen())
        return nullptr;
    return channel;
}

// Sends the boot byte 0x55 and waits for 0xA1, once per try, until the answer comes or the tries
// are used up. It leaves the channel open either way; the caller closes it.
bool CBootPrep::Handshake(CChannel& channel, const HandshakeOptions& options)
{
    static const std::string kAck("\xA1", 1);
    const unsigned char bootChar = 0x55;
    for (int left = options.tries; left > 0; --left) {
        // Drops input that arrived earlier, so an old byte cannot pass for the acknowledgement.
        if (options.clearRx)
            channel.RxClear();
        channel.Tx(&bootChar, 1, true);
        if (options.logBytes)
            LOG_DBG("OnBnClickedButtonProg", "  ...->Tx BootChar:", static_cast<int>(bootChar));
        if (channel.WaitFor(kAck, 120) >= 0)
            return true;
        if (options.logRetry)
            LOG_DBG("OnBnClickedButtonProg", " Retry: ", left - 1);
    }
    return false;
}

// Finds out whether the module answers AT commands, and in which form: "OK" or the numeric "0".
// SerialTrox452 needs the form to know what its next command will be answered with.
CBootPrep::ProbeAnswer CBootPrep::AtProbe(CChannel& channel)
{
    ProbeAnswer answer;
    channel.Tx("AT\r", 3, true);
    int numeric = 0;
    if (channel.WaitFor_2("OK", "0", 50, &numeric) >= 0) {
        answer.answered = true;
        answer.numeric = numeric != 0;
    } else {
        // Up to 64 bytes of some other answer are read and thrown away.
        char drop[64];
        channel.Rx(drop, sizeof drop, true);
    }
    // Both directions are emptied, so leftovers of this exchange cannot match the next wait.
    channel.TxClear();
    channel.RxClear();
    return answer;
}

void CBootPrep::Sleep(std::uint32_t ms)
{
    clock_.SleepMs(ms);
}

// Serves as the wait for the module's restart as well as its display: every step takes 333 ms and
// blocks the caller. 30 steps take 9990 ms; with the ten boot steps in front, 12 more make 22 x
// 333 = 7326 ms. Even steps show an empty text, which makes the line blink.
void CBootPrep::Animate(bool withBootSteps, int steps)
{
    int step = 0;
    if (withBootSteps)
        for (; step < 10; ++step) {
            window_.SetStatusText(step % 2 ? kBootModeStep : "");
            Sleep(333);
        }
    for (int i = 0; i < steps; ++i, ++step) {
        window_.SetStatusText(i % 2 ? kStreamModeStep : "");
        Sleep(333);
    }
}

void CBootPrep::Box(bool warning, const std::string& text)
{
    // Without a screen nobody can close a box: it would hold the run forever.
    if (state_.noScreen) {
        LOG_ERR("OnBnClickedButtonProg", " ", text);
        window_.BoxNotShown(text);
        return;
    }
    if (warning)
        window_.ShowWarningBox(text);
    else
        window_.ShowMessageBox(text);
}

// Follows the same rule as Box when there is no screen.
void CBootPrep::Result(const std::string& text)
{
    if (state_.noScreen) {
        LOG_ERR("OnBnClickedButtonProg", " ", text);
        window_.BoxNotShown(text);
        return;
    }
    window_.ShowResultBox(text);
}

// Gives the controls back to the user; a failure that returned without this would leave them as
// they were during the run.
PrepResult CBootPrep::Fail()
{
    window_.EnableControls();
    return PrepResult::Failed;
}

PrepResult CBootPrep::FailDiagpt(std::unique_ptr<CChannel>& channel)
{
    // Takes the caller's channel by reference to close it before the box appears, because the box
    // can stay up for as long as the user likes and the port would be held meanwhile.
    channel.reset();
    window_.EnableProgramButton();
    Box(true, kDiagptTimeoutText);
    return PrepResult::DiagptTimeout;
}

// Several ports fit and picking one could flash the wrong module, so the run ends and names the
// candidates.
PrepResult CBootPrep::FailAmbiguous(const DetectResult& detect)
{
    const std::string text = AmbiguityText(detect.candidates);
    LOG_ERR("OnBnClickedButtonProg", " ", text);
    Result(text);
    return Fail();
}

DetectResult CBootPrep::Detect(bool loader)
{
    if (moduleSerial_.empty())
        return DetectModemPort(loader, state_.module);
    // The module has been met already: the port chosen before may be gone with its restart, so only
    // its serial number can tell it from another one.
    DetectResult r = DetectModemPort(loader);
    // The serial number comes in only when several ports match; a single hit is taken as it is.
    if (r.code == kDetectAmbiguous)
        r = DetectModemPort(loader, ModuleSelector{"", moduleSerial_});
    return r;
}

void CBootPrep::Remember(const DetectResult& found)
{
    // A port found without a serial number must not wipe out one learned earlier.
    if (!found.serial.empty())
        moduleSerial_ = found.serial;
}

// Overrides the port and speed the user had chosen and shows the new port in the window. The speed
// is 115200 for every detected port.
void CBootPrep::UseDetectedPort(const std::string& port, int chnlType)
{
    config_.ChnlType = chnlType;
    config_.ChnlPort = port;
    window_.SetPortText(port);
    config_.ChnlMaxSpeed = "115200";
}

// Uses up the link time-out of this run: 30 gives a window of 30, and 90 stays 90 on the command
// line but becomes 10 in the window program. It then goes back to 90, so a special value holds for
// one run.
PrepResult CBootPrep::LinkRule()
{
    usbOpenWindow_ = state_.linkTimeout;
    if (state_.linkTimeout == 90 && !state_.commandLineMode)
        usbOpenWindow_ = 10;
    state_.linkTimeout = 90;
    return PrepResult::Ready;
}

// ---- serial port ----

PrepResult CBootPrep::PrepareSerialPort(const BootPrepInput& input)
{
    // Cleared at the start, since the flag may still be set from an earlier run of the same
    // object.
    alreadyInBootMode_ = false;
    config_.ChnlType = SerialChannelType(input.bootType);
    LOG_WRN("OnBnClickedButtonProg", "Header.BootType: ", input.bootType);
    config_.ChnlPort = input.portText;
    config_.ChnlMaxSpeed = input.speedText;
    config_.SerialBufferSize = state_.serialBufferSize;
    // Boot types not listed need no preparation: the settings above are enough.
    switch (input.bootType) {
    case 8:
        return SerialBootType8();
    case 18:
        return SerialTrox452(input, true);
    case 20:
        return SerialTrox452(input, false);
    case 13:
        return SerialTrox462K(input);
    default:
        return PrepResult::Ready;
    }
}

PrepResult CBootPrep::SerialBootType8()
{
    usbOpenWindow_ = 14;
    LOG_WRN("OnBnClickedButtonProg", "BootType: BT_QCT_SEC20, SerialBufferSize ", config_.SerialBufferSize);
    auto channel = OpenBootChannel();
    if (!channel) {
        LOG_ERR("OnBnClickedButtonProg", kBootModeFailed, config_.ChnlPort);
        window_.SetStatusText("Can't enter boot mode Com");
        return Fail();
    }
    const bool linked = Handshake(*channel, {.tries = 20});
    // Closed before the result is looked at, so the port is free after a failure and during the
    // five seconds below.
    channel.reset();
    if (!linked) {
        LOG_ERR("OnBnClickedButtonProg", "Cannot put the module in boot mode COM-  timeout Retry <= 0");
        window_.SetStatusText("Can't enter boot mode-timeout Com");
        return Fail();
    }
    LOG_WRN("OnBnClickedButtonProg", "OK boot mode! Sleep 5000");
    Sleep(5000);
    return PrepResult::Ready;
}

// Asks with AT whether the module is still running normally. Only the owz variant then sends a
// command; the other one needs just the answer.
PrepResult CBootPrep::SerialTrox452(const BootPrepInput& input, bool owz)
{
    (void)input;
    const char* name = owz ? "BT_TROX452J6_OWZ" : "BT_TROX452Jx";
    LOG_WRN("OnBnClickedButtonProg", "BootType  ", name, " --- flash over UART");
    auto channelFailed = [&] {
        LOG_ERR("OnBnClickedButtonProg", kBootModeFailed, config_.ChnlPort);
        Result(kBootModeFailed);
        return Fail();
    };
    auto channel = OpenBootChannel();
    if (!channel)
        return channelFailed();
    Sleep(1200);
    LOG_WRN("OnBnClickedButtonProg", "AT\r");
    const ProbeAnswer probe = AtProbe(*channel);
    // From here the channel is null unless owz opens it again, so code after this may use it only
    // in the owz branch.
    channel.reset();
    if (owz) {
        channel = OpenBootChannel();
        if (!channel)
            return channelFailed();
        Sleep(1200);
    }
    if (!probe.answered) {
        LOG_WRN("OnBnClickedButtonProg", "BootType ", name,
                " on UART / Vorel Serial Diagnostic Interface NOT detected / Maybe already Boot Mode");
        // Silence is no failure: a module already in boot mode does not answer AT, so the flag
        // records this and the run goes on.
        alreadyInBootMode_ = true;
        return PrepResult::Ready;
    }
    LOG_WRN("OnBnClickedButtonProg", "BootType ", name, " over UART");
    if (owz) {
        // The length is given by hand and includes the carriage return; a changed text needs a
        // changed 12.
        channel->Tx("AT#DIAGPT=0\r", 12, true);
        LOG_WRN("OnBnClickedButtonProg", "AT#DIAGPT=0\r");
        // A module that answered the probe with "0" will not say "OK" here either.
        if (channel->WaitFor(probe.numeric ? "0" : "OK", 50) < 0)
            return FailDiagpt(channel);
        channel->TxClear();
    }
    return PrepResult::Ready;
}

PrepResult CBootPrep::SerialTrox462K(const BootPrepInput& input)
{
    LOG_WRN("OnBnClickedButtonProg", "BootType  BT_TROX462K in UART check fastboot");
    // The check is optional: if none was set, the module counts as not being in fastboot. One that
    // is already there skips the whole sequence, which would take over 26 seconds.
    if (!(isFastboot_ && isFastboot_())) {
        LOG_WRN("OnBnClickedButtonProg", "BootType BT_TROX462K in UART is_fastboot == false");
        auto channel = OpenBootChannel();
        if (!channel) {
            LOG_ERR("OnBnClickedButtonProg", kBootModeFailed, config_.ChnlPort);
            Result(kBootModeFailed);
            return Fail();
        }
        Sleep(1200);
        channel->Tx("AT#DIAGPT=0,1\r", 14, true);
        LOG_WRN("OnBnClickedButtonProg", "AT#DIAGPT=0,1\r");
        if (channel->WaitFor("OK", 5000) < 0)
            return FailDiagpt(channel);
        channel->TxClear();
        Sleep(20000);
        // Compares the first three characters, dot included: "25.30" is paced, "250.1" is not. A
        // shorter or empty version compares unequal without an error.
        const bool paced = input.softwareVersion.compare(0, 3, "25.") == 0;
        const unsigned char bootChar = 0x55;
        for (int i = 0; i < 10; ++i) {
            // No answer is awaited for these ten bytes. When paced they are spread over 10 x 120 =
            // 1200 ms, otherwise they are handed over in one go.
            channel->Tx(&bootChar, 1, true);
            if (paced)
                Sleep(120);
        }
        Sleep(5000);
        channel->Tx(&bootChar, 1, true);
        // Only paced versions are asked for an acknowledgement, here 0xA0 and not the 0xA1 of
        // Handshake. If it is missing, one more byte is sent, and if that goes unanswered too the
        // run still continues as Ready.
        if (paced) {
            static const std::string kAck("\xA0", 1);
            if (channel->WaitFor(kAck, 240) >= 0) {
                Sleep(120);
            } else {
                channel->Tx(&bootChar, 1, true);
                if (channel->WaitFor(kAck, 240) >= 0)
                    Sleep(120);
            }
        }
        // Closing the port at once could drop the last boot characters before they went out.
        for (int i = 0; i < 50 && channel->TxPending() > 0; ++i)
            Sleep(10);
        channel->WaitTxEmpty(10);
    }
    LOG_WRN("OnBnClickedButtonProg", "BootType  BT_TROX462K in UART  NOW FASTBOOT");
    // Replaces the special channel type set at the start, which was needed only for this
    // preparation.
    config_.ChnlType = hoz::kChnlTypeRs232;
    return PrepResult::Ready;
}

// ---- USB ----

PrepResult CBootPrep::PowerOnWait(const BootPrepInput& input)
{
    (void)input;
    bool found = false;
    LOG_WRN("OnBnClickedButtonProg", "USB BootType BT_ALT1160/BT_ASR1601");
    // Zero stands for no setting and becomes 90 seconds.
    int seconds = state_.linkTimeout == 0 ? 90 : state_.linkTimeout;
    window_.SetStatusText("Power on the module");
    countdown_ = seconds * 1000;
    window_.SetWindowEnabled(false);
    DetectResult ambiguous;
    while (countdown_ > 0) {
        // Holds what the round before found. So after a hit one more round runs: it skips the
        // pause, updates the text, sets the countdown to -1, waits 100 ms and leaves.
        const bool signalled = found;
        if (!signalled)
            Sleep(50);
        // Counts pauses and not real time: 90 seconds are 1800 rounds of 50 ms, and the time each
        // port search takes comes on top.
        countdown_ -= 50;
        char text[64];
        std::snprintf(text, sizeof text, "Power on the module - %d", countdown_.load());
        window_.SetStatusText(text);
        if (signalled) {
            countdown_ = -1;
            Sleep(100);
            break;
        }
        if (countdown_ <= 0)
            break;
        bool noList = false;
        const DetectResult r = DetectVidPidPort(state_.module, &noList);
        if (noList)
            Box(false, kUsbInfoErrorText);
        if (r.code == 1) {
            config_.ChnlPort = r.port;
            Remember(r);
            found = true;
        } else if (r.code == kVidPidAmbiguous) {
            // Kept for later and not reported here, so that the window is enabled again before the
            // result is shown.
            ambiguous = r;
            break;
        }
        // True in every fourth round, such as 89,800 and 89,600.
        if (countdown_ % 200 == 0)
            window_.ToggleProgressBlink();
    }
    window_.SetWindowEnabled(true);
    // Filled only when the loop met several matching ports, so its candidate list serves as the
    // flag.
    if (!ambiguous.candidates.empty())
        return FailAmbiguous(ambiguous);
    if (!found) {
        window_.SetStatusText("error finding usb port");
        LOG_ERR("OnBnClickedButtonProg", "error finding usb port");
        return Fail();
    }
    config_.ChnlType = hoz::kChnlTypeAlt1160;
    LOG_WRN("OnBnClickedButtonProg", "OK  BootType BT_ALT1160/BT_ASR1601/BT_ASR1603 port ", config_.ChnlPort);
    window_.SetPortText(config_.ChnlPort);
    config_.ChnlMaxSpeed = "115200";
    return PrepResult::Ready;
}

PrepResult CBootPrep::PrepareUsbPort(const BootPrepInput& input)
{
    alreadyInBootMode_ = false;
    // A starting value: UsbSerialPort leaves it as it is, and the other routines replace it once
    // they have a port or fastboot.
    config_.ChnlType = hoz::kChnlTypeUsb;
    const int bt = input.bootType;
    PrepResult result;
    // The order and the extra conditions matter: type 0 goes to the auxiliary port only for a
    // WOOX452 product and type 11 to UsbMdm9206 only with a QC chipset; otherwise both end in the
    // generic case.
    if (bt == 8)
        result = UsbQctSec20();
    else if (bt == 17)
        result = UsbBootLoaderEntry(false);
    else if (bt == 18)
        result = UsbBootLoaderEntry(true);
    else if (Contains(input.productName, "WOOX452") && bt == 0)
        result = UsbAuxiliary();
    else if (bt == 9 || bt == 13 || bt == 20)
        result = UsbFastboot(bt);
    else if (bt == 12)
        result = UsbSerialPort("BootType BT_TROX482P port \\\\.\\USB1 ");
    else if (bt == 15 || (bt == 11 && Contains(input.chipsetTag, "QC")))
        result = UsbMdm9206();
    else if (bt == 16)
        result = UsbMdm9205(input);
    else
        result = UsbSerialPort("Generic BootType USB port \\\\.\\USB1 ");
    // The time-out is used up only by a successful preparation; after a failure it is still there
    // for the next try.
    return result == PrepResult::Ready ? LinkRule() : result;
}

// Finds the module's diagnostic port, opens it as the boot channel and links on it: Ready, or the
// failure already shown.
PrepResult CBootPrep::LinkOnDiagnosticPort(const char* notFoundText, const char* portLog)
{
    // One matching port is needed: several are reported as ambiguous, none with the caller's text.
    const DetectResult diag = Detect(false);
    if (diag.code == kDetectAmbiguous)
        return FailAmbiguous(diag);
    if (diag.code != kDetectFound) {
        LOG_ERR("OnBnClickedButtonProg", notFoundText);
        window_.SetStatusText(notFoundText);
        return Fail();
    }
    // Stored before the link, because the module may come back on another port afterwards.
    Remember(diag);
    UseDetectedPort(diag.port, 0);
    LOG_WRN("OnBnClickedButtonProg", portLog, diag.port);
    auto channel = OpenBootChannel();
    if (!channel) {
        LOG_ERR("OnBnClickedButtonProg", "Can't enter boot mode port: ", diag.port);
        window_.SetStatusText("Can't enter boot mode");
        return Fail();
    }
    const bool linked = Handshake(*channel, {.tries = 20});
    // Frees the port before the result is tested, so it is closed on failure and during the
    // caller's wait alike.
    channel.reset();
    if (!linked) {
        LOG_ERR("OnBnClickedButtonProg", kTimeoutLog);
        window_.SetStatusText("Can't enter boot mode-timeout");
        return Fail();
    }
    return PrepResult::Ready;
}

PrepResult CBootPrep::UsbQctSec20()
{
    LOG_WRN("OnBnClickedButtonProg", "hello USB port BootType BT_QCT_SEC20");
    if (const PrepResult linked = LinkOnDiagnosticPort(kDiagNotFound, " USB to COM  port ");
        linked != PrepResult::Ready)
        return linked;
    LOG_WRN("OnBnClickedButtonProg", "OK boot mode! sleep 5000");
    // The module gets five seconds to change over. Unlike the loader routines, this one does not
    // search again: the settings keep pointing to the diagnostic port.
    Sleep(5000);
    return PrepResult::Ready;
}

// Serves two boot types that differ in channel type, number of tries and length of the wait. A
// module that already shows its loader port skips the whole switch.
PrepResult CBootPrep::UsbBootLoaderEntry(bool owz)
{
    const int chnlType = owz ? hoz::kChnlTypeTrox452j6OwzUsb : hoz::kChnlTypeVaak432yUsb;
    const char* name = owz ? "BT_TROX452J6_OWZ" : "BT_EX_VAAK432Y";
    LOG_WRN("OnBnClickedButtonProg", "BootType ", name, " --- flash on USB");
    DetectResult loader = Detect(true);
    if (loader.code == kDetectAmbiguous)
        return FailAmbiguous(loader);
    if (loader.code != kDetectFound) {
        const DetectResult diag = Detect(false);
        if (diag.code == kDetectAmbiguous)
            return FailAmbiguous(diag);
        if (diag.code != kDetectFound) {
            LOG_ERR("OnBnClickedButtonProg", kDiagNotFound);
            window_.SetStatusText(kDiagNotFound);
            return Fail();
        }
        Remember(diag);
        UseDetectedPort(diag.port, chnlType);
        LOG_WRN("OnBnClickedButtonProg", " USB to COM  port ", diag.port);
        // Has to come before the channel is opened, because the channel is built from config_. The
        // copy in state_ is what PrepareSerialPort reads on a later run.
        state_.serialBufferSize = 65536;
        config_.SerialBufferSize = 65536;
        auto channel = OpenBootChannel();
        if (!channel) {
            LOG_ERR("OnBnClickedButtonProg", "Can't enter boot mode port: ", diag.port);
            window_.SetStatusText("Can't enter boot mode");
            return Fail();
        }
        window_.SetStatusText("       Entering Boot Mode");
        // The owz variant gets 10 tries and logs each retry; the other gets 20 and logs each byte
        // sent.
        const bool linked = owz ? Handshake(*channel, {.tries = 10, .logRetry = true})
                                : Handshake(*channel, {.tries = 20, .logBytes = true});
        channel.reset();
        if (!linked) {
            LOG_ERR("OnBnClickedButtonProg", kTimeoutLog);
            window_.SetStatusText("Can't enter boot mode-timeout");
            return Fail();
        }
        if (owz) {
            LOG_WRN("OnBnClickedButtonProg", "OK boot mode! sleep almost 10000 ms");
            Animate(false, 30);
        } else {
            LOG_WRN("OnBnClickedButtonProg", "OK boot mode! sleep almost 6660 ms");
            Animate(true, 12);
        }
        LOG_WRN("OnBnClickedButtonProg", "hello USB port BootType ", name);
        // Writes into the same variable as the first search, so the code below the block works for
        // both ways of reaching it.
        loader = Detect(true);
        if (loader.code == kDetectAmbiguous)
            return FailAmbiguous(loader);
        if (loader.code != kDetectFound) {
            LOG_ERR("OnBnClickedButtonProg", "Can't find ------------------ Port");
            window_.SetStatusText("Can't find ----------------- Port");
            return Fail();
        }
    }
    UseDetectedPort(loader.port, chnlType);
    LOG_WRN("OnBnClickedButtonProg", " USB to COM  port ", loader.port);
    // Set again for the case where the loader was there from the start and the block above did not
    // run.
    state_.serialBufferSize = 65536;
    config_.SerialBufferSize = 65536;
    return PrepResult::Ready;
}

// Sends nothing to the module: it only finds the port assigned to it and takes that over.
PrepResult CBootPrep::UsbAuxiliary()
{
    const DetectResult aux = GetAssignedPortForQCDevice(state_.module);
    if (aux.code == kDetectAmbiguous)
        return FailAmbiguous(aux);
    if (aux.code != kDetectFound) {
        LOG_ERR("OnBnClickedButtonProg", "Cannot find the Vorel Diagnostic Port");
        Result("Cannot find the Vorel Diagnostic Port - Ret[" + std::to_string(aux.code) + "]");
        return Fail();
    }
    UseDetectedPort(aux.port, 0);
    LOG_WRN("OnBnClickedButtonProg", "BootType  BT_EGOLD_VLITE port: ", aux.port);
    return PrepResult::Ready;
}

PrepResult CBootPrep::UsbFastboot(int bootType)
{
    LOG_WRN("OnBnClickedButtonProg", "BootType  BT_MDM_9x15 / BT_TROX462K / BT_TROX452Jx");
    LOG_WRN("OnBnClickedButtonProg", " check fastboot");
    // A module already in fastboot needs no port at all; only the channel type is set at the end.
    if (!(isFastboot_ && isFastboot_())) {
        LOG_WRN("OnBnClickedButtonProg", "BT_MDM_9x15 / BT_TROX462K / BT_TROX452Jx  device not in fastboot");
        const DetectResult diag = Detect(false);
        if (diag.code == kDetectAmbiguous)
            return FailAmbiguous(diag);
        if (diag.code != kDetectFound) {
            LOG_ERR("OnBnClickedButtonProg", "Cannot find the Vorel Diagnostic Port");
            Result("Cannot find the Vorel Diagnostic Port - Ret[" + std::to_string(diag.code) + "]");
            return Fail();
        }
        UseDetectedPort(diag.port, 0);
        auto channel = OpenBootChannel();
        if (!channel) {
            LOG_ERR("OnBnClickedButtonProg", "Cannot put the module in boot mode -");
            Result(kBootModeFailed);
            return Fail();
        }
        static const unsigned char kDiagCommand[] = {0x0C, 0x14, 0x3A, 0x7E};
        channel->Tx(kDiagCommand, sizeof kDiagCommand, true);
        // Any answer containing 0x7E will do; the rest of it is not examined. What remains of it
        // is the reason Handshake is told to clear the input before each try.
        if (channel->WaitFor("\x7E", 1000) < 0) {
            const char* text = "Cannot put the module in boot mode -  first cmd timeout";
            LOG_ERR("OnBnClickedButtonProg", text);
            Result(text);
            return Fail();
        }
        const bool linked = Handshake(*channel, {.tries = 20, .clearRx = true});
        channel.reset();
        // Boot type 9 goes on without the acknowledgement; for 13 and 20 a missing one ends the
        // run.
        if (!linked && bootType != 9) {
            LOG_ERR("OnBnClickedButtonProg", "Cannot put the module in fastboot mode -  timeout Retry <= 0");
            window_.SetStatusText("Can't enter fastboot mode-timeout");
            return Fail();
        }
    }
    LOG_WRN("OnBnClickedButtonProg", "BootType  BT_MDM_9x15 or BT_TROX462K  NOW FASTBOOT");
    config_.ChnlType = hoz::kChnlTypeFastBoot;
    return PrepResult::Ready;
}

PrepResult CBootPrep::UsbMdm9206()
{
    LOG_WRN("OnBnClickedButtonProg", "MDM9206 via USB");
    DetectResult loader = Detect(true);
    if (loader.code == kDetectAmbiguous)
        return FailAmbiguous(loader);
    if (loader.code != kDetectFound) {
        if (const PrepResult linked = LinkOnDiagnosticPort(kDiagNotFound, " USB to COM  port ");
            linked != PrepResult::Ready)
            return linked;
        // One fixed wait and one more search: a loader port that takes longer than five seconds to
        // appear counts as missing. UsbMdm9205 searches repeatedly instead.
        Sleep(5000);
        loader = Detect(true);
        if (loader.code == kDetectAmbiguous)
            return FailAmbiguous(loader);
        if (loader.code != kDetectFound) {
            LOG_ERR("OnBnClickedButtonProg", "Can't find ------------------ Port");
            window_.SetStatusText("Can't find ----------------- Port");
            return Fail();
        }
    }
    UseDetectedPort(loader.port, 11);
    LOG_WRN("OnBnClickedButtonProg", " USB to COM  port ", loader.port);
    return PrepResult::Ready;
}

PrepResult CBootPrep::UsbMdm9205(const BootPrepInput& input)
{
    // Checked before the module is touched, so an unsuitable stream leaves it in its normal mode.
    if (input.streamVer != 8) {
        LOG_ERR("OnBnClickedButtonProg", "This stream can't be used to update via USB");
        window_.SetStatusText("Flashing via USB not supported");
        Result("STREAM NOT VALID!");
        return Fail();
    }
    LOG_WRN("OnBnClickedButtonProg", "MDM9205 via USB");
    DetectResult loader = Detect(true);
    if (loader.code == kDetectAmbiguous)
        return FailAmbiguous(loader);
    if (loader.code != kDetectFound) {
        if (const PrepResult linked =
                LinkOnDiagnosticPort("Can't find Vorel Diagnostics Interface", "USB to port ");
            linked != PrepResult::Ready)
            return linked;
        window_.SetStatusText("Looking for QDLoader port...");
        // Looks up to 10,000 times with 1 ms between, so giving up takes at least ten seconds plus
        // the time of the searches. Several matches end the loop as well, as waiting would not
        // settle which one to take.
        for (int i = 0; i < 10000; ++i) {
            loader = Detect(true);
            if (loader.code == kDetectFound || loader.code == kDetectAmbiguous)
                break;
            Sleep(1);
        }
        if (loader.code == kDetectAmbiguous)
            return FailAmbiguous(loader);
        if (loader.code != kDetectFound) {
            LOG_ERR("OnBnClickedButtonProg", "Can't find USB Port");
            window_.SetStatusText("Can't find QDLoader Port");
            return Fail();
        }
    }
    UseDetectedPort(loader.port, 17);
    LOG_WRN("OnBnClickedButtonProg", " USB to COM  port ", loader.port);
    return PrepResult::Ready;
}

PrepResult CBootPrep::UsbSerialPort(const char* log)
{
    // The text stands for \\.\USB1, a Windows device name. Nothing is searched or opened here, so
    // this is always Ready, and the port shown in the window stays as it was.
    config_.ChnlPort = "\\\\.\\USB1";
    config_.ChnlMaxSpeed = "115200";
    LOG_WRN("OnBnClickedButtonProg", log);
    return PrepResult::Ready;
}

} // namespace hoz
