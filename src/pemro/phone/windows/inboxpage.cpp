/*
 * Shows the SMS inbox as a list with a viewer below it, and reads or deletes messages through the
 * module. Both commands take the module hold, then the busy flag, then check the SIM state before
 * they touch messages. records_ holds what was read, each row's key is a position in it, and
 * selected_ is the key of the picked row or -1. A successful delete reads the inbox again, so list
 * and records are rebuilt together.
 */
#include "pemro/phone/windows/inboxpage.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/phone/simstate.h"
#include "pemro/phone/windows/listctrl.h"
#include "pemro/phone/windows/smssheet.h"
#include "platform/clock.h"
#include "ui/text.h"
#include "ui/waitcursor.h"

namespace pemro::phone {

namespace {

// Set for one command; a second one that finds it set does nothing.
class InboxBusy {
public:
    // mine_ is set from the old value before the body raises the flag. The first guard finds false
    // and owns it; a nested one finds true, so Mine() is false and its command returns.
    explicit InboxBusy(bool& busy) : busy_(busy), mine_(!busy) { busy_ = true; }
    // Only the owner lowers the flag. If a nested guard did so too, a third command could start
    // while the first is still running.
    ~InboxBusy()
    {
        if (mine_)
            busy_ = false;
    }
    InboxBusy(const InboxBusy&) = delete;
    InboxBusy& operator=(const InboxBusy&) = delete;
    [[nodiscard]] bool Mine() const { return mine_; }

private:
    // The guard refers to the page's flag, so the page must outlive the command.
    bool& busy_;
    bool mine_;
};

QPushButton* InboxButton(QWidget* parent, const char* text, int id, QRect place)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::number(id));
    button->setGeometry(place);
    button->setFont(SmsButtonFont());
    return button;
}

constexpr std::size_t kInboxUnparsedShown = 5;

} // namespace

CMfcPPlistSms::CMfcPPlistSms(ISmsSheet& sheet, QWidget* parent)
    : QWidget(parent), sheet_(sheet), list_(new CFeatureListCtrl(this)), viewer_(new QPlainTextEdit(this)),
      getInbox_(InboxButton(this, "Get inbox", IDC_GET_INBOX, QRect(10, 367, 120, 23))),
      delete_(InboxButton(this, "Delete", IDC_DELETE, QRect(150, 367, 80, 23)))
{
    setObjectName(QStringLiteral("146"));
    list_->setObjectName(QString::number(IDC_LIST));
    list_->setGeometry(10, 10, 376, 235);
    list_->SetColumns({{"#", 50}, {"Phone Number", 120}, {"Date", 160}});
    list_->EnableMarkSortedColumn(true);
    connect(list_, &CFeatureListCtrl::RowChanged, this, &CMfcPPlistSms::OnRowChanged);

    // The edit only marks the viewer's place.
    auto* place = new QLineEdit(this);
    place->setObjectName(QString::number(IDC_PLACE));
    place->setGeometry(10, 255, 376, 92);
    place->hide();
    viewer_->setObjectName(QString::number(IDC_VIEWER));
    viewer_->setGeometry(place->geometry());
    viewer_->setReadOnly(true);
    viewer_->setFrameShape(QFrame::StyledPanel);
    viewer_->setFont(SmsUnicodeFont());
    QPalette colours = viewer_->palette();
    colours.setColor(QPalette::Base,
                     sheet_.Host().Settings().ItsAGirl ? QColor(255, 170, 225) : QColor(202, 217, 241));
    colours.setColor(QPalette::Text, Qt::black);
    viewer_->setPalette(colours);

    connect(getInbox_, &QPushButton::clicked, this, &CMfcPPlistSms::OnGetInbox);
    connect(delete_, &QPushButton::clicked, this, &CMfcPPlistSms::OnDelete);
    QPushButton* hide = InboxButton(this, "Hide", IDC_HIDE, QRect(306, 367, 80, 23));
    hide->hide();
    connect(hide, &QPushButton::clicked, this, [this] {
        // The cast gives null when the sheet is of another class, and the click then does nothing.
        if (auto* owner = dynamic_cast<CMfcPropSheetLS*>(sheet_.SheetWidget()))
            owner->OnClose();
    });
}

// Losing the link also empties the page, so a message index read over the old link can't be used
// for a later delete.
void CMfcPPlistSms::SetConnected(bool connected)
{
    getInbox_->setEnabled(connected);
    delete_->setEnabled(connected);
    if (!connected)
        ClearInbox();
}

void CMfcPPlistSms::ClearInbox()
{
    list_->DeleteAllItems();
    records_.clear();
    // Reset after the rows are gone, so a row change reported during their removal can't leave a
    // selection behind.
    selected_ = -1;
    viewer_->clear();
}

// The locals are released in reverse order on each return: first the busy flag, then the module
// hold, then the wait cursor.
void CMfcPPlistSms::OnGetInbox()
{
    const ui::WaitCursor cursor;
    const ModuleHolds::Hold hold = HoldModuleForSms(sheet_);
    if (!hold)
        return;
    const InboxBusy busy(busy_);
    if (!busy.Mine())
        return;
    list_->DeleteAllItems();
    selected_ = -1;
    viewer_->clear();
    // repaint() draws the emptied page at once; update() would only queue the drawing until
    // control is back in the event loop.
    repaint();
    const int state = GetSimState(hold);
    if (SimStateUsable(state))
        ReadInbox(hold);
    else
        ShowSmsSimStateMessage(sheet_, hold, state);
}

// The selection is looked at last, in DeleteMessage, so link and SIM problems are reported even
// when no row is picked.
void CMfcPPlistSms::OnDelete()
{
    const ui::WaitCursor cursor;
    const ModuleHolds::Hold hold = HoldModuleForSms(sheet_);
    if (!hold)
        return;
    const InboxBusy busy(busy_);
    if (!busy.Mine())
        return;
    // Holding the shared pointer keeps the channel alive for the reference passed to
    // DeleteMessage.
    const std::shared_ptr<CChannel> channel = hold.Channel();
    if (!channel) {
        // Without a link nothing is said; a link whose channel is not open is told.
        if (sheet_.Host().Port().Connected())
            Box(hold, "Error serial not inited");
        return;
    }
    const int state = GetSimState(hold);
    if (!SimStateUsable(state)) {
        ShowSmsSimStateMessage(sheet_, hold, state);
        return;
    }
    DeleteMessage(hold, *channel);
}

int CMfcPPlistSms::GetSimState(const ModuleHolds::Hold& hold)
{
    return SmsSheetSimState(sheet_, hold, true);
}

void CMfcPPlistSms::ReadInbox(const ModuleHolds::Hold& hold)
{
    const std::shared_ptr<CChannel> channel = hold.Channel();
    if (!channel)
        return;
    // The old records go before the exchange, so a failed read leaves an empty inbox and not an
    // outdated one.
    records_.clear();
    selected_ = -1;
    viewer_->clear();
    repaint();
    // The namespace is spelled out because the plain name would find this class's own ReadInbox.
    const InboxRead read = pemro::phone::ReadInbox(*channel, platform::DefaultClock(),
                                                   sheet_.Host().Port().State().otherBrand, Echo());
    list_->DeleteAllItems();
    if (read.error != InboxError::None) {
        Box(hold, InboxErrorMessage(read.error));
        return;
    }
    // The records must be in place before the rows are made, since the row keys index them.
    records_ = read.list.records;
    FillInboxList();
    if (!read.list.unparsed.empty()) {
        // Entries the list could not take are told, not dropped without a word.
        std::string text = std::to_string(read.list.unparsed.size()) + " message(s) could not be listed:";
        for (std::size_t i = 0; i < read.list.unparsed.size() && i < kInboxUnparsedShown; ++i)
            text += "\n" + read.list.unparsed[i];
        // With seven unparsed entries the box counts seven, lists five and ends with "..."; with
        // five there are no dots.
        if (read.list.unparsed.size() > kInboxUnparsedShown)
            text += "\n...";
        Box(hold, text);
    }
}

void CMfcPPlistSms::FillInboxList()
{
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const SmsRecord& record = records_[i];
        // The key keeps the row tied to its record whatever order a sort gives the rows.
        list_->AddRow({std::to_string(record.index), record.number, record.date}, static_cast<int>(i));
    }
    list_->SetColouring(true);
    // A fresh list starts with nothing picked, so Delete has no effect until the user chooses a
    // row.
    list_->clearSelection();
    list_->setCurrentItem(nullptr);
    selected_ = -1;
    viewer_->clear();
    list_->repaint();
}

void CMfcPPlistSms::DeleteMessage(const ModuleHolds::Hold& hold, CChannel& channel)
{
    // With no row picked, or a key outside the records, the command ends silently.
    if (selected_ < 0 || selected_ >= static_cast<int>(records_.size()))
        return;
    // selected_ is a position in records_, while the module is given the record's own index:
    // position 0 may well be a message with index 3.
    const DeleteResult result = pemro::phone::DeleteMessage(
        channel, platform::DefaultClock(), records_[static_cast<std::size_t>(selected_)].index, Echo());
    if (result != DeleteResult::Deleted) {
        // A failed delete leaves rows and selection as they are, so the user can try again.
        Box(hold, DeleteErrorMessage(result));
        return;
    }
    selected_ = -1;
    ReadInbox(hold);
}

void CMfcPPlistSms::OnRowChanged(int row)
{
    const int key = list_->RowKey(row);
    // Rows can outlive their records for a while: a reread after a delete empties records_ before
    // the list. Key 2 against no records is then out of range and only clears the selection.
    if (key < 0 || key >= static_cast<int>(records_.size())) {
        selected_ = -1;
        return;
    }
    selected_ = key;
    const std::u16string& text = records_[static_cast<std::size_t>(key)].wideText;
    // The length is passed explicitly and capped at kViewerMax UTF-16 units, so a longer message
    // is shown cut off while its record stays whole.
    viewer_->setPlainText(QString::fromUtf16(
        text.data(), static_cast<qsizetype>(std::min<std::size_t>(text.size(), kViewerMax))));
}

void CMfcPPlistSms::Box(const ModuleHolds::Hold& hold, const std::string& text)
{
    SmsBox(sheet_, hold, text);
}

SmsEcho CMfcPPlistSms::Echo()
{
    return SmsSheetEcho(sheet_);
}

void CMfcPPlistSms::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), FeatureBackground(sheet_.Host().Settings().ItsAGirl));
}

} // namespace pemro::phone
