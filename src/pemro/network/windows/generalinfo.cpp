/*
 * Shows the SIM, registration, operator and mode data of the module and runs the commands behind
 * the page's buttons. A refresh resets the shared analyzer state, queries the module in separate
 * holds and copies the results into labels found by their numeric object names. Reading the offers
 * fills each drop-down list and a table of positions, which the later reading of the current mode
 * and the Select commands rely on. After an accepted change the page pauses, refreshes itself and
 * then calls refreshCells_. The operator scan fills entries_, and each list row carries its index
 * there.
 */
#include "pemro/network/windows/generalinfo.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <array>
#include <cstddef>
#include <optional>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/programhost.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/connection/windows/moduleaccess.h"
#include "pemro/network/networkexchanges.h"
#include "platform/clock.h"
#include "ui/text.h"
#include "ui/waitcursor.h"

namespace pemro::network {

using namespace general_ids;

namespace {

constexpr int kOperatorRecordRole = Qt::UserRole;
constexpr char kGeneralValueStyle[] = "color: rgb(0, 0, 128); background: white;";
constexpr QRgb kGeneralButtonFace = qRgb(234, 243, 254);

QString GeneralColourText(std::uint32_t rgb)
{
    // Turns 0x008000 into "#008000" for a style sheet. fromRgb ignores the alpha byte, so the
    // plain 24-bit values will do.
    return QColor::fromRgb(static_cast<QRgb>(rgb)).name();
}

// A list row that sorts by its text, the record key riding along in the row.
class OperatorRow final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
};

// Lists the offered entries without a signal and keeps the combo position each value went to.
template <std::size_t N>
void FillOfferBox(QComboBox* box, const Offers<N>& offers, std::array<int, N>& positions)
{
    // Clearing and refilling a combo box changes its current index, and each change would
    // otherwise run the selection handler and switch the Select button.
    const QSignalBlocker block(box);
    box->clear();
    for (const std::string& entry : offers.entries)
        box->addItem(ui::ToQString(entry));
    positions = offers.positions;
}

// Shows the module's current value without a signal, when its answer named one.
void SelectCurrentPosition(QComboBox* box, std::optional<int> position, int& current)
{
    // When the answer named no value, both the shown entry and the remembered position stay as
    // they are.
    if (!position)
        return;
    // The remembered position and the shown index are set together, because the Select buttons are
    // enabled by comparing the two.
    current = *position;
    const QSignalBlocker block(box);
    box->setCurrentIndex(*position);
}

} // namespace

GeneralPagePauses& CurrentGeneralPagePauses()
{
    // One instance serves the whole program, and the reference lets a caller change the pauses for
    // later operations.
    static GeneralPagePauses pauses;
    return pauses;
}

RegistrationColours RegistrationColoursOf(int state)
{
    switch (state) {
    case 0:
        return {0x000000, 0x000000};
    case 1:
        return {0x00ff00, 0x008000};
    case 2:
        return {0x808080, 0x808080};
    case 3:
        return {0xff0000, 0x800000};
    case 5:
        return {0x0000ff, 0x000080};
    // States without a case of their own, such as 4, get one light grey for both colours.
    default:
        return {0xc0c0c0, 0xc0c0c0};
    }
}

CNW_AN_GeneralInfo::CNW_AN_GeneralInfo(AnalyzerContext& context, std::function<bool(bool)> refreshCells,
                                       QWidget* parent)
    : QWidget(parent), context_(context), refreshCells_(std::move(refreshCells))
{
    setObjectName(QString::number(kPage));
    const QFont bold = MakeFont(kButtonFace, 14, 700);
    const QFont& buttonFont = bold;

    struct Row {
        int label;
        int value;
        const char* text;
    };
    constexpr Row kRows[] = {
        {kSimOperatorLabel, kSimOperator, "SIM Operator"},
        {kImsiLabel, kImsi, "IMSI"},
        {kSoftwareLabel, kSoftware, "Software Release"},
        {kImeiLabel, kImei, "IMEI"},
        {kIccidLabel, kIccid, "ICCID"},
        {kMccMncLabel, kMccMnc, "MCCMNC"},
        {kTechnologyLabel, kTechnology, "Current Technology"},
        {kNetworkNameLabel, kNetworkName, "Network Name"},
        {kSelectionModeLabel, kSelectionMode, "Selection Mode"},
    };
    // Wider than the Windows layout where this font needs it: the labels take their longest text, the
    // values a 20-digit ICCID, and the right-hand column moves along.
    constexpr int kLabelWidth = 125;
    constexpr int kValueLeft = 20 + kLabelWidth + 5;
    constexpr int kValueWidth = 165;
    // The nine rows start at 20 and step by 30, so the last is at 260 and the next free place,
    // 290, goes to the Automatic Sel. button. A new row would run into the fixed positions below.
    int y = 20;
    for (const Row& row : kRows) {
        AddLabel(row.label, row.text, QRect(20, y, kLabelWidth, 20))->setFont(bold);
        AddValue(row.value, QRect(kValueLeft, y, kValueWidth, 20));
        y += 30;
    }
    AddButton(kAutomaticSel, "Automatic Sel.", QRect(kValueLeft, 290, 96, 23));
    AddLabel(kRegistrationLabel, "Registration Status", QRect(20, 323, kLabelWidth, 20))->setFont(bold);
    indicator_ = AddLabel(kRegistrationIndicator, QString(), QRect(kValueLeft, 323, 20, 20));
    indicator_->setAutoFillBackground(true);
    QLabel* registration = AddLabel(kRegistrationText, QString::fromLatin1(kNoValue.data(), kNoValue.size()),
                                    QRect(kValueLeft + 30, 323, 288, 20));
    registration->setFont(bold);
    AddLabel(kIpAddressLabel, "IP Address", QRect(20, 353, kLabelWidth, 20))->hide();
    AddValue(kIpAddress, QRect(kValueLeft, 353, kValueWidth, 20))->hide();

    // The right-hand column: the list over two rows of buttons, labels and drop-down lists. The lists take
    // the longest network mode, the list's columns their titles with the sort mark beside them.
    constexpr int kRight = kValueLeft + kValueWidth + 10;
    constexpr int kButtonWidth = 101;
    constexpr int kComboLabelWidth = 95;
    constexpr int kComboLeft = kRight + kComboLabelWidth + 5;
    constexpr int kComboWidth = 212;
    constexpr int kButtonColumn = kComboLeft + kComboWidth + 10;
    // The list ends flush with the button column. With the widths above, kRight is 325, kComboLeft
    // 425 and kButtonColumn 647, which makes the list 647 + 101 - 325 = 423 wide.
    constexpr int kListWidth = kButtonColumn + kButtonWidth - kRight;

    list_ = new QTreeWidget(this);
    list_->setObjectName(QString::number(kOperatorList));
    list_->setGeometry(kRight, 20, kListWidth, 190);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({"Availability", "Operator", "MCCMNC", "AcTech"});
    // The second column takes what the others leave: 423 - 260 = 163. The four columns add up to
    // 419, just inside the list.
    for (const auto& [column, width] : {std::pair{0, 100}, {1, kListWidth - 260}, {2, 85}, {3, 71}})
        list_->setColumnWidth(column, width);
    // Sorted by a header click; each row keeps the key of its record, so the order never decides which
    // operator a row selects.
    list_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the header's indicator, so the indicator has to be
    // cleared first.
    list_->setSortingEnabled(true);
    // An item view receives its mouse events on the viewport, so a filter on the list itself would
    // miss the releases.
    list_->viewport()->installEventFilter(this);
    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnOperatorRowChanged(current); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
        // A double click obeys the same condition as the button, whose enabled state tells whether
        // the chosen operator may be selected.
        if (findChild<QPushButton*>(QString::number(kSelectOperator))->isEnabled())
            OnSelectOperator();
    });

    AddButton(kOperatorListButton, "Operator List", QRect(kRight, 230, kButtonWidth, 23));
    AddButton(kSelectOperator, "Select Operator", QRect(kRight + kButtonWidth + 10, 230, kButtonWidth, 23));
    AddLabel(kNetworkModeLabel, "Network Mode", QRect(kRight, 263, kComboLabelWidth, 20))->setFont(bold);
    networkMode_ = new QComboBox(this);
    networkMode_->setObjectName(QString::number(kNetworkMode));
    networkMode_->setGeometry(kComboLeft, 263, kComboWidth, 20);
    AddLabel(kIotLabel, "IoT Technology", QRect(kRight, 288, kComboLabelWidth, 20))->setFont(bold);
    iot_ = new QComboBox(this);
    iot_->setObjectName(QString::number(kIot));
    iot_->setGeometry(kComboLeft, 288, kComboWidth, 20);
    AddButton(kSelectMode, "Select Mode", QRect(kButtonColumn, 263, kButtonWidth, 23));
    AddButton(kSelectIot, "Select IoT Tech", QRect(kButtonColumn, 288, kButtonWidth, 23));
    AddButton(kRefresh, "Refresh", QRect(kButtonColumn, 313, kButtonWidth, 23));
    // Reaches the labels created so far, hidden ones included, so a label added after this loop
    // would miss the alignment. The button loop below works the same way for the font.
    for (QLabel* label : findChildren<QLabel*>())
        label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setFont(buttonFont);

    connect(networkMode_, &QComboBox::currentIndexChanged, this, [this] { OnNetworkModeSelChange(); });
    connect(iot_, &QComboBox::currentIndexChanged, this, [this] { OnIotTechSelChange(); });
    // Looks the button up by its id, so the button must exist before its handler is connected.
    const auto on = [this](int id, void (CNW_AN_GeneralInfo::*handler)()) {
        connect(findChild<QPushButton*>(QString::number(id)), &QPushButton::clicked, this,
                [this, handler] { (this->*handler)(); });
    };
    on(kOperatorListButton, &CNW_AN_GeneralInfo::OnOperatorList);
    on(kSelectOperator, &CNW_AN_GeneralInfo::OnSelectOperator);
    on(kAutomaticSel, &CNW_AN_GeneralInfo::OnAutomaticSel);
    on(kSelectMode, &CNW_AN_GeneralInfo::OnSelectMode);
    on(kSelectIot, &CNW_AN_GeneralInfo::OnSelectIotTech);
    on(kRefresh, &CNW_AN_GeneralInfo::OnRefresh);

    Enable(kSelectOperator, false);
    ShowRegistrationColours();
}

QLabel* CNW_AN_GeneralInfo::AddLabel(int id, const QString& text, const QRect& place)
{
    auto* label = new QLabel(text, this);
    // Enable and SetText find controls by this name alone, so an id must be used once on the page.
    label->setObjectName(QString::number(id));
    label->setGeometry(place);
    return label;
}

QLabel* CNW_AN_GeneralInfo::AddValue(int id, const QRect& place)
{
    QLabel* value = AddLabel(id, QString(), place);
    value->setStyleSheet(kGeneralValueStyle);
    value->setAutoFillBackground(true);
    return value;
}

QPushButton* CNW_AN_GeneralInfo::AddButton(int id, const QString& text, const QRect& place)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::number(id));
    button->setGeometry(place);
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, QColor::fromRgb(kGeneralButtonFace));
    button->setPalette(palette);
    return button;
}

void CNW_AN_GeneralInfo::Enable(int id, bool on)
{
    // Works for any kind of widget, combo boxes included. An id that no child has is passed over
    // silently.
    if (auto* w = findChild<QWidget*>(QString::number(id)))
        w->setEnabled(on);
}

void CNW_AN_GeneralInfo::SetText(int id, const std::string& text)
{
    if (auto* label = findChild<QLabel*>(QString::number(id)))
        label->setText(ui::ToQString(text));
}

void CNW_AN_GeneralInfo::ShowIdentity(int labelId, int valueId, const std::string& value)
{
    // An empty string and kNoValue both count as unknown. A known value gets a leading space as a
    // margin, so "123" shows as " 123"; an unknown one shows kNoValue beside a disabled label.
    const bool known = !value.empty() && value != kNoValue;
    Enable(labelId, known);
    SetText(valueId, known ? " " + value : std::string(kNoValue));
}

void CNW_AN_GeneralInfo::ShowRegistrationColours()
{
    // The colours come from the shared state, so call this after QueryRegistration has updated it.
    const RegistrationColours colours = RegistrationColoursOf(context_.state.registrationState);
    indicator_->setStyleSheet("background: " + GeneralColourText(colours.fill) + ";");
    if (auto* text = findChild<QLabel*>(QString::number(kRegistrationText)))
        text->setStyleSheet("color: " + GeneralColourText(colours.text) + "; background: white;");
}

QWidget* CNW_AN_GeneralInfo::ScanProgress() const
{
    return scanProgress_;
}

bool CNW_AN_GeneralInfo::Accepted(std::string command, std::uint32_t timeoutMs)
{
    // The callers already hold the module under kAnalyzerHolder, and the exchange names the same
    // holder.
    return context_.port
        .Exchange({.command = std::move(command), .timeoutMs = timeoutMs, .who = kAnalyzerHolder})
        .Ok();
}

void CNW_AN_GeneralInfo::Echo(const std::string& text)
{
    if (!text.empty())
        context_.output.AppendOutput(text);
}

void CNW_AN_GeneralInfo::QueryRegistration(CChannel& channel)
{
    const ExchangeResult result = RunExchange(channel, platform::DefaultClock(), kRegistrationQuery);
    // With nothing read, the label stays disabled and keeps the placeholder the refresh put there.
    if (result.read.empty())
        return;
    Echo(result.read);
    const Registration registration =
        ParseRegistration(AnswerAfterEcho(result.read, kRegistrationQuery.command));
    context_.state.registrationState = registration.state;
    SetText(kRegistrationText, registration.text);
    Enable(kRegistrationLabel, true);
}

void CNW_AN_GeneralInfo::QuerySimOperatorName(CChannel& channel)
{
    NetworkAnalyzerState& state = context_.state;
    const std::string home = context_.port.State().identity.HomeNetwork;
    // Once a complete list of names has been cached, the lookup needs no exchange with the module.
    // The home network is read anew each time, so the cached list also serves another SIM.
    if (!state.operatorNameCache.empty()) {
        state.simOperatorName = FindOperatorName(state.operatorNameCache, home);
        return;
    }
    const ExchangeResult result = RunExchange(channel, platform::DefaultClock(), kOperatorNamesQuery);
    // The refresh has already set simOperatorName to kNoValue, so leaving here shows the operator
    // as unknown.
    if (result.read.empty())
        return;
    // Only a complete answer is cached. Anything less empties the cache, which makes the next
    // refresh ask again instead of searching a partial list.
    if (std::optional<std::string> names = CompleteOperatorNames(result.read, kOperatorNamesQuery.command)) {
        state.operatorNameCache = std::move(*names);
        state.simOperatorName = FindOperatorName(state.operatorNameCache, home);
    } else {
        state.operatorNameCache.clear();
        state.simOperatorName = std::string(kNoValue);
    }
}

void CNW_AN_GeneralInfo::QueryOperator(CChannel& channel)
{
    NetworkAnalyzerState& state = context_.state;
    const ExchangeResult result = RunExchange(channel, platform::DefaultClock(), kOperatorQuery);
    if (result.read.empty())
        return;
    Echo(result.read);
    // The access technology known so far goes into the parser and is replaced by its result below.
    const CurrentOperator current =
        ParseCurrentOperator(result.read, kOperatorQuery.command, state.currentAccessTechnology);
    // Without a proper answer the last known selection mode stays. Automatic Sel. is enabled only
    // while the operator was chosen by hand.
    if (current.answered) {
        automaticSelection_ = !current.manual;
        Enable(kAutomaticSel, current.manual);
    }
    state.operatorName = current.name;
    state.generation = current.generation;
    state.technology = current.technology;
    state.currentAccessTechnology = current.accessTechnology;
}

void CNW_AN_GeneralInfo::QueryOffers(CChannel& channel)
{
    NetworkAnalyzerState& state = context_.state;
    platform::Clock& clock = platform::DefaultClock();
    const ExchangeResult iot = RunExchange(channel, clock, kIotOffersQuery);
    // An unanswered query counts as "not supported": the combo box is disabled here and
    // QueryCurrentModes skips its IoT query.
    state.iotSelectionSupported = iot.answered;
    Enable(kIotLabel, iot.answered);
    iot_->setEnabled(iot.answered);
    if (!iot.read.empty()) {
        Echo(iot.read);
        // The positions stored here are what CurrentIotTechnologyPosition and IotTechnologyCommand
        // work from, so the offers must be read before either is of use.
        FillOfferBox(iot_, IotTechnologyOffers(AnswerAfterEcho(iot.read, kIotOffersQuery.command)),
                     state.iotTechPositions);
    }
    const ExchangeResult modes = RunExchange(channel, clock, kNetworkModeOffersQuery);
    if (!modes.read.empty()) {
        Echo(modes.read);
        FillOfferBox(networkMode_,
                     NetworkModeOffers(AnswerAfterEcho(modes.read, kNetworkModeOffersQuery.command)),
                     state.networkModePositions);
    }
}

// Uses the position tables left by the last QueryOffers. A refresh that skips the offers therefore
// selects within the lists already on show.
void CNW_AN_GeneralInfo::QueryCurrentModes(CChannel& channel)
{
    NetworkAnalyzerState& state = context_.state;
    platform::Clock& clock = platform::DefaultClock();
    if (state.iotSelectionSupported) {
        const ExchangeResult iot = RunExchange(channel, clock, kIotCurrentQuery);
        if (!iot.read.empty()) {
            Echo(iot.read);
            SelectCurrentPosition(
                iot_,
                CurrentIotTechnologyPosition(AnswerAfterEcho(iot.read, kIotCurrentQuery.command),
                                             state.iotTechPositions),
                currentIotPosition_);
        }
    }
    const ExchangeResult mode = RunExchange(channel, clock, kNetworkModeCurrentQuery);
    if (!mode.read.empty()) {
        Echo(mode.read);
        SelectCurrentPosition(
            networkMode_,
            CurrentNetworkModePosition(AnswerAfterEcho(mode.read, kNetworkModeCurrentQuery.command),
                                       state.networkModePositions),
            currentNetworkModePosition_);
    }
}

// Reloads the page. With lockHeld true the offers are not read again, so both combo boxes keep
// their entries; the registration, operator and current-mode queries run either way.
void CNW_AN_GeneralInfo::RefreshGeneralInfo(bool lockHeld)
{
    NetworkAnalyzerState& state = context_.state;
    // The values are reset before any query, so one that reads nothing leaves a placeholder in
    // view and not the data of an earlier refresh.
    state.operatorName = std::string(kNoOperatorSelected);
    state.generation = std::string(kNoValue);
    state.technology = std::string(kNoValue);
    state.simOperatorName = std::string(kNoValue);
    SetText(kRegistrationText, std::string(kNoValue));
    for (int id : {kImsiLabel, kSoftwareLabel, kImeiLabel, kIccidLabel, kSimOperatorLabel, kMccMncLabel,
                   kSelectionModeLabel, kRegistrationLabel, kNetworkNameLabel, kTechnologyLabel})
        Enable(id, false);
    for (int id : {kNetworkName, kSelectionMode, kTechnology})
        SetText(id, {});

    // Each group holds the module on its own, so what the module says between them reaches the terminal.
    // Once refused (somebody else has the module) the refresh says so once and sends nothing more.
    bool refused = false;
    const auto group = [&](bool always, const std::function<void(CChannel&)>& exchanges) {
        // The offers group is the one passed with always false. A refusal in one group also stops
        // those after it: if the first hold fails, none of the others asks again.
        if ((!always && lockHeld) || refused)
            return;
        const ModulePort::Hold hold = HoldForWindow(context_.port, kAnalyzerHolder, this);
        refused = !hold;
        if (!hold)
            return;
        // A hold without an open channel skips the exchanges but does not count as a refusal, so
        // the next group still tries.
        if (const std::shared_ptr<CChannel> channel = hold.Channel())
            exchanges(*channel);
    };
    group(true, [this](CChannel& channel) {
        QueryRegistration(channel);
        QuerySimOperatorName(channel);
    });
    // Has to follow the first group, which updates the registration state.
    ShowRegistrationColours();
    // The identity comes from what the port already knows; the queries of this page do not read
    // it. Only the SIM operator's name was looked up above.
    const IdentityFields identity = context_.port.State().identity;
    ShowIdentity(kImeiLabel, kImei, identity.Imei);
    ShowIdentity(kImsiLabel, kImsi, identity.Imsi);
    ShowIdentity(kMccMncLabel, kMccMnc, identity.HomeNetwork);
    ShowIdentity(kSimOperatorLabel, kSimOperator, state.simOperatorName);
    ShowIdentity(kIccidLabel, kIccid, identity.Iccid);
    ShowIdentity(kSoftwareLabel, kSoftware, identity.FirmwareRelease);
    // This sets the selection mode, operator name and generation that the last lines of the
    // refresh display.
    group(true, [this](CChannel& channel) { QueryOperator(channel); });
    group(false, [this](CChannel& channel) { QueryOffers(channel); });
    group(true, [this](CChannel& channel) { QueryCurrentModes(channel); });

    // After the refresh the lists show the module's current values, so there is nothing to apply
    // until the user picks another entry.
    Enable(kSelectMode, false);
    Enable(kSelectIot, false);
    Enable(kNetworkNameLabel, true);
    SetText(kSelectionMode, automaticSelection_ ? " Automatic Selection" : " Manual Selection");
    Enable(kSelectionModeLabel, true);
    SetText(kNetworkName, " " + state.operatorName.substr(0, kOperatorColumnMax));
    Enable(kTechnologyLabel, true);
    SetText(kTechnology, " " + state.generation);
}

// Runs after a change the module accepted. The first round leaves the offers alone; if
// refreshCells_ returns false, one full round with the offers follows, and the result of the
// second cell refresh is ignored so that this cannot loop.
void CNW_AN_GeneralInfo::FollowUpRefresh(std::uint32_t pauseMs)
{
    platform::DefaultClock().SleepMs(pauseMs);
    RefreshGeneralInfo(true);
    if (!refreshCells_(false)) {
        RefreshGeneralInfo(false);
        (void)refreshCells_(false);
    }
}

void CNW_AN_GeneralInfo::ShowOperatorRows()
{
    // With sorting on, a row would move as soon as its text is set, so it stays off until all rows
    // are filled.
    list_->setSortingEnabled(false);
    list_->clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const OperatorEntry& entry = entries_[i];
        auto* row = new OperatorRow(list_);
        row->setText(0, ui::ToQString(std::string(AvailabilityText(entry.availability))));
        row->setText(1, ui::ToQString(OperatorColumnText(entry)));
        row->setText(2, ui::ToQString(entry.numeric));
        row->setText(3, ui::ToQString(std::string(AccessTechnologyName(entry.accessTechnology))));
        // The row keeps its index into entries_: after a sort, the third row on screen may still
        // carry 0 and so select the first record.
        row->setData(0, kOperatorRecordRole, static_cast<int>(i));
    }
    // The rows come in the answer's order until a header is clicked.
    list_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    list_->setSortingEnabled(true);
    selected_ = -1;
    selectionJustChanged_ = false;
    // OnOperatorRowChanged ignores a null item, so the selection and the button are reset here
    // explicitly.
    list_->setCurrentItem(nullptr);
    Enable(kSelectOperator, false);
}

void CNW_AN_GeneralInfo::OnOperatorList()
{
    for (int id : {kSelectMode, kSelectIot, kRefresh, kNetworkMode, kSelectOperator, kOperatorListButton,
                   kAutomaticSel})
        Enable(id, false);
    // Automatic Sel. is enabled exactly when the selection is manual, so its state can be derived
    // from the flag for restoring later.
    const bool automaticWasEnabled = !automaticSelection_;
    entries_.clear();
    selected_ = -1;
    // Shared by every exit where the page still exists. Select Operator is left out because no row
    // is selected any more.
    const auto restore = [this, automaticWasEnabled] {
        for (int id : {kSelectMode, kSelectIot, kNetworkMode, kRefresh, kOperatorListButton})
            Enable(id, true);
        Enable(kAutomaticSel, automaticWasEnabled);
    };
    if (!context_.Linked()) {
        restore();
        return;
    }
    // The scan processes events, and these may destroy the page. From then on no member may be
    // touched unless this pointer is still set.
    QPointer<CNW_AN_GeneralInfo> alive(this);
    ScanResult result;
    {
        const ModulePort::Hold hold = HoldForWindow(context_.port, kAnalyzerHolder, this);
        const std::shared_ptr<CChannel> channel = hold.Channel();
        if (!channel) {
            restore();
            return;
        }
        // The scan may take minutes: the window keeps painting and the user may give up on it.
        QPointer<QProgressDialog> progress =
            new QProgressDialog("Searching for operators...", "Cancel", 0, 0, this);
        progress->setObjectName("operatorScan");
        progress->setWindowTitle("Operator List");
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        progress->show();
        scanProgress_ = progress;
        result = ScanOperators(
            *channel, platform::DefaultClock(), OperatorScanTimeoutMs(context_.port.State().model),
            CurrentGeneralPagePauses().scanStepMs, [&] {
                // Handles pending events for at most about 20 ms per call, which keeps the dialog
                // painted and its Cancel button working. Returning false ends the scan.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                // A closing program cancels the scan as its Cancel does.
                return alive && progress && !progress->wasCanceled() && !channel->WaitsInterrupted();
            });
        // The page is gone and its progress dialog with it, so nothing is restored; the hold is a
        // local and still releases the module.
        if (!alive)
            return;
        scanProgress_ = nullptr;
        // Deleted inside the block, so the dialog is closed before the results are listed.
        delete progress.data();
    }
    // A cancelled or failed scan leaves the old rows in the list while entries_ is empty;
    // OnOperatorRowChanged copes with such rows.
    if (result.outcome == ScanOutcome::Listed) {
        Echo(result.read);
        entries_ = OperatorsOfScan(result.read, context_.state.currentAccessTechnology);
        ShowOperatorRows();
    }
    restore();
}

void CNW_AN_GeneralInfo::OnOperatorRowChanged(QTreeWidgetItem* item)
{
    if (!item)
        return;
    bool ok = false;
    const int key = item->data(0, kOperatorRecordRole).toInt(&ok);
    // Rows can outlive their records, because entries_ is emptied when a scan starts. Key 3
    // against no entries is out of range and selects nothing.
    if (!ok || key < 0 || key >= static_cast<int>(entries_.size())) {
        selected_ = -1;
        Enable(kSelectOperator, false);
        return;
    }
    selected_ = key;
    // Tells the mouse release that follows the press that this click chose a new row.
    selectionJustChanged_ = true;
    Enable(kSelectOperator, Selectable(entries_[static_cast<std::size_t>(key)]));
}

void CNW_AN_GeneralInfo::OnOperatorListRelease()
{
    // The first click on a row changes the current item and sets the flag, so its release only
    // clears the flag. A second click there changes nothing, finds the flag clear and drops the
    // selection below.
    if (selectionJustChanged_) {
        selectionJustChanged_ = false;
        return;
    }
    // A click that chose nothing new: on the empty part, or again on the chosen row.
    selected_ = -1;
    Enable(kSelectOperator, false);
    const QSignalBlocker block(list_);
    // Clearing the current item and clearing the highlight are separate steps in Qt, so both are
    // done.
    list_->setCurrentItem(nullptr);
    list_->clearSelection();
}

bool CNW_AN_GeneralInfo::eventFilter(QObject* watched, QEvent* event)
{
    // The release is only observed. It goes on to the base class, and the list still handles it.
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease)
        OnOperatorListRelease();
    return QWidget::eventFilter(watched, event);
}

void CNW_AN_GeneralInfo::OnSelectOperator()
{
    if (selected_ < 0 || selected_ >= static_cast<int>(entries_.size()))
        return;
    const std::optional<std::string> command =
        SelectOperatorCommand(entries_[static_cast<std::size_t>(selected_)]);
    // No command means that the entry cannot be selected, and then the module is not disturbed.
    if (!command || !context_.Linked())
        return;
    // This hold lasts to the end of the method, through the command and the follow-up refresh,
    // whose groups take theirs under the same holder name.
    const ModulePort::Hold hold = HoldForWindow(context_.port, kAnalyzerHolder, this);
    if (!hold)
        return;
    const ui::WaitCursor cursor;
    if (!Accepted(*command, kSelectOperatorTimeoutMs))
        return;
    // Reached only once the module has accepted the command. After a refusal the list stays, so
    // another operator can be tried without a new scan.
    ForgetOperatorList();
    FollowUpRefresh(CurrentGeneralPagePauses().afterOperatorChangeMs);
}

void CNW_AN_GeneralInfo::OnAutomaticSel()
{
    if (!context_.Linked())
        return;
    const ModulePort::Hold hold = HoldForWindow(context_.port, kAnalyzerHolder, this);
    if (!hold)
        return;
    const ui::WaitCursor cursor;
    if (!Accepted(std::string(kAutomaticSelectionCommand), kAutomaticSelectionTimeoutMs))
        return;
    ForgetOperatorList();
    FollowUpRefresh(CurrentGeneralPagePauses().afterOperatorChangeMs);
}

void CNW_AN_GeneralInfo::OnNetworkModeSelChange()
{
    // Enabled only for an entry that differs from the current one. With position 2 current,
    // choosing 0 enables the button and going back to 2 disables it.
    Enable(kSelectMode, networkMode_->currentIndex() != currentNetworkModePosition_);
}

void CNW_AN_GeneralInfo::OnIotTechSelChange()
{
    Enable(kSelectIot, iot_->currentIndex() != currentIotPosition_);
}

// Common path of both Select buttons: disables the busy controls, sends the command, refreshes
// when it succeeds and enables the controls in after. The Select button is in busy but not in
// after, so it stays disabled until the user picks a different entry.
void CNW_AN_GeneralInfo::SendModeCommand(const std::string& command, std::initializer_list<int> busy,
                                         std::initializer_list<int> after)
{
    for (int id : busy)
        Enable(id, false);
    if (context_.Linked() && !command.empty()) {
        const ModulePort::Hold hold = HoldForWindow(context_.port, kAnalyzerHolder, this);
        const ui::WaitCursor cursor;
        // A refused hold and a closed channel both end up as a null channel, which skips the
        // command and the refresh.
        if (const std::shared_ptr<CChannel> channel = hold.Channel();
            channel && RunSetCommand(*channel, platform::DefaultClock(), command, kModeSetStep,
                                     [this](const std::string& text) { Echo(text); }))
            FollowUpRefresh(CurrentGeneralPagePauses().afterModeChangeMs);
    }
    for (int id : after)
        Enable(id, true);
    // Runs whatever became of the command, so the operator list is emptied even when nothing was
    // sent.
    ForgetOperatorList();
}

void CNW_AN_GeneralInfo::ForgetOperatorList()
{
    list_->clear();
    // entries_ keeps its records, but with -1 here OnSelectOperator returns at once.
    selected_ = -1;
    Enable(kSelectOperator, false);
}

void CNW_AN_GeneralInfo::OnSelectMode()
{
    // The command is built from the list index and the position table, so it fits only while the
    // list and table come from the same reading of the offers.
    SendModeCommand(NetworkModeCommand(networkMode_->currentIndex(), context_.state.networkModePositions),
                    {kSelectMode, kRefresh, kNetworkMode}, {kRefresh, kNetworkMode});
}

void CNW_AN_GeneralInfo::OnSelectIotTech()
{
    SendModeCommand(IotTechnologyCommand(iot_->currentIndex(), context_.state.iotTechPositions),
                    {kSelectIot, kRefresh, kIot, kIotLabel}, {kRefresh, kIot, kIotLabel});
}

void CNW_AN_GeneralInfo::OnRefresh()
{
    // Checked before anything is cleared, so a busy module leaves the page as it was.
    if (!ModuleFreeForWindow(context_.port, this))
        return;
    for (int id :
         {kRefresh, kOperatorListButton, kNetworkMode, kImeiLabel, kImsiLabel, kIccidLabel, kSoftwareLabel})
        Enable(id, false);
    for (int id : {kImei, kImsi, kIccid, kSoftware})
        SetText(id, {});
    {
        const ui::WaitCursor cursor;
        RefreshGeneralInfo(false);
        // One retry of the full refresh and the cells if the first cell refresh returns false; the
        // second result is not looked at. The wait cursor covers both rounds and goes away with
        // the block.
        if (!refreshCells_(false)) {
            RefreshGeneralInfo(false);
            (void)refreshCells_(false);
        }
    }
    for (int id : {kRefresh, kOperatorListButton, kNetworkMode})
        Enable(id, true);
}

void CNW_AN_GeneralInfo::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // The gradient spans the current height, so it stretches with the page from the lighter top to
    // the darker bottom.
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, QColor(238, 244, 252));
    shade.setColorAt(1, QColor(214, 228, 246));
    painter.fillRect(rect(), shade);
}

} // namespace pemro::network
