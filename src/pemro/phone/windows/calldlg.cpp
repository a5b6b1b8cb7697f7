#include "pemro/phone/windows/calldlg.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <mutex>

#include "pemro/connection/atlock.h"
#include "pemro/connection/modulelink.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/dockwatch.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/phone/simstate.h"
#include "pemro/phone/windows/callsession.h"
#include "pemro/phone/windows/callwidgets.h"
#include "pemro/phone/windows/listctrl.h"
#include "platform/clock.h"
#include "ui/statics.h"
#include "ui/text.h"

namespace pemro::phone {

CCallDlg::CCallDlg(IMainWindowHost& host) : QDialog(host.MainWidget()), host_(host)
{
    setObjectName(QString::number(IDD));
    setWindowTitle(QStringLiteral("Calls"));
    setModal(false);
    resize(416, 438);
    setFont(CallDialogFont());
    const int itsAGirl = host_.Settings().ItsAGirl;

    MakeCallLabel("List of last dialled numbers:", IDC_LIST_LABEL, QRect(10, 10, 380, 20), this);
    list_ = new CFeatureListCtrl(this);
    list_->setObjectName(QString::number(IDC_LIST));
    list_->setGeometry(10, 30, 380, 238);
    list_->SetColumns({{"#", 40}, {"Phone Number", 130}, {"Name", 130}});
    list_->EnableMarkSortedColumn(true);
    report_ = MakeCallReport(IDC_REPORT, QRect(10, 278, 380, 25), this, itsAGirl);
    MakeCallLabel("Phone number to call:", IDC_NUMBER_LABEL, QRect(230, 314, 160, 20), this);
    doCall_ = MakeCallButton("Do call", IDC_DO_CALL, QRect(10, 334, 80, 23), this);
    disconnect_ = MakeCallButton("Disconnect", IDC_DISCONNECT, QRect(100, 334, 80, 23), this);
    disconnect_->setEnabled(false);
    number_ = MakeCallEdit(IDC_NUMBER, QRect(230, 334, 160, 23), this);
    getList_ = MakeCallButton("Get list", IDC_GET_LIST, QRect(10, 367, 80, 23), this);
    hide_ = MakeCallButton("Hide", IDC_HIDE, QRect(310, 367, 80, 23), this);
    hide_->hide();

    session_ = new CallSession(
        host_, *this,
        CallControls{number_, doCall_, disconnect_, [this](const std::string& text) { SetReport(text); }},
        CallSessionSetup{.simSettle = true, .dialModeEcho = true}, [this] { ReadListChecked(); });

    connect(getList_, &QPushButton::clicked, this, [this] { OnGetList(); });
    connect(doCall_, &QPushButton::clicked, this, [this] { OnDoCall(); });
    connect(disconnect_, &QPushButton::clicked, this, [this] { OnDisconnect(); });
    connect(hide_, &QPushButton::clicked, this, [this] { Hide(); });
    connect(list_, &CFeatureListCtrl::RowDoubleClicked, this, [this](int row) { OnListDblClk(row); });
    connect(list_, &CFeatureListCtrl::RowChanged, this, [this](int) { SetReport({}); });
    new FeatureDockWatch(*this, host_, FeatureSlot::Calls);
}

CCallDlg::~CCallDlg() = default;

void CCallDlg::PrepareForOpening(bool /*justCreated*/)
{
    TintCallReport(report_, host_.Settings().ItsAGirl);
    update();
}

void CCallDlg::StopWorker()
{
    session_->StopWorker();
}

void CCallDlg::SetConnectedState(const ConnectedState& state)
{
    getList_->setEnabled(state.connected);
    doCall_->setEnabled(state.connected);
}

void CCallDlg::SetReport(const std::string& text)
{
    report_->setText(ui::ToQString(text));
}

void CCallDlg::OnGetList()
{
    const CallWaitCursor cursor;
    // During a call: hang up; the end of the call reads the list.
    if (session_->HangUpForList())
        return;
    if (session_->RefuseForOtherCall())
        return;
    ReadListChecked();
}

void CCallDlg::ReadListChecked()
{
    const std::lock_guard<std::recursive_mutex> lock(g_AtLock);
    const int code = session_->GetSimState();
    list_->DeleteAllItems();
    if (SimStateUsable(code))
        (void)ReadLastCalls();
    else
        session_->ShowSimMessage(code);
}

int CCallDlg::ReadLastCalls()
{
    SetReport({});
    const std::shared_ptr<CChannel> channel = host_.Link().Channel();
    EntryListRead read =
        ReadEntryList(channel.get(), platform::DefaultClock(), EntryList::LastCalls, session_->Echo());
    if (read.code != kListRead) {
        CallWindowBox(this, read.message);
        return read.code;
    }
    entries_ = std::move(read.entries);
    FillEntryList();
    ShowUnreadEntries(this, read.unparsed);
    disconnect_->setEnabled(false);
    number_->clear();
    return kListRead;
}

void CCallDlg::FillEntryList()
{
    for (std::size_t i = 0; i < entries_.size(); ++i)
        list_->AddRow({entries_[i].index, entries_[i].number, entries_[i].name}, static_cast<int>(i));
    list_->SetColouring(true);
    list_->viewport()->update();
}

void CCallDlg::OnListDblClk(int /*row*/)
{
    // The row's place changes with each sort; its key names the record.
    const int key = list_->SelectedKey();
    if (key < 0 || static_cast<std::size_t>(key) >= entries_.size())
        return;
    number_->setText(ui::ToQString(entries_[static_cast<std::size_t>(key)].number));
}

void CCallDlg::OnDoCall()
{
    session_->OnDoCall();
}

void CCallDlg::OnDisconnect()
{
    session_->OnDisconnect();
}

void CCallDlg::Hide()
{
    hide();
    host_.FeatureWindowClosed(FeatureSlot::Calls);
}

void CCallDlg::accept()
{
    QDialog::accept();
    host_.FeatureWindowClosed(FeatureSlot::Calls);
}

void CCallDlg::reject()
{
    QDialog::reject();
    host_.FeatureWindowClosed(FeatureSlot::Calls);
}

void CCallDlg::closeEvent(QCloseEvent* event)
{
    host_.FeatureWindowClosed(FeatureSlot::Calls);
    QDialog::closeEvent(event);
}

void CCallDlg::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), FeatureBackground(host_.Settings().ItsAGirl));
}

std::unique_ptr<IFeatureWindow> MakeCallWindow(IMainWindowHost& host)
{
    return std::make_unique<CCallDlg>(host);
}

} // namespace pemro::phone
