#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "pemro/connection/moduleholds.h"
#include "pemro/connection/windows/featurewindows.h"
#include "pemro/phone/phonebook.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRect;

namespace pemro::phone {

class CFeatureListCtrl;
class CallSession;
struct CallSessionSetup;

// What the Calls window and the SIM phonebook share: a list of entries, the report line, the number to
// call with Do call and Disconnect, Get list and the hidden Hide, the voice call in a CallSession, the
// tiled background and the docking. Each window builds its own controls (ids, texts, places) into these
// members and then calls FinishCallWindow.
class CCallWindow : public QDialog, public IFeatureWindow {
    Q_OBJECT
public:
    ~CCallWindow() override;

    // IFeatureWindow
    QWidget* Widget() override { return this; }
    void PrepareForOpening(bool justCreated) override;
    void StopWorker() override;
    [[nodiscard]] bool CallRunning() const override;
    void Shutdown() override;
    void SetConnectedState(const ConnectedState& state) override;

    virtual void OnGetList() = 0;
    void OnDoCall();
    void OnDisconnect();

    CFeatureListCtrl* List() const { return list_; }
    QLabel* Report() const { return report_; }
    QLineEdit* NumberEdit() const { return number_; }
    CallSession& Session() const { return *session_; }
    const std::vector<PhonebookEntry>& Entries() const { return entries_; }

protected:
    CCallWindow(IMainWindowHost& host, int idd, const char* title, FeatureSlot slot);

    // The list of entries: location, number and name, sortable; indexWidth is the location column's.
    void MakeEntryList(int id, const QRect& geometry, int indexWidth);
    // The call session and the shared controls' connections, once the window's controls are in place.
    // readListAfterCall: the list read after a hang-up asked for by Get list.
    void FinishCallWindow(const CallSessionSetup& setup, std::function<void()> readListAfterCall);
    // Holding the module (refused with a box when somebody else has it): the SIM query, the list emptied,
    // then `read` when the SIM is usable, else the SIM state's message.
    void ReadListIfSimUsable(const std::function<void(const ModuleHolds::Hold&)>& read);
    // One list from the module on the hold's channel into entries_ and the list control; a box when it
    // could not be read. Returns the read's code.
    int ReadEntriesIntoList(const ModuleHolds::Hold& hold, EntryList which);
    // The entry a double-click picked.
    virtual void OnEntryPicked(const PhonebookEntry& entry) = 0;
    void SetReport(const std::string& text);
    void Hide();

    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void accept() override;
    void reject() override;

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

private:
    void OnListDblClk();
    void FillEntryList();

    FeatureSlot slot_;
};

} // namespace pemro::phone
