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

// The "SIM Phonebook" window: the entries of the SIM phonebook, added, modified and deleted through the
// entry dialog, and voice calls to a number typed in or picked from the list. Its first Get list keeps
// the module's preferred storages, which the main window gives back at Disconnect.
class CPhonebookDlg : public QDialog, public IFeatureWindow {
    Q_OBJECT
public:
    static constexpr int IDD = 135;
    static constexpr int IDC_LIST = 1074;
    static constexpr int IDC_GET_LIST = 1076;
    static constexpr int IDC_HIDE = 1108;
    static constexpr int IDC_DO_CALL = 1079;
    static constexpr int IDC_DISCONNECT = 1081;
    static constexpr int IDC_ADD_ENTRY = 1083;
    static constexpr int IDC_DELETE_SEL = 1110;
    static constexpr int IDC_MODIFY_SEL = 1352;
    static constexpr int IDC_NUMBER = 1049;
    static constexpr int IDC_REPORT = 1114;
    static constexpr int IDC_NUMBER_LABEL = 1113;
    static constexpr int IDC_LIST_LABEL = 1077;

    explicit CPhonebookDlg(IMainWindowHost& host);
    ~CPhonebookDlg() override;

    // IFeatureWindow
    QWidget* Widget() override { return this; }
    void PrepareForOpening(bool justCreated) override;
    void StopWorker() override;
    void SetConnectedState(const ConnectedState& state) override;

    void OnGetList();
    void OnAddEntry();
    void OnModifySel();
    void OnDeleteSel();
    void OnDoCall();
    void OnDisconnect();

    CFeatureListCtrl* List() const { return list_; }
    QLabel* Report() const { return report_; }
    QLineEdit* NumberEdit() const { return number_; }
    CallSession& Session() const { return *session_; }
    const std::vector<PhonebookEntry>& Entries() const { return entries_; }
    // The entry a double-click picked: its location and name; empty before one was picked.
    const std::string& SelectedIndex() const { return selectedIndex_; }
    const std::string& SelectedName() const { return selectedName_; }
    bool Selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void accept() override;
    void reject() override;

private:
    // Reads the SIM phonebook into the list (the caller holds g_AtLock and has checked the SIM).
    int ReadPhonebook();
    void FillEntryList();
    // The list read after a hang-up asked for by Get list.
    void ReadListAfterCall();
    // AT+CPBW for the entry dialog's name and number at `index` ("0": the first free location), then
    // the list read again; 0 written.
    int WriteEntry(const std::string& index);
    // Runs the entry dialog; true when it ended with OK (name_ and number_ then hold its texts).
    bool RunEntryDialog(bool modify, const std::string& name, const std::string& number);
    // A call holds the module: an exchange would wait for its end.
    bool RefuseWhileCalling();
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
    QPushButton* addEntry_ = nullptr;
    QPushButton* deleteSel_ = nullptr;
    QPushButton* modifySel_ = nullptr;
    std::vector<PhonebookEntry> entries_;
    CallSession* session_ = nullptr;

    std::string selectedIndex_;
    std::string selectedName_;
    bool selected_ = false;
    // What the entry dialog handed back.
    std::string name_;
    std::string numberText_;
    bool storageSaved_ = false;
};

inline constexpr const char* kCallHoldsModuleText = "A call is in progress: hang it up first";

// The SIM phonebook window as the main window's phonebook tile opens it. Null when it cannot be made.
std::unique_ptr<IFeatureWindow> MakePhonebookWindow(IMainWindowHost& host);

} // namespace pemro::phone
