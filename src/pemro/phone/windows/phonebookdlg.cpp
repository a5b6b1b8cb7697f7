/*
 * Shows the SIM's phonebook in a window that can also place calls, and adds, changes and deletes
 * entries. Get list fills the list and enables Add; picking a row stores its index, name and
 * number and enables Modify and Delete, which act on that stored selection. Each command that
 * talks to the module takes a hold for the exchange and passes it down to the helpers. After a
 * successful write or delete the list is read again from the module under the same hold, so it
 * shows what the SIM really contains.
 */
#include "pemro/phone/windows/phonebookdlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/settings.h"
#include "pemro/phone/callworker.h"
#include "pemro/phone/simstate.h"
#include "pemro/phone/windows/callsession.h"
#include "pemro/phone/windows/callwidgets.h"
#include "pemro/phone/windows/entrydlg.h"
#include "pemro/phone/windows/listctrl.h"
#include "platform/clock.h"
#include "ui/messagebox.h"
#include "ui/statics.h"
#include "ui/text.h"
#include "ui/waitcursor.h"

namespace pemro::phone {

CPhonebookDlg::CPhonebookDlg(IMainWindowHost& host)
    : CCallWindow(host, IDD, "SIM Phonebook", FeatureSlot::Phonebook)
{
    const int itsAGirl = host_.Settings().ItsAGirl;

    MakeCallLabel("SIM phonebook content:", IDC_LIST_LABEL, QRect(10, 10, 380, 20), this);
    MakeEntryList(IDC_LIST, QRect(10, 30, 380, 228), 50);
    report_ = MakeCallReport(IDC_REPORT, QRect(10, 268, 380, 25), this, itsAGirl);
    MakeCallLabel("Phone nbr\nto call:", IDC_NUMBER_LABEL, QRect(190, 299, 65, 40), this);
    number_ = MakeCallEdit(IDC_NUMBER, QRect(265, 301, 125, 23), this);
    doCall_ = MakeCallButton("Do call", IDC_DO_CALL, QRect(10, 334, 80, 23), this);
    disconnect_ = MakeCallButton("Disconnect", IDC_DISCONNECT, QRect(100, 334, 80, 23), this);
    modifySel_ = MakeCallButton("Modify Sel.", IDC_MODIFY_SEL, QRect(190, 334, 80, 23), this);
    getList_ = MakeCallButton("Get list", IDC_GET_LIST, QRect(10, 367, 80, 23), this);
    addEntry_ = MakeCallButton("Add entry", IDC_ADD_ENTRY, QRect(100, 367, 80, 23), this);
    deleteSel_ = MakeCallButton("Delete Sel.", IDC_DELETE_SEL, QRect(190, 367, 80, 23), this);
    hide_ = MakeCallButton("Hide", IDC_HIDE, QRect(310, 367, 80, 23), this);
    hide_->hide();
    // Nothing has been read or picked yet. ReadPhonebook enables Add once a list is in, and
    // OnEntryPicked enables Modify and Delete.
    for (QPushButton* button : {disconnect_, modifySel_, addEntry_, deleteSel_})
        button->setEnabled(false);

    // The callback is what reads the list when a call ends, including a call that Get list itself
    // hung up.
    FinishCallWindow(
        CallSessionSetup{.holder = "the SIM phonebook", .simSettle = false, .dialModeEcho = false},
        [this] { ReadListAfterCall(); });
    connect(addEntry_, &QPushButton::clicked, this, [this] { OnAddEntry(); });
    connect(modifySel_, &QPushButton::clicked, this, [this] { OnModifySel(); });
    connect(deleteSel_, &QPushButton::clicked, this, [this] { OnDeleteSel(); });
}

CPhonebookDlg::~CPhonebookDlg() = default;

bool CPhonebookDlg::RefuseWhileCalling()
{
    return session_->RefuseWhenHeld();
}

void CPhonebookDlg::OnGetList()
{
    const ui::WaitCursor cursor;
    SetReport({});
    // During a call: hang up; the end of the call reads the list.
    if (session_->HangUpForList())
        return;
    {
        // The hold lives in this inner block and is given back at its end. If it is refused, the
        // old list and its selection are left untouched.
        const ModulePort::Hold hold = session_->HoldModule();
        if (!hold)
            return;
        // Emptied before the SIM is asked, so an unusable SIM leaves an empty list and not entries
        // that may be out of date.
        list_->DeleteAllItems();
        const int code = session_->GetSimState(hold);
        if (SimStateUsable(code)) {
            // Once per window: what the module had before this window changed its storages, for
            // Disconnect to give back.
            if (!storageSaved_) {
                const std::shared_ptr<CChannel> channel = hold.Channel();
                const SavedStorages saved =
                    SavePreferredStorage(channel.get(), platform::DefaultClock(), session_->Echo());
                // An empty answer is not copied, so it cannot wipe a storage name the host already
                // has. The two storages are handled separately, because one may be known without
                // the other.
                if (!saved.phonebookStorage.empty())
                    host_.SavedStorages().phonebook = saved.phonebookStorage;
                if (!saved.messageStorage.empty())
                    host_.SavedStorages().messages = saved.messageStorage;
                // A closing program cut the exchange short: nothing more is read or said.
                if (channel && channel->WaitsInterrupted())
                    return;
                if (saved.code < 0)
                    CallWindowBox(this, "Initial preferred storage not saved");
                // Set even when saving failed, so the notice appears once and later reads do not
                // take this window's own storage for the original one. An interrupted exchange
                // returns earlier and leaves it unset.
                storageSaved_ = true;
            }
            (void)ReadPhonebook(hold);
        } else {
            session_->ShowSimMessage(code);
        }
    }
    // The picked row went with the old list; a new pick is needed before Modify or Delete will
    // act.
    selected_ = false;
}

void CPhonebookDlg::ReadListAfterCall()
{
    ReadListIfSimUsable([this](const ModuleHolds::Hold& hold) { (void)ReadPhonebook(hold); });
    selected_ = false;
}

// On any other code than kListRead it returns before touching the buttons or the number field. On
// success the selection's buttons go off, since the fresh list has no picked row yet.
int CPhonebookDlg::ReadPhonebook(const ModuleHolds::Hold& hold)
{
    const int code = ReadEntriesIntoList(hold, EntryList::Phonebook);
    if (code != kListRead)
        return code;
    deleteSel_->setEnabled(false);
    modifySel_->setEnabled(false);
    addEntry_->setEnabled(true);
    number_->clear();
    return kListRead;
}

void CPhonebookDlg::OnEntryPicked(const PhonebookEntry& entry)
{
    // The index is kept as the entry's own text and later sent back unchanged, so sorting the list
    // does not affect which entry is written or deleted.
    selectedIndex_ = entry.index;
    number_->setText(ui::ToQString(entry.number));
    selectedName_ = entry.name;
    deleteSel_->setEnabled(true);
    modifySel_->setEnabled(true);
    selected_ = true;
}

bool CPhonebookDlg::RunEntryDialog(bool modify, const std::string& name, const std::string& number)
{
    CAddPbEntryDlg dialog(this, host_.Settings().ItsAGirl, modify, name, number);
    const int answer = ui::ExecModal(dialog, ui::FromQString(dialog.windowTitle()), {}, ui::IDCANCEL);
    // Both the modal answer and the dialog's own result must say yes. On a refusal name_ and
    // numberText_ keep their old values; on acceptance they carry the input to WriteEntry.
    if (answer != ui::IDOK || dialog.result() != QDialog::Accepted)
        return false;
    name_ = dialog.Name();
    numberText_ = dialog.Number();
    return true;
}

int CPhonebookDlg::WriteEntry(const ModuleHolds::Hold& hold, const std::string& index)
{
    const std::shared_ptr<CChannel> channel = hold.Channel();
    // The phone:: prefix is needed: inside the class the plain name would find this member and not
    // the free function.
    const int code = phone::WriteEntry(channel.get(), platform::DefaultClock(), index, numberText_, name_,
                                       session_->Echo());
    if (code != kEntryDone) {
        // Not every code has a refusal text. The code is returned in any case, and the caller adds
        // its own failure message.
        if (const char* refusal = EntryRefusalMessage(code))
            CallWindowBox(this, refusal);
        return code;
    }
    RereadPhonebook(hold);
    // The entry is written by now, so a failed reread gets its own box but does not turn the
    // result into a failure.
    return kEntryDone;
}

void CPhonebookDlg::RereadPhonebook(const ModuleHolds::Hold& hold)
{
    list_->DeleteAllItems();
    if (ReadPhonebook(hold) < 0)
        CallWindowBox(this, "error in listing the phonebook");
}

void CPhonebookDlg::WriteFromEntryDialog(bool modify, const std::string& index, const char* failText,
                                         const char* doneText)
{
    // Modify opens the dialog with the stored name and with whatever the number field holds now,
    // so a number edited there is carried along. Add opens it blank.
    const std::string name = modify ? selectedName_ : std::string();
    const std::string number = modify ? ui::FromQString(number_->text()) : std::string();
    if (!RunEntryDialog(modify, name, number))
        return;
    // Taken once the entry is typed: the dialog leaves the module to others meanwhile.
    const ModulePort::Hold hold = session_->HoldModule();
    if (!hold)
        return;
    if (WriteEntry(hold, index) != kEntryDone)
        CallWindowBox(this, failText);
    else
        SetReport(doneText);
}

void CPhonebookDlg::ActOnSelection(const std::function<void()>& action)
{
    SetReport({});
    const ui::WaitCursor cursor;
    // Without a pick it returns silently. The index is tested too, because OnEntryPicked stores it
    // without checking that it has any text.
    if (!selected_ || selectedIndex_.empty())
        return;
    if (RefuseWhileCalling())
        return;
    action();
}

void CPhonebookDlg::OnAddEntry()
{
    const ui::WaitCursor cursor;
    SetReport({});
    if (RefuseWhileCalling())
        return;
    // No entry is picked for an addition, so the fixed index "0" is passed where Modify passes the
    // selected one.
    WriteFromEntryDialog(false, "0", "error in adding an entry", "entry added");
}

void CPhonebookDlg::OnModifySel()
{
    // The same location is written over: a refused text never reaches the module, so the entry stays.
    ActOnSelection(
        [this] { WriteFromEntryDialog(true, selectedIndex_, "error in modify an entry", "entry modified"); });
}

void CPhonebookDlg::OnDeleteSel()
{
    ActOnSelection([this] { DeleteSelected(); });
}

void CPhonebookDlg::DeleteSelected()
{
    // Index 7 with number 112 asks about "the entry #7: 112"; the number comes from the field as
    // it stands now.
    const std::string question =
        "Are you Sure to delete\r\nthe entry #" + selectedIndex_ + ": " + ui::FromQString(number_->text());
    if (CallWindowBox(this, question, ui::Icon::Question, ui::Buttons::YesNo, ui::IDYES) != ui::IDYES)
        return;
    // Taken after the answer, so the module is not kept from others while the question is open.
    const ModulePort::Hold hold = session_->HoldModule();
    if (!hold)
        return;
    const std::shared_ptr<CChannel> channel = hold.Channel();
    if (!channel) {
        // A link whose channel is not open, or none.
        CallWindowBox(this, host_.Port().Connected() ? "error initiating serial port"
                                                     : "error opening serial port");
        return;
    }
    // On failure it returns before the reread, so the list and the selection stay as they were and
    // the user can try again.
    if (DeleteEntry(channel.get(), platform::DefaultClock(), selectedIndex_, session_->Echo()) !=
        kEntryDone) {
        CallWindowBox(this, "error initiating serial port");
        return;
    }
    RereadPhonebook(hold);
}

std::unique_ptr<IFeatureWindow> MakePhonebookWindow(IMainWindowHost& host)
{
    return std::make_unique<CPhonebookDlg>(host);
}

} // namespace pemro::phone
