/*
 * Builds the modeless Settings window from three tab pages and moves values between their controls
 * and the host's SettingsRecord. PrepareForOpening loads the record into the pages; ApplySettings
 * copies the pages back, on OK and before a connection attempt, while Cancel copies nothing. The
 * sequence timer is an exception, as its edits reach the record at once. Connect and Disconnect
 * presses pass through one-shot timers to ConnectStep and DisconnectStep, which consult flags
 * mirrored from the main window before calling the host. The line and PIN controls are locked
 * while the module is connected.
 */
#include "pemro/connection/windows/settingsdlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>

#include "hoz/ports/comports.h"
#include "pemro/connection/ftdilist.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/portdiscovery.h"
#include "pemro/connection/propertypages.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/buttons.h"
#include "pemro/connection/windows/dockwatch.h"
#include "pemro/connection/windows/fonts.h"
#include "ui/post.h"
#include "ui/statics.h"
#include "ui/text.h"
#include "ui/waitcursor.h"

namespace pemro {

namespace {

using namespace settingsid;

// The pages' 8-point dialog font; DejaVu Sans runs wider than the face the texts were fitted to, so a
// pixel smaller keeps the longest check box text on its page.
// How much wider than 290 pixels the pages are.
constexpr int kPageWidening = 70;

QFont PageFont()
{
    QFont font(DebianFace(kDialogFace));
    font.setStyleHint(QFont::SansSerif);
    // A pixel size does not vary with the screen's resolution, which matters because the controls
    // sit at fixed pixel positions.
    font.setPixelSize(10);
    return font;
}

QFont Bold(QFont font)
{
    font.setBold(true);
    return font;
}

void Name(QObject* object, int id)
{
    object->setObjectName(QString::number(id));
}

QImage PatternTile(int itsAGirl)
{
    // A small woven tile: two pale tones and a fine diagonal, so text stays readable on it.
    const QColor base = itsAGirl ? QColor(252, 232, 240) : QColor(226, 236, 250);
    const QColor line = itsAGirl ? QColor(244, 212, 226) : QColor(208, 222, 244);
    QImage tile(16, 16, QImage::Format_RGB32);
    tile.fill(base);
    // Two parallel diagonals, eight pixels apart. The second wraps at the edge: row 0 gets dots at
    // x 0 and 8, row 9 at x 9 and (9 + 8) % 16 = 1, so neighbouring tiles join without a break.
    for (int i = 0; i < 16; ++i) {
        tile.setPixelColor(i, i, line);
        tile.setPixelColor((i + 8) % 16, i, line);
    }
    return tile;
}

void FillBackground(QWidget* widget, int itsAGirl)
{
    QPainter painter(widget);
    painter.fillRect(widget->rect(), FeatureBackground(itsAGirl));
}

QPushButton* MakeButton(const char* text, int id, QRect geometry, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    Name(button, id);
    button->setGeometry(geometry);
    button->setFont(FeatureButtonFont());
    // Enter in an edit of a page must not press Connect.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

ui::CTransparentCStatic* MakeLabel(const char* text, int id, QRect geometry, QWidget* parent)
{
    auto* label = new ui::CTransparentCStatic(ui::ToQString(text), parent);
    // An id of 0 leaves the widget without an object name, for texts that nobody needs to look up.
    if (id != 0)
        Name(label, id);
    label->setGeometry(geometry);
    label->setFont(Bold(label->font()));
    return label;
}

CTransparentCheckBox* MakeCheck(const char* text, int id, QRect geometry, QWidget* parent)
{
    auto* box = new CTransparentCheckBox(ui::ToQString(text), parent);
    Name(box, id);
    box->setGeometry(geometry);
    box->setFont(Bold(box->font()));
    return box;
}

ui::CWhiteBkgndCStatic* MakeGroup(const char* title, int id, QRect geometry, QWidget* parent)
{
    auto* group = new ui::CWhiteBkgndCStatic(ui::ToQString(title), parent);
    if (id != 0)
        Name(group, id);
    group->SetGroupBox(true);
    group->setGeometry(geometry);
    group->setFont(Bold(group->font()));
    return group;
}

QLineEdit* MakeEdit(int id, QRect geometry, QWidget* parent, bool digitsOnly)
{
    auto* edit = new QLineEdit(parent);
    Name(edit, id);
    edit->setGeometry(geometry);
    // The pattern also matches an empty text, so the field can be cleared. It limits only what the
    // user types; setText goes past a validator. The edit is its parent and deletes it.
    if (digitsOnly)
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

// Radio buttons with their values 0..n-1 in the order given.
QButtonGroup* MakeRadios(std::initializer_list<std::pair<const char*, int>> radios, QPoint first, int step,
                         QWidget* parent)
{
    // The group gives each radio its position as id, so checkedId() returns the setting's value
    // directly, or -1 when none is checked. The control id goes only into the object name.
    auto* group = new QButtonGroup(parent);
    int value = 0;
    QPoint at = first;
    for (const auto& [text, id] : radios) {
        auto* radio = new CTransparentRadioButton(QString::fromLatin1(text), parent);
        Name(radio, id);
        radio->move(at);
        radio->adjustSize();
        group->addButton(radio, value++);
        at.ry() += step;
    }
    return group;
}

// The list re-reads the ports each time it is opened, as a drop-down list does.
class DropDownList final : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> onDropDown;
    void showPopup() override
    {
        // The callback runs before the base class opens the popup; otherwise the user would see
        // the entries from the previous reading.
        if (onDropDown)
            onDropDown();
        QComboBox::showPopup();
    }
};

std::optional<std::string> SelectedText(const QComboBox* list)
{
    // No selection is reported as no value, which keeps it apart from an entry whose text is
    // empty.
    if (list->currentIndex() < 0)
        return std::nullopt;
    return ui::FromQString(list->currentText());
}

std::vector<std::string> Items(const QComboBox* list)
{
    // The order is kept, so an index found in this vector can be used directly as an index into
    // the list.
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i)
        items.push_back(ui::FromQString(list->itemText(i)));
    return items;
}

} // namespace

QFont FeatureButtonFont()
{
    QFont font(DebianFace(kButtonFace));
    font.setStyleHint(QFont::SansSerif);
    // Height 14 is the whole cell: a 12-pixel em in this face.
    font.setPixelSize(12);
    font.setBold(true);
    return font;
}

QBrush FeatureBackground(int itsAGirl)
{
    // Images, not pixmaps: they may outlive the application object at exit.
    static const QImage boy = PatternTile(0);
    // Both tiles are drawn once, at the first call, and reused for every later paint. Zero selects
    // the first, any other value the second.
    static const QImage girl = PatternTile(1);
    return QBrush(itsAGirl ? girl : boy);
}

PortSources SystemPortSources()
{
    // The two listings serve different moments: the full one fills the drop-down list, the one
    // without modems is read when the selected port is examined.
    PortSources sources;
    sources.all = [] { return ListAllComPorts(); };
    sources.withoutModems = [] {
        hoz::PortList ports;
        (void)hoz::ListSetupApiComPorts(ports);
        std::vector<unsigned> numbers;
        hoz::ListDosComPorts(numbers);
        // The numbers are merged in whatever the first listing returned, since its result is
        // deliberately dropped.
        hoz::AddDosComPorts(ports, numbers);
        return ports;
    };
    sources.ftdi = MakeFtdiLibrary();
    return sources;
}

// ---- "Port Settings" ---------------------------------------------------------------------------------

CPortSettingsDlg::CPortSettingsDlg(PortSources& sources, INotice& notice, QWidget* parent)
    : QWidget(parent), sources_(sources), notice_(notice)
{
    // Frames first, so the radio buttons lie over them.
    MakeGroup("Parity", 1156, QRect(8, 92, 128, 126), this);
    MakeGroup("Data Bits", 1157, QRect(144, 92, 130, 58), this);
    MakeGroup("Stop Bits", 1158, QRect(144, 158, 130, 60), this);
    MakeGroup("Flow Control", 1169, QRect(8, 224, 266, 84), this);

    auto* ports = new DropDownList(this);
    Name(ports, PortList);
    ports->setGeometry(8, 8, 266, 24);
    // Opening the list by hand re-reads the ports, so a device plugged in while the window is open
    // shows up without reopening it.
    ports->onDropDown = [this] { BuildPortList(); };
    portList = ports;

    description = MakeLabel("", PortDescription, QRect(8, 36, 266, 18), this);

    speedList = new QComboBox(this);
    Name(speedList, SpeedList);
    speedList->setGeometry(8, 60, 110, 24);
    for (const char* speed : kSpeedTexts)
        speedList->addItem(QString::fromLatin1(speed));

    spiLabel = MakeLabel("SPI devices:", SpiLabel, QRect(128, 63, 90, 18), this);
    spiList = new QComboBox(this);
    Name(spiList, SpiList);
    spiList->setGeometry(218, 60, 56, 24);
    // The SPI controls start disabled and are enabled once an FTDI entry is selected.
    spiLabel->setEnabled(false);
    spiList->setEnabled(false);

    // The order of these entries is part of the stored settings. Parity 0 is None, 1 Even and 2
    // Odd; data bits 0 means 8 and 1 means 7. Moving an entry would change what saved values mean.
    parity = MakeRadios({{"None", 1160}, {"Even", 1159}, {"Odd", 1163}, {"Mark", 1161}, {"Space", 1162}},
                        QPoint(18, 110), 21, this);
    dataBits = MakeRadios({{"8", 1166}, {"7", 1167}}, QPoint(156, 108), 20, this);
    stopBits = MakeRadios({{"1", 1164}, {"2", 1165}}, QPoint(156, 174), 20, this);
    flow = MakeRadios(
        {{"Flow off", 1179}, {"Manual - RTS/DTR can be set or reset", 1180}, {"Hardware Handshaking", 1181}},
        QPoint(18, 240), 21, this);

    // activated is emitted for a user's choice only, not for setCurrentIndex. Code that selects a
    // port itself must call ListFtdiSpiDevices afterwards, as PrepareForOpening does for a new
    // window.
    connect(portList, &QComboBox::activated, this, [this] { ListFtdiSpiDevices(); });
    BuildPortList();
}

void CPortSettingsDlg::BuildPortList()
{
    // The selected text has to be read before clear() discards it. The text is kept rather than
    // the index, because ports may come or go and shift the positions.
    const std::optional<std::string> selected = SelectedText(portList);
    ports_ = sources_.all ? sources_.all() : hoz::PortList{};
    // Clearing and refilling changes the current index several times; listeners are kept from
    // seeing those passing states.
    const QSignalBlocker block(portList);
    portList->clear();
    for (const std::string& item : PortListTexts(ports_))
        portList->addItem(ui::ToQString(item));
    // The choice made before the list was opened stays, while its port is still there.
    const int again = selected ? portList->findText(ui::ToQString(*selected), Qt::MatchExactly) : -1;
    // Adding the first item selects it automatically, so this call is needed even for -1. If the
    // second of three ports was selected and has been unplugged, the list ends up with no
    // selection rather than with the first port.
    portList->setCurrentIndex(again);
}

void CPortSettingsDlg::ListFtdiSpiDevices()
{
    // ports_ now holds the list without modems until the next BuildPortList. The entries in the
    // drop-down list are not touched.
    ports_ = sources_.withoutModems ? sources_.withoutModems() : hoz::PortList{};
    const PortReaction reaction = ReactToPortItem(SelectedText(portList), ports_);
    switch (reaction.kind) {
    case PortReaction::Kind::Nothing:
        // With nothing to react to, only the description is emptied; the SPI controls keep the
        // state they had.
        description->setText(QString());
        return;
    case PortReaction::Kind::ComPort:
        // An ordinary port has no SPI devices, so the old numbers are removed too. Otherwise
        // ApplySettings would still pick up a selection made for an earlier FTDI entry.
        spiList->clear();
        spiList->setCurrentIndex(-1);
        spiList->setEnabled(false);
        spiLabel->setEnabled(false);
        description->setText(ui::ToQString(reaction.description));
        return;
    case PortReaction::Kind::Ftdi:
        break;
    }
    // The controls are enabled before the count is tried. Without a library, or when counting
    // fails, they stay enabled with their previous entries, and ftdiCount and the description keep
    // their old values.
    spiList->setEnabled(true);
    spiLabel->setEnabled(true);
    if (!sources_.ftdi)
        return;
    const FtdiCount counted = CountFtdiSpiDevices(*sources_.ftdi);
    if (!counted.error.empty()) {
        notice_.Show(counted.error, NoticeIcon::Warning);
        return;
    }
    ftdiCount = counted.count;
    spiList->clear();
    // Devices are shown counting from 1, while the selection is an index from 0: a count of 2
    // lists "1" and "2", and selection 0 marks "1". A count of 0 leaves the list empty.
    for (unsigned i = 1; i <= counted.count; ++i)
        spiList->addItem(QString::number(i));
    spiList->setCurrentIndex(counted.selection ? static_cast<int>(*counted.selection) : -1);
    description->setText(ui::ToQString(reaction.description));
}

void CPortSettingsDlg::SetLineControlsEnabled(bool enabled)
{
    portList->setEnabled(enabled);
    speedList->setEnabled(enabled);
    // A button group is not a widget and cannot be disabled as a whole, so its buttons are set one
    // by one. The SPI controls are left out; their state follows the selected port.
    for (QButtonGroup* group : {parity, dataBits, stopBits, flow}) {
        for (QAbstractButton* button : group->buttons())
            button->setEnabled(enabled);
    }
}

void CPortSettingsDlg::paintEvent(QPaintEvent* /*event*/)
{
    // The dialog sets this property from outside because the page has no access to the record. If
    // it was never set, toInt() gives 0 and the first tile is used.
    FillBackground(this, property("itsAGirl").toInt());
}

// ---- "Settings" --------------------------------------------------------------------------------------

CPIN_APNSettingsDlg::CPIN_APNSettingsDlg(SettingsRecord& settings, QWidget* parent)
    : QWidget(parent), settings_(settings)
{
    MakeLabel("SIM PIN", 1172, QRect(8, 12, 70, 18), this);
    pin = MakeEdit(Pin, QRect(84, 8, 100, 24), this, true);
    pin->setEchoMode(QLineEdit::Password);
    autoPin = MakeCheck("After connection enter once\nAT+CPIN=<pin>\n(only if needed)", AutoPin,
                        QRect(8, 36, 266, 52), this);
    autorun = MakeCheck("Automatic run sequence AUTORUN_SEQ", Autorun, QRect(8, 90, 266, 22), this);

    MakeLabel("AT Commands Sequence\nTimer Value in seconds:", 1185, QRect(8, 116, 180, 34), this);
    timerEdit = MakeEdit(TimerEditBox, QRect(192, 120, 44, 24), this, true);
    timerEdit->setMaxLength(3);
    timerSpin = new QSpinBox(this);
    Name(timerSpin, TimerSpin);
    // At 20 pixels wide, only the arrows of the spin box have room; the number itself is shown in
    // the edit to its left.
    timerSpin->setGeometry(236, 120, 20, 24);
    timerSpin->setRange(kTimerSeqMin, kTimerSeqMax);
    timerSpin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);

    MakeLabel("APN", 1173, QRect(8, 160, 70, 18), this);
    apn = MakeEdit(Apn, QRect(84, 156, 190, 24), this, false);
    autoApn = MakeCheck("Substitute the string \"<APN>\"\nin the set command +CGDCONT\n"
                        "es. AT+CGDCONT=1,\"IP\",\"<APN>\"",
                        AutoApn, QRect(8, 184, 266, 52), this);

    MakeLabel("My Phone\nNumber", 1184, QRect(8, 242, 74, 34), this);
    myNumber = MakeEdit(MyNumber, QRect(84, 246, 190, 24), this, false);
    autoMyNumber =
        MakeCheck("Substitute the string \"<MyNum>\" in the command +CMGS\nes. AT+CMGS=\"<MyNum>\"",
                  AutoMyNumber, QRect(4, 278, 282 + kPageWidening, 36), this);

    // The spin writes its position into its buddy, and the setting follows at once.
    connect(timerSpin, &QSpinBox::valueChanged, this, [this](int value) {
        settings_.TimerSeq = value;
        // Setting the text triggers OnTimerEditUpdate, which writes the value back to the spin box
        // with its signals blocked. That block is what ends the circle between the two controls.
        timerEdit->setText(QString::number(value));
    });
    connect(timerEdit, &QLineEdit::textChanged, this, [this] { OnTimerEditUpdate(); });
}

void CPIN_APNSettingsDlg::OnTimerEditUpdate()
{
    const TimerEdit edit = SequenceTimerEdit(ui::FromQString(timerEdit->text()));
    // A text that yields no value leaves the record and the spin box at the last good one, so a
    // half-finished entry does no harm to the setting.
    if (!edit.timerSeq)
        return;
    settings_.TimerSeq = *edit.timerSeq;
    {
        // Unblocked, valueChanged would write the number back into the edit while the user is
        // still typing in it.
        const QSignalBlocker block(timerSpin);
        timerSpin->setValue(*edit.timerSeq);
    }
    // A different text emits textChanged and enters this method again. An identical text emits
    // nothing, so the nesting stops once the replacement is stable.
    if (edit.replaceText)
        timerEdit->setText(ui::ToQString(*edit.replaceText));
}

void CPIN_APNSettingsDlg::ShowTimerSeq(int value)
{
    // Both controls are blocked so that showing a value does not write to the record. The text is
    // taken from the spin box after it has limited the value to its range: an out-of-range setting
    // is displayed at the nearest limit, while the record keeps its own number.
    const QSignalBlocker block(timerSpin);
    timerSpin->setValue(value);
    const QSignalBlocker blockEdit(timerEdit);
    timerEdit->setText(QString::number(timerSpin->value()));
}

void CPIN_APNSettingsDlg::SetPinControlsEnabled(bool enabled)
{
    // The autorun box and the sequence timer are not in this list, so they stay usable during a
    // connection.
    for (QWidget* control :
         std::initializer_list<QWidget*>{pin, autoPin, apn, autoApn, myNumber, autoMyNumber})
        control->setEnabled(enabled);
}

void CPIN_APNSettingsDlg::paintEvent(QPaintEvent* /*event*/)
{
    // This page holds the record itself and reads the current value at each paint, so it needs no
    // property.
    FillBackground(this, settings_.ItsAGirl);
}

// ---- "Server" ----------------------------------------------------------------------------------------

CServerSettingsDlg::CServerSettingsDlg(const std::string& serverPort, QWidget* parent) : QWidget(parent)
{
    MakeGroup("Server over TCP/length-prefixed framing", 0, QRect(8, 8, 270, 60), this);
    MakeGroup("Server over TCP/line-based protocol", 0, QRect(8, 78, 270, 60), this);
    MakeGroup("Server over Named Pipes", 0, QRect(8, 148, 270, 60), this);
    MakeLabel("Port Number:", 1373, QRect(20, 36, 100, 18), this);
    MakeLabel("Port Number:", 1375, QRect(20, 106, 100, 18), this);
    MakeLabel("Pipe Name:", 1380, QRect(20, 176, 100, 18), this);
    firstPort = MakeEdit(FirstServerPort, QRect(124, 32, 80, 24), this, true);
    secondPort = MakeEdit(SecondServerPort, QRect(124, 102, 80, 24), this, true);
    pipeName = MakeEdit(PipeName, QRect(124, 172, 140, 24), this, false);
    // The host's port is read only here, when the page is built; an empty one is replaced by 5000.
    firstPort->setText(ui::ToQString(serverPort.empty() ? std::string("5000") : serverPort));
    secondPort->setText(QStringLiteral("5100"));
    secondPort->setEnabled(false);
    pipeName->setText(QStringLiteral("CordwainAPI"));
}

void CServerSettingsDlg::paintEvent(QPaintEvent* /*event*/)
{
    FillBackground(this, property("itsAGirl").toInt());
}

// ---- the dialog --------------------------------------------------------------------------------------

CSettingsDlg::CSettingsDlg(IMainWindowHost& host, PortSources sources)
    : QDialog(host.MainWidget()), host_(host), sources_(std::move(sources))
{
    setWindowTitle(QStringLiteral("Settings"));
    setModal(false);
    // The pages are wider than their design sizes by what the "<MyNum>" box's first line needs in
    // this font; the buttons keep their places beside them.
    resize(416 + kPageWidening, 438);
    setFont(PageFont());

    connect_ = MakeButton("Connect", Connect, QRect(310 + kPageWidening, 51, 80, 23), this);
    disconnect_ = MakeButton("Disconnect", Disconnect, QRect(310 + kPageWidening, 84, 80, 23), this);
    ok_ = MakeButton("OK", Ok, QRect(310 + kPageWidening, 334, 80, 23), this);
    cancel_ = MakeButton("Cancel", Cancel, QRect(310 + kPageWidening, 367, 80, 23), this);
    const bool connected = host_.Port().Connected();
    // The two flags mirror what the main window allows and are kept apart from the buttons, since
    // the delayed steps check them again after a press. From here on SetConnectionButtons
    // maintains them.
    mainConnectEnabled_ = !connected;
    mainDisconnectEnabled_ = connected;
    connect_->setEnabled(mainConnectEnabled_);
    disconnect_->setEnabled(mainDisconnectEnabled_);

    tabs_ = new QTabWidget(this);
    tabs_->setGeometry(10, 10, 290 + kPageWidening, 380);
    tabs_->setTabPosition(QTabWidget::North);
    // The page keeps a reference to sources_ and lists the ports in its constructor, so the
    // sources must already have been moved into the member.
    portPage_ = new CPortSettingsDlg(sources_, host_.Notice(), tabs_);
    pinPage_ = new CPIN_APNSettingsDlg(host_.Settings(), tabs_);
    serverPage_ = new CServerSettingsDlg(host_.ServerPort(), tabs_);
    // The PIN page is missing here because it takes the value from the record itself.
    for (QWidget* page : std::initializer_list<QWidget*>{portPage_, serverPage_})
        page->setProperty("itsAGirl", host_.Settings().ItsAGirl);
    tabs_->addTab(portPage_, QStringLiteral("Port Settings"));
    tabs_->addTab(pinPage_, QStringLiteral("Settings"));
    tabs_->addTab(serverPage_, QStringLiteral("Server"));
    pinPage_->ShowTimerSeq(host_.Settings().TimerSeq);

    // One-shot timers: the work of a press runs once the press has been drawn.
    for (auto [timer, id] : {std::pair{&connectTimer_, IDT_SETTINGS_CONNECT},
                             std::pair{&disconnectTimer_, IDT_SETTINGS_DISCONNECT}}) {
        timer->setSingleShot(true);
        timer->setInterval(150);
        // The id is captured by an initialiser because a structured binding could not be captured
        // directly before C++20. The copy also outlives the loop, which the callback needs.
        QObject::connect(timer, &QTimer::timeout, this, [this, id = id] { OnTimer(id); });
    }
    new FeatureDockWatch(*this, host_, FeatureSlot::Settings);

    QObject::connect(connect_, &QPushButton::clicked, this, [this] { OnSettingsConnect(); });
    QObject::connect(disconnect_, &QPushButton::clicked, this, [this] { OnSettingsDisconnect(); });
    QObject::connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

CSettingsDlg::~CSettingsDlg() = default;

void CSettingsDlg::SelectSavedPort(bool justCreated)
{
    SettingsRecord& settings = host_.Settings();
    // Without a saved port the list is left as it is, and no warning is shown.
    if (settings.ComPort.empty())
        return;
    QComboBox* list = portPage_->portList;
    if (justCreated && settings.ComPort.find("FTDI") != std::string::npos) {
        portPage_->spiLabel->setEnabled(true);
        portPage_->spiList->setEnabled(true);
    }
    if (const auto index = FindPortItem(Items(list), settings.ComPort)) {
        list->setCurrentIndex(static_cast<int>(*index));
        return;
    }
    // From here the saved port is known to be absent. The user is warned, and with no ports at all
    // the record keeps its name, so the port can be found again at a later opening.
    host_.Notice().Show(PortNotAvailableText(settings.ComPort), NoticeIcon::Warning);
    if (list->count() == 0)
        return;
    // The fallback changes the record immediately, not on OK: the first entry becomes the saved
    // port, and Cancel does not bring the old one back.
    list->setCurrentIndex(0);
    // The port name alone, as the dialog itself takes it: Connect needs a name, not the description.
    settings.ComPort = ClassifyPort(ui::FromQString(list->itemText(0))).name;
    host_.ShowPortPane(settings.ComPort);
}

void CSettingsDlg::SelectSavedSpeed()
{
    SettingsRecord& settings = host_.Settings();
    if (settings.ComSpeed.empty())
        return;
    QComboBox* list = portPage_->speedList;
    if (const auto index = SelectByPrefix(Items(list), settings.ComSpeed, 1)) {
        list->setCurrentIndex(static_cast<int>(*index));
        return;
    }
    if (list->count() == 0)
        return;
    // An unknown speed is replaced by the first entry without a warning, and as with the port the
    // record changes at once.
    list->setCurrentIndex(0);
    settings.ComSpeed = ui::FromQString(list->itemText(0));
    host_.ShowSpeedPane(settings.ComSpeed);
}

void CSettingsDlg::PrepareForOpening(bool justCreated)
{
    // The port must be selected first, because ListFtdiSpiDevices works from the current
    // selection. It runs only for a new window; later openings keep the SPI list as the user left
    // it.
    SelectSavedPort(justCreated);
    if (justCreated)
        portPage_->ListFtdiSpiDevices();
    SelectSavedSpeed();

    const SettingsRecord& settings = host_.Settings();
    auto check = [](QButtonGroup* group, int value) {
        // button() returns null for a value that has no radio. The group then keeps its present
        // check mark: a parity of 7, with ids 0 to 4, changes nothing.
        if (QAbstractButton* button = group->button(value))
            button->setChecked(true);
    };
    check(portPage_->parity, settings.ComParity);
    check(portPage_->dataBits, settings.ComDataBits);
    check(portPage_->stopBits, settings.ComStopBits);
    check(portPage_->flow, settings.ComFlowControl);
    pinPage_->autoPin->setChecked(settings.AutoEnterPIN != 0);
    pinPage_->pin->setText(ui::ToQString(settings.CPIN_pin));
    pinPage_->autoApn->setChecked(settings.AutoEnterAPN != 0);
    pinPage_->apn->setText(ui::ToQString(settings.CGDCONT_ip_apn));
    pinPage_->autoMyNumber->setChecked(settings.AutoCheckMyPhoneNbr != 0);
    pinPage_->myNumber->setText(ui::ToQString(settings.MyPhoneNbr));

    const bool connected = host_.Port().Connected();
    // The state is asked afresh at each opening, so the locks are right even if the connection
    // changed while the window was hidden.
    portPage_->SetLineControlsEnabled(!connected);
    pinPage_->SetPinControlsEnabled(!connected);
    for (QWidget* page : std::initializer_list<QWidget*>{portPage_, serverPage_})
        page->setProperty("itsAGirl", settings.ItsAGirl);
    // Setting a dynamic property does not repaint anything by itself.
    update();
}

void CSettingsDlg::SetConnectedState(const ConnectedState& state)
{
    portPage_->SetLineControlsEnabled(!state.connected);
    pinPage_->SetPinControlsEnabled(!state.connected);
}

void CSettingsDlg::SetConnectionButtons(const ConnectionButtons& buttons)
{
    // Each field is optional; an absent one leaves both the flag and the button unchanged, so one
    // call can alter just one of the two.
    if (buttons.connectEnabled) {
        mainConnectEnabled_ = *buttons.connectEnabled;
        connect_->setEnabled(mainConnectEnabled_);
    }
    if (buttons.disconnectEnabled) {
        mainDisconnectEnabled_ = *buttons.disconnectEnabled;
        disconnect_->setEnabled(mainDisconnectEnabled_);
    }
}

bool CSettingsDlg::AutorunSequenceEnabled() const
{
    // The check box is the only place where this choice is kept: neither PrepareForOpening nor
    // ApplySettings connects it to the record.
    return pinPage_->autorun->isChecked();
}

void CSettingsDlg::EnableAutorunSequence()
{
    pinPage_->autorun->setChecked(true);
}

void CSettingsDlg::ApplySettings(bool /*fromOk*/)
{
    // The dialog itself holds nothing of the record, so from OK or not the pages are what is copied.
    PageValues values;
    // A list without a selection gives no value here rather than an empty string, so
    // ApplyPageValues can tell the two apart.
    values.portItem = SelectedText(portPage_->portList);
    values.speed = SelectedText(portPage_->speedList);
    values.parity = portPage_->parity->checkedId();
    values.dataBits = portPage_->dataBits->checkedId();
    values.stopBits = portPage_->stopBits->checkedId();
    values.flowControl = portPage_->flow->checkedId();
    // The index is converted only when it is not negative; -1 turned into a size_t would become a
    // huge device index.
    if (portPage_->spiList->currentIndex() >= 0)
        values.spiSelection = static_cast<std::size_t>(portPage_->spiList->currentIndex());
    values.autoEnterPin = pinPage_->autoPin->isChecked() ? 1 : 0;
    values.pin = ui::FromQString(pinPage_->pin->text());
    values.autoEnterApn = pinPage_->autoApn->isChecked() ? 1 : 0;
    values.apn = ui::FromQString(pinPage_->apn->text());
    values.autoCheckMyPhoneNbr = pinPage_->autoMyNumber->isChecked() ? 1 : 0;
    values.myPhoneNbr = ui::FromQString(pinPage_->myNumber->text());
    // A flow control radio the record never set leaves none checked: keep the record's value then.
    if (values.flowControl < 0)
        values.flowControl = host_.Settings().ComFlowControl;

    // The call updates the record in place. The outcome carries what must also reach the panes and
    // the port, and only the fields that are set are passed on.
    const ApplyOutcome outcome = ApplyPageValues(values, host_.Settings());
    if (outcome.portPane)
        host_.ShowPortPane(*outcome.portPane);
    if (outcome.spiDeviceNumber)
        host_.Port().SetSpiDeviceNumber(*outcome.spiDeviceNumber);
    if (outcome.speedPane)
        host_.ShowSpeedPane(*outcome.speedPane);
}

void CSettingsDlg::OnSettingsConnect()
{
    // A second press within the 150 milliseconds restarts the countdown, so a double click leads
    // to one connection attempt.
    connectTimer_.start();
}

void CSettingsDlg::OnSettingsDisconnect()
{
    // Restarting works here as for Connect: quick repeated presses end in a single step.
    disconnectTimer_.start();
}

void CSettingsDlg::OnTimer(int id)
{
    if (id == IDT_SETTINGS_CONNECT) {
        connectTimer_.stop();
        ConnectStep();
    } else if (id == IDT_SETTINGS_DISCONNECT) {
        disconnectTimer_.stop();
        DisconnectStep();
    }
}

void CSettingsDlg::ConnectStep()
{
    // The flag is checked now and not at the press, because the main window may have changed its
    // state during the delay. A refused press also brings the button back in line with the flag.
    if (!mainConnectEnabled_) {
        host_.Notice().Show(kConnectNotEnabledText, NoticeIcon::None);
        connect_->setEnabled(false);
        return;
    }
    const ui::WaitCursor cursor;
    // Connect takes no arguments, so the values on the pages have to be in the record and the port
    // before it is called. They stay there even if the attempt fails.
    ApplySettings(false);
    host_.Port().SetOverlappedIo(true);
    if (!host_.Connect().Failed()) {
        IMainWindowHost* host = &host_;
        // Opening the terminal is posted so that this step and its wait cursor end first. The
        // callback captures the host pointer and uses nothing of the dialog.
        ui::Post(this, [host] { host->OnShowTerminal(); });
        return;
    }
    // Away and back, so the pages are drawn again.
    const int current = tabs_->currentIndex();
    tabs_->setCurrentIndex(current != 0 ? 0 : 1);
    tabs_->setCurrentIndex(current != 0 ? 1 : 0);
}

void CSettingsDlg::DisconnectStep()
{
    // The same late check as in ConnectStep, against the other flag.
    if (!mainDisconnectEnabled_) {
        host_.Notice().Show(kDisconnectNotEnabledText, NoticeIcon::None);
        disconnect_->setEnabled(false);
        return;
    }
    // The cursor object restores the pointer when it leaves the scope, after Disconnect has
    // returned.
    const ui::WaitCursor cursor;
    (void)host_.Disconnect();
}

ServerPageTexts CSettingsDlg::ServerTexts() const
{
    // These are the texts as they stand in the edits, whether or not the user has pressed OK.
    return {ui::FromQString(serverPage_->firstPort->text()), ui::FromQString(serverPage_->secondPort->text()),
            ui::FromQString(serverPage_->pipeName->text())};
}

void CSettingsDlg::ClearPipeName()
{
    serverPage_->pipeName->clear();
}

void CSettingsDlg::CloseStep()
{
    // Both ways of closing end here, so the host hears of it once per closing. The base class has
    // hidden the window by then, and the object lives on for the next opening.
    host_.FeatureWindowClosed(FeatureSlot::Settings);
}

void CSettingsDlg::accept()
{
    // The pages are copied while the window is still open; by the time the host is told of the
    // closing, the record is up to date.
    ApplySettings(true);
    QDialog::accept();
    CloseStep();
}

void CSettingsDlg::reject()
{
    // Cancel, Escape and the close box: hidden, nothing copied.
    QDialog::reject();
    CloseStep();
}

void CSettingsDlg::paintEvent(QPaintEvent* /*event*/)
{
    FillBackground(this, host_.Settings().ItsAGirl);
}

std::unique_ptr<ISettingsWindow> MakeSettingsWindow(IMainWindowHost& host)
{
    // The machine's real port listings are bound here alone; the dialog takes its sources as a
    // parameter and works with others just as well.
    return std::make_unique<CSettingsDlg>(host, SystemPortSources());
}

} // namespace pemro
