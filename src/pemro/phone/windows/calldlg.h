#pragma once

#include <memory>

#include "pemro/phone/windows/callwindow.h"

namespace pemro::phone {

// The "Calls" window: the module's last dialled numbers, a voice call to a number typed in or picked
// from the list, the call's progress in one report line, and the hang-up.
class CCallDlg : public CCallWindow {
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

    void OnGetList() override;

protected:
    void OnEntryPicked(const PhonebookEntry& entry) override;

private:
    // Reads the last dialled numbers into the list under the caller's hold, the SIM checked.
    int ReadLastCalls(const ModuleHolds::Hold& hold);
    // SIM check, then the list: Get list while idle, and after a hang-up for it.
    void ReadListChecked();
};

// The Calls window as the main window's Call List tile opens it. Null when it cannot be made.
std::unique_ptr<IFeatureWindow> MakeCallWindow(IMainWindowHost& host);

} // namespace pemro::phone
