#pragma once

#include <QDialog>
#include <QWidget>

#include <array>
#include <memory>
#include <string>

#include "pemro/connection/moduleport.h"
#include "pemro/connection/windows/featurewindows.h"
#include "pemro/network/consume.h"
#include "pemro/network/consumeactions.h"
#include "pemro/network/windows/consumewindow.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace ui {
class CTransparentCStatic;
}

namespace pemro {
class CTriStateCheckBox;
}

namespace pemro::network {

class CTamblinDlg;
class CTamblinTabRuleDlg;

// Control identifiers of the consumption window and its general page, kept as object names.
namespace consumeid {
inline constexpr int Tabs = 3;
inline constexpr int EnablingGroup = 1192;
inline constexpr int DisableConsume = 1193;
inline constexpr int DisableExceptLifeCounter = 1194;
inline constexpr int EnableConsume = 1195;
inline constexpr int StoringGroup = 1261;
inline constexpr int StoreAtShutdown = 1262;
inline constexpr int StorePeriodically = 1263;
inline constexpr int PeriodGroup = 1264;
inline constexpr int Period = 1265;
inline constexpr int GetStatus = 1258;
inline constexpr int Ok = 1259;
inline constexpr int Cancel = 1260;
inline constexpr int FirstRuleTitle = 1242;   // "Rule 1" .. "Rule 10": 1242..1251
inline constexpr int FirstActionTitle = 1253; // "Action 1" .. "Action 5": 1253..1257
inline constexpr int StatusText = 1271;
// The matrix box of rule 1..10 and action 1..5.
[[nodiscard]] int MatrixBox(int rule, int action);
} // namespace consumeid

// The "   General  " page: the monitor's enabling and storing settings, and the rule-to-action matrix.
class CTamblinGeneralDlg : public QWidget {
    Q_OBJECT
public:
    CTamblinGeneralDlg(CTamblinDlg& window, QWidget* parent);

    // The whole configuration from the module: settings, rules, actions and IP settings.
    void GetConsumeStatus();
    // Each with the module held. 1 read; -1 no link, -2 no open channel, -3 no answer, -4..-8 a malformed
    // answer.
    int ReadEnaConsume(const ModulePort::Hold& hold);
    // 1 read; 0 failed (no box of its own but the channel's).
    int ReadConsumeCfg(const ModulePort::Hold& hold);

    void ClearRuleActionMatrix();
    void ShowRuleActionMatrix();

    void OnApply();
    void OnCancelChanges();
    void SetStatusText(const QString& text);
    void ShowStatus(bool shown);
    [[nodiscard]] QLabel* StatusLabel() const { return status_; }

    [[nodiscard]] int Mode() const { return mode_; }
    [[nodiscard]] int Storing() const { return storing_; }
    [[nodiscard]] int Period() const { return period_; }
    [[nodiscard]] const ConsumeRules& Rules() const { return rules_; }
    [[nodiscard]] const ConsumeActions& Actions() const { return actions_; }
    [[nodiscard]] const ConsumeIpSettings& IpSettings() const { return ip_; }
    [[nodiscard]] CTriStateCheckBox* Box(int rule, int action) const { return matrix_[rule - 1][action - 1]; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnMode(int mode);
    void OnStoring(int storing);
    void OnPeriodUpdate();
    void SelectModeRadio(int mode);
    void SelectStoringRadio(int storing);
    void EnableChanges(bool on);
    // The echo of what the exchanges read, into the terminal.
    ConsumeEcho Echo();

    CTamblinDlg& window_;
    int mode_ = 0;
    int previousMode_ = 0;
    int storing_ = 0;
    int previousStoring_ = 0;
    int period_ = 0;
    int previousPeriod_ = 0;
    QString periodText_;
    // What the module holds, as last read or written.
    int heldStoring_ = 0;
    int heldPeriod_ = 0;
    ConsumeRules rules_{};
    ConsumeActions actions_{};
    ConsumeIpSettings ip_;

    std::array<QRadioButton*, 3> modeRadios_{};
    std::array<QRadioButton*, 2> storingRadios_{};
    QLineEdit* periodEdit_ = nullptr;
    QPushButton* getStatus_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* status_ = nullptr;
    std::array<std::array<CTriStateCheckBox*, kConsumeActionCount>, kConsumeRuleCount> matrix_{};
};

// The consumption monitor window ("IoT Connectivity - Consume"), feature window 5 of the main window.
class CTamblinDlg : public QDialog, public IFeatureWindow, public IConsumeWindow {
    Q_OBJECT
public:
    explicit CTamblinDlg(IMainWindowHost& host);
    ~CTamblinDlg() override;

    // IFeatureWindow
    QWidget* Widget() override { return this; }
    void PrepareForOpening(bool justCreated) override;
    void SetConnectedState(const ConnectedState& state) override;

    // IConsumeWindow
    IMainWindowHost& Host() override { return host_; }
    QWidget* WindowWidget() override { return this; }
    [[nodiscard]] int SupportResult() const override { return supportResult_; }
    [[nodiscard]] int IpSettingsSupported() const override { return ipSettings_; }
    [[nodiscard]] int RecordsLoaded() const override { return recordsLoaded_; }
    void SetRecordsLoaded(int loaded) override { recordsLoaded_ = loaded; }

    // With the main window's current link: probes support, enables the tabs and reads the status.
    void AttachDevice();
    int ProbeConsumeSupport();
    void CopyRulesToTab(const ConsumeRules& rules);
    void CopyActionsToTab(const ConsumeActions& actions);
    void EnableTcpAlertControls(bool on);

    // The main window is connected to a module.
    [[nodiscard]] bool Linked() const { return host_.Port().Connected(); }
    // The open channel that comes with `hold`, taken at each use; null after the box that says why there
    // is none: "Error serial active" without a link, "Error serial not inited" without an open channel.
    [[nodiscard]] std::shared_ptr<CChannel> HeldChannel(const ModulePort::Hold& hold);
    // A message box owned by the window, captioned with the application's name.
    void Box(const char* text);

    [[nodiscard]] QTabWidget* Tabs() const { return tabs_; }
    [[nodiscard]] CTamblinGeneralDlg* GeneralPage() const { return general_; }
    [[nodiscard]] CTamblinTabRuleDlg* RuleTab() const { return ruleTab_; }
    [[nodiscard]] IConsumeActionsTab* ActionsTab() const { return actionsTab_.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EnableTabs(bool on);
    void OnTabPressed();
    void OnTabActivated();

    IMainWindowHost& host_;
    // The channel of the last exchange: a closing program interrupts its waits, and then no box is shown.
    std::weak_ptr<CChannel> exchanged_;
    int supportResult_ = 0;
    int ipSettings_ = 0;
    int recordsLoaded_ = 1;
    bool tabClicked_ = false;
    QTabWidget* tabs_ = nullptr;
    CTamblinGeneralDlg* general_ = nullptr;
    CTamblinTabRuleDlg* ruleTab_ = nullptr;
    std::unique_ptr<IConsumeActionsTab> actionsTab_;
};

// The consumption monitor window ("IoT Connectivity - Consume") as the main window's Consume tile opens it.
// Null when it cannot be made.
std::unique_ptr<IFeatureWindow> MakeConsumeWindow(IMainWindowHost& host);

} // namespace pemro::network
