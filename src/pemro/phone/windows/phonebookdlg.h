#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pemro/phone/windows/callwindow.h"

class QPushButton;

namespace pemro::phone {

// The "SIM Phonebook" window: the entries of the SIM phonebook, added, modified and deleted through the
// entry dialog, and voice calls to a number typed in or picked from the list. Its first Get list keeps
// the module's preferred storages, which the main window gives back at Disconnect.
class CPhonebookDlg : public CCallWindow {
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

    void OnGetList() override;
    void OnAddEntry();
    void OnModifySel();
    void OnDeleteSel();
    // The entry a double-click picked: its location and name; empty before one was picked.
    const std::string& SelectedIndex() const { return selectedIndex_; }
    const std::string& SelectedName() const { return selectedName_; }
    bool Selected() const { return selected_; }

protected:
    void OnEntryPicked(const PhonebookEntry& entry) override;

private:
    // Reads the SIM phonebook into the list under the caller's hold, the SIM checked.
    int ReadPhonebook(const ModuleHolds::Hold& hold);
    // The list read after a hang-up asked for by Get list.
    void ReadListAfterCall();
    // AT+CPBW for the entry dialog's name and number at `index` ("0": the first free location), then
    // the list read again, under the caller's hold; 0 written.
    int WriteEntry(const ModuleHolds::Hold& hold, const std::string& index);
    // Runs the entry dialog; true when it ended with OK (name_ and number_ then hold its texts).
    bool RunEntryDialog(bool modify, const std::string& name, const std::string& number);
    // Somebody else (a call, most likely) has the module: the entry dialog would end in a refusal.
    bool RefuseWhileCalling();
    // The list emptied and read again under the caller's hold; a box when it could not be.
    void RereadPhonebook(const ModuleHolds::Hold& hold);
    // The entry dialog (a modify starts from the picked entry), then the entry written at `index`:
    // failText in a box when it was not, else doneText in the report line.
    void WriteFromEntryDialog(bool modify, const std::string& index, const char* failText,
                              const char* doneText);
    // Under the wait cursor, with the report cleared: `action` when an entry is picked and nobody else
    // has the module.
    void ActOnSelection(const std::function<void()>& action);
    // Asks, then deletes the picked entry and reads the list again.
    void DeleteSelected();

    QPushButton* addEntry_ = nullptr;
    QPushButton* deleteSel_ = nullptr;
    QPushButton* modifySel_ = nullptr;

    std::string selectedIndex_;
    std::string selectedName_;
    bool selected_ = false;
    // What the entry dialog handed back.
    std::string name_;
    std::string numberText_;
    bool storageSaved_ = false;
};

// The SIM phonebook window as the main window's phonebook tile opens it. Null when it cannot be made.
std::unique_ptr<IFeatureWindow> MakePhonebookWindow(IMainWindowHost& host);

} // namespace pemro::phone
