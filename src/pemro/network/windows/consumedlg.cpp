/*
 * Builds the Consume window, a dialog with General, Rules and Actions tabs, and moves settings
 * between the module and those tabs. Opening the window or pressing a tab starts a read that
 * fetches the enable settings, the rules, the actions and, where supported, the IP settings, each
 * under its own port hold. The general page keeps the results, draws the rule and action matrix
 * from them and hands copies to the other two tabs through the window. Edits on the general page
 * stay local until OK sends one command, and Cancel puts back the remembered previous values. The
 * support probe has to come first, because its result decides whether a read runs at all.
 */
#include "pemro/network/windows/consumedlg.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <mutex>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/windows/buttons.h"
#include "pemro/connection/windows/dockwatch.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/connection/windows/moduleaccess.h"
#include "pemro/network/consume.h"
#include "pemro/network/windows/consumelook.h"
#include "pemro/network/windows/consumeruletab.h"
#include "platform/clock.h"
#include "platform/decimal.h"
#include "ui/statics.h"
#include "ui/text.h"

namespace pemro::network {

// Turns a 1-based rule and action into the object id of their matrix box. The first and last rules
// have their own id tables; in between, ids run consecutively down each action's column. Rule 4,
// action 3 gives 1215 + (4 - 2) = 1217. Neither argument is range checked, so an action of 0 would
// index far outside the table.
int consumeid::MatrixBox(int rule, int action)
{
    static constexpr std::array<int, kConsumeActionCount> kRule1{1266, 1267, 1268, 1269, 1270};
    static constexpr std::array<int, kConsumeActionCount> kRule10{1204, 1214, 1223, 1232, 1241};
    static constexpr std::array<int, kConsumeActionCount> kRule2{1196, 1206, 1215, 1224, 1233};
    const auto a = static_cast<std::size_t>(action - 1);
    if (rule == 1)
        return kRule1[a];
    if (rule == kConsumeRuleCount)
        return kRule10[a];
    return kRule2[a] + (rule - 2);
}

namespace {

// The index is the mode number itself: the constructor uses it for the radio's place, its group id
// and the value given to OnMode, so reordering the texts changes what gets sent.
constexpr const char* kConsumeModeTexts[3] = {"Disable Consume", "Disable Except Life Counter",
                                              "Enable Consume"};
constexpr const char* kConsumeStoringTexts[2] = {"Store at shutdown", "Store at shutdown\nand periodically"};
constexpr const char* kConsumeNotConnectedText = "module not connected";
constexpr const char* kConsumeNotPresentText = "M2M Tamblin Consume\nnot present on this module";

QPushButton* ConsumePushButton(const char* text, int id, const QRect& where, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setFont(ConsumeBoldFont());
    button->setGeometry(where);
    ConsumeName(button, id);
    return button;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// General page

CTamblinGeneralDlg::CTamblinGeneralDlg(CTamblinDlg& window, QWidget* parent)
    : QWidget(parent), window_(window)
{
    using namespace consumeid;
    ConsumeGroupBox("Enabling / Disabling", EnablingGroup, QRect(10, 8, 210, 96), this);
    auto* modes = new QButtonGroup(this);
    // The radios report through clicked, which Qt raises for the user's action but not for
    // setChecked. SelectModeRadio can therefore show a value read from the module without running
    // OnMode and marking it as an edit.
    for (int m = 0; m < 3; ++m) {
        modeRadios_[m] =
            ConsumeRadio(kConsumeModeTexts[m], DisableConsume + m, QRect(20, 28 + 24 * m, 196, 20), this);
        modes->addButton(modeRadios_[m], m);
        QObject::connect(modeRadios_[m], &QRadioButton::clicked, this, [this, m] { OnMode(m); });
    }
    ConsumeGroupBox("Storing Mode", StoringGroup, QRect(10, 112, 210, 86), this);
    // Both sets of radios share this page as parent, so each needs its own button group; without
    // them Qt would treat all five as one exclusive set.
    auto* storing = new QButtonGroup(this);
    storingRadios_[0] = ConsumeRadio(kConsumeStoringTexts[0], StoreAtShutdown, QRect(20, 132, 196, 20), this);
    storingRadios_[1] =
        ConsumeRadio(kConsumeStoringTexts[1], StorePeriodically, QRect(20, 156, 196, 36), this);
    for (int s = 0; s < 2; ++s) {
        storing->addButton(storingRadios_[s], s);
        QObject::connect(storingRadios_[s], &QRadioButton::clicked, this, [this, s] { OnStoring(s); });
    }
    ConsumeGroupBox("Storing Period (0, 8-24)", PeriodGroup, QRect(10, 206, 210, 56), this);
    periodEdit_ = new QLineEdit(this);
    periodEdit_->setGeometry(20, 228, 80, 24);
    // Lets through digits and an empty edit only; the upper limit is enforced in OnPeriodUpdate.
    periodEdit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    ConsumeName(periodEdit_, consumeid::Period);
    // Unlike clicked on the radios, textChanged is also raised by setText, so OnPeriodUpdate runs
    // when code fills the edit too.
    QObject::connect(periodEdit_, &QLineEdit::textChanged, this, [this] { OnPeriodUpdate(); });

    getStatus_ = ConsumePushButton("Get status", GetStatus, QRect(10, 274, 96, 28), this);
    ok_ = ConsumePushButton("OK", Ok, QRect(114, 274, 50, 28), this);
    cancel_ = ConsumePushButton("Cancel", Cancel, QRect(170, 274, 50, 28), this);
    QObject::connect(getStatus_, &QPushButton::clicked, this, [this] { GetConsumeStatus(); });
    QObject::connect(ok_, &QPushButton::clicked, this, [this] { OnApply(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { OnCancelChanges(); });

    // The matrix: rules down, actions across; display only.
    constexpr int kLeft = 236;
    constexpr int kColumn = 54;
    constexpr int kTop = 30;
    constexpr int kRow = 24;
    for (int a = 1; a <= kConsumeActionCount; ++a)
        ConsumeLabel(QStringLiteral("Action %1").arg(a), FirstActionTitle + a - 1,
                     QRect(kLeft + 50 + kColumn * (a - 1), 8, kColumn, 18), this);
    // Rules and actions count from 1 in titles and ids but from 0 in matrix_. The box for rule 2,
    // action 3 sits at x = 236 + 68 + 54 * 2 = 412, y = 30 + 24 = 54, and is kept in
    // matrix_[1][2].
    for (int r = 1; r <= kConsumeRuleCount; ++r) {
        const int y = kTop + kRow * (r - 1);
        ConsumeLabel(QStringLiteral("Rule %1").arg(r), FirstRuleTitle + r - 1, QRect(kLeft, y, 56, 20), this);
        for (int a = 1; a <= kConsumeActionCount; ++a) {
            auto* box = new CTriStateCheckBox(QString(), this);
            box->setGeometry(kLeft + 68 + kColumn * (a - 1), y, 22, 20);
            ConsumeName(box, MatrixBox(r, a));
            matrix_[r - 1][a - 1] = box;
        }
    }

    status_ = new QLabel(this);
    status_->setGeometry(236, 276, 316, 60);
    status_->setAlignment(Qt::AlignCenter);
    status_->setFont(MakeFont(kButtonFace, 22, 700));
    // Shown while the tabs are disabled: it must stay readable there.
    QPalette palette = status_->palette();
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     palette.color(QPalette::Active, QPalette::WindowText));
    status_->setPalette(palette);
    ConsumeName(status_, StatusText);
    status_->hide();

    SelectModeRadio(0);
    SelectStoringRadio(0);
    periodEdit_->setEnabled(false);
    EnableChanges(false);
}

void CTamblinGeneralDlg::paintEvent(QPaintEvent* /*event*/)
{
    ConsumePaintBackground(this, window_.Host());
}

void CTamblinGeneralDlg::SetStatusText(const QString& text)
{
    status_->setText(text);
}

void CTamblinGeneralDlg::ShowStatus(bool shown)
{
    status_->setVisible(shown);
}

void CTamblinGeneralDlg::SelectModeRadio(int mode)
{
    // A mode outside 0 to 2 selects the first radio instead of indexing past the array.
    modeRadios_[mode >= 0 && mode <= 2 ? mode : 0]->setChecked(true);
}

void CTamblinGeneralDlg::SelectStoringRadio(int storing)
{
    storingRadios_[storing == 1 ? 1 : 0]->setChecked(true);
}

void CTamblinGeneralDlg::EnableChanges(bool on)
{
    ok_->setEnabled(on);
    cancel_->setEnabled(on);
}

// The callable captures this page, so it must not be kept beyond the page's life; here it is
// handed to one exchange at a time.
ConsumeEcho CTamblinGeneralDlg::Echo()
{
    return [this](const std::string& text) { window_.Host().TerminalOutput().AppendOutput(text); };
}

// Reads the whole configuration in steps and stops at the first one that cannot go on, leaving
// what earlier steps already showed. It does nothing unless the probe stored exactly 1. Each
// step's hold ends with its block, before the pause, so the port is not held while sleeping.
void CTamblinGeneralDlg::GetConsumeStatus()
{
    if (window_.SupportResult() != 1)
        return;
    platform::Clock& clock = platform::DefaultClock();
    {
        const ModulePort::Hold hold = HoldForWindow(window_.Host().Port(), network::kConsumeHolder, this);
        if (!hold)
            return;
        // Only a negative result is reported and ends the read. ReadEnaConsume leaves the page's
        // values untouched unless the settings were read.
        if (ReadEnaConsume(hold) < 0) {
            window_.Box("Error getting ENACONSUME");
            return;
        }
    }
    clock.SleepMs(50);
    {
        const ModulePort::Hold hold = HoldForWindow(window_.Host().Port(), network::kConsumeHolder, this);
        // A failed rules read ends the sequence here without a message of its own, so the actions
        // and IP settings are not asked for.
        if (!hold || ReadConsumeCfg(hold) == 0)
            return;
    }
    clock.SleepMs(50);
    {
        const ModulePort::Hold hold = HoldForWindow(window_.Host().Port(), network::kConsumeHolder, this);
        if (!hold)
            return;
        // Starting from 0 makes a missing channel count as a failed read. Only a result of 1
        // passes the actions on to their tab.
        int result = 0;
        if (const std::shared_ptr<CChannel> channel = window_.HeldChannel(hold)) {
            result = ReadEvMoni(*channel, clock, actions_, Echo());
            if (result == 1) {
                window_.SetRecordsLoaded(1);
                window_.CopyActionsToTab(actions_);
            }
        }
        if (result == 0) {
            window_.Box("Error getting EVMONI");
            return;
        }
    }
    // Without IP settings support the TCP controls are switched off and the read is complete; this
    // is a normal end, not an error.
    if (window_.IpSettingsSupported() != 1) {
        window_.EnableTcpAlertControls(false);
        return;
    }
    window_.EnableTcpAlertControls(true);
    clock.SleepMs(30);
    const ModulePort::Hold hold = HoldForWindow(window_.Host().Port(), network::kConsumeHolder, this);
    if (!hold)
        return;
    int result = 0;
    if (const std::shared_ptr<CChannel> channel = window_.HeldChannel(hold))
        result = ReadIpConsumeCfg(*channel, clock, ip_, Echo());
    if (result == 0)
        window_.Box("Error getting IPCONSUMECFG");
}

// Takes the enable settings over into the page. The caller keeps the hold for the length of the
// exchange, and the members change only after a full read, so a failure leaves the earlier values
// standing.
int CTamblinGeneralDlg::ReadEnaConsume(const ModulePort::Hold& hold)
{
    const std::shared_ptr<CChannel> channel = window_.HeldChannel(hold);
    if (!channel)
        return window_.Linked() ? kConsumeNotOpen : -1;
    EnaConsumeSettings read;
    const int result = ReadEnaConsumeSettings(*channel, platform::DefaultClock(), Echo(), read);
    if (result != kEnaConsumeRead)
        return result;
    // Must be set before the edit is filled below: setText runs OnPeriodUpdate at once, which sees
    // equal text and returns. In the other order the module's own value would count as an edit and
    // enable OK and Cancel.
    periodText_ = ui::ToQString(read.periodText);
    // Current and previous values are made equal so that Cancel has nothing to undo. The held
    // values record what the module has, for OnApply to compare with.
    mode_ = previousMode_ = read.mode;
    storing_ = previousStoring_ = heldStoring_ = read.storing;
    period_ = previousPeriod_ = heldPeriod_ = read.period;
    SelectModeRadio(mode_);
    SelectStoringRadio(storing_);
    periodEdit_->setText(periodText_);
    periodEdit_->setEnabled(storing_ == 1);
    return kEnaConsumeRead;
}

// Returns 1 once the rules are read, passed to the Rules tab and drawn in the matrix, and 0 on any
// failure, with the matrix left as it was.
int CTamblinGeneralDlg::ReadConsumeCfg(const ModulePort::Hold& hold)
{
    const std::shared_ptr<CChannel> channel = window_.HeldChannel(hold);
    if (!channel)
        return 0;
    if (!ReadConsumeRules(*channel, platform::DefaultClock(), Echo(), rules_).Ok())
        return 0;
    window_.SetRecordsLoaded(1);
    window_.CopyRulesToTab(rules_);
    // ShowRuleActionMatrix only sets marks and never removes one, so without this clearing, ticks
    // from the previous read would remain.
    ClearRuleActionMatrix();
    ShowRuleActionMatrix();
    return 1;
}

void CTamblinGeneralDlg::ClearRuleActionMatrix()
{
    for (auto& row : matrix_) {
        for (CTriStateCheckBox* box : row)
            box->setCheckState(Qt::Unchecked);
    }
}

void CTamblinGeneralDlg::ShowRuleActionMatrix()
{
    const ConsumeMatrix marks = RuleActionMatrix(rules_);
    for (std::size_t r = 0; r < marks.size(); ++r) {
        for (std::size_t a = 0; a < marks[r].size(); ++a) {
            if (marks[r][a] == MatrixMark::Ticked)
                matrix_[r][a]->setCheckState(Qt::Checked);
            else if (marks[r][a] == MatrixMark::Indeterminate)
                matrix_[r][a]->setCheckState(Qt::PartiallyChecked);
        }
    }
}

void CTamblinGeneralDlg::OnMode(int mode)
{
    // A click on the radio already chosen also arrives here; returning early keeps previousMode_
    // from being overwritten with the current mode.
    if (mode == mode_)
        return;
    previousMode_ = mode_;
    mode_ = mode;
    EnableChanges(true);
}

void CTamblinGeneralDlg::OnStoring(int storing)
{
    // The period can be edited only with storing mode 1. This comes before the early return so
    // that the edit follows the radio even when the mode is unchanged.
    periodEdit_->setEnabled(storing == 1);
    if (storing == storing_)
        return;
    previousStoring_ = storing_;
    storing_ = storing;
    EnableChanges(true);
}

// Runs on every change of the edit, typed or set by code. Typing 25 over an empty edit first
// accepts 2, then finds 25 above 24 and puts 2 back. Only the upper limit is checked, so a 1 can
// pass on the way to 12.
void CTamblinGeneralDlg::OnPeriodUpdate()
{
    if (platform::AtoiSaturating(ui::FromQString(periodEdit_->text())) > 24) {
        // Setting the same text again raises no update, so this cannot recurse.
        periodEdit_->setText(periodText_);
        return;
    }
    const QString text = periodEdit_->text();
    // Ends the call when the text is already known, as after ReadEnaConsume or after a refused
    // value was put back.
    if (text == periodText_)
        return;
    previousPeriod_ = platform::AtoiSaturating(ui::FromQString(periodText_));
    period_ = platform::AtoiSaturating(ui::FromQString(text));
    periodText_ = text;
    EnableChanges(true);
}

// Restores each value that differs from its previous one. The previous value is the one before the
// latest change, not necessarily the one the module holds.
void CTamblinGeneralDlg::OnCancelChanges()
{
    if (previousMode_ != mode_) {
        mode_ = previousMode_;
        SelectModeRadio(mode_);
    }
    if (previousStoring_ != storing_) {
        storing_ = previousStoring_;
        SelectStoringRadio(storing_);
    }
    if (previousPeriod_ != period_) {
        period_ = previousPeriod_;
        periodEdit_->setText(QString::number(period_));
    }
    // Has to follow the period's setText, which runs OnPeriodUpdate and through it enables the
    // buttons again. Going back from 12 to 8 would otherwise leave OK and Cancel active.
    EnableChanges(false);
    periodEdit_->setEnabled(storing_ == 1);
}

void CTamblinGeneralDlg::OnApply()
{
    if (!window_.Linked()) {
        window_.Box("Error serial active");
        return;
    }
    const ModulePort::Hold hold = HoldForWindow(window_.Host().Port(), network::kConsumeHolder, this);
    if (!hold)
        return;
    const std::shared_ptr<CChannel> channel = window_.HeldChannel(hold);
    if (!channel)
        return;
    // The storing mode and period go when they differ from the module's: the previous values follow every
    // key of the period edit, so an edit emptied and retyped could otherwise look unchanged.
    const std::string command = EnaConsumeCommand({.mode = mode_,
                                                   .storing = storing_,
                                                   .heldStoring = heldStoring_,
                                                   .period = period_,
                                                   .heldPeriod = heldPeriod_});
    // The held values move on only after the write succeeds. On failure they still describe the
    // module, and OK stays enabled for another try.
    if (!SendConsumeWrite(*channel, platform::DefaultClock(), command)) {
        window_.Box("ENACONSUME command error ");
        return;
    }
    heldStoring_ = storing_;
    heldPeriod_ = period_;
    EnableChanges(false);
}

// ---------------------------------------------------------------------------------------------------------
// Window

CTamblinDlg::CTamblinDlg(IMainWindowHost& host) : QDialog(host.MainWidget()), host_(host)
{
    setWindowTitle(QStringLiteral("IoT Connectivity - Consume"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(590, 400);
    setModal(false);

    tabs_ = new QTabWidget(this);
    tabs_->setGeometry(10, 10, 570, 380);
    tabs_->setTabPosition(QTabWidget::North);
    ConsumeName(tabs_, consumeid::Tabs);
    general_ = new CTamblinGeneralDlg(*this, tabs_);
    ruleTab_ = new CTamblinTabRuleDlg(*this, tabs_);
    actionsTab_ = MakeActionsTab(*this, tabs_);
    // The order fixes the tab indexes used elsewhere: EnableTabs goes to 0 for the status text,
    // and OnTabActivated takes 1 as Rules and 2 as Actions.
    tabs_->addTab(general_, QStringLiteral("   General  "));
    tabs_->addTab(ruleTab_, QStringLiteral("   Rules  "));
    tabs_->addTab(actionsTab_->Widget(), QStringLiteral("   Actions  "));
    // The filter sees a press before the tab bar does, which lets the configuration be read before
    // the tab changes.
    tabs_->tabBar()->installEventFilter(this);

    new FeatureDockWatch(*this, host_, FeatureSlot::Consume);
}

CTamblinDlg::~CTamblinDlg() = default;

// Gives the channel of a hold the caller already has, or null after telling the user why, so
// callers need no message for that case. The channel is remembered in exchanged_ for Box to ask
// whether its waits were interrupted.
std::shared_ptr<CChannel> CTamblinDlg::HeldChannel(const ModulePort::Hold& hold)
{
    if (!Linked()) {
        Box("Error serial active");
        return nullptr;
    }
    std::shared_ptr<CChannel> channel = hold.Channel();
    if (!channel) {
        Box("Error serial not inited");
        return nullptr;
    }
    exchanged_ = channel;
    return channel;
}

// Shows a message unless the last used channel still exists and had its waits interrupted. If no
// channel was used yet, or it is gone, the message is shown.
void CTamblinDlg::Box(const char* text)
{
    // A closing program cut the exchange short: the module did not fail, and nobody is there to answer.
    if (const std::shared_ptr<CChannel> channel = exchanged_.lock(); channel && channel->WaitsInterrupted())
        return;
    ConsumeBox(this, text);
}

void CTamblinDlg::PrepareForOpening(bool /*justCreated*/)
{
    AttachDevice();
}

// Acts only on a disconnect while the window is visible. A new connection is not picked up here;
// AttachDevice does that when the window is next prepared for opening.
void CTamblinDlg::SetConnectedState(const ConnectedState& state)
{
    // The channel comes with each hold; a window left open over a Disconnect shows why it is idle.
    if (!state.connected && isVisible()) {
        general_->SetStatusText(QString::fromLatin1(kConsumeNotConnectedText));
        EnableTabs(false);
    }
}

void CTamblinDlg::EnableTabs(bool on)
{
    // The status text is on the general page: it is brought forward to be read.
    if (!on)
        tabs_->setCurrentIndex(0);
    tabs_->setEnabled(on);
    general_->ShowStatus(!on);
}

void CTamblinDlg::AttachDevice()
{
    if (!Linked()) {
        general_->SetStatusText(QString::fromLatin1(kConsumeNotConnectedText));
        EnableTabs(false);
        return;
    }
    // Set ahead of the probe, but shown only if the result is 0, since EnableTabs hides the status
    // text otherwise.
    general_->SetStatusText(QString::fromLatin1(kConsumeNotPresentText));
    supportResult_ = ProbeConsumeSupport();
    EnableTabs(supportResult_ != 0);
    // Can be called whatever the probe found, because GetConsumeStatus checks the stored result
    // itself and returns unless it is 1.
    general_->GetConsumeStatus();
}

// Asks the module for Consume support under a hold of its own, which ends on return, before
// GetConsumeStatus takes the next. The known IP settings value goes into the probe and is replaced
// by the one that comes back.
int CTamblinDlg::ProbeConsumeSupport()
{
    const ModulePort::Hold hold = HoldForWindow(Host().Port(), network::kConsumeHolder, this);
    if (!hold)
        return kConsumeNotOpen;
    const std::shared_ptr<CChannel> channel = hold.Channel();
    if (!channel) {
        Box("Error serial not inited");
        return kConsumeNotOpen;
    }
    exchanged_ = channel;
    const ConsumeSupport support =
        network::ProbeConsumeSupport(*channel, platform::DefaultClock(), ipSettings_);
    ipSettings_ = support.ipSettings;
    return support.supported;
}

void CTamblinDlg::CopyRulesToTab(const ConsumeRules& rules)
{
    ruleTab_->SetRules(rules);
    ruleTab_->ShowFirstRule();
}

void CTamblinDlg::CopyActionsToTab(const ConsumeActions& actions)
{
    actionsTab_->SetActions(ActionsForTab(actions, general_->IpSettings()));
}

void CTamblinDlg::EnableTcpAlertControls(bool on)
{
    actionsTab_->SetTcpControls(on);
}

bool CTamblinDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left press on the tab bar starts a read. The event still goes on to the base class,
    // so the press can change the tab as usual.
    if (watched == tabs_->tabBar() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        OnTabPressed();
    return QDialog::eventFilter(watched, event);
}

void CTamblinDlg::OnTabPressed()
{
    // The whole configuration is read again before the tab control sees the press, the active tab's
    // included; once the press is handled the Rules or Actions page returns to its first record.
    tabClicked_ = true;
    if (Linked()) {
        tabs_->setEnabled(false);
        general_->GetConsumeStatus();
        tabs_->setEnabled(true);
    }
    // The zero timer fires once control is back in the event loop, after the press has been
    // handled, so OnTabActivated finds the newly chosen index rather than the old one.
    QTimer::singleShot(0, this, [this] { OnTabActivated(); });
}

void CTamblinDlg::OnTabActivated()
{
    // The flag makes several queued timers count once: the first clears it and the rest return.
    if (!tabClicked_)
        return;
    tabClicked_ = false;
    if (tabs_->currentIndex() == 1)
        ruleTab_->ShowFirstRule();
    else if (tabs_->currentIndex() == 2)
        actionsTab_->ShowFirstAction();
}

void CTamblinDlg::paintEvent(QPaintEvent* /*event*/)
{
    ConsumePaintBackground(this, host_);
}

// Qt also comes here for Escape and for closing a visible dialog, so the host hears of those ways
// out too.
void CTamblinDlg::reject()
{
    host_.FeatureWindowClosed(FeatureSlot::Consume);
    QDialog::reject();
}

// The dialog is also a child of the host's main widget, so the returned pointer must be released
// before that widget is destroyed, or the dialog would be deleted twice.
std::unique_ptr<IFeatureWindow> MakeConsumeWindow(IMainWindowHost& host)
{
    return std::make_unique<CTamblinDlg>(host);
}

} // namespace pemro::network
