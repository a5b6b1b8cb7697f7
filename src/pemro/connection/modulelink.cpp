#include "pemro/connection/modulelink.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/channel/types.h"
#include "hoz/support/config.h"
#include "log/log.h"
#include "pemro/connection/ftdilist.h"
#include "pemro/connection/identification.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"

namespace pemro {

namespace {

constexpr std::uint32_t kLineSettleMs = 50;
constexpr std::uint32_t kPinStateDelayMs = 300;
constexpr std::uint32_t kCpinOkAfterCheckMs = 2000;
constexpr std::uint32_t kCpinOkWithoutCheckMs = 3000;
constexpr std::uint32_t kReconnectPauseMs = 2000;
constexpr int kAnswerMax = 1023;
// The answer to "AT+CPIN?" begins with its echo and a line break.
constexpr std::size_t kPinStateAt = 11;
// The channel-open failure text fits a 150-byte buffer, its NUL included.
constexpr std::size_t kOpenFailureMax = 149;
// The PIN command before the PIN: a late echo may show this much of it, never more.
constexpr std::string_view kPinPrefix = "AT+CPIN=\"";

std::string ChannelFormat(int parity, int dataBits, int stopBits)
{
    static constexpr char kParity[] = {'N', 'E', 'O', 'M', 'S'};
    std::string format;
    format += parity >= 0 && parity <= 4 ? kParity[parity] : 'N';
    format += dataBits == 1 ? '7' : '8';
    format += stopBits == 1 ? '2' : '1';
    return format;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string Formatted(const char* format, int value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

enum class PinAnswer { Accepted, Refused, None };

// Reads the answer to the PIN command without a trace and without showing it: the echo repeats the PIN.
// Everything up to the final result code is discarded.
[[nodiscard]] PinAnswer AwaitPinAnswer(CChannel& channel, platform::Clock& clock, std::uint32_t bound)
{
    std::string seen;
    PinAnswer answer = PinAnswer::None;
    bool cmeError = false;
    const std::uint32_t start = clock.TickCount();
    for (;;) {
        if (seen.find("\r\nOK\r\n") != std::string::npos) {
            answer = PinAnswer::Accepted;
            break;
        }
        if (seen.find("\r\nERROR\r\n") != std::string::npos) {
            answer = PinAnswer::Refused;
            break;
        }
        if (const auto p = seen.find("\r\n+CME ERROR:"); p != std::string::npos) {
            cmeError = true;
            if (seen.find("\r\n", p + 2) != std::string::npos) {
                answer = PinAnswer::Refused;
                break;
            }
        }
        const std::uint32_t elapsed = clock.TickCount() - start;
        // A lost port or interrupted waits answer every wait at once: waiting on would only spin.
        if (elapsed >= bound || !channel.IsOpen() || channel.PortLost() || channel.WaitsInterrupted())
            break;
        if (channel.WaitForRx(bound - elapsed) <= 0)
            continue;
        char chunk[256];
        const int n = channel.Rx(chunk, static_cast<int>(sizeof chunk), false);
        if (n > 0)
            seen.append(chunk, static_cast<std::size_t>(n));
        std::fill(std::begin(chunk), std::end(chunk), '\0');
        // A module that talks on and on: keep only enough for a result code split across reads.
        if (seen.size() > 4096 && !cmeError)
            seen.erase(0, seen.size() - 32);
    }
    std::fill(seen.begin(), seen.end(), '\0');
    // An error code whose line never ended is still an error.
    if (answer == PinAnswer::None && cmeError)
        answer = PinAnswer::Refused;
    return answer;
}

} // namespace

class CModuleLink::WaitCursor {
public:
    explicit WaitCursor(IConnectionView& view) : view_(view) { view_.SetWaitCursor(true); }
    ~WaitCursor() { view_.SetWaitCursor(false); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    IConnectionView& view_;
};

CModuleLink::CModuleLink(Parts parts)
    : settings_(parts.settings), view_(parts.view), notice_(parts.notice), terminal_(parts.terminal),
      ftdi_(parts.ftdi), port_(parts.port), receiver_(parts.port.Receiver()), flags_(parts.port.Flags()),
      clock_(parts.clock ? *parts.clock : platform::DefaultClock()),
      channelFactory_(std::move(parts.channelFactory))
{
    if (!channelFactory_) {
        platform::Clock* clock = parts.clock;
        channelFactory_ = [clock](const Config& config) { return std::make_unique<CChannel>(config, clock); };
    }
}

CModuleLink::~CModuleLink()
{
    // The receive thread may still hold the channel; it lets go of its own reference when it stops.
    if (state_.connected && !receiver_.StopReceive(kStopBound))
        LOG_WRN("CModuleLink", " receive thread did not stop; it keeps the channel until it does");
}

// ---------------------------------------------------------------------------------------------------------
// Connect

void CModuleLink::SetChannel(std::shared_ptr<CChannel> channel)
{
    channel_ = std::move(channel);
    port_.Attach(channel_);
}

bool CModuleLink::Connected() const
{
    return port_.Connected();
}

void CModuleLink::Publish()
{
    port_.Publish(state_);
}

ConnectResult CModuleLink::Connect()
{
    const ConnectResult result = RunConnect();
    // The identification may have changed the fields even when Connect failed.
    Publish();
    return result;
}

ConnectResult CModuleLink::RunConnect()
{
    flags_.abort = true;
    if (state_.connected) {
        AutorunStep();
        return {ConnectOutcome::AlreadyConnected};
    }
    ConnectOutcome outcome = ConnectOutcome::Connected;
    {
        WaitCursor cursor(view_);
        view_.SetConnectionButtons({.connectEnabled = false});
        // A channel that a refused module left open; nobody reads it.
        SetChannel(nullptr);
        if (const std::optional<ConnectOutcome> failure = OpenChannel()) {
            FailureRestore();
            return {*failure};
        }
        clock_.SleepMs(kLineSettleMs);
        channel_->SetRTS(true);
        channel_->SetDTR(true);
        clock_.SleepMs(kLineSettleMs);

        LabelTexts labels;
        if (settings_.SendInitialATCommands == 1) {
            IdentificationContext context{*channel_,   terminal_,       clock_,
                                          state_.mode, state_.identity, state_.firmwarePackageFlag};
            const IdentifyResult identified = IdentifyModule(context, labels);
            // The program is closing: the module did not fail, so nothing is said, and nothing waits more.
            if (identified == IdentifyResult::Interrupted) {
                SetChannel(nullptr);
                FailureRestore();
                return {ConnectOutcome::NoResponse};
            }
            if (identified == IdentifyResult::PortLost) {
                LostPortFailure();
                return {ConnectOutcome::PortLost};
            }
            if (identified == IdentifyResult::NoResponse) {
                SetChannel(nullptr);
                if (!silentTimeout_)
                    notice_.Show("Timeout\nNo Response while expecting \"OK\"", NoticeIcon::Warning);
                else
                    silentTimeout_ = false;
                terminal_.AppendOutput(" - - - Timeout - - - \r\n");
                FailureRestore();
                return {ConnectOutcome::NoResponse};
            }
        }
        outcome = FinishConnect(labels);
        if (outcome == ConnectOutcome::PortLost)
            return {outcome};
    }
    AutorunStep();
    return {outcome};
}

std::optional<ConnectOutcome> CModuleLink::OpenChannel()
{
    Config config;
    config.ChnlType = hoz::kChnlTypeRs232;
    config.ChnlPort = settings_.ComPort.substr(0, Config::kConfigTextMax);
    config.ChnlFormat = ChannelFormat(settings_.ComParity, settings_.ComDataBits, settings_.ComStopBits);
    config.ChnlFlow = settings_.ComFlowControl == 2 ? "H" : "N";
    config.ChnlSpeed = settings_.ComSpeed.substr(0, Config::kConfigTextMax);
    config.ChnlMaxSpeed = config.ChnlSpeed;
    if (settings_.ComPort.find("FTDI") != std::string::npos) {
        config.ChnlType = hoz::kChnlTypeImcSpi;
        if (!SelectFtdiDevice())
            return ConnectOutcome::DeviceNotSelected;
        config.ChnlPort = spiDeviceDescription_.substr(0, Config::kConfigTextMax);
    }
    config.SerialOverlapped = port_.Choice().overlappedIo;

    std::unique_ptr<CChannel> channel = channelFactory_(config);
    if (!channel || !channel->IsOpen()) {
        std::string text = "RS232 " + (channel ? channel->GetDeviceName() : std::string()) + "\r\n";
        channel.reset();
        ReportChannelFailure(std::move(text));
        return ConnectOutcome::PortNotOpened;
    }
    SetChannel(std::move(channel));
    return std::nullopt;
}

bool CModuleLink::SelectFtdiDevice()
{
    unsigned version = 0;
    if (ftdi_.GetLibraryVersion(version) != 0) {
        notice_.Show("Error reading FTDI library version", NoticeIcon::Warning);
        return false;
    }
    unsigned count = 0;
    if (const int status = ftdi_.CreateDeviceInfoList(count); status != 0) {
        notice_.Show(Formatted("SPI Can not get number of devices, err: %d\n", status), NoticeIcon::Warning);
        return false;
    }
    std::vector<FtdiNode> nodes(count);
    unsigned listed = count;
    if (ftdi_.GetDeviceInfoList(nodes, listed) != 0)
        return true; // the previous description stands
    nodes.resize(std::min<std::size_t>(nodes.size(), listed));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        terminal_.AppendOutput(Formatted("Dev %d:\r\n", static_cast<int>(i)));
        terminal_.AppendOutput("  Description=" + nodes[i].Description + "\r\n");
    }
    // A number that names no listed device would open whatever the old description names.
    const SpiSelection selection = SelectSpiDevice(nodes, port_.Choice().spiDeviceNumber);
    if (!selection.ok) {
        notice_.Show(selection.error, NoticeIcon::Warning);
        return false;
    }
    spiDeviceDescription_ = selection.description;
    return true;
}

void CModuleLink::FailureRestore()
{
    view_.SetConnectionButtons({.connectEnabled = true});
    flags_.abort = false;
}

bool CModuleLink::BrandAccepted(const LabelTexts& labels) const
{
    if (!labels.Manufacturer)
        return false;
    return std::any_of(std::begin(kAcceptedManufacturers), std::end(kAcceptedManufacturers),
                       [&](const char* brand) { return *labels.Manufacturer == brand; });
}

void CModuleLink::ReportChannelFailure(std::string text)
{
    text.resize(std::min(text.size(), kOpenFailureMax));
    if (errorsToTerminal_)
        terminal_.AppendOutput(text);
    else
        notice_.Show(text, NoticeIcon::Warning);
}

void CModuleLink::OnPortLost()
{
    if (!state_.connected || !channel_ || !channel_->PortLost())
        return;
    std::string text = "RS232 " + channel_->GetDeviceName() + "\r\n";
    OnDisconnect({.moduleGone = true});
    ReportChannelFailure(std::move(text));
}

void CModuleLink::LostPortFailure()
{
    std::string text = "RS232 " + channel_->GetDeviceName() + "\r\n";
    SetChannel(nullptr);
    ReportChannelFailure(std::move(text));
    FailureRestore();
}

ConnectOutcome CModuleLink::FinishConnect(const LabelTexts& labels)
{
    const bool brandChecked = settings_.ByPass == 0 && settings_.SendInitialATCommands == 1;
    if (brandChecked && !BrandAccepted(labels)) {
        notice_.Show("You can connect Vorel devices only", NoticeIcon::Warning);
        view_.SetConnectionButtons({.connectEnabled = true});
        // The channel stays open and unread until the next Connect.
        channel_->RxClear();
        return ConnectOutcome::BrandRefused;
    }
    view_.WriteIdentityLabels(labels, brandChecked);
    if (labels.Manufacturer) {
        state_.manufacturer = Trim(*labels.Manufacturer);
        state_.otherBrand = state_.manufacturer == "Pellgrave";
    }
    if (labels.Model)
        state_.model = *labels.Model;

    if (settings_.AutoEnterPIN != 0 && !settings_.CPIN_pin.empty())
        EnterSimPin(brandChecked);

    // Unplugged meanwhile: reception would start on a port that can never answer.
    if (channel_->PortLost()) {
        LostPortFailure();
        return ConnectOutcome::PortLost;
    }
    StartReception();
    view_.SetConnectionButtons({.connectEnabled = false, .disconnectEnabled = true});
    view_.SetConnectedState({.connected = true});
    return ConnectOutcome::Connected;
}

void CModuleLink::EnterSimPin(bool brandChecked)
{
    CChannel& channel = *channel_;
    static const std::string query = "AT+CPIN?\r";
    channel.Tx(query.data(), static_cast<int>(query.size()), true);
    if (channel.WaitFor("OK", brandChecked ? kCpinOkAfterCheckMs : kCpinOkWithoutCheckMs) < 0) {
        channel.RxClear();
        return;
    }
    clock_.SleepMs(kPinStateDelayMs);
    if (channel.RxAvailable() > 0) {
        std::string answer(kAnswerMax, '\0');
        const int n = channel.Rx(answer.data(), kAnswerMax, true);
        answer.resize(static_cast<std::size_t>(std::max(n, 0)));
        terminal_.AppendOutput(answer);
        if (answer.size() > kPinStateAt) {
            const auto end = answer.find("\r\n", kPinStateAt);
            const std::string state =
                answer.substr(kPinStateAt, end == std::string::npos ? std::string::npos : end - kPinStateAt);
            if (state == "+CPIN: SIM PIN") {
                channel.RxClear();
                SendPin();
            }
        }
    }
    channel.RxClear();
}

void CModuleLink::SendPin()
{
    CChannel& channel = *channel_;
    // Inside the quotes these would end the parameter or the command line.
    if (settings_.CPIN_pin.find_first_of("\"\\\r\n\x1a") != std::string::npos) {
        settings_.AutoEnterPIN = 0;
        notice_.Show(kPinUnusableText, NoticeIcon::Warning);
        return;
    }
    PinAnswer answer = PinAnswer::None;
    {
        // Nobody else reads this channel yet; the hold keeps the rule that an exchange holds the module.
        const ModulePort::HoldAttempt hold = port_.TryHold("Connect");
        std::string command = std::string(kPinPrefix) + settings_.CPIN_pin + "\"\r";
        // Trace off: the channel then reports the bytes only above the debug level of Connect's
        // configuration, so the PIN never reaches a trace.
        const int sent = channel.Tx(command.data(), static_cast<int>(command.size()), false);
        const bool whole = sent == static_cast<int>(command.size());
        if (sent > 0)
            pinEcho_ = command.substr(0, command.size() - 1);
        std::fill(command.begin(), command.end(), '\0');
        if (whole)
            answer = AwaitPinAnswer(channel, clock_, kPinAnswerMs);
    }
    if (answer == PinAnswer::Accepted)
        return;
    // A second wrong PIN on the next Connect would burn another of the SIM's attempts.
    settings_.AutoEnterPIN = 0;
    notice_.Show(answer == PinAnswer::Refused ? kPinRefusedText : kPinUnansweredText, NoticeIcon::Warning);
}

void CModuleLink::StartReception()
{
    // Cleared before the thread starts, so nothing the module says from now on is lost.
    channel_->RxClear();
    port_.SetNumericResults(state_.mode.numericResult);
    receiver_.StartReceive(channel_, std::move(pinEcho_), kPinPrefix.size());
    pinEcho_.clear();
    state_.connected = true;
    // Before the windows hear of it, so that what they read agrees.
    Publish();
}

void CModuleLink::AutorunStep()
{
    flags_.abort = false;
    if (autorun_) {
        view_.EnableAutorunSequence();
        autorun_ = false;
        view_.PostAutorunSequence(false);
    } else if (state_.connected && view_.AutorunSequenceEnabled()) {
        view_.PostAutorunSequence(true);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Disconnect

DisconnectOutcome CModuleLink::Disconnect(DisconnectOptions options)
{
    flags_.abort = true;
    view_.DisconnectAsked();
    if (!state_.connected)
        return DisconnectOutcome::NotConnected;
    WaitCursor cursor(view_);
    view_.SetConnectionButtons({.disconnectEnabled = false});
    view_.StopFeatureWorkers();
    std::shared_ptr<CChannel> channel = channel_;
    SetChannel(nullptr);
    bool stopped = true;
    if (channel) {
        stopped = receiver_.StopReceive(kStopBound);
        if (stopped) {
            // Disconnect goes on whatever the module answers.
            if (!options.moduleGone)
                (void)RestorePreferredStorages(channel.get(), view_.StoragesToGiveBack());
        } else {
            // The storages stay as the phonebook left them: the thread may still be inside a pass.
            LOG_WRN("CModuleLink", " receive thread did not stop within ", kStopBound.count(),
                    " ms; it keeps the channel until it does");
        }
    }
    state_.connected = false;
    state_.model.clear();
    Publish();
    view_.SetConnectionButtons({.connectEnabled = true, .disconnectEnabled = false});
    view_.ClearIdentityLabels();
    view_.SetConnectedState({.connected = false});
    // The port closes here, or when the last hold that took its channel lets go.
    channel.reset();
    return stopped ? DisconnectOutcome::Disconnected : DisconnectOutcome::ReceiverLingers;
}

// ---------------------------------------------------------------------------------------------------------
// Reconnect and script commands

void CModuleLink::Reconnect(bool overlapped, bool delayed)
{
    const int sendInitial = settings_.SendInitialATCommands;
    const int byPass = settings_.ByPass;
    OnDisconnect();
    settings_.ByPass = 1;
    settings_.SendInitialATCommands = 0;
    port_.SetOverlappedIo(overlapped);
    if (delayed)
        clock_.SleepMs(kReconnectPauseMs);
    OnConnect();
    settings_.SendInitialATCommands = sendInitial;
    settings_.ByPass = byPass;
}

void CModuleLink::OnReconnect()
{
    Reconnect(true, false);
}

void CModuleLink::OnChangeComNoOver()
{
    Reconnect(false, false);
}

void CModuleLink::OnDelayedChangeCom()
{
    Reconnect(true, true);
}

void CModuleLink::OnDelayedChangeComNoOver()
{
    Reconnect(false, true);
}

void CModuleLink::ScriptConnect(bool errorsToTerminal)
{
    // Not put back: later Connects skip the identification too, and the values are saved at close.
    settings_.ByPass = 1;
    settings_.SendInitialATCommands = 0;
    silentTimeout_ = true;
    errorsToTerminal_ = errorsToTerminal;
    port_.SetOverlappedIo(true);
    OnConnect();
    errorsToTerminal_ = false;
}

void CModuleLink::OnScriptConnect()
{
    ScriptConnect(true);
}

void CModuleLink::OnScriptConnectBox()
{
    ScriptConnect(false);
}

void CModuleLink::OnScriptDisconnect()
{
    OnDisconnect();
}

void CModuleLink::OnCommand(MainCommand command)
{
    switch (command) {
    case MainCommand::Reconnect:
        OnReconnect();
        return;
    case MainCommand::ChangeComNoOver:
        OnChangeComNoOver();
        return;
    case MainCommand::DelayedChangeCom:
        OnDelayedChangeCom();
        return;
    case MainCommand::DelayedChangeComNoOver:
        OnDelayedChangeComNoOver();
        return;
    case MainCommand::ScriptConnect:
        OnScriptConnect();
        return;
    case MainCommand::ScriptConnectBox:
        OnScriptConnectBox();
        return;
    case MainCommand::ScriptDisconnect:
        OnScriptDisconnect();
        return;
    }
}

} // namespace pemro
