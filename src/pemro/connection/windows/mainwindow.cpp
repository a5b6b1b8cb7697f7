/*
 * Runs the main window, a fixed-size picture whose tiles open the feature windows, connect and
 * disconnect the module and end the program. OnInitDialog loads the settings in two phases with
 * the terminal made between them, then applies the command line and the restart markers. A feature
 * tile leads to OpenFeatureWindow, which closes what stands in the way, creates the window on
 * first use and shows it. windows_ owns these windows by slot, while slots_ and savedRects_ keep
 * their open and docked state. The module link reports back through this class, and CloseProgram
 * saves the settings before it shuts down workers, link and port.
 */
#include "pemro/connection/windows/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <system_error>

#include "pemro/connection/ftdilist.h"
#include "pemro/connection/pinstore.h"
#include "pemro/connection/restartfiles.h"
#include "pemro/connection/windows/aboutdlg.h"
#include "pemro/connection/windows/devicewatch.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/connection/windows/reflashdlg.h"
#include "platform/folders.h"
#include "ui/messagebox.h"
#include "ui/post.h"
#include "ui/statics.h"
#include "ui/text.h"

namespace pemro {

namespace {

namespace fs = std::filesystem;

// Used for the title bar; the boxes opened by Show take their title from
// QApplication::applicationName() instead.
constexpr const char* kCaption = "Vorel Halvenord Cordwain";

// Selects the starting size and weight in TileFontOf. It is independent of the tile's size in
// pixels: 1007 is 104 wide and still uses Large.
enum class TileFont { Large, Medium };

// One row per tile, turned into a TileButton by BuildControls. The id becomes the key in tiles_,
// so a handler can be connected only to an id that has a row here.
struct TileLayout {
    int id;
    int x, y, size;
    const char* toolTip;
    const char* picture; // the word drawn into the tile's picture
    // Read with QColor::fromRgba, which takes the top byte as alpha, so a row needs 0xff there to
    // be opaque.
    QRgb colour;
    TileFont font;
    // A tile that is not shown is still created and can be found through Tile(). 1007 has the same
    // square as 1353, so showing both would lay one over the other.
    bool shown;
};

// Where the tiles sit (pixels of the client area) and what their pictures show.
constexpr TileLayout kTiles[] = {
    {1003, 10, 10, 120, "SMS Messaging", "SMS", 0xff2f7fbf, TileFont::Large, true},
    {1008, 148, 18, 104, "Settings", "Settings", 0xff6f6f7f, TileFont::Medium, true},
    {1004, 270, 10, 120, "SIM phonebook", "Phonebook", 0xff3f9f5f, TileFont::Large, true},
    {1009, 18, 148, 104, "Connect", "Connect", 0xff2f9f2f, TileFont::Medium, true},
    {1012, 278, 148, 104, "Disconnect", "Disconnect", 0xffbf3f2f, TileFont::Medium, true},
    {1005, 10, 270, 120, "Calls", "Calls", 0xffbf7f1f, TileFont::Large, true},
    {1353, 148, 278, 104, "IoT Connectivity", "IoT", 0xff1f8f8f, TileFont::Medium, true},
    {1007, 148, 278, 104, "Exit", "Exit", 0xff7f1f1f, TileFont::Large, false},
    {1006, 270, 270, 120, "AT Terminal", "AT", 0xff3f3f8f, TileFont::Large, true},
    {1010, 0, 0, 1, "", "", 0xff000000, TileFont::Medium, false},
    {1011, 0, 0, 1, "", "", 0xff000000, TileFont::Medium, false},
};

// One row per text between the tiles. Whether the caption is empty decides the font, the greying
// and what ClearIdentityLabels puts back.
struct LabelLayout {
    int id;
    int x, y;
    const char* caption; // empty for a value
};

// A caption starts at x 140 and its value 18 pixels further in and 15 lower. With labels of 110 by
// 15 the block covers x 140 to 268 and y 140 to 260, which just fits between Connect (ends at 122)
// and Disconnect (starts at 278), and between the tiles above and below.
constexpr LabelLayout kLabels[] = {
    {1146, 140, 140, "IMEI:"},  {1147, 158, 155, ""}, {1141, 140, 170, "Manufacturer:"}, {1140, 158, 185, ""},
    {1142, 140, 200, "Model:"}, {1143, 158, 215, ""}, {1144, 140, 230, "Fw Release:"},   {1145, 158, 245, ""},
};

// Caption and value of each identity pair.
constexpr std::pair<int, int> kIdentityPairs[] = {{1146, 1147}, {1141, 1140}, {1142, 1143}, {1144, 1145}};

// Gives the size a tile's word starts from; TileButton::paintEvent may draw it smaller.
QFont TileFontOf(TileFont font)
{
    // "Lucida Sans Unicode" 25/700 for the large tiles and 17/800 for the others.
    QFont f(DebianFace(kTileFace));
    // The size must be set in pixels: paintEvent shrinks the word by reading pixelSize(), which is
    // -1 for a font given in points.
    f.setPixelSize(font == TileFont::Large ? 25 : 17);
    f.setWeight(font == TileFont::Large ? QFont::Bold : QFont::ExtraBold);
    return f;
}

// The two background pictures: 257 (blue) and, with ItsAGirl, 272 (rose): a diagonal gradient crossed by
// faint white lines every 16 pixels. Worked out pixel by pixel rather than painted: Qt's painter fills an
// area this large with a pool of threads that then idle for half a minute, in every run, headless too. The
// window takes the picture's size as its client area.
QSize BackgroundSize(bool girl)
{
    // The rose picture is 10 pixels taller, so ChooseBackground also changes the window's height
    // when it switches.
    return girl ? QSize(400, 410) : QSize(400, 400);
}

// Projects each pixel's centre onto the diagonal and uses the result, 0 to 1, to blend the two
// colours. In the 400 by 400 picture the top left pixel gives (200 + 200) / 320000 = 0.00125 and
// the bottom right one 0.99875, so the end colours are all but reached in the corners.
QPixmap BackgroundPicture(bool girl)
{
    const QSize size = BackgroundSize(girl);
    const QColor from = girl ? QColor(0xfb, 0xe3, 0xee) : QColor(0xe3, 0xee, 0xfb);
    const QColor to = girl ? QColor(0xd9, 0x8c, 0xb3) : QColor(0x6c, 0x8c, 0xbf);
    constexpr int kLineEvery = 16;
    constexpr int kLineAlpha = 60;
    const double w = size.width();
    const double h = size.height();
    // Adding 0.5 before the cast rounds to the nearest value, which holds because colour parts are
    // not negative. Halfway between 227 and 108 is 167.5, stored as 168.
    const auto mix = [](int a, int b, double t) { return static_cast<int>(a + (b - a) * t + 0.5); };
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        // Format_RGB32 keeps one QRgb per pixel, so a scan line can be written as an array of
        // them; qRgb fills in the 0xff that the format expects in the top byte.
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Where the pixel's centre falls along the diagonal from the top left to the bottom right.
            const double t = std::clamp(((x + 0.5) * w + (y + 0.5) * h) / (w * w + h * h), 0.0, 1.0);
            int r = mix(from.red(), to.red(), t);
            int g = mix(from.green(), to.green(), t);
            int b = mix(from.blue(), to.blue(), t);
            // x - y is constant along a line that falls to the right, so every sixteenth such line
            // is lightened. The added height sets where the lines start: 400 is a multiple of 16
            // and one line runs through the top left corner, while with 410 the first one meets
            // the top edge at x = 6 (6 + 410 = 416).
            if ((x - y + size.height()) % kLineEvery == 0) {
                // Moves the colour 60/255 of the way to white, so a part of 108 becomes 143.
                r = mix(r, 255, kLineAlpha / 255.0);
                g = mix(g, 255, kLineAlpha / 255.0);
                b = mix(b, 255, kLineAlpha / 255.0);
            }
            line[x] = qRgb(r, g, b);
        }
    }
    return QPixmap::fromImage(std::move(picture));
}

// Gives the rectangle of the frame, title bar and borders included, which is what the docking code
// compares and Place expects.
Rect RectOf(const QWidget* window)
{
    const QRect g = window->frameGeometry();
    // Right and bottom lie one past the last pixel: a frame at x 100 and 400 wide ends at 500,
    // where QRect::right() would say 499. Width() and Height() in Place rely on this.
    return {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

// There is no default case, so a compiler can warn when NoticeIcon gains a value; such a value
// would get no icon.
ui::Icon IconOf(NoticeIcon icon)
{
    switch (icon) {
    case NoticeIcon::Warning:
        return ui::Icon::Warning;
    case NoticeIcon::Information:
        return ui::Icon::Information;
    case NoticeIcon::None:
        break;
    }
    return ui::Icon::None;
}

// The two ways CreateFeatureWindow can fail: noObject when there is no factory or it returns null,
// noWindow when the object made has no widget.
struct SlotTexts {
    const char* noObject;
    const char* noWindow;
};

// Read by Index(slot), so the rows must stay in the order of the feature slots.
constexpr SlotTexts kSlotTexts[kFeatureSlotCount] = {
    {"Error creating Dialog [SMS]", "Error creating Dialog [SMS]"},
    {"Error Creating Dialog [ConnectionProperties] Object", "Error creating Dialog [ConnectionProperties]"},
    {"Error Creating Dialog [Phonebook] Object", "Error creating Dialog [Phonebook]"},
    {"Error Creating Dialog [Call] Object", "Error creating Dialog [Call]"},
    {"Error Creating Dialog [Custom] Object", "Error creating Dialog [Custom]"},
    // The consume window gave no message of its own; the user is still told.
    {"Error creating Dialog [Consume]", "Error creating Dialog [Consume]"},
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Tiles

TileButton::TileButton(int id, const QString& picture, const QColor& colour, QWidget* parent)
    : QAbstractButton(parent), id_(id), picture_(picture), colour_(colour)
{
    // Makes Qt repaint the tile when the mouse enters or leaves; without it the lighter face
    // chosen by underMouse() would not appear or go away in time.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

// Draws the whole tile from colour_ and the button's state, so a change of state needs no more
// than a repaint.
void TileButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor face = colour_;
    // The order matters: a disabled tile stays grey even under the mouse, and a pressed one is
    // dark although the mouse is over it too.
    if (!isEnabled())
        face = QColor(150, 150, 150);
    else if (isDown())
        face = colour_.darker(130);
    else if (underMouse())
        face = colour_.lighter(125); // the hot picture
    // The outline's pen is 2 wide and centred on the path, so it reaches 1 pixel beyond it. The
    // inset of 2 keeps it inside the widget.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, face.lighter(140));
    gradient.setColorAt(1, face);
    QPainterPath path;
    path.addRoundedRect(r, 14, 14);
    p.fillPath(path, gradient);
    p.setPen(QPen(face.darker(150), 2));
    p.drawPath(path);

    // The picture's word, made smaller until it fits.
    QFont f = font();
    // Works on a copy of the font, so each paint starts again from the full size. A tile of 104
    // leaves 104 - 4 - 8 = 92 pixels for the word, one of 120 leaves 108. The search stops at 8
    // pixels, whatever the width is then.
    while (f.pixelSize() > 8 && QFontMetrics(f).horizontalAdvance(picture_) > r.width() - 8)
        f.setPixelSize(f.pixelSize() - 1);
    p.setFont(f);
    p.setPen(isEnabled() ? Qt::white : QColor(225, 225, 225));
    p.drawText(r, Qt::AlignCenter, picture_);
}

// ---------------------------------------------------------------------------------------------------------
// Construction and start-up

CVorelCordwainDlg::CVorelCordwainDlg(MainWindowParts parts, QWidget* parent)
    : QDialog(parent), commandLine_(std::move(parts.commandLine)), factories_(std::move(parts.factories)),
      pins_(parts.pins), ftdi_(parts.ftdi ? std::move(parts.ftdi) : MakeFtdiLibrary()),
      dataFolder_(parts.dataFolder.empty() ? RestartDataFolder() : parts.dataFolder),
      watchDevicesOn_(parts.watchDevices)
{
    restart_ = std::move(parts.restart);
    arguments_ = std::move(parts.arguments);
    openDocument_ = std::move(parts.openDocument);
    // Made before the loss watch and the link, which both refer to it.
    port_ = std::make_unique<ModulePort>();
    // A port that went away is met as an unplugged module is: Disconnect, and a box that says so; only once
    // the terminal has shown everything received before the loss.
    lossWatch_ = port_->WatchLoss([this] {
        // terminal_ is looked at when the posted call runs, not when the loss is reported, so a
        // terminal made in between is taken into account.
        ui::Post(this, [this] {
            if (terminal_ == nullptr)
                link_->OnPortLost();
            else
                terminal_->AfterLostPortShown([this] { link_->OnPortLost(); });
        });
    });
    // The link gets this window as its view, notice and terminal while tiles_ and labels_ are
    // still empty. It must not call back to set buttons or labels before BuildControls has run.
    link_ = std::make_unique<CModuleLink>(CModuleLink::Parts{
        .settings = settings_,
        .view = *this,
        .notice = *this,
        .terminal = *this,
        .ftdi = *ftdi_,
        .port = *port_,
        .clock = parts.clock,
        .channelFactory = std::move(parts.channelFactory),
    });
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    // No settings are loaded yet, so the window starts with the blue picture; OnInitDialog
    // replaces it through ChooseBackground.
    background_ = BackgroundPicture(false);
    setFixedSize(background_.size());
    BuildControls();
    moveEnd_.setSingleShot(true);
    // Each moveEvent starts the timer anew, so it fires 250 ms after the last one. A drag that
    // reports a move every 20 ms keeps it waiting until the window rests.
    moveEnd_.setInterval(250);
    connect(&moveEnd_, &QTimer::timeout, this, [this] { OnExitSizeMove(); });
}

CVorelCordwainDlg::~CVorelCordwainDlg()
{
    // Users of the module end first (OnDestroy), then the link and the port (the receive thread is joined
    // before the terminal it hands its passes to goes), then the windows are freed.
    OnDestroy();
    link_.reset();
    // The callback captures this window and uses link_ and terminal_, so the watch ends before the
    // port it was taken from is freed.
    lossWatch_.End();
    port_.reset();
    // terminal_ and settingsWindow_ only point into objects that windows_ owns. They are cleared
    // first, so code reached while the windows are being freed finds null and not a dangling
    // pointer.
    terminal_ = nullptr;
    settingsWindow_ = nullptr;
    for (auto& window : windows_)
        window.reset();
}

// Creates tiles, labels, the About action and the F1 shortcut as children of this window, so Qt
// frees them with it; tiles_ and labels_ merely point to them.
void CVorelCordwainDlg::BuildControls()
{
    for (const TileLayout& entry : kTiles) {
        auto* tile = new TileButton(entry.id, QString::fromLatin1(entry.picture),
                                    QColor::fromRgba(entry.colour), this);
        tile->setGeometry(entry.x, entry.y, entry.size, entry.size);
        tile->setFont(TileFontOf(entry.font));
        tile->setToolTip(QString::fromLatin1(entry.toolTip));
        tile->setVisible(entry.shown);
        tiles_[entry.id] = tile;
    }
    // Nothing is connected at the start. From here on the link switches Connect and Disconnect
    // through SetConnectionButtons.
    tiles_[IDC_DISCONNECT]->setEnabled(false);

    // The id must have a row in kTiles: operator[] would otherwise add a null entry and there
    // would be no button to connect.
    const auto connectTile = [this](int id, void (CVorelCordwainDlg::*handler)()) {
        connect(tiles_[id], &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    connectTile(IDC_SMS, &CVorelCordwainDlg::OnSmsMessaging);
    connectTile(IDC_SETTINGS, &CVorelCordwainDlg::OnConnectionProperties);
    connectTile(IDC_PHONEBOOK, &CVorelCordwainDlg::OnPhonebook);
    connectTile(IDC_CALLS, &CVorelCordwainDlg::OnCallList);
    connectTile(IDC_TERMINAL, &CVorelCordwainDlg::OnShowTerminal);
    connectTile(IDC_CONSUME, &CVorelCordwainDlg::OnConsume);
    connectTile(IDC_EXIT, &CVorelCordwainDlg::OnExit);
    // Connect and Disconnect return a result, so they do not fit the handler type of connectTile
    // and get lambdas that drop it.
    connect(tiles_[IDC_CONNECT], &QAbstractButton::clicked, this, [this] { (void)Connect(); });
    connect(tiles_[IDC_DISCONNECT], &QAbstractButton::clicked, this, [this] { (void)Disconnect(); });

    // The title bar's menu is the window manager's: the About command goes into the window's own.
    auto* about = new QAction(QString::fromLatin1(kAboutText), this);
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });
    addAction(about);
    // Has Qt build the right-click menu from the window's actions, which is how the About action
    // added above can be reached.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { OpenUserGuide(); });

    // The caption font is the dialog's at weight 700, the value font at 900.
    // The dialog font is 8 points on the 96 dpi screen the layout was made for: 11 pixels.
    QFont captionFont = font();
    captionFont.setPixelSize(11);
    captionFont.setWeight(QFont::Bold);
    QFont valueFont = captionFont;
    valueFont.setWeight(QFont::Black);
    valueFont.setPixelSize(10); // fifteen IMEI digits in 110 pixels
    for (const LabelLayout& entry : kLabels) {
        auto* label = new ui::CTransparentCStatic(QString::fromLatin1(entry.caption), this);
        label->setGeometry(entry.x, entry.y, 110, 15);
        // An empty caption marks a value. Values stay enabled from the start, since with no text
        // there is nothing to grey.
        const bool caption = entry.caption[0] != '\0';
        label->setFont(caption ? captionFont : valueFont);
        label->setEnabled(!caption); // greyed until a value is known
        labels_[entry.id] = label;
    }
}

// Reads ItsAGirl, so the settings must be loaded first. The explicit update() is needed when the
// size does not change, as no resize would then bring a repaint.
void CVorelCordwainDlg::ChooseBackground()
{
    background_ = BackgroundPicture(settings_.ItsAGirl != 0);
    setFixedSize(background_.size());
    update();
}

// Start-up in a fixed order. SkipStartUp from either settings phase ends it early but still
// returns true: after the first phase there is no terminal yet, after the second the terminal
// exists but command line, device watch and restart markers are passed over. False comes back only
// when the device watch was wanted and could not start.
bool CVorelCordwainDlg::OnInitDialog()
{
    if (LoadSettingsFirstPhase(settings_, *this) == SettingsResult::SkipStartUp) {
        show();
        return true;
    }

    // Leftovers of an installer in the scratch folder; an empty folder goes with them.
    if (const fs::path temp = platform::TempFolder(); !temp.empty()) {
        const fs::path leftovers = temp / "RUVOtemp";
        std::error_code ec;
        // Errors go to ec and are ignored, because these files are usually absent and start-up
        // must not fail over them.
        fs::remove(leftovers / "Yub Ver_2.0.23 - HOZ_2.0.39.exe", ec);
        fs::remove(leftovers / "ModifyMsiToEnableLaunchApplication.js", ec);
        // symlink_status does not follow links, so a link of this name is left alone. remove()
        // deletes a folder only when it is empty, so one with other files in it stays.
        if (fs::is_directory(fs::symlink_status(leftovers, ec)))
            fs::remove(leftovers, ec);
    }

    // Scaled from the picture set by the constructor, before ChooseBackground can change it. The
    // About box shows the same icon.
    setWindowIcon(QIcon(background_.scaled(32, 32)));
    ChooseBackground();
    port_->SetSpiDeviceNumber(2);
    // Must come before CreateTerminal and the command line, which begin to fill in the state of
    // the windows.
    slots_ = {};
    savedRects_ = {};
    moving_ = false;
    show();

    CreateTerminal();

    if (LoadSettingsSecondPhase(settings_, *this, pins_) == SettingsResult::SkipStartUp)
        return true;
    // The terminal loaded its tree when it was made, before the hide flags were read.
    if (terminal_)
        terminal_->RebuildCommandTree();
    // Runs after both settings phases so that the command line wins over stored values, and before
    // the panes are written so that they show the port and speed really used.
    // PerformCommandLineAction then tests serverPort_.
    ApplyCommandLineOverrides(settings_, commandLine_, serverPort_);
    if (terminal_) {
        terminal_->ShowPortPane(settings_.ComPort);
        terminal_->ShowSpeedPane(settings_.ComSpeed);
    }

    PerformCommandLineAction();

    if (terminal_)
        terminal_->ApplyDisplaySettings(settings_);
    savedStorages_ = {};

    if (watchDevicesOn_ && !WatchDevices())
        return false;

    // Comes last because it may connect, open the terminal and fill its views, all of which need
    // the settings and the terminal in place.
    ReadRestartMarkers();
    return true;
}

// Makes the terminal at start-up but keeps it hidden, so that received data has a sink before the
// user opens it. Its slot is not marked open; a later press of the tile finds the window there and
// calls PrepareForOpening(false). When creation fails, CreateFeatureWindow has already told the
// user.
void CVorelCordwainDlg::CreateTerminal()
{
    const std::size_t i = Index(FeatureSlot::AtTerminal);
    if (!CreateFeatureWindow(FeatureSlot::AtTerminal))
        return;
    IFeatureWindow& window = *windows_[i];
    terminal_->SetCustomOnly(customOnly_);
    window.SetConnectedState({.connected = link_->Connected()});
    terminal_->RefreshLineStatus();
    window.Widget()->hide();
}

// Gives nothing until the settings window has been made once. After that the texts can be read
// even while it is closed, because closing does not free it.
std::optional<ServerPageTexts> CVorelCordwainDlg::ServerPage() const
{
    if (settingsWindow_ == nullptr)
        return std::nullopt;
    return settingsWindow_->ServerTexts();
}

void CVorelCordwainDlg::ClearServerPipeName()
{
    if (settingsWindow_ != nullptr)
        settingsWindow_->ClearPipeName();
}

// ID_START_SERVER of the terminal window.
constexpr int kStartServerCommand = 32915;

// Turns the ACTION word into settings for the connection and then presses the tiles as a user
// would. The word must match a row exactly, case included; an empty or unknown one changes
// nothing.
void CVorelCordwainDlg::PerformCommandLineAction()
{
    const std::string& action = commandLine_.ACTION;
    struct ActionRow {
        const char* word;
        int sendInitial;
        bool autorun;
        // No value leaves closeAfter_ as it was, which is the case for plain CONNECT; the other
        // rows set it to true or false.
        std::optional<bool> closeAfter;
        bool startServer;
    };
    static constexpr ActionRow kActions[] = {
        {"CONNECT", 1, false, std::nullopt, true},
        {"CONNECT_AUTORUN_SEQ", 1, true, false, false},
        {"CONNECT_AUTORUN_SEQ_AND_CLOSE", 1, true, true, false},
        {"CONNECT_NO_AT", 0, false, false, true},
        {"CONN_TL_NO_AT", 0, false, false, true},
        {"CONN_TR_NO_AT", 0, false, false, true},
        {"CONNECT_NO_AT_AUTORUN_SEQ", 0, true, false, false},
    };
    const ActionRow* entry = nullptr;
    for (const ActionRow& a : kActions)
        if (action == a.word)
            entry = &a;
    if (entry == nullptr)
        return;
    settings_.SendInitialATCommands = entry->sendInitial;
    link_->SetAutorun(entry->autorun);
    if (entry->closeAfter)
        closeAfter_ = *entry->closeAfter;
    connectAtStart_ = true;
    // Connect is posted before the terminal tile. Going through click() runs the same handlers as
    // the mouse, and a tile that is disabled by then ignores it.
    ui::Post(this, [this] { tiles_[IDC_CONNECT]->click(); });
    ui::Post(this, [this] { tiles_[IDC_TERMINAL]->click(); });
    // A server needs both a row that asks for it and a port: CONNECT with an empty serverPort_
    // connects and opens the terminal, nothing more.
    if (!entry->startServer || serverPort_.empty())
        return;
    const bool topLeft = action == "CONN_TL_NO_AT";
    if ((topLeft || action == "CONN_TR_NO_AT") && terminal_) {
        QWidget* terminal = terminal_->Widget();
        // The frame's width is used because move() places the frame, not the client area.
        const QRect frame = terminal->frameGeometry();
        if (topLeft) {
            terminal->move(0, 0);
        } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect work = screen->availableGeometry();
            // Puts the right edge of the frame on the right edge of the work area: a frame 700
            // wide on an area from 0 to 1920 goes to x = 1220.
            terminal->move(work.x() + work.width() - frame.width(), work.y());
        }
        showMinimized();
    }
    if (terminal_)
        terminal_->PostTerminalCommand(kStartServerCommand);
}

// Keeps the text and name of the latest change. The callback captures this window, so OnDestroy
// ends the watch before anything else.
bool CVorelCordwainDlg::WatchDevices()
{
    std::string error;
    deviceWatch_ = DeviceWatch::Start(
        [this](const DeviceChange& change) {
            lastDeviceChange_ = change.text;
            lastDeviceName_ = change.name;
        },
        error);
    if (deviceWatch_)
        return true;
    Show("Can't register device notification: " + error, NoticeIcon::Warning);
    return false;
}

void CVorelCordwainDlg::ReadRestartMarkers()
{
    // Both markers can be present; each is then acted on in turn, and opening the terminal a
    // second time goes through OpenFeatureWindow again.
    const RestartMarkers markers = TakeRestartMarkers(dataFolder_);
    if (markers.restart)
        OnShowTerminal();
    if (markers.restartAndConnect) {
        connectAtStart_ = true;
        (void)Connect();
        OnShowTerminal();
    }
    for (const std::string& failure : markers.unreadable)
        Show(failure, NoticeIcon::Warning);
    // One saved view is enough to restore; the other is then set to empty text.
    if ((markers.mainView || markers.hexView) && terminal_)
        terminal_->RestoreViewTexts(markers.mainView.value_or(""), markers.hexView.value_or(""));
}

// ---------------------------------------------------------------------------------------------------------
// Feature windows

QAbstractButton* CVorelCordwainDlg::Tile(int id) const
{
    // find() is used here and in the label lookups so that asking for an unknown id adds no null
    // entry; the caller gets null, an empty text or false.
    const auto it = tiles_.find(id);
    return it == tiles_.end() ? nullptr : it->second;
}

QString CVorelCordwainDlg::LabelText(int id) const
{
    const auto it = labels_.find(id);
    return it == labels_.end() ? QString() : it->second->text();
}

bool CVorelCordwainDlg::LabelEnabled(int id) const
{
    const auto it = labels_.find(id);
    return it != labels_.end() && it->second->isEnabled();
}

// Visits the windows that have been made, hidden ones included, in slot order. Slots never opened
// are skipped, so callers need no null check.
void CVorelCordwainDlg::ForEachWindow(const std::function<void(IFeatureWindow&)>& fn)
{
    for (auto& window : windows_)
        if (window)
            fn(*window);
}

// Makes the window of a slot, checks it and only then stores it. On failure it shows a message,
// leaves the slot as it was and returns false. The window is not shown and not marked open here;
// that is left to the caller.
bool CVorelCordwainDlg::CreateFeatureWindow(FeatureSlot slot)
{
    const std::size_t i = Index(slot);
    std::unique_ptr<IFeatureWindow> window;
    // The settings and terminal factories return richer interfaces than IFeatureWindow. Their
    // pointers are taken before ownership moves to the common type, which no longer offers those
    // calls.
    ISettingsWindow* settings = nullptr;
    ITerminalWindow* terminal = nullptr;
    switch (slot) {
    case FeatureSlot::Sms:
        if (factories_.sms)
            window = factories_.sms(*this);
        break;
    case FeatureSlot::Settings:
        if (factories_.settings) {
            auto made = factories_.settings(*this);
            settings = made.get();
            window = std::move(made);
        }
        break;
    case FeatureSlot::Phonebook:
        if (factories_.phonebook)
            window = factories_.phonebook(*this);
        break;
    case FeatureSlot::Calls:
        if (factories_.calls)
            window = factories_.calls(*this);
        break;
    case FeatureSlot::AtTerminal:
        if (factories_.terminal) {
            auto made = factories_.terminal(*this);
            terminal = made.get();
            window = std::move(made);
        }
        break;
    case FeatureSlot::Consume:
        if (factories_.consume)
            window = factories_.consume(*this);
        break;
    }
    if (!window) {
        Show(kSlotTexts[i].noObject, NoticeIcon::None);
        return false;
    }
    if (window->Widget() == nullptr) {
        // An object without a window is dropped, so the next press makes a new one.
        if (slot == FeatureSlot::Sms)
            Show("Problemi pSMSPSheet", NoticeIcon::None);
        Show(kSlotTexts[i].noWindow, NoticeIcon::None);
        return false;
    }
    // Nothing is stored before both checks have passed, so settingsWindow_ and terminal_ cannot
    // point to an object that was dropped.
    windows_[i] = std::move(window);
    if (settings)
        settingsWindow_ = settings;
    if (terminal) {
        terminal_ = terminal;
        // The sink is part of the terminal window, so the port must let go of it or stop receiving
        // before that window is freed; OnDestroy and the destructor see to this.
        port_->SetReceiveSink(&terminal_->ReceiveSink());
    }
    return true;
}

// Opens a window in four steps: plan and carry out what must close, create the window or put a
// docked one back in place, bring its state up to date, then show it and mark it open.
void CVorelCordwainDlg::OpenFeatureWindow(FeatureSlot slot)
{
    const std::size_t i = Index(slot);
    QAbstractButton* tile = tiles_[kFeatureTiles[i]];
    SetWaitCursor(true);
    // Keeps a second press from starting another opening while this one is under way, for instance
    // behind a message box.
    tile->setEnabled(false);
    // Every return below must call this first, or the tile stays grey and the wait cursor stays
    // on.
    const auto finish = [&] {
        tile->setEnabled(true);
        SetWaitCursor(false);
    };

    OpeningOptions options{.keepTerminal = keepTerminal_};
    for (std::size_t k = 0; k < kFeatureSlotCount; ++k)
        options.callRunning[k] = windows_[k] && windows_[k]->CallRunning();
    // The plan asks through the callback whether the terminal is idle; with no terminal there is
    // nothing to wait for, so the answer is yes.
    const OpeningPlan plan = PlanFeatureOpening(
        slots_, slot, options, [this] { return terminal_ == nullptr || terminal_->IsReceiveIdle(); });
    // The steps are carried out before refused is tested, so those of a refused plan take effect
    // as well.
    for (const HideStep& step : plan.steps) {
        if (IFeatureWindow* window = windows_[Index(step.slot)].get()) {
            // The call worker's stop is bounded by the window: a module that never hangs up cannot freeze
            // the program here.
            if (step.action == HideAction::StopCallWorkerAndHide || step.action == HideAction::StopCallWorker)
                window->StopWorker();
            if (step.action == HideAction::Hide || step.action == HideAction::StopCallWorkerAndHide)
                window->Widget()->hide();
        }
        // Cleared for each step, also when the slot has no window or its worker was stopped
        // without hiding it.
        slots_.open[Index(step.slot)] = false;
    }
    if (plan.refused) {
        finish();
        return;
    }

    bool justCreated = false;
    if (!windows_[i]) {
        if (!CreateFeatureWindow(slot)) {
            finish();
            return;
        }
        justCreated = true;
    } else if (slots_.docked[i]) {
        QWidget* widget = windows_[i]->Widget();
        // The main window may have moved since this one was last visible, so its docked place is
        // worked out again from the present frame.
        Place(widget, DockedPosition(RectOf(widget), MainRect()));
    }

    IFeatureWindow& window = *windows_[i];
    if (slot == FeatureSlot::AtTerminal)
        terminal_->SetCustomOnly(customOnly_);
    // The connection may have changed while the window was hidden, so it learns the present state
    // before it prepares itself.
    window.SetConnectedState({.connected = link_->Connected()});
    window.PrepareForOpening(justCreated);
    if (slot == FeatureSlot::AtTerminal)
        terminal_->RefreshLineStatus();

    QWidget* widget = window.Widget();
    // Also brings back a window that was minimised, which show() alone would not.
    widget->showNormal();
    // The offscreen platform has no stacking order and says so on every call.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        widget->raise();
        widget->activateWindow();
    }
    // Set at the very end, so a refused or failed opening leaves the slot closed.
    slots_.open[i] = true;
    finish();
}

// Only the open flag changes. The object stays in windows_ and keeps its docked flag, so the next
// press shows the same window again.
void CVorelCordwainDlg::FeatureWindowClosed(FeatureSlot slot)
{
    slots_.open[Index(slot)] = false;
}

// ---------------------------------------------------------------------------------------------------------
// Docking

Rect CVorelCordwainDlg::MainRect() const
{
    return RectOf(this);
}

// Moves a window so that its frame, not its client area, fills the rectangle.
void CVorelCordwainDlg::Place(QWidget* window, const Rect& rect)
{
    // The rectangle is the frame's; the frame adds the same margins before and after.
    const QRect frame = window->frameGeometry();
    // resize() counts the client area, so the frame's share is taken off. With a frame of 420 by
    // 440 around 400 by 400, a target of 500 by 440 becomes resize(480, 400).
    const QSize extra = frame.size() - window->size();
    if (rect.Width() != frame.width() || rect.Height() != frame.height())
        window->resize(rect.Width() - extra.width(), rect.Height() - extra.height());
    window->move(rect.left, rect.top);
}

// Holds no docking rules itself: it gathers the window's frame, saved rectangle and docked flag,
// lets the free function decide, and stores the answer. The state is stored even when the window
// does not move, since the flag alone may have changed.
void CVorelCordwainDlg::DockFeatureWindow(QWidget* window, FeatureSlot slot, DockTrigger trigger)
{
    const std::size_t i = Index(slot);
    const FeatureWindowDock current{
        .window = RectOf(window), .saved = savedRects_[i], .docked = slots_.docked[i]};
    // The namespace is needed, as the member function of the same name would otherwise hide the
    // free one.
    const FeatureWindowDock next = pemro::DockFeatureWindow(current, MainRect(), slot, trigger);
    if (next.window != current.window)
        Place(window, next.window);
    savedRects_[i] = next.saved;
    slots_.docked[i] = next.docked;
}

// Takes the feature windows along during a move. Slots without a window pass an empty rectangle
// and are skipped afterwards, and a window is touched only when its rectangle changed.
void CVorelCordwainDlg::OnMove()
{
    std::array<Rect, kFeatureSlotCount> rects{};
    for (std::size_t i = 0; i < kFeatureSlotCount; ++i)
        if (windows_[i])
            rects[i] = RectOf(windows_[i]->Widget());
    const auto moved = FollowMainWindow(slots_, rects, MainRect());
    for (std::size_t i = 0; i < kFeatureSlotCount; ++i)
        if (windows_[i] && moved[i] != rects[i])
            Place(windows_[i]->Widget(), moved[i]);
}

// Runs when the main window has come to rest and docks the windows that lie near it.
void CVorelCordwainDlg::OnExitSizeMove()
{
    std::array<Rect, kFeatureSlotCount> rects{};
    // A copy, so that slots without a window can be marked closed for this decision; only the
    // docked flags are written back to slots_.
    FeatureSlots state = slots_;
    for (std::size_t i = 0; i < kFeatureSlotCount; ++i) {
        if (windows_[i])
            rects[i] = RectOf(windows_[i]->Widget());
        else
            state.open[i] = false;
    }
    // DockNearWindows changes rects in place, so the old values are kept to tell which windows
    // have to move.
    const auto before = rects;
    DockNearWindows(state, rects, MainRect());
    for (std::size_t i = 0; i < kFeatureSlotCount; ++i) {
        slots_.docked[i] = state.docked[i];
        if (windows_[i] && rects[i] != before[i])
            Place(windows_[i]->Widget(), rects[i]);
    }
    moving_ = false;
}

void CVorelCordwainDlg::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    OnMoving();
    OnMove();
    // Qt tells no end of a drag: the move ends when the window has rested a moment.
    moveEnd_.start();
}

// ---------------------------------------------------------------------------------------------------------
// Painting and closing

void CVorelCordwainDlg::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    p.drawPixmap(0, 0, background_);
}

// Saves the settings once. The flag is set before the saving starts, so a second close arriving
// meanwhile returns at once.
void CVorelCordwainDlg::OnClose()
{
    if (closed_)
        return;
    closed_ = true;
    (void)SaveSettings(settings_, *this, pins_);
}

// Ends everything that uses the module. Both CloseProgram and the destructor call it, and the flag
// makes the second call do nothing.
void CVorelCordwainDlg::OnDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    deviceWatch_.reset();
    moveEnd_.stop();
    // Servers, transfers and calls still reach the port from threads of their own: they end before the
    // link lets go of the channel.
    ForEachWindow([](IFeatureWindow& window) { window.Shutdown(); });
    // Follows the windows' Shutdown, which may still need the channel.
    if (link_ && link_->Connected())
        link_->OnDisconnect();
    if (port_ && !port_->Receiver().StopReceive(CModuleLink::kStopBound))
        return; // the destructor joins it before the terminal goes
    // Reached only once receiving has stopped, so no pass is still on its way to the terminal when
    // the sink is taken away.
    if (port_)
        port_->SetReceiveSink(nullptr);
}

// The one way out for the close button, Escape and the end of the program. The order is fixed:
// save, release the module, start the new run if asked, announce the end, close the dialog. The
// flag stops a second pass when one of these steps leads back here.
void CVorelCordwainDlg::CloseProgram()
{
    if (closing_)
        return;
    closing_ = true;
    OnClose();
    OnDestroy();
    if (restartAfterExit_) {
        // The settings are saved and the port is free: the new run takes over from here.
        const QString self = QCoreApplication::arguments().value(0, QStringLiteral("pemro"));
        // As started: a run that served or connected by its command line does so again.
        std::vector<std::string> argv{QFile::encodeName(self).toStdString()};
        // The program's own name already stands first, so arguments_ must not contain it.
        argv.insert(argv.end(), arguments_.begin(), arguments_.end());
        // A restart function handed to the constructor takes the place of RestartProgram. Either
        // one returns an empty text on success and the reason otherwise.
        const std::string why = restart_ ? restart_(argv) : RestartProgram(argv);
        if (!why.empty())
            Show("The program could not be started again: " + why, NoticeIcon::Warning);
    }
    emit Closing();
    done(QDialog::Accepted);
}

// Posted, so a feature window can ask for the exit from its own handler and return from it before
// it is shut down. The QPointer turns null if this window is freed first.
void CVorelCordwainDlg::ExitProgram()
{
    QPointer<CVorelCordwainDlg> self(this);
    ui::Post(this, [self] {
        if (self)
            self->OnExit();
    });
}

// Hands the command to the link later. link_ is tested as well as the window, because the
// destructor resets it while the window still exists.
void CVorelCordwainDlg::PostCommand(MainCommand command)
{
    QPointer<CVorelCordwainDlg> self(this);
    ui::Post(this, [self, command] {
        if (self && self->link_)
            self->link_->OnCommand(command);
    });
}

void CVorelCordwainDlg::closeEvent(QCloseEvent* event)
{
    CloseProgram();
    event->accept();
}

// Without this, QDialog would simply hide the window on Escape.
void CVorelCordwainDlg::reject()
{
    // Escape closes as the close command does, so the settings are not lost.
    CloseProgram();
}

// ---------------------------------------------------------------------------------------------------------
// What the module link shows

void CVorelCordwainDlg::SetWaitCursor(bool shown)
{
    // Qt stacks override cursors, so calls may nest: after two calls with true and one with false
    // the wait cursor is still shown. The count keeps a surplus false from removing a cursor set
    // elsewhere.
    if (shown) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++waitCursors_;
    } else if (waitCursors_ > 0) {
        QApplication::restoreOverrideCursor();
        --waitCursors_;
    }
}

// A field without a value leaves that tile as it is. The feature windows get the same request, so
// their own buttons stay in step.
void CVorelCordwainDlg::SetConnectionButtons(const ConnectionButtons& buttons)
{
    if (buttons.connectEnabled)
        tiles_[IDC_CONNECT]->setEnabled(*buttons.connectEnabled);
    if (buttons.disconnectEnabled)
        tiles_[IDC_DISCONNECT]->setEnabled(*buttons.disconnectEnabled);
    ForEachWindow([&](IFeatureWindow& window) { window.SetConnectionButtons(buttons); });
}

void CVorelCordwainDlg::WriteIdentityLabels(const LabelTexts& labels, bool imeiCaption)
{
    // The order must match kIdentityPairs, since one index is used for both.
    const std::optional<std::string>* values[] = {&labels.Imei, &labels.Manufacturer, &labels.Model,
                                                  &labels.Firmware};
    for (std::size_t k = 0; k < std::size(kIdentityPairs); ++k) {
        // A missing value leaves its pair untouched, with the caption still grey. One that is
        // present but empty enables the caption and blanks the value.
        if (!*values[k])
            continue;
        labels_[kIdentityPairs[k].first]->setEnabled(true);
        labels_[kIdentityPairs[k].second]->setText(ui::ToQString(**values[k]));
    }
    if (imeiCaption)
        labels_[IDC_IMEI]->setText(QStringLiteral("IMEI:"));
}

// Returns the labels to the state BuildControls gave them; setting a value's empty caption is what
// erases its text.
void CVorelCordwainDlg::ClearIdentityLabels()
{
    for (const LabelLayout& entry : kLabels) {
        ui::CTransparentCStatic* label = labels_[entry.id];
        const bool caption = entry.caption[0] != '\0';
        label->setText(QString::fromLatin1(entry.caption));
        if (caption)
            label->setEnabled(false);
    }
}

void CVorelCordwainDlg::SetConnectedState(const ConnectedState& state)
{
    ForEachWindow([&](IFeatureWindow& window) { window.SetConnectedState(state); });
}

void CVorelCordwainDlg::StopFeatureWorkers()
{
    ForEachWindow([](IFeatureWindow& window) { window.StopWorker(); });
}

void CVorelCordwainDlg::DisconnectAsked()
{
    if (terminal_)
        terminal_->KillUrcSlotTimers();
}

// False until the settings window has been made, since the choice is read from that window.
bool CVorelCordwainDlg::AutorunSequenceEnabled() const
{
    return settingsWindow_ != nullptr && settingsWindow_->AutorunSequenceEnabled();
}

void CVorelCordwainDlg::EnableAutorunSequence()
{
    if (settingsWindow_)
        settingsWindow_->EnableAutorunSequence();
}

void CVorelCordwainDlg::PostAutorunSequence(bool enableSendExecute)
{
    if (terminal_)
        terminal_->PostSendExecute(kAutorunCommand, SendOrigin::Autorun, enableSendExecute);
}

void CVorelCordwainDlg::Show(const std::string& text, NoticeIcon icon)
{
    ui::MessageBox(ui::FromQString(QApplication::applicationName()), text, IconOf(icon), ui::Buttons::Ok,
                   ui::IDOK, this);
}

void CVorelCordwainDlg::AppendOutput(const std::string& text)
{
    if (terminal_)
        terminal_->Output().AppendOutput(text);
}

} // namespace pemro

namespace pemro {

// The launcher is made on the first call and kept. Its parent is settled then: the terminal's
// window if there is one, this window otherwise.
void CVorelCordwainDlg::ReflashModule()
{
    if (!reflash_) {
        reflash_ = std::make_unique<CReflashLauncher>(ReflashParts{
            .parent = terminal_ ? terminal_->Widget() : this,
            .settings = settings_,
            .port = *port_,
            .disconnect =
                [this](bool moduleShutDown) { link_->OnDisconnect({.moduleGone = moduleShutDown}); },
            .notice = *this,
            .terminal = *this,
        });
    }
    reflash_->OnReflash();
}

void CVorelCordwainDlg::OnSysCommand(unsigned command)
{
    // Windows keeps the low four bits of a system command for itself, so they are masked off
    // before comparing. kAboutCommand must have those bits clear, or it would never match.
    if ((command & 0xFFF0) != kAboutCommand)
        return;
    CAboutDlg about(windowIcon().pixmap(32, 32), this);
    (void)about.DoModal();
}

void CVorelCordwainDlg::OpenUserGuide()
{
    // Qualified because the member function hides the free one; unqualified, the name would find
    // this method itself.
    pemro::OpenUserGuide(*this, openDocument_);
}

void CVorelCordwainDlg::ShowPortPane(const std::string& port)
{
    if (terminal_)
        terminal_->ShowPortPane(port);
}

void CVorelCordwainDlg::ShowSpeedPane(const std::string& speed)
{
    if (terminal_)
        terminal_->ShowSpeedPane(speed);
}

} // namespace pemro
