/*
 * Carries the behaviour common to the call windows: it wires the controls to a CallSession, fills
 * the entry list from the module and tells the host when the window goes away. A list read takes
 * the module hold, asks for the SIM state, empties the list and only then runs the window's own
 * read. The records live in entries_, and each row carries its record's position there as key, so
 * a double-click finds the record after sorting. Call buttons and worker control are passed
 * straight on to the session.
 */
#include "pemro/phone/windows/callwindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/dockwatch.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/phone/simstate.h"
#include "pemro/phone/windows/callsession.h"
#include "pemro/phone/windows/callwidgets.h"
#include "pemro/phone/windows/listctrl.h"
#include "platform/clock.h"
#include "ui/text.h"

namespace pemro::phone {

// The control pointers and session_ are still null after this constructor. The derived window has
// to build its controls and call FinishCallWindow before the host uses StopWorker, CallRunning,
// Shutdown or SetConnectedState, which dereference them without a test.
CCallWindow::CCallWindow(IMainWindowHost& host, int idd, const char* title, FeatureSlot slot)
    : QDialog(host.MainWidget()), host_(host), slot_(slot)
{
    setObjectName(QString::number(idd));
    setWindowTitle(QString::fromLatin1(title));
    setModal(false);
    resize(416, 438);
    setFont(CallDialogFont());
}

CCallWindow::~CCallWindow() = default;

void CCallWindow::MakeEntryList(int id, const QRect& geometry, int indexWidth)
{
    list_ = new CFeatureListCtrl(this);
    list_->setObjectName(QString::number(id));
    list_->setGeometry(geometry);
    list_->SetColumns({{"#", indexWidth}, {"Phone Number", 130}, {"Name", 130}});
    list_->EnableMarkSortedColumn(true);
}

void CCallWindow::FinishCallWindow(const CallSessionSetup& setup, std::function<void()> readListAfterCall)
{
    // The session gets copies of the pointers, so number_, doCall_ and disconnect_ must have their
    // final values by now.
    session_ = new CallSession(
        host_, *this,
        CallControls{number_, doCall_, disconnect_, [this](const std::string& text) { SetReport(text); }},
        setup, std::move(readListAfterCall));

    connect(getList_, &QPushButton::clicked, this, [this] { OnGetList(); });
    connect(doCall_, &QPushButton::clicked, this, [this] { OnDoCall(); });
    connect(disconnect_, &QPushButton::clicked, this, [this] { OnDisconnect(); });
    connect(hide_, &QPushButton::clicked, this, [this] { Hide(); });
    connect(list_, &CFeatureListCtrl::RowDoubleClicked, this, [this](int) { OnListDblClk(); });
    connect(list_, &CFeatureListCtrl::RowChanged, this, [this](int) { SetReport({}); });
    new FeatureDockWatch(*this, host_, slot_);
}

void CCallWindow::PrepareForOpening(bool /*justCreated*/)
{
    TintCallReport(report_, host_.Settings().ItsAGirl);
    update();
}

void CCallWindow::StopWorker()
{
    session_->StopWorker();
}

bool CCallWindow::CallRunning() const
{
    return session_->Running();
}

void CCallWindow::Shutdown()
{
    session_->Shutdown();
}

void CCallWindow::SetConnectedState(const ConnectedState& state)
{
    getList_->setEnabled(state.connected);
    doCall_->setEnabled(state.connected);
}

void CCallWindow::SetReport(const std::string& text)
{
    report_->setText(ui::ToQString(text));
}

// The hold is a local that lives to the end of the function, so it covers the SIM query, the read
// and the boxes shown meanwhile. When the SIM is not usable the list stays empty, while entries_
// keeps its former records.
void CCallWindow::ReadListIfSimUsable(const std::function<void(const ModuleHolds::Hold&)>& read)
{
    const ModulePort::Hold hold = session_->HoldModule();
    if (!hold)
        return;
    const int code = session_->GetSimState(hold);
    list_->DeleteAllItems();
    if (SimStateUsable(code))
        read(hold);
    else
        session_->ShowSimMessage(code);
}

int CCallWindow::ReadEntriesIntoList(const ModuleHolds::Hold& hold, EntryList which)
{
    // This shared pointer keeps the channel alive while the read works on the raw pointer.
    const std::shared_ptr<CChannel> channel = hold.Channel();
    EntryListRead read = ReadEntryList(channel.get(), platform::DefaultClock(), which, session_->Echo());
    if (read.code != kListRead) {
        // A closing program cut the exchange short: the module did not fail, and nobody is there to answer.
        if (!channel || !channel->WaitsInterrupted())
            CallWindowBox(this, read.message);
        return read.code;
    }
    entries_ = std::move(read.entries);
    FillEntryList();
    ShowUnreadEntries(this, read.unparsed);
    return kListRead;
}

// Adds rows without emptying the list first; ReadListIfSimUsable has done that before the read.
// The keys are positions in entries_, so that vector must be replaced before this runs.
void CCallWindow::FillEntryList()
{
    for (std::size_t i = 0; i < entries_.size(); ++i)
        list_->AddRow({entries_[i].index, entries_[i].number, entries_[i].name}, static_cast<int>(i));
    list_->SetColouring(true);
    list_->viewport()->update();
}

void CCallWindow::OnListDblClk()
{
    // The row's place changes with each sort; its key names the record.
    const int key = list_->SelectedKey();
    if (key < 0 || static_cast<std::size_t>(key) >= entries_.size())
        return;
    OnEntryPicked(entries_[static_cast<std::size_t>(key)]);
}

void CCallWindow::OnDoCall()
{
    session_->OnDoCall();
}

void CCallWindow::OnDisconnect()
{
    session_->OnDisconnect();
}

// hide() sends no close event, so the host has to be told here.
void CCallWindow::Hide()
{
    hide();
    host_.FeatureWindowClosed(slot_);
}

void CCallWindow::accept()
{
    QDialog::accept();
    host_.FeatureWindowClosed(slot_);
}

void CCallWindow::reject()
{
    QDialog::reject();
    host_.FeatureWindowClosed(slot_);
}

// On a visible dialog QDialog::closeEvent calls reject(), which tells the host as well, so one
// close through the title bar reports the slot twice.
void CCallWindow::closeEvent(QCloseEvent* event)
{
    host_.FeatureWindowClosed(slot_);
    QDialog::closeEvent(event);
}

void CCallWindow::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), FeatureBackground(host_.Settings().ItsAGirl));
}

} // namespace pemro::phone
