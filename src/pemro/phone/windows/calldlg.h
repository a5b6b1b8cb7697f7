#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "pemro/connection/windows/featurewindows.h"
#include "pemro/phone/phonebook.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace pemro::phone {

class CFeatureListCtrl;
class CallSession;

// The "Calls" window: the module's last dialled numbers, a voice call to a number typed in or picked
// from the list, the call's progress in one report line, and the hang-up.
class CCallDlg : public QDialog, public IFeatureWindow {
    Q_OBJECT
public:
    static constexpr int IDD = 136;
    static constexpr int IDC_LIST = 1078;
    static constexpr int IDC_GET_LIST = 1080;
    static constexpr int IDC_HIDE = 1085;
    static constexpr int IDC_DO_CALL = 1084;
    static constexpr int IDC_DISCONNECT = 1088;
    static constexpr int IDC_NUMBER = 1120;
    static constexpr int IDC_REPORT = 1118;
    static constexpr int IDC_NUMBER_LABEL = 1119;
    static constexpr int IDC_LIST_LABEL = 1086;

    explicit CCallDlg(IMainWindowHost& host);
    ~CCallDlg() override;

    // IFeatureWindow
    QWidget* Widget() override { return this; }
    void PrepareForOpening(bool justCreated) override;
    void StopWorker() override;
    void SetConnectedState(const ConnectedState& state) override;

    void OnGetList();
    void OnDoCall();
    void OnDisconnect();

    CFeatureListCtrl* List() const { return list_; }
    QLabel* Report() const { return report_; }
    QLineEdit* NumberEdit() const { return number_; }
    CallSession& Session() const { return *session_; }
    const std::vector<PhonebookEntry>& Entries() const { return entries_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void accept() override;
    void reject() override;

private:
    // Reads the last dialled numbers into the list (the caller holds g_AtLock and has checked the SIM).
    int ReadLastCalls();
    void FillEntryList();
    // SIM check, then the list: Get list while idle, and after a hang-up for it.
    void ReadListChecked();
    void OnListDblClk(int row);
    void SetReport(const std::string& text);
    void Hide();

    IMainWindowHost& host_;
    CFeatureListCtrl* list_ = nullptr;
    QLabel* report_ = nullptr;
    QLineEdit* number_ = nullptr;
    QPushButton* getList_ = nullptr;
    QPushButton* hide_ = nullptr;
    QPushButton* doCall_ = nullptr;
    QPushButton* disconnect_ = nullptr;
    std::vector<PhonebookEntry> entries_;
    CallSession* session_ = nullptr;
};

// The Calls window as the main window's Call List tile opens it. Null when it cannot be made.
std::unique_ptr<IFeatureWindow> MakeCallWindow(IMainWindowHost& host);

} // namespace pemro::phone
