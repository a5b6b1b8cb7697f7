/*
 * Shows one action at a time on a single reused page and writes the user's changes to the module.
 * The tab dialog keeps the records; a tab press or a key move picks an index, and ShowAction fills
 * the page from that record. Saving runs the other way: Form collects the widgets,
 * WriteConsumeAction sends them under a hold on the module port, and after success StoreAction
 * merges the form into the current record. Once the dialog is built, tabs fill the page from the
 * records only while the window reports them as loaded. Callers reach the dialog through a handle
 * that copes with the widget being deleted first.
 */
#include "pemro/network/windows/actiontab.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QTimer>

#include <mutex>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/buttons.h"
#include "pemro/connection/windows/featurewindows.h"
#include "pemro/connection/windows/moduleaccess.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/network/consume.h"
#include "platform/clock.h"
#include "ui/messagebox.h"
#include "ui/statics.h"
#include "ui/text.h"

namespace pemro::network {

namespace {

// The number alone does not identify a widget: IDC_TABS and IDC_ENABLED are both 1299, so a search
// that starts at the tab dialog has to name the widget type as well.
void NameAction(QWidget* widget, int id)
{
    widget->setObjectName(QString::number(id));
}

QFont ActionBoldFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setBold(true);
    return font;
}

void PaintActionBackground(QWidget* widget, IConsumeWindow& window)
{
    QPainter painter(widget);
    painter.fillRect(widget->rect(), FeatureBackground(window.Host().Settings().ItsAGirl));
}

// Radio buttons of one group that the program may also leave all clear.
void ClearActionRadios(QButtonGroup* group)
{
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for the
    // loop and restored afterwards.
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

void ShowActionBox(IConsumeWindow& window, const char* text)
{
    ui::MessageBox(ui::FromQString(QCoreApplication::applicationName()), text, ui::Icon::None,
                   ui::Buttons::Ok, ui::IDOK, window.WindowWidget());
}

} // namespace

// ---- CTamblinSingleAction -------------------------------------------------------------------------------

CTamblinSingleAction::CTamblinSingleAction(IConsumeWindow& window, CTamblinTabAction& tab, QWidget* parent)
    : QWidget(parent), window_(window), tab_(tab)
{
    setFixedSize(534, 307);
    Build();
}

void CTamblinSingleAction::Build()
{
    const QFont bold = ActionBoldFont(this);
    const auto group = [&](int id, const char* title, QRect where) {
        auto* box = new ui::CWhiteBkgndCStatic(QString::fromLatin1(title), this);
        box->SetGroupBox(true);
        box->setFont(bold);
        box->setGeometry(where);
        NameAction(box, id);
        // Sends the box behind its siblings, so that it cannot cover the controls placed inside
        // its rectangle or take their clicks.
        box->lower();
        return box;
    };
    const auto radio = [&](int id, const char* text, QRect where) {
        auto* button = new CTransparentRadioButton(QString::fromLatin1(text), this);
        button->setFont(bold);
        button->setGeometry(where);
        NameAction(button, id);
        return button;
    };
    const auto label = [&](int id, const char* text, QRect where) {
        auto* l = new ui::CTransparentCStatic(QString::fromLatin1(text), this);
        l->setFont(bold);
        l->setGeometry(where);
        NameAction(l, id);
        return l;
    };

    group(IDC_ENABLING_GROUP, "Enabling/Disabling", QRect(10, 6, 514, 54));
    enabled_ = radio(IDC_ENABLED, "Action Is Enabled", QRect(30, 28, 200, 22));
    notEnabled_ = radio(IDC_NOT_ENABLED, "Action Is NOT Enabled", QRect(270, 28, 230, 22));
    // All the radios are children of this one widget, which Qt would treat as one exclusive set.
    // The two button groups split them, so that choosing an action kind leaves the enabled choice
    // alone.
    enabledGroup_ = new QButtonGroup(this);
    enabledGroup_->addButton(enabled_);
    enabledGroup_->addButton(notEnabled_);

    group(IDC_ACTION_GROUP, "Action", QRect(10, 66, 514, 200));
    block_ = radio(IDC_BLOCK, "Block Service", QRect(25, 86, 160, 22));
    unblock_ = radio(IDC_UNBLOCK, "Unblock Service", QRect(25, 110, 160, 22));
    service_ = new QComboBox(this);
    NameAction(service_, IDC_SERVICE);
    for (const char* text : kConsumeServiceTexts)
        service_->addItem(QString::fromLatin1(text));
    service_->setGeometry(200, 97, 200, 24);
    // The opened list shows all seven services.
    service_->setMaxVisibleItems(static_cast<int>(kConsumeServiceTexts.size()));
    // Adding the first item to an empty combo box selects it; -1 takes that back, so Form reports
    // no service until one is chosen.
    service_->setCurrentIndex(-1);

    auto* line1 = group(IDC_SEPARATOR_1, "", QRect(20, 138, 494, 4));
    // The group helper has just lowered the separator behind the Action box, whose rectangle
    // contains it; raising it keeps it visible.
    line1->raise();
    sms_ = radio(IDC_SMS, "Alert via SMS", QRect(25, 148, 160, 22));
    label(IDC_TEL_LABEL, "Tel Nbr:", QRect(200, 150, 70, 18));
    tel_ = new QLineEdit(this);
    NameAction(tel_, IDC_TEL);
    tel_->setGeometry(275, 147, 180, 22);
    label(IDC_TEXT_LABEL, "Alerting Text:", QRect(25, 180, 110, 18));
    text_ = new QPlainTextEdit(this);
    NameAction(text_, IDC_TEXT);
    text_->setGeometry(140, 176, 370, 44);

    auto* line2 = new QFrame(this);
    NameAction(line2, IDC_SEPARATOR_2);
    line2->setFrameShape(QFrame::HLine);
    line2->setGeometry(20, 224, 494, 4);
    tcp_ = radio(IDC_TCP, "Alert via TCP", QRect(25, 234, 150, 22));
    label(IDC_IP_LABEL, "IP Address:", QRect(185, 236, 85, 18));
    ip_ = new QLineEdit(this);
    NameAction(ip_, IDC_IP);
    ip_->setGeometry(272, 233, 130, 22);
    // What an address control takes: up to four dotted parts of up to three digits.
    ip_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^([0-9]{0,3})(\\.[0-9]{0,3}){0,3}$")), ip_));
    label(IDC_PORT_LABEL, "Port:", QRect(410, 236, 40, 18));
    port_ = new QLineEdit(this);
    NameAction(port_, IDC_PORT);
    port_->setGeometry(452, 233, 62, 22);
    port_->setMaxLength(5);
    port_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]*$")), port_));
    kindGroup_ = new QButtonGroup(this);
    for (QRadioButton* button : {block_, unblock_, sms_, tcp_})
        kindGroup_->addButton(button);

    save_ = new QPushButton(QStringLiteral("Save"), this);
    NameAction(save_, IDC_SAVE);
    save_->setFont(bold);
    save_->setGeometry(222, 274, 90, 26);
    save_->setAutoDefault(false);
    connect(save_, &QPushButton::clicked, this, [this] { OnSave(save_); });
}

void CTamblinSingleAction::paintEvent(QPaintEvent* /*event*/)
{
    PaintActionBackground(this, window_);
}

// Leaves action_ and kind_ as they were, so Form still carries the last action number after a
// clear.
void CTamblinSingleAction::ClearActionPage()
{
    ClearActionRadios(kindGroup_);
    service_->setCurrentIndex(-1);
    tel_->clear();
    text_->clear();
    port_->clear();
    ip_->clear();
    ClearActionRadios(enabledGroup_);
    update();
}

// Clears first because a record fills just the fields of its own kind; a phone number shown before
// would otherwise remain beside a TCP alert. The service code counts from 1 and the combo box from
// 0, so code 3 selects index 2. An unknown kind leaves the four kind radios clear.
void CTamblinSingleAction::ShowAction(const ConsumeAction& record)
{
    ClearActionPage();
    action_ = record.action;
    kind_ = record.kind;
    (record.enabled != 0 ? enabled_ : notEnabled_)->setChecked(true);
    switch (record.kind) {
    case kConsumeKindBlock:
        (record.block != 0 ? block_ : unblock_)->setChecked(true);
        // A code outside 1..7 selects nothing.
        service_->setCurrentIndex(
            record.service >= 1 && record.service <= service_->count() ? record.service - 1 : -1);
        break;
    case kConsumeKindSms:
        sms_->setChecked(true);
        tel_->setText(ui::ToQString(record.phoneNumber));
        text_->setPlainText(ui::ToQString(record.smsText));
        break;
    case kConsumeKindTcp:
        tcp_->setChecked(true);
        text_->setPlainText(ui::ToQString(record.tcpText));
        port_->setText(ui::ToQString(record.port));
        ip_->setText(ui::ToQString(record.ipAddress));
        break;
    default:
        break;
    }
}

void CTamblinSingleAction::EnableTcpAlertControls(bool on)
{
    // The alerting text stays enabled, since SMS alerts use the same field.
    tcp_->setEnabled(on);
    ip_->setEnabled(on);
    port_->setEnabled(on);
}

// Collects the input without checking it. With none of the four kind radios set, form.kind keeps
// its default. serviceIndex counts from 0, with -1 for no choice, so the third entry gives 2 here
// although its code in a record is 3.
ConsumeActionForm CTamblinSingleAction::Form() const
{
    ConsumeActionForm form;
    form.action = action_;
    form.enabled = enabled_->isChecked();
    if (block_->isChecked() || unblock_->isChecked())
        form.kind = kConsumeKindBlock;
    else if (sms_->isChecked())
        form.kind = kConsumeKindSms;
    else if (tcp_->isChecked())
        form.kind = kConsumeKindTcp;
    form.block = block_->isChecked();
    form.serviceIndex = service_->currentIndex();
    form.phoneNumber = ui::FromQString(tel_->text());
    form.text = ui::FromQString(text_->toPlainText());
    form.ipAddress = ui::FromQString(ip_->text());
    form.port = ui::FromQString(port_->text());
    return form;
}

// The form is taken once, before the exchange, so the values sent are the ones stored afterwards.
// Each return enables the button again. After a failure the records stay untouched and the input
// remains on the page until a record is shown again.
void CTamblinSingleAction::OnSave(QPushButton* button)
{
    const ConsumeActionForm form = Form();
    button->setEnabled(false);
    ConsumeActionWriteResult result;
    {
        // The inner block ends the hold before the boxes below open, so the module port is not
        // kept while the user reads them. A refused hold leaves without a write and without the
        // error box.
        const ModulePort::Hold hold = HoldForWindow(window_.Host().Port(), network::kConsumeHolder, this);
        if (!hold) {
            button->setEnabled(true);
            return;
        }
        // Taken with the hold: the main window may have closed or replaced the channel since the page
        // was shown.
        if (const std::shared_ptr<CChannel> channel = hold.Channel()) {
            ITerminalOutput& terminal = window_.Host().TerminalOutput();
            result =
                WriteConsumeAction(*channel, platform::DefaultClock(), form,
                                   [&terminal](const std::string& text) { terminal.AppendOutput(text); });
        }
    }
    button->setEnabled(true);
    if (result.ok) {
        kind_ = form.kind;
        tab_.StoreAction(form);
        return;
    }
    if (result.refusal != nullptr)
        ShowActionBox(window_, result.refusal);
    ShowActionBox(window_, "Error EVMONI");
}

// ---- CTamblinTabAction ----------------------------------------------------------------------------------

CTamblinTabAction::CTamblinTabAction(IConsumeWindow& window, QWidget* parent)
    : QWidget(parent), window_(window)
{
    setFixedSize(558, 375);
    tabs_ = new QTabBar(this);
    NameAction(tabs_, IDC_TABS);
    tabs_->setExpanding(false);
    tabs_->setDrawBase(true);
    for (int n = 1; n <= 5; ++n)
        tabs_->addTab(QStringLiteral("Action %1").arg(n));
    tabs_->setGeometry(10, 10, 540, tabs_->sizeHint().height());
    page_ = new CTamblinSingleAction(window_, *this, this);
    page_->move(13, 10 + tabs_->height());

    hiddenSave_ = new QPushButton(QStringLiteral("Save"), this);
    NameAction(hiddenSave_, IDC_HIDDEN_SAVE);
    hiddenSave_->hide();
    connect(hiddenSave_, &QPushButton::clicked, this, [this] { page_->OnSave(hiddenSave_); });

    // A press on a tab, the active one included, shows that tab's record once the press has been handled.
    connect(tabs_, &QTabBar::tabBarClicked, this, [this](int) {
        // The press is reported before the tab bar changes its index, hence the zero timer. When
        // currentChanged comes in between, OnTabActivated clears the flag and the timer does
        // nothing, so the page is not filled twice.
        tabClicked_ = true;
        QTimer::singleShot(0, this, [this] {
            if (tabClicked_)
                OnTabActivated();
        });
    });
    // The keyboard moves between the tabs too.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int) { OnTabActivated(); });

    // Index 0 is already current since the first addTab, so this emits no signal and the page is
    // filled by hand.
    tabs_->setCurrentIndex(0);
    page_->ShowAction(records_[0]);
}

void CTamblinTabAction::paintEvent(QPaintEvent* /*event*/)
{
    PaintActionBackground(this, window_);
}

// current_ follows the tab even while the records are not loaded, but the page then keeps its
// content. Showing a record replaces unsaved input, also when the active tab is pressed again.
void CTamblinTabAction::OnTabActivated()
{
    tabClicked_ = false;
    const int index = tabs_->currentIndex();
    if (index < 0 || index >= static_cast<int>(records_.size()))
        return;
    current_ = index;
    if (window_.RecordsLoaded() == 1)
        page_->ShowAction(records_[static_cast<std::size_t>(current_)]);
}

// RecordsLoaded() has to be 1 before this call; otherwise the copy is taken but the page is not
// refreshed.
void CTamblinTabAction::SetActions(const ConsumeActions& actions)
{
    records_ = actions;
    ShowFirstAction();
}

void CTamblinTabAction::ShowFirstAction()
{
    if (window_.RecordsLoaded() != 1)
        return;
    {
        // Without the blocker, coming back from another tab would run OnTabActivated and fill the
        // page a second time.
        const QSignalBlocker quiet(tabs_);
        tabs_->setCurrentIndex(0);
    }
    current_ = 0;
    page_->ShowAction(records_[0]);
}

void CTamblinTabAction::SetTcpControls(bool on)
{
    tcpControls_ = on;
    EnableTcpAlertControls();
}

void CTamblinTabAction::EnableTcpAlertControls()
{
    page_->EnableTcpAlertControls(tcpControls_);
}

// Relies on current_ still being the tab whose action was written; the form's action number is not
// used to find the record.
void CTamblinTabAction::StoreAction(const ConsumeActionForm& form)
{
    auto& record = records_[static_cast<std::size_t>(current_)];
    record = StoredConsumeAction(record, form);
    // The module has one alert address: every record carries it.
    if (form.kind == kConsumeKindTcp) {
        // If port 5000 is saved on the second tab, the other records hold 5000 as well, and the
        // next TCP action opened shows it.
        for (ConsumeAction& other : records_) {
            other.ipAddress = form.ipAddress;
            other.port = form.port;
        }
    }
}

namespace {

// Holds the dialog weakly: after its parent has deleted it, the calls do nothing and Widget()
// returns null. Dropping the handle does not delete the dialog.
class ActionsTabHandle final : public IConsumeActionsTab {
public:
    explicit ActionsTabHandle(CTamblinTabAction* tab) : tab_(tab) {}
    QWidget* Widget() override { return tab_; }
    void SetActions(const ConsumeActions& actions) override
    {
        if (tab_)
            tab_->SetActions(actions);
    }
    void ShowFirstAction() override
    {
        if (tab_)
            tab_->ShowFirstAction();
    }
    void SetTcpControls(bool on) override
    {
        if (tab_)
            tab_->SetTcpControls(on);
    }

private:
    QPointer<CTamblinTabAction> tab_;
};

} // namespace

// The dialog and its page keep window by reference, so it must outlive them, not just the returned
// handle.
std::unique_ptr<IConsumeActionsTab> MakeActionsTab(IConsumeWindow& window, QWidget* parent)
{
    return std::make_unique<ActionsTabHandle>(new CTamblinTabAction(window, parent));
}

} // namespace pemro::network
