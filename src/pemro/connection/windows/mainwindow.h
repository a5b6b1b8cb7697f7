#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QFont>
#include <QPixmap>
#include <QTimer>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pemro/connection/cmdline.h"
#include "pemro/connection/connectview.h"
#include "pemro/connection/docking.h"
#include "pemro/connection/ftdilist.h"
#include "pemro/connection/links.h"
#include "pemro/connection/modulelink.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/preferredstorages.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/featurewindows.h"
#include "pemro/connection/windows/userguide.h"

namespace ui {
class CTransparentCStatic;
}

namespace pemro {

class CReflashLauncher;
class DeviceWatch;
class IPinStore;

// A tile of the main window: a picture drawn here (normal and hot), with an empty text.
class TileButton : public QAbstractButton {
    Q_OBJECT
public:
    TileButton(int id, const QString& picture, const QColor& colour, QWidget* parent);
    int Id() const { return id_; }
    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int id_;
    QString picture_;
    QColor colour_;
};

// What the main window is built with. Tests give a clock, a channel factory and a data folder of their own.
struct MainWindowParts {
    FeatureFactories factories;
    CommandLineValues commandLine;
    IPinStore& pins;
    std::unique_ptr<IFtdiLibrary> ftdi = nullptr; // null: the FTDI library over libftdi1
    platform::Clock* clock = nullptr;             // null: the process-wide clock
    CModuleLink::ChannelFactory channelFactory = {};
    std::filesystem::path dataFolder = {}; // empty: the per-user data folder
    bool watchDevices = true;              // follow device arrival and removal through udev
    // Replaces the process for a restart after exit; returns only on failure, with why. Empty: the
    // program itself (RestartProgram).
    std::function<std::string(const std::vector<std::string>&)> restart = {};
    // The arguments after the program name, as the run was started with them: a restart passes them on.
    std::vector<std::string> arguments = {};
    // Hands the user guide to a viewer. Empty: the desktop's default viewer.
    DocumentOpener openDocument = {};
};

// The main window: connects and identifies the module, keeps the settings, opens the feature windows.
class CVorelCordwainDlg final : public QDialog,
                                public IMainWindowHost,
                                public IConnectionView,
                                public INotice,
                                public ITerminalOutput {
    Q_OBJECT
public:
    static constexpr int IDC_SMS = 1003;
    static constexpr int IDC_PHONEBOOK = 1004;
    static constexpr int IDC_CALLS = 1005;
    static constexpr int IDC_TERMINAL = 1006;
    static constexpr int IDC_EXIT = 1007;
    static constexpr int IDC_SETTINGS = 1008;
    static constexpr int IDC_CONNECT = 1009;
    static constexpr int IDC_HIDDEN_1 = 1010;
    static constexpr int IDC_HIDDEN_2 = 1011;
    static constexpr int IDC_DISCONNECT = 1012;
    static constexpr int IDC_CONSUME = 1353;
    static constexpr int IDC_IMEI = 1146, IDC_IMEI_VALUE = 1147;
    static constexpr int IDC_MANUFACTURER = 1141, IDC_MANUFACTURER_VALUE = 1140;
    static constexpr int IDC_MODEL = 1142, IDC_MODEL_VALUE = 1143;
    static constexpr int IDC_FIRMWARE = 1144, IDC_FIRMWARE_VALUE = 1145;
    // The About command, which the system menu would carry, and its text (string 101).
    static constexpr unsigned kAboutCommand = 0x10;
    static constexpr const char* kAboutText = "&About 'Vorel Halvenord Cordwain'";

    explicit CVorelCordwainDlg(MainWindowParts parts, QWidget* parent = nullptr);
    ~CVorelCordwainDlg() override;

    // Start-up; false when device notifications could not be set up (the restart markers stay).
    bool OnInitDialog();

    // Tiles.
    void OnSmsMessaging() { OpenFeatureWindow(FeatureSlot::Sms); }
    void OnConnectionProperties() { OpenFeatureWindow(FeatureSlot::Settings); }
    void OnPhonebook() { OpenFeatureWindow(FeatureSlot::Phonebook); }
    void OnCallList() { OpenFeatureWindow(FeatureSlot::Calls); }
    void OnShowTerminal() override { OpenFeatureWindow(FeatureSlot::AtTerminal); }
    void OnConsume() { OpenFeatureWindow(FeatureSlot::Consume); }
    void OnExit() { CloseProgram(); }
    // The About command shows the About box; other commands are the window manager's.
    void OnSysCommand(unsigned command);

    // Moves of the main window: docked windows follow; at the end of a move, near ones dock.
    void OnMove();
    void OnMoving() { moving_ = true; }
    void OnExitSizeMove();

    // Saves the settings (the close command).
    void OnClose();
    // Every window's shutdown step, then Disconnect; the receive thread stopped and joined.
    void OnDestroy();

    // ---- IMainWindowHost ----
    QWidget* MainWidget() override { return this; }
    SettingsRecord& Settings() override { return settings_; }
    INotice& Notice() override { return *this; }
    ModulePort& Port() override { return *port_; }
    // The link Connect runs through, for what only it knows (whether an autorun was asked for).
    [[nodiscard]] const CModuleLink& Link() const { return *link_; }
    void DockFeatureWindow(QWidget* window, FeatureSlot slot, DockTrigger trigger) override;
    void FeatureWindowClosed(FeatureSlot slot) override;
    bool KeepTerminal() const override { return keepTerminal_; }
    void SetKeepTerminal(bool on) override { keepTerminal_ = on; }
    const std::string& ServerPort() const override { return serverPort_; }
    std::optional<ServerPageTexts> ServerPage() const override;
    void ClearServerPipeName() override;
    ConnectResult Connect() override { return link_->Connect(); }
    DisconnectOutcome Disconnect() override { return link_->Disconnect(); }
    void OpenConnectionProperties() override { OnConnectionProperties(); }
    void ReflashModule() override;
    // The Help command (F1 here, the terminal's "?").
    void OpenUserGuide() override;
    void ShowPortPane(const std::string& port) override;
    void ShowSpeedPane(const std::string& speed) override;
    void CloseProgram() override;
    void SetTerminalCustomOnly(int state) override { customOnly_ = state; }
    int ShowAllAtCommands() const override { return showAllAtCommands_; }
    void SetShowAllAtCommands(int on) override { showAllAtCommands_ = on; }
    bool CloseAfterAutorun() const override { return closeAfter_; }
    void ClearCloseAfterAutorun() override { closeAfter_ = false; }
    void ExitProgram() override;
    void RestartAfterExit() override { restartAfterExit_ = true; }
    using IMainWindowHost::PostCommand;
    void PostCommand(MainCommand command) override;

    // ---- IConnectionView ----
    void SetWaitCursor(bool shown) override;
    void SetConnectionButtons(const ConnectionButtons& buttons) override;
    void WriteIdentityLabels(const LabelTexts& labels, bool imeiCaption) override;
    void ClearIdentityLabels() override;
    void SetConnectedState(const ConnectedState& state) override;
    PreferredStorages StoragesToGiveBack() const override { return savedStorages_; }
    void DisconnectAsked() override;
    bool AutorunSequenceEnabled() const override;
    void EnableAutorunSequence() override;
    void PostAutorunSequence(bool enableSendExecute) override;
    void StopFeatureWorkers() override;

    // ---- INotice, ITerminalOutput ----
    void Show(const std::string& text, NoticeIcon icon) override;
    void AppendOutput(const std::string& text) override;

    // The phonebook window keeps the storages it changed here; Disconnect gives them back.
    PreferredStorages& SavedStorages() override { return savedStorages_; }
    ITerminalOutput& TerminalOutput() override { return *this; }
    // The close-after flag of CONNECT_AUTORUN_SEQ_AND_CLOSE, for the module application upload.
    bool CloseAfter() const { return closeAfter_; }
    void SetCloseAfter(bool on) { closeAfter_ = on; }
    // Start-up asked for Connect (a command-line action or a restart that reconnects).
    bool ConnectAtStart() const { return connectAtStart_; }
    // What the last device arrival or removal looked like ("Adding ...\r\n" and the device's name).
    const std::string& LastDeviceChange() const { return lastDeviceChange_; }
    const std::string& LastDeviceName() const { return lastDeviceName_; }

    IFeatureWindow* FeatureWindow(FeatureSlot slot) const { return windows_[Index(slot)].get(); }
    ITerminalWindow* Terminal() const { return terminal_; }
    const FeatureSlots& Slots() const { return slots_; }
    QAbstractButton* Tile(int id) const;
    QString LabelText(int id) const;
    bool LabelEnabled(int id) const;
    const QPixmap& Background() const { return background_; }

signals:
    void Closing();

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    static std::size_t Index(FeatureSlot slot) { return static_cast<std::size_t>(slot); }

    void BuildControls();
    void ChooseBackground();
    void CreateTerminal();
    void PerformCommandLineAction();
    void ReadRestartMarkers();
    [[nodiscard]] bool WatchDevices();
    void OpenFeatureWindow(FeatureSlot slot);
    // Makes the slot's window; false (after its message) when it cannot be made.
    [[nodiscard]] bool CreateFeatureWindow(FeatureSlot slot);
    void PrepareSettingsWindow(bool justCreated);
    void Place(QWidget* window, const Rect& rect);
    Rect MainRect() const;
    void ForEachWindow(const std::function<void(IFeatureWindow&)>& fn);

    SettingsRecord settings_;
    CommandLineValues commandLine_;
    FeatureFactories factories_;
    IPinStore& pins_;
    std::unique_ptr<IFtdiLibrary> ftdi_;
    std::filesystem::path dataFolder_;
    bool watchDevicesOn_;
    std::unique_ptr<ModulePort> port_;
    std::unique_ptr<CModuleLink> link_;
    // A lost port reaches the link through the terminal, behind what it still shows; without a terminal,
    // through this watch.
    ModulePort::LossWatch lossWatch_;

    std::array<std::unique_ptr<IFeatureWindow>, kFeatureSlotCount> windows_;
    ITerminalWindow* terminal_ = nullptr;
    ISettingsWindow* settingsWindow_ = nullptr;
    FeatureSlots slots_;
    std::array<std::optional<Rect>, kFeatureSlotCount> savedRects_;
    bool moving_ = false;
    QTimer moveEnd_;

    std::string serverPort_;
    int customOnly_ = 0;
    bool keepTerminal_ = false;
    int showAllAtCommands_ = 0;
    bool restartAfterExit_ = false;
    std::function<std::string(const std::vector<std::string>&)> restart_;
    std::vector<std::string> arguments_;
    DocumentOpener openDocument_;
    bool closeAfter_ = false;
    bool connectAtStart_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool destroyed_ = false;
    int waitCursors_ = 0;
    PreferredStorages savedStorages_;
    std::string lastDeviceChange_;
    std::string lastDeviceName_;
    std::unique_ptr<DeviceWatch> deviceWatch_;
    // Made at the first reflash; keeps the folder and the port and rate of the last one.
    std::unique_ptr<CReflashLauncher> reflash_;

    QPixmap background_;
    std::map<int, TileButton*> tiles_;
    std::map<int, ui::CTransparentCStatic*> labels_;
};

} // namespace pemro
