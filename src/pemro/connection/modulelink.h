#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pemro/connection/connectionstate.h"
#include "pemro/connection/connectview.h"
#include "pemro/connection/identity.h"
#include "pemro/connection/links.h"
#include "pemro/connection/maincommand.h"
#include "platform/clock.h"

class CChannel;
class Config;

namespace pemro {

class CThreadEx1;
class ModulePort;
class IFtdiLibrary;
struct ReceiveFlags;
struct SettingsRecord;

// The brands a module may report to be used (whole text, case-sensitive).
inline constexpr const char* kAcceptedManufacturers[] = {
    "Vorel",     "Halvenord", "Vorel Halvenord", "VorelHalvenord", "Vorel_Mobile_Terminals",
    "Pellgrave", "VENDOR",    "Kavermund",       "Lumistra"};

inline constexpr const char* kAutorunCommand = "VH##RUN_SEQ AUTORUN_SEQ";
inline constexpr const char* kPinRefusedText =
    "The SIM PIN was refused.\nAutomatic PIN entry is switched off.";
inline constexpr const char* kPinUnusableText =
    "The stored SIM PIN holds a character a PIN cannot have.\nAutomatic PIN entry is switched off.";
inline constexpr const char* kPinUnansweredText =
    "The SIM PIN was not answered.\nAutomatic PIN entry is switched off.";

// The main window's link to the module: Connect (channel set-up, identification, brand check, SIM PIN,
// start of reception), Disconnect and the scripted reconnect commands, with the connection state they
// carry. Everything runs on the GUI thread and blocks it for the dialogue's waits. What Connect learnt is
// published through the module's port, where the windows and other threads read it.
class CModuleLink {
public:
    using ChannelFactory = std::function<std::unique_ptr<CChannel>(const Config&)>;

    struct Parts {
        SettingsRecord& settings;
        IConnectionView& view;
        INotice& notice;
        ITerminalOutput& terminal;
        IFtdiLibrary& ftdi;
        ModulePort& port;
        platform::Clock* clock = nullptr;   // null: the process-wide clock
        ChannelFactory channelFactory = {}; // empty: a CChannel built from the configuration
    };

    explicit CModuleLink(Parts parts);
    ~CModuleLink();
    CModuleLink(const CModuleLink&) = delete;
    CModuleLink& operator=(const CModuleLink&) = delete;

    // Connect as its buttons run it: the boxes, buttons and connected state go to the view on the way,
    // and the caller learns what it came to.
    ConnectResult Connect();
    void OnConnect() { (void)Connect(); }
    struct DisconnectOptions {
        // The module answers nothing more (told AT#SHDN, or its port went away): nothing is sent to it (the
        // saved storages are not given back, which would only wait for answers that cannot come).
        bool moduleGone = false;
    };
    DisconnectOutcome Disconnect() { return Disconnect(DisconnectOptions{}); }
    DisconnectOutcome Disconnect(DisconnectOptions options);
    void OnDisconnect() { (void)Disconnect(); }
    void OnDisconnect(DisconnectOptions options) { (void)Disconnect(options); }
    void OnReconnect();
    // The receive thread found the port gone: Disconnect, then "RS232 <device text>" as a failed Connect
    // reports a lost port (the terminal or a box), so nothing waits in vain for a module that is gone.
    void OnPortLost();
    void OnChangeComNoOver();
    void OnDelayedChangeCom();
    void OnDelayedChangeComNoOver();
    void OnScriptConnect();
    void OnScriptConnectBox();
    void OnScriptDisconnect();
    // Runs the handler of a posted command.
    void OnCommand(MainCommand command);

    // The active channel for one use; none when there is no channel.
    std::shared_ptr<CChannel> Channel() const { return channel_; }
    // Any thread.
    bool Connected() const;

    const std::string& SpiDeviceDescription() const { return spiDeviceDescription_; }

    const std::string& Manufacturer() const { return state_.manufacturer; }
    const std::string& Model() const { return state_.model; }
    bool OtherBrand() const { return state_.otherBrand; }
    bool Autorun() const { return autorun_; }
    void SetAutorun(bool on) { autorun_ = on; }

    const IdentityFields& Identity() const { return state_.identity; }
    const ModeFlags& Mode() const { return state_.mode; }
    int FirmwarePackageFlag() const { return state_.firmwarePackageFlag; }

    bool SilentTimeout() const { return silentTimeout_; }
    void SetSilentTimeout(bool on) { silentTimeout_ = on; }
    bool ErrorsToTerminal() const { return errorsToTerminal_; }
    void SetErrorsToTerminal(bool on) { errorsToTerminal_ = on; }

    static constexpr std::chrono::milliseconds kStopBound{2000};
    static constexpr std::uint32_t kPinAnswerMs = 3000;

private:
    class WaitCursor;

    // The link's channel, handed to the module's port with it.
    void SetChannel(std::shared_ptr<CChannel> channel);
    // Connect up to its autorun step; the state is published after it.
    [[nodiscard]] ConnectResult RunConnect();
    // Why the channel was not opened; none when it was.
    [[nodiscard]] std::optional<ConnectOutcome> OpenChannel();
    [[nodiscard]] bool SelectFtdiDevice();
    void FailureRestore();
    // Connected, or why not (a refused brand, a port that went away: then the autorun step is not reached).
    [[nodiscard]] ConnectOutcome FinishConnect(const LabelTexts& labels);
    // "RS232 <device text>\r\n" in the terminal (errors-to-terminal flag) or in a box.
    void ReportChannelFailure(std::string text);
    // Deletes the channel whose port went away, says so and runs the failure restore.
    void LostPortFailure();
    [[nodiscard]] bool BrandAccepted(const LabelTexts& labels) const;
    void EnterSimPin(bool brandChecked);
    void SendPin();
    void StartReception();
    void AutorunStep();
    void Reconnect(bool overlapped, bool delayed);
    void ScriptConnect(bool errorsToTerminal);
    void Publish();

    SettingsRecord& settings_;
    IConnectionView& view_;
    INotice& notice_;
    ITerminalOutput& terminal_;
    IFtdiLibrary& ftdi_;
    ModulePort& port_;
    CThreadEx1& receiver_;
    ReceiveFlags& flags_;
    platform::Clock& clock_;
    ChannelFactory channelFactory_;

    std::shared_ptr<CChannel> channel_;
    // The GUI thread's copy; others read what was published.
    ConnectionState state_;
    std::string spiDeviceDescription_;
    // The PIN command as sent on this Connect: the receive thread keeps a late echo of it out of the views.
    std::string pinEcho_;
    bool autorun_ = false;
    bool silentTimeout_ = false;
    bool errorsToTerminal_ = false;
};

} // namespace pemro
