#pragma once

#include <QBrush>
#include <QDialog>
#include <QFont>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hoz/ports/comports.h"
#include "pemro/connection/windows/featurewindows.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QButtonGroup;

namespace pemro {

class CTransparentCheckBox;
class CTransparentRadioButton;
class IFtdiLibrary;

// The tiled background of the feature windows: bitmap 276 with ItsAGirl set, else 275.
QBrush FeatureBackground(int itsAGirl);

// The buttons' Arial 14 bold, which the settings, the reflash dialog and the feature pages share.
[[nodiscard]] QFont FeatureButtonFont();

// Control identifiers, kept as object names so the controls can be found by them.
namespace settingsid {
inline constexpr int Connect = 1014;
inline constexpr int Disconnect = 1015;
inline constexpr int Ok = 1017;
inline constexpr int Cancel = 1018;
inline constexpr int PortList = 1153;
inline constexpr int SpeedList = 1155;
inline constexpr int SpiList = 1346;
inline constexpr int SpiLabel = 1347;
inline constexpr int PortDescription = 1182;
inline constexpr int Pin = 1048;
inline constexpr int AutoPin = 1087;
inline constexpr int Autorun = 1370;
inline constexpr int AutoApn = 1175;
inline constexpr int Apn = 1174;
inline constexpr int MyNumber = 1186;
inline constexpr int AutoMyNumber = 1187;
inline constexpr int TimerEditBox = 1189;
inline constexpr int TimerSpin = 1188;
inline constexpr int FirstServerPort = 1374;
inline constexpr int SecondServerPort = 1376;
inline constexpr int PipeName = 1381;
inline constexpr int IDT_SETTINGS_CONNECT = 32769;
inline constexpr int IDT_SETTINGS_DISCONNECT = 32770;
} // namespace settingsid

// Where the port page finds its ports and the FTDI devices.
struct PortSources {
    // The ports on opening the page and the list: discovery with the maker's modems and the DOS names.
    std::function<hoz::PortList()> all;
    // The ports on a selection change: the serial ports and the DOS names, without the modem lookup.
    std::function<hoz::PortList()> withoutModems;
    std::shared_ptr<IFtdiLibrary> ftdi;
};
// The machine's own.
PortSources SystemPortSources();

// The "Port Settings" page (dialog 214).
class CPortSettingsDlg : public QWidget {
    Q_OBJECT
public:
    CPortSettingsDlg(PortSources& sources, INotice& notice, QWidget* parent);

    // Discovers the ports again and fills the list with their items and "FTDI(SPI)".
    void BuildPortList();
    // The reaction to a chosen port item (also called by the dialog after its creation).
    void ListFtdiSpiDevices();
    void SetLineControlsEnabled(bool enabled);

    QComboBox* portList = nullptr;
    QComboBox* speedList = nullptr;
    QComboBox* spiList = nullptr;
    QLabel* spiLabel = nullptr;
    QLabel* description = nullptr;
    QButtonGroup* parity = nullptr;
    QButtonGroup* dataBits = nullptr;
    QButtonGroup* stopBits = nullptr;
    QButtonGroup* flow = nullptr;
    unsigned ftdiCount = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PortSources& sources_;
    INotice& notice_;
    hoz::PortList ports_;
};

// The "Settings" page (dialog 213).
class CPIN_APNSettingsDlg : public QWidget {
    Q_OBJECT
public:
    CPIN_APNSettingsDlg(SettingsRecord& settings, QWidget* parent);

    void SetPinControlsEnabled(bool enabled);
    // The spin follows the setting (without a change of its own).
    void ShowTimerSeq(int value);

    QLineEdit* pin = nullptr;
    CTransparentCheckBox* autoPin = nullptr;
    CTransparentCheckBox* autorun = nullptr;
    CTransparentCheckBox* autoApn = nullptr;
    QLineEdit* apn = nullptr;
    QLineEdit* myNumber = nullptr;
    CTransparentCheckBox* autoMyNumber = nullptr;
    QLineEdit* timerEdit = nullptr;
    QSpinBox* timerSpin = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnTimerEditUpdate();

    SettingsRecord& settings_;
};

// The "Server" page (dialog 282).
class CServerSettingsDlg : public QWidget {
    Q_OBJECT
public:
    CServerSettingsDlg(const std::string& serverPort, QWidget* parent);

    QLineEdit* firstPort = nullptr;
    QLineEdit* secondPort = nullptr;
    QLineEdit* pipeName = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The connection properties window (dialog 138, "Settings"): feature window 1 of the main window.
class CSettingsDlg : public QDialog, public ISettingsWindow {
    Q_OBJECT
public:
    CSettingsDlg(IMainWindowHost& host, PortSources sources);
    ~CSettingsDlg() override;

    // ISettingsWindow
    QWidget* Widget() override { return this; }
    void PrepareForOpening(bool justCreated) override;
    void SetConnectedState(const ConnectedState& state) override;
    void SetConnectionButtons(const ConnectionButtons& buttons) override;
    bool AutorunSequenceEnabled() const override;
    void EnableAutorunSequence() override;

    // Copies the pages into the settings record; fromOk also takes the dialog's own values.
    void ApplySettings(bool fromOk);
    void OnSettingsConnect();
    void OnSettingsDisconnect();

    // What the external control interface reads of the "Server" page.
    ServerPageTexts ServerTexts() const override;
    void ClearPipeName() override;

    QTabWidget* Tabs() const { return tabs_; }
    CPortSettingsDlg* PortPage() const { return portPage_; }
    CPIN_APNSettingsDlg* PinPage() const { return pinPage_; }
    CServerSettingsDlg* ServerPage() const { return serverPage_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void reject() override;
    void accept() override;

private:
    void OnTimer(int id);
    void ConnectStep();
    void DisconnectStep();
    void CloseStep();
    void SelectSavedPort(bool justCreated);
    void SelectSavedSpeed();

    IMainWindowHost& host_;
    PortSources sources_;
    QPushButton* connect_ = nullptr;
    QPushButton* disconnect_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    CPortSettingsDlg* portPage_ = nullptr;
    CPIN_APNSettingsDlg* pinPage_ = nullptr;
    CServerSettingsDlg* serverPage_ = nullptr;
    QTimer connectTimer_;
    QTimer disconnectTimer_;
    // The main window's Connect and Disconnect buttons, as the link last set them.
    bool mainConnectEnabled_ = true;
    bool mainDisconnectEnabled_ = false;
};

// The factory the main window installs for feature window 1.
std::unique_ptr<ISettingsWindow> MakeSettingsWindow(IMainWindowHost& host);

} // namespace pemro
