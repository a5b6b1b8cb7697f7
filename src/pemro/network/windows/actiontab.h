#pragma once

#include <QWidget>

#include "pemro/network/consumeactions.h"
#include "pemro/network/windows/consumewindow.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabBar;

// The consumption window's "   Actions  " tab: five tabs over one page that shows and writes one action.
namespace pemro::network {

class CTamblinTabAction;

// The page of one action. It shows the record of the tab chosen last and writes with that record's number.
class CTamblinSingleAction final : public QWidget {
    Q_OBJECT
public:
    static constexpr int IDC_ENABLING_GROUP = 1290;
    static constexpr int IDC_ENABLED = 1299;
    static constexpr int IDC_NOT_ENABLED = 1300;
    static constexpr int IDC_ACTION_GROUP = 1295;
    static constexpr int IDC_BLOCK = 1289;
    static constexpr int IDC_UNBLOCK = 1301;
    static constexpr int IDC_SERVICE = 1189;
    static constexpr int IDC_SMS = 1291;
    static constexpr int IDC_TEL_LABEL = 1190;
    static constexpr int IDC_TEL = 1297;
    static constexpr int IDC_TEXT_LABEL = 1191;
    static constexpr int IDC_TEXT = 1298;
    static constexpr int IDC_TCP = 1294;
    static constexpr int IDC_IP_LABEL = 1193;
    static constexpr int IDC_IP = 1293;
    static constexpr int IDC_PORT_LABEL = 1272;
    static constexpr int IDC_PORT = 1048;
    static constexpr int IDC_SEPARATOR_1 = 1292;
    static constexpr int IDC_SEPARATOR_2 = 1302;
    static constexpr int IDC_SAVE = 1354;

    CTamblinSingleAction(IConsumeWindow& window, CTamblinTabAction& tab, QWidget* parent);

    void ShowAction(const ConsumeAction& record);
    void ClearActionPage();
    void EnableTcpAlertControls(bool on);
    // The page's Save, or the tab dialog's hidden one (button: the one disabled meanwhile).
    void OnSave(QPushButton* button);

    // What the user set, with the number of the record shown.
    [[nodiscard]] ConsumeActionForm Form() const;
    [[nodiscard]] int ActionNumber() const { return action_; }
    [[nodiscard]] int Kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Build();

    IConsumeWindow& window_;
    CTamblinTabAction& tab_;
    int action_ = 0;
    int kind_ = 0;

    QButtonGroup* enabledGroup_ = nullptr;
    QButtonGroup* kindGroup_ = nullptr;
    QRadioButton* enabled_ = nullptr;
    QRadioButton* notEnabled_ = nullptr;
    QRadioButton* block_ = nullptr;
    QRadioButton* unblock_ = nullptr;
    QRadioButton* sms_ = nullptr;
    QRadioButton* tcp_ = nullptr;
    QComboBox* service_ = nullptr;
    QLineEdit* tel_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLineEdit* ip_ = nullptr;
    QLineEdit* port_ = nullptr;
    QPushButton* save_ = nullptr;
};

// The tab dialog. Its parent owns it; MakeActionsTab hands out a handle that forwards to it while it lives.
class CTamblinTabAction final : public QWidget {
    Q_OBJECT
public:
    static constexpr int IDC_TABS = 1299;
    static constexpr int IDC_HIDDEN_SAVE = 1355;

    CTamblinTabAction(IConsumeWindow& window, QWidget* parent);

    // After a successful action read: the tab's own copy, then the first action shown.
    void SetActions(const ConsumeActions& actions);
    void ShowFirstAction();
    // The TCP-controls flag, from the IP-settings support flag.
    void SetTcpControls(bool on);

    void EnableTcpAlertControls();
    // After a successful write: the page into the record of the current tab.
    void StoreAction(const ConsumeActionForm& form);

    [[nodiscard]] const ConsumeActions& Actions() const { return records_; }
    [[nodiscard]] int CurrentIndex() const { return current_; }
    CTamblinSingleAction& Page() { return *page_; }
    QTabBar& Tabs() { return *tabs_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnTabActivated();

    IConsumeWindow& window_;
    ConsumeActions records_{};
    int current_ = 0;
    bool tabClicked_ = false;
    bool tcpControls_ = true;
    QTabBar* tabs_ = nullptr;
    CTamblinSingleAction* page_ = nullptr;
    QPushButton* hiddenSave_ = nullptr;
};

} // namespace pemro::network
