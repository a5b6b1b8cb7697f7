/*
 * Edits the consumption rules through a single page shared by ten tabs. The tab keeps its own copy
 * of the rules; choosing a tab points the page at a rule number and fills the controls from that
 * record. Save goes the other way: it builds a command from the controls, sends it while the
 * module is held and, when the write succeeds, stores the controls in the tab's copy. Edits that
 * were not saved are overwritten as soon as a record is shown again. The page counts rules from 1
 * and the tab's index from 0, and the two must move together.
 */
#include "pemro/network/windows/consumeruletab.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTabBar>

#include <mutex>

#include "hoz/channel/channel.h"
#include "pemro/connection/windows/buttons.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/connection/windows/moduleaccess.h"
#include "pemro/network/consume.h"
#include "pemro/network/windows/consumedlg.h"
#include "pemro/network/windows/consumelook.h"
#include "platform/clock.h"
#include "platform/decimal.h"
#include "ui/text.h"

namespace pemro::network {

namespace {

// The pattern accepts an empty field and sets no limit on the length. The command builder is
// handed the text as typed; only the local record gets a converted number.
QLineEdit* RuleDigitsEdit(int id, const QRect& where, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setFont(ConsumeBoldFont());
    edit->setGeometry(where);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    ConsumeName(edit, id);
    return edit;
}

// Radio buttons under one parent exclude each other by default, so without separate groups a click
// on "SMS" would clear "Rule Is Enabled". The parent owns the group.
QButtonGroup* RuleRadioGroup(QWidget* parent, std::initializer_list<QRadioButton*> radios)
{
    auto* group = new QButtonGroup(parent);
    for (QRadioButton* radio : radios)
        group->addButton(radio);
    return group;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Rule page

CTamblinSingleRule::CTamblinSingleRule(CTamblinTabRuleDlg& tab, QWidget* parent) : QWidget(parent), tab_(tab)
{
    using namespace ruleid;
    // The group box is a sibling of the radios drawn inside it, not their parent, so all
    // rectangles here are in page coordinates.
    ConsumeGroupBox("Enabling/Disabling", EnablingGroup, QRect(10, 8, 240, 76), this);
    enabledRadio_ = ConsumeRadio("Rule Is Enabled", Enabled, QRect(20, 28, 220, 20), this);
    notEnabledRadio_ = ConsumeRadio("Rule Is NOT Enabled", NotEnabled, QRect(20, 54, 220, 20), this);
    RuleRadioGroup(this, {enabledRadio_, notEnabledRadio_});
    // The clicked signal does not fire on setChecked, so these handlers follow the user alone and
    // ShowRule has to set enabled_ itself.
    QObject::connect(enabledRadio_, &QRadioButton::clicked, this, [this] {
        if (enabledRadio_->isChecked())
            enabled_ = 1;
    });
    QObject::connect(notEnabledRadio_, &QRadioButton::clicked, this, [this] {
        if (notEnabledRadio_->isChecked())
            enabled_ = 0;
    });

    ConsumeGroupBox("Service Type", ServiceGroup, QRect(10, 92, 240, 104), this);
    serviceRadios_[0] = ConsumeRadio("SMS", Sms, QRect(20, 112, 100, 20), this);
    serviceRadios_[1] = ConsumeRadio("Call", Call, QRect(20, 138, 100, 20), this);
    serviceRadios_[2] = ConsumeRadio("IP", Ip, QRect(20, 164, 70, 20), this);
    RuleRadioGroup(this, {serviceRadios_[0], serviceRadios_[1], serviceRadios_[2]});
    ipWithHeader_ = new CTransparentCheckBox(QStringLiteral("IP with Header"), this);
    ipWithHeader_->setFont(ConsumeBoldFont());
    ipWithHeader_->setGeometry(100, 164, 140, 20);
    ConsumeName(ipWithHeader_, IpWithHeader);

    ConsumeGroupBox("Monitored Item", ItemGroup, QRect(270, 8, 250, 104), this);
    itemRadios_[0] = ConsumeRadio("Sent", Sent, QRect(280, 28, 200, 20), this);
    itemRadios_[1] = ConsumeRadio("Received", Received, QRect(280, 54, 200, 20), this);
    itemRadios_[2] = ConsumeRadio("Total", Total, QRect(280, 80, 200, 20), this);
    RuleRadioGroup(this, {itemRadios_[0], itemRadios_[1], itemRadios_[2]});

    ConsumeGroupBox("Threshold Value Trigger", TriggerGroup, QRect(270, 120, 250, 56), this);
    trigger_ = RuleDigitsEdit(Trigger, QRect(280, 142, 140, 24), this);
    ConsumeGroupBox("Threshold Value Duration", DurationGroup, QRect(270, 184, 250, 56), this);
    duration_ = RuleDigitsEdit(Duration, QRect(280, 206, 140, 24), this);

    ConsumeGroupBox("Trigger Action", ActionGroup, QRect(10, 204, 240, 56), this);
    action_ = new QComboBox(this);
    action_->setFont(ConsumeBoldFont());
    action_->setGeometry(20, 226, 140, 24);
    // Index 0 stands for action 1, which is why the methods below add or subtract one.
    for (int a = 1; a <= kConsumeActionCount; ++a)
        action_->addItem(QStringLiteral("ACTION %1").arg(a));
    action_->setMaxVisibleItems(kConsumeActionCount);
    ConsumeName(action_, Action);

    save_ = new QPushButton(QStringLiteral("Save"), this);
    save_->setFont(ConsumeBoldFont());
    save_->setGeometry(270, 250, 90, 28);
    ConsumeName(save_, Save);
    QObject::connect(save_, &QPushButton::clicked, this, [this] { OnSave(save_); });
}

void CTamblinSingleRule::paintEvent(QPaintEvent* /*event*/)
{
    ConsumePaintBackground(this, tab_.Window().Host());
}

void CTamblinSingleRule::ShowRule(const ConsumeRule& record)
{
    // An action outside the valid range clears the selection: 3 selects index 2, while 0 gives -1.
    // StoreRule then leaves the record's action alone.
    action_->setCurrentIndex(record.action >= 1 && record.action <= kConsumeActionCount ? record.action - 1
                                                                                        : -1);
    duration_->setText(QString::number(record.duration));
    trigger_->setText(QString::number(record.value));
    enabled_ = record.enabled;
    (record.enabled == 1 ? enabledRadio_ : notEnabledRadio_)->setChecked(true);
    itemCode_ = record.item;
    // Service and item both count from 1, and each must be 1 to 3 to stay inside its radio array.
    const ConsumeItemChoice choice = ConsumeItemOfCode(record.item);
    serviceRadios_[static_cast<std::size_t>(choice.service - 1)]->setChecked(true);
    itemRadios_[static_cast<std::size_t>(choice.item - 1)]->setChecked(true);
    // Without an IP code the check box keeps the state it had from the record shown before.
    if (choice.ipCode)
        ipWithHeader_->setChecked(choice.ipWithHeader);
}

// The third radio is the fallback when neither of the first two is checked. Call with Received
// gives service 2 and item 2. The result is also kept in itemCode_, which StoreRule copies, so
// this has to run before StoreRule; SaveRule sees to that.
int CTamblinSingleRule::GetItemCode()
{
    const int service = serviceRadios_[0]->isChecked() ? 1 : serviceRadios_[1]->isChecked() ? 2 : 3;
    const int item = itemRadios_[0]->isChecked() ? 1 : itemRadios_[1]->isChecked() ? 2 : 3;
    itemCode_ = ConsumeItemCode(service, item, ipWithHeader_->isChecked());
    return itemCode_;
}

int CTamblinSingleRule::SaveRule(const ModulePort::Hold& hold)
{
    const std::shared_ptr<CChannel> channel = tab_.Window().HeldChannel(hold);
    if (!channel)
        return 0;
    // With nothing selected in the list, currentIndex() is -1 and the action goes out as 0.
    const std::string command =
        ConsumeCfgCommand(ruleNumber_, GetItemCode(), enabled_, ui::FromQString(duration_->text()),
                          ui::FromQString(trigger_->text()), action_->currentIndex() + 1);
    return SendConsumeWrite(*channel, platform::DefaultClock(), command) ? 1 : 0;
}

void CTamblinSingleRule::StoreRule(ConsumeRule& record) const
{
    // Without a selection the record keeps the action it had.
    if (action_->currentIndex() >= 0)
        record.action = action_->currentIndex() + 1;
    record.item = itemCode_;
    record.enabled = enabled_;
    record.duration = platform::AtoiSaturating(ui::FromQString(duration_->text()));
    record.value = platform::AtoiSaturating(ui::FromQString(trigger_->text()));
}

void CTamblinSingleRule::OnSave(QPushButton* button)
{
    // The inner block ends the hold before the record is stored or a box opens, so the module is
    // not kept busy while the user reads the message.
    int result = 0;
    {
        const ModulePort::Hold hold =
            HoldForWindow(tab_.Window().Host().Port(), network::kConsumeHolder, this);
        // The button is not disabled yet at this point, so a refused hold can return without
        // restoring it.
        if (!hold)
            return;
        button->setEnabled(false);
        result = SaveRule(hold);
    }
    button->setEnabled(true);
    // The tab's copy changes after a successful write only; a failed one leaves the old record
    // there while the user's input stays in the controls.
    if (result == 1)
        StoreRule(tab_.CurrentRecord());
    else
        tab_.Window().Box("Error ConsumeCFG");
}

// ---------------------------------------------------------------------------------------------------------
// Rule tab

CTamblinTabRuleDlg::CTamblinTabRuleDlg(CTamblinDlg& window, QWidget* parent)
    : QWidget(parent), window_(window)
{
    tabBar_ = new QTabBar(this);
    tabBar_->setGeometry(10, 10, 540, 26);
    tabBar_->setExpanding(false);
    tabBar_->setUsesScrollButtons(true);
    // Ten tabs fit across the page in the dialog font.
    tabBar_->setFont(MakeFont(kDialogFace, -10, 400));
    for (int r = 1; r <= kConsumeRuleCount; ++r)
        tabBar_->addTab(QStringLiteral("Rule %1").arg(r));
    ConsumeName(tabBar_, ruleid::TabBar);
    page_ = new CTamblinSingleRule(*this, this);
    page_->setGeometry(10, 36, 540, 300);
    // rules_ still has its initial values here; real records arrive later through SetRules.
    page_->ShowRule(rules_[0]);

    hiddenSave_ = new QPushButton(QStringLiteral("Save"), this);
    ConsumeName(hiddenSave_, ruleid::HiddenSave);
    hiddenSave_->hide();
    QObject::connect(hiddenSave_, &QPushButton::clicked, this, [this] { page_->OnSave(hiddenSave_); });

    // Connected after the tabs are added and the page exists: the first addTab makes that tab
    // current, and SelectRule would then use a null page_.
    QObject::connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) { SelectRule(index); });
    // A click on the tab already shown shows its record again, as a change of tab does.
    QObject::connect(tabBar_, &QTabBar::tabBarClicked, this, [this](int index) {
        // The index is -1 when the click hits no tab. A click on another tab is left to
        // currentChanged, so the record is not shown twice.
        if (index >= 0 && index == tabBar_->currentIndex())
            SelectRule(index);
    });
}

void CTamblinTabRuleDlg::paintEvent(QPaintEvent* /*event*/)
{
    ConsumePaintBackground(this, window_.Host());
}

// Replaces the copy without touching the controls; ShowFirstRule or SelectRule brings the new
// records into view.
void CTamblinTabRuleDlg::SetRules(const ConsumeRules& rules)
{
    rules_ = rules;
}

void CTamblinTabRuleDlg::SelectRule(int index)
{
    if (index < 0 || index >= kConsumeRuleCount)
        return;
    current_ = index;
    page_->SetRuleNumber(index + 1);
    // The index and rule number move even while no records are loaded; the controls then keep
    // their content.
    if (window_.RecordsLoaded() == 1)
        page_->ShowRule(rules_[static_cast<std::size_t>(index)]);
}

void CTamblinTabRuleDlg::ShowFirstRule()
{
    if (window_.RecordsLoaded() != 1)
        return;
    {
        // Blocking the signal keeps SelectRule from running as well. The steps below are needed in
        // any case, because no signal comes when tab 0 is already current.
        const QSignalBlocker blocker(tabBar_);
        tabBar_->setCurrentIndex(0);
    }
    current_ = 0;
    page_->SetRuleNumber(1);
    page_->ShowRule(rules_[0]);
}

} // namespace pemro::network
