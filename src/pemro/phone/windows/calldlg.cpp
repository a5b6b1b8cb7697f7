/*
 * Builds the window for dialling and for listing the last dialled numbers, and leaves the call
 * itself to the session object. A list read goes through the SIM check, which supplies the module
 * hold that the reading step needs. Pressing the list button during a call only asks for a
 * hang-up, and the read follows when the call's end is handled.
 */
#include "pemro/phone/windows/calldlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "pemro/connection/settings.h"
#include "pemro/phone/windows/callsession.h"
#include "pemro/phone/windows/callwidgets.h"
#include "ui/statics.h"
#include "ui/text.h"
#include "ui/waitcursor.h"

namespace pemro::phone {

CCallDlg::CCallDlg(IMainWindowHost& host) : CCallWindow(host, IDD, "Calls", FeatureSlot::Calls)
{
    const int itsAGirl = host_.Settings().ItsAGirl;

    MakeCallLabel("List of last dialled numbers:", IDC_LIST_LABEL, QRect(10, 10, 380, 20), this);
    MakeEntryList(IDC_LIST, QRect(10, 30, 380, 238), 40);
    report_ = MakeCallReport(IDC_REPORT, QRect(10, 278, 380, 25), this, itsAGirl);
    MakeCallLabel("Phone number to call:", IDC_NUMBER_LABEL, QRect(230, 314, 160, 20), this);
    doCall_ = MakeCallButton("Do call", IDC_DO_CALL, QRect(10, 334, 80, 23), this);
    disconnect_ = MakeCallButton("Disconnect", IDC_DISCONNECT, QRect(100, 334, 80, 23), this);
    // There is nothing to hang up yet; the session enables this once dialling returns 0.
    disconnect_->setEnabled(false);
    number_ = MakeCallEdit(IDC_NUMBER, QRect(230, 334, 160, 23), this);
    getList_ = MakeCallButton("Get list", IDC_GET_LIST, QRect(10, 367, 80, 23), this);
    hide_ = MakeCallButton("Hide", IDC_HIDE, QRect(310, 367, 80, 23), this);
    hide_->hide();

    FinishCallWindow(CallSessionSetup{.holder = "the Calls window", .simSettle = true, .dialModeEcho = true},
                     [this] { ReadListChecked(); });
}

CCallDlg::~CCallDlg() = default;

void CCallDlg::OnGetList()
{
    // Covers the hang-up path too, where the session waits a bounded time for its worker.
    const ui::WaitCursor cursor;
    // During a call: hang up; the end of the call reads the list.
    if (session_->HangUpForList())
        return;
    ReadListChecked();
}

void CCallDlg::ReadListChecked()
{
    ReadListIfSimUsable([this](const ModuleHolds::Hold& hold) { (void)ReadLastCalls(hold); });
}

int CCallDlg::ReadLastCalls(const ModuleHolds::Hold& hold)
{
    SetReport({});
    const int code = ReadEntriesIntoList(hold, EntryList::LastCalls);
    // A failed read returns here, so a number already typed stays in the field.
    if (code != kListRead)
        return code;
    disconnect_->setEnabled(false);
    number_->clear();
    return kListRead;
}

void CCallDlg::OnEntryPicked(const PhonebookEntry& entry)
{
    // Only fills the field; the session reads and checks it when Do call is pressed.
    number_->setText(ui::ToQString(entry.number));
}

std::unique_ptr<IFeatureWindow> MakeCallWindow(IMainWindowHost& host)
{
    return std::make_unique<CCallDlg>(host);
}

} // namespace pemro::phone
