#pragma once

#include <QWidget>

#include <array>

#include "pemro/connection/moduleport.h"
#include "pemro/network/consumerules.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabBar;

namespace pemro::network {

class CTamblinDlg;
class CTamblinTabRuleDlg;

// Control identifiers of the rule tab and its page, kept as object names.
namespace ruleid {
inline constexpr int TabBar = 1299;
inline constexpr int HiddenSave = 1356;
inline constexpr int EnablingGroup = 1287;
inline constexpr int Enabled = 1289;
inline constexpr int NotEnabled = 1290;
inline constexpr int ServiceGroup = 1274;
inline constexpr int Sms = 1271;
inline constexpr int Call = 1272;
inline constexpr int Ip = 1273;
inline constexpr int IpWithHeader = 1087;
inline constexpr int ItemGroup = 1275;
inline constexpr int Sent = 1276;
inline constexpr int Received = 1277;
inline constexpr int Total = 1278;
inline constexpr int TriggerGroup = 1280;
inline constexpr int Trigger = 1282;
inline constexpr int DurationGroup = 1285;
inline constexpr int Duration = 1283;
inline constexpr int ActionGroup = 1286;
inline constexpr int Action = 1281;
inline constexpr int Save = 1288;
} // namespace ruleid

// The one page every "Rule n" tab shows.
class CTamblinSingleRule : public QWidget {
    Q_OBJECT
public:
    CTamblinSingleRule(CTamblinTabRuleDlg& tab, QWidget* parent);

    void ShowRule(const ConsumeRule& record);
    [[nodiscard]] int GetItemCode();
    // 1 when the module took the rule; the module held.
    int SaveRule(const ModulePort::Hold& hold);
    void StoreRule(ConsumeRule& record) const;
    // The write as Save runs it, with `button` disabled meanwhile.
    void OnSave(QPushButton* button);

    void SetRuleNumber(int rule) { ruleNumber_ = rule; }
    [[nodiscard]] int RuleNumber() const { return ruleNumber_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CTamblinTabRuleDlg& tab_;
    int ruleNumber_ = 1;
    int enabled_ = 0;
    int itemCode_ = 0;

    QRadioButton* enabledRadio_ = nullptr;
    QRadioButton* notEnabledRadio_ = nullptr;
    std::array<QRadioButton*, 3> serviceRadios_{};
    std::array<QRadioButton*, 3> itemRadios_{};
    QCheckBox* ipWithHeader_ = nullptr;
    QLineEdit* trigger_ = nullptr;
    QLineEdit* duration_ = nullptr;
    QComboBox* action_ = nullptr;
    QPushButton* save_ = nullptr;
};

// The "   Rules  " tab: ten tabs "Rule 1" .. "Rule 10" over the one rule page, and its copy of the rules.
class CTamblinTabRuleDlg : public QWidget {
    Q_OBJECT
public:
    CTamblinTabRuleDlg(CTamblinDlg& window, QWidget* parent);

    void SetRules(const ConsumeRules& rules);
    void ShowFirstRule();
    // The rule tab index..9 becomes current; its record is shown while records are loaded.
    void SelectRule(int index);

    [[nodiscard]] CTamblinDlg& Window() const { return window_; }
    [[nodiscard]] const ConsumeRules& Rules() const { return rules_; }
    [[nodiscard]] int CurrentIndex() const { return current_; }
    ConsumeRule& CurrentRecord() { return rules_[static_cast<std::size_t>(current_)]; }
    [[nodiscard]] QTabBar* TabBar() const { return tabBar_; }
    [[nodiscard]] CTamblinSingleRule* Page() const { return page_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CTamblinDlg& window_;
    ConsumeRules rules_{};
    int current_ = 0;
    QTabBar* tabBar_ = nullptr;
    CTamblinSingleRule* page_ = nullptr;
    QPushButton* hiddenSave_ = nullptr;
};

} // namespace pemro::network
