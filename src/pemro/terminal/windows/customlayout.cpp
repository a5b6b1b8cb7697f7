/*
 * Builds the terminal window at one fixed design size, wires each control to its handler and keeps
 * the layout in step with the window's size. CreateControls drives the work: it makes the command
 * tree and output views, puts them in a splitter, places the remaining controls by absolute
 * rectangles, then adds the status bar and tool bars. Widgets and actions go into controls_ and
 * commands_ under their numeric identifiers. Anchor records where a widget sits in the design, and
 * ApplyLayout later works out its place from that record, so a widget has to reach its final
 * design rectangle before it is anchored.
 */
#include "pemro/terminal/windows/customdlg.h"

#include <QAction>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <utility>
#include <vector>

#include "pemro/connection/settings.h"
#include "pemro/connection/windows/buttons.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "ui/statics.h"
#include "ui/statusbar.h"
#include "ui/text.h"
#include "ui/unpainted.h"

// The terminal window's controls, tool bars and status bar panes as it builds them (OnInitDialog), and how
// they follow its size; what they do is in customdlg.cpp.
namespace pemro {

using namespace terminal_ids;

namespace {

// Edge bits for Anchor, combined with |. Two opposite edges make a widget stretch, the right or
// bottom edge alone makes it move, and the left or top edge alone leaves it where the design put
// it.
constexpr unsigned kLeft = 1;
constexpr unsigned kTop = 2;
constexpr unsigned kRight = 4;
constexpr unsigned kBottom = 8;

// The window was drawn in dialog units of its 8-point dialog font: 1.5 pixels across, 1.625 down.
QRect Dlu(int x, int y, int w, int h)
{
    // Multiplying before dividing keeps the fraction until the last step, and each part is then
    // cut to whole pixels on its own: Dlu(4, 22, 158, 264) gives x 6, y 35 (from 35.75), width 237
    // and height 429.
    return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8);
}

constexpr QSize kMinimumClient{650, 450};
constexpr QSize kMaximumClient{3840, 2048};
// Neither side of the splitter can be dragged below this many pixels.
constexpr int kSplitMinimum = 100;

const char* const kCharDelayTip =
    "If not 0, then the next command\r\nwill be sent to the module byte by byte,\r\n"
    "every byte after approximately an n msec interval";
const char* const kUploadDropTip = "Drop and Upload\r\nKolvane File\r\nin subfolder <mod>";
const char* const kTransferDropTip = "Drop and Transfer\r\nData File";

QColor Rgb(int r, int g, int b)
{
    return QColor(r, g, b);
}

QIcon DotIcon(const QColor& colour)
{
    QPixmap pixmap(8, 8);
    // A new pixmap's contents are undefined, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker(150));
    painter.setBrush(colour);
    // The half-pixel offset centres the one-pixel outline on pixel centres: a circle 7 wide plus
    // its outline fills exactly the 8 pixels of the icon.
    painter.drawEllipse(QRectF(0.5, 0.5, 7, 7));
    return QIcon(pixmap);
}

QIcon GlyphIcon(const QString& glyph, const QColor& colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker(160));
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    QFont font = MakeFont(kButtonFace, -9, 700);
    painter.setFont(font);
    // The pen is changed here because the same painter drew the border in the darker shade; the
    // glyph goes on top in white.
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

QPixmap DropPicture(const QColor& colour, const QString& glyph)
{
    QPixmap pixmap(46, 36);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour.darker(150), 1, Qt::DashLine));
    painter.setBrush(colour.lighter(130));
    // The outline runs from 1 to 45 across and from 1 to 35 down, which leaves one transparent
    // pixel around the dashed frame inside the 46 by 36 picture.
    painter.drawRoundedRect(QRectF(1.5, 1.5, 43, 33), 5, 5);
    painter.setPen(colour.darker(200));
    painter.setFont(MakeFont(kButtonFace, -10, 700));
    painter.drawText(QRect(0, 0, 46, 36), Qt::AlignCenter, glyph);
    return pixmap;
}

// The window's tiled background (bitmaps 275 and 276).
QPixmap BackgroundTile(bool girl)
{
    QPixmap tile(16, 16);
    const QColor base = girl ? Rgb(255, 214, 236) : Rgb(220, 230, 246);
    tile.fill(base);
    QPainter painter(&tile);
    painter.setPen(base.darker(106));
    // The two dots are 8 pixels apart on the diagonal. As the tile is 16 wide, the next copy's
    // first dot falls at 19, again 8 after 11, so the pattern repeats without a visible seam.
    painter.drawPoint(3, 3);
    painter.drawPoint(11, 11);
    return tile;
}

} // namespace

// Draws one dot per line state and keeps it in icons_, keyed by that state. The two unreadable
// states get different greys, 160 for inputs and 128 for control lines, so they can be told apart.
void CCustomDlg::CreateIcons()
{
    icons_[LineIcon::On] = DotIcon(Rgb(0, 190, 0));
    icons_[LineIcon::Off] = DotIcon(Rgb(255, 150, 0));
    icons_[LineIcon::UnreadableInput] = DotIcon(Rgb(160, 160, 160));
    icons_[LineIcon::UnreadableControl] = DotIcon(Rgb(128, 128, 128));
    icons_[LineIcon::Dropped] = DotIcon(Rgb(220, 0, 0));
    icons_[LineIcon::RaisedByScript] = DotIcon(Rgb(0, 120, 255));
}

void CCustomDlg::CreateControls()
{
    // Comes to 765 by 604 pixels. ApplyLayout measures each later size against this one, so it
    // must stay the size for which the rectangles below were chosen.
    designSize_ = QSize(510 * 3 / 2, 372 * 13 / 8);
    resize(designSize_);

    // The tree and the tab control have to exist before the splitter is made, since it takes both
    // of them in below.
    CreateCommandTree();
    CreateOutputViews();

    // The tree and the tab control share the width of the two markers, split where the markers meet.
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName(QStringLiteral("MySplitContainer"));
    split_->setChildrenCollapsible(false);
    // The markers leave a gap of 6 pixels, from 243 up to 249; the handle is one pixel wider, 7.
    split_->setHandleWidth(Dlu(4, 0, 0, 0).x() + 1);
    split_->addWidget(tree_);
    split_->addWidget(tabs_);
    const QRect markerA = Dlu(4, 22, 158, 264);
    const QRect markerB = Dlu(166, 22, 338, 264);
    split_->setGeometry(markerA.united(markerB));
    // The starting widths are 237 and 507. The same numbers serve as stretch factors, so both
    // sides take part when the window widens and the tab side gets the larger share.
    split_->setSizes({markerA.width(), markerB.width()});
    split_->setStretchFactor(0, markerA.width());
    split_->setStretchFactor(1, markerB.width());
    tree_->setMinimumSize(kSplitMinimum, kSplitMinimum);
    tabs_->setMinimumSize(kSplitMinimum, kSplitMinimum);

    // Makes a check box, raises its height to at least 17 pixels (8 dialog units give only 13) and
    // files it under its identifier. The display boxes lie over the top of the tab control, which
    // works because they are created after the splitter and so stack above it.
    auto check = [this](int id, const char* text, QRect rect) {
        auto* box = new CTransparentCheckBox(QString::fromLatin1(text), this);
        rect.setHeight(std::max(rect.height(), 17));
        box->setGeometry(rect);
        controls_[id] = box;
        return box;
    };
    auto* hexViewBox = check(kHexViewCheck, "Hex View", Dlu(295, 26, 41, 8));
    auto* timeStampBox = check(kTimeStampCheck, "Time Stamp", Dlu(339, 26, 53, 8));
    auto* localEchoBox = check(kLocalEchoCheck, "Local Echo", Dlu(392, 26, 46, 8));
    auto* locEchoTsBox = check(kLocEchoTsCheck, "Loc Echo TS", Dlu(440, 26, 52, 8));
    auto* customOnlyBox = check(kCustomOnly, "Custom Only", QRect(9, 478, 96, 23));
    auto* textVsHexBox = check(kTextVsHexCheck, "Text <-> Hex", Dlu(408, 340, 61, 14));
    textVsHexBox->hide();
    // The four display boxes end where the window's last one ends; each as wide as its text needs.
    int right = Dlu(440, 26, 52, 8).right();
    // Runs from the rightmost box to the left, with right as the last pixel the next box may use.
    // It starts at 737; a box 78 wide then sits at 660 and moves right to 656, which leaves a gap
    // of 3 pixels before the next one.
    for (QCheckBox* box : {locEchoTsBox, localEchoBox, timeStampBox, hexViewBox}) {
        const int w = std::max(box->width(), box->sizeHint().width());
        box->setGeometry(right - w + 1, box->y(), w, box->height());
        right -= w + 3;
    }
    // The boxes are connected through clicked, which setChecked does not emit, so code that merely
    // ticks a box does not run its handler.
    connect(hexViewBox, &QCheckBox::clicked, this, &CCustomDlg::OnHexView);
    connect(timeStampBox, &QCheckBox::clicked, this, &CCustomDlg::OnTimeStamp);
    connect(localEchoBox, &QCheckBox::clicked, this, &CCustomDlg::OnLocalEcho);
    connect(locEchoTsBox, &QCheckBox::clicked, this, &CCustomDlg::OnLocalEchoTimeStamp);
    connect(textVsHexBox, &QCheckBox::clicked, this, &CCustomDlg::OnTextVsHex);

    const QFont buttonFont = MakeFont(kButtonFace, 14, 700);
    // Makes a push button and files it under its identifier. The lambda holds buttonFont by
    // reference, so it must not be kept beyond this method.
    auto button = [this, &buttonFont](int id, const char* text, QRect rect) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setGeometry(rect);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter typed in an
        // edit could then press one of them instead of completing the command.
        b->setAutoDefault(false);
        b->setFont(buttonFont);
        QPalette pal = b->palette();
        pal.setColor(QPalette::Button, Rgb(234, 242, 254));
        b->setPalette(pal);
        controls_[id] = b;
        return b;
    };
    button(kAddNew, "Add New", QRect(123, 478, 96, 23));
    button(kDelete, "Delete", QRect(237, 478, 96, 23));
    button(kStopLoop, "Stop Loop", QRect(351, 478, 96, 23))->setEnabled(false);
    auto* send = button(kSendExecute, "Send/Execute", Dlu(407, 316, 61, 14));
    send->setEnabled(false);
    // Connected apart from the table below because this handler needs arguments. commandEdit_ does
    // not exist yet at this point; the lambda reads it only when the button is clicked.
    connect(send, &QPushButton::clicked, this,
            [this] { OnSendExecute(ui::FromQString(commandEdit_->text()), SendOrigin::User); });
    // The dialog-unit columns 6, 82, 158 and 234 become pixels 9, 123, 237 and 351, the same
    // columns and the same width of 96 as the row above, which is given directly in pixels.
    button(kInsCtrlZ, "Ins <CTRL-Z>", Dlu(6, 340, 64, 14));
    button(kInsEsc, "Ins <ESC>", Dlu(82, 340, 64, 14));
    button(kInsCrLf, "Ins <CR-LF>", Dlu(158, 340, 64, 14));
    button(kInsCtrlC, "Ins <CTRL-C>", Dlu(234, 340, 64, 14));
    customOnlyBox->setFont(buttonFont);
    const std::pair<int, void (CCustomDlg::*)()> handlers[] = {
        {kAddNew, &CCustomDlg::OnAddNewCommand}, {kDelete, &CCustomDlg::OnDeleteItem},
        {kStopLoop, &CCustomDlg::OnStopLoop},    {kInsCtrlZ, &CCustomDlg::OnInsertCtrlZ},
        {kInsEsc, &CCustomDlg::OnInsertEsc},     {kInsCrLf, &CCustomDlg::OnInsertCrLf},
        {kInsCtrlC, &CCustomDlg::OnInsertCtrlC}, {kCustomOnly, &CCustomDlg::OnCustomOnly},
    };
    // The cast is unchecked, so the table may list only identifiers of push buttons or check boxes
    // already made above. An identifier not yet in controls_ would insert a null entry instead of
    // reporting an error.
    for (const auto& [id, handler] : handlers)
        connect(static_cast<QAbstractButton*>(controls_[id]), &QAbstractButton::clicked, this, handler);

    charDelayLabel_ = new ui::CTransparentCStatic(QStringLiteral("Char Delay (ms)"), this);
    charDelayLabel_->setGeometry(Dlu(347, 294, 58, 8).adjusted(0, 0, 0, 4));
    charDelayLabel_->setFont(buttonFont);
    // Right-aligned against the edit, as wide as its text.
    const QRect labelRect = charDelayLabel_->geometry();
    // When the text needs more room than the design gives, the label grows to the left: its right
    // edge stays at 606, just before the edit that starts at 610.
    const int labelWidth = std::max(labelRect.width(), charDelayLabel_->sizeHint().width());
    charDelayLabel_->setGeometry(labelRect.right() - labelWidth + 1, labelRect.y(), labelWidth,
                                 labelRect.height());
    controls_[kCharDelayLabel] = charDelayLabel_;

    auto* delayEdit = new QLineEdit(QStringLiteral("0"), this);
    delayEdit->setGeometry(Dlu(407, 292, 61, 14));
    delayEdit->setToolTip(ui::ToQString(kCharDelayTip));
    delayEdit->installEventFilter(this);
    controls_[kCharDelayEdit] = delayEdit;
    charDelaySpin_ = new QSpinBox(this);
    charDelaySpin_->setRange(0, kCharDelayMax);
    charDelaySpin_->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // Right-aligned in its buddy, as a spin attached to an edit sits.
    const QRect editRect = delayEdit->geometry();
    // The edit covers 610 to 700, so the spin box takes 683 to 700, its last 18 pixels. It is
    // created after the edit and therefore lies on top of it.
    charDelaySpin_->setGeometry(editRect.right() - 17, editRect.top(), 18, editRect.height());
    controls_[kCharDelaySpin] = charDelaySpin_;
    // valueChanged is emitted for values set by code as well as for the user's steps, unless
    // signals are blocked at the time.
    connect(charDelaySpin_, qOverload<int>(&QSpinBox::valueChanged), this, &CCustomDlg::OnCharDelaySpin);

    commandEdit_ = new CEnterEdit(this);
    commandEdit_->setGeometry(Dlu(6, 314, 392, 18));
    // Every control request passes through it.
    ui::UnpaintedWindows::SkipTextLayout(*commandEdit_);
    controls_[kCommandEdit] = commandEdit_;
    // Replaces the default of -11 with the pixel height the edit's font really has, negated to
    // keep the sign of that default.
    commandFontHeight_ = -QFontInfo(commandEdit_->font()).pixelSize();
    hexEdit_ = new CHexEdit(this);
    // Covers the command edit's place and is taller, 47 pixels from 500 against 29 from 510, so it
    // starts hidden to leave the command edit visible.
    hexEdit_->setGeometry(Dlu(6, 308, 392, 29));
    hexEdit_->setFont(MakeFont(kHexViewFace, 14, 400));
    hexEdit_->hide();
    controls_[kHexEdit] = hexEdit_;
    connect(commandEdit_, &CEnterEdit::editComplete, this, &CCustomDlg::OnConsoleCommand);
    connect(hexEdit_, &CHexEdit::hexEditComplete, this, &CCustomDlg::OnConsoleCommand);
    connect(commandEdit_, &CEnterEdit::historyUp, this, &CCustomDlg::OnHistoryUp);
    connect(commandEdit_, &CEnterEdit::historyDown, this, &CCustomDlg::OnHistoryDown);
    // textChanged reports text set by code as well as typed text, so both change handlers also run
    // when the program fills the edits.
    connect(commandEdit_, &QLineEdit::textChanged, this, &CCustomDlg::OnCommandEditChange);
    connect(hexEdit_, &QPlainTextEdit::textChanged, this, &CCustomDlg::OnHexEditChange);

    auto picture = [this](int id, QRect rect, const QPixmap& pixmap, const char* tip) {
        auto* label = new QLabel(this);
        label->setGeometry(rect);
        label->setPixmap(pixmap);
        label->setToolTip(ui::ToQString(tip));
        controls_[id] = label;
    };
    picture(kUploadAppDrop, Dlu(473, 291, 31, 22), DropPicture(Rgb(120, 170, 90), QStringLiteral("APP")),
            kUploadDropTip);
    picture(kTransferDrop, Dlu(473, 329, 31, 22), DropPicture(Rgb(90, 140, 210), QStringLiteral("DATA")),
            kTransferDropTip);

    // Anchors: the split container on all four edges; the edits grow in width; the check boxes stay top
    // right; the rest keeps its distance from the bottom.
    Anchor(split_, kLeft | kTop | kRight | kBottom);
    Anchor(commandEdit_, kLeft | kRight | kBottom);
    Anchor(hexEdit_, kLeft | kRight | kBottom);
    // Anchored only now because Anchor copies the geometry at the time of the call, and these
    // boxes were moved once their text widths were known.
    for (int id : {kHexViewCheck, kTimeStampCheck, kLocEchoTsCheck, kLocalEchoCheck})
        Anchor(controls_[id], kTop | kRight);
    for (int id : {kSendExecute, kTextVsHexCheck, kCharDelaySpin, kCharDelayEdit, kCharDelayLabel,
                   kUploadAppDrop, kTransferDrop})
        Anchor(controls_[id], kRight | kBottom);
    for (int id : {kInsCtrlZ, kInsEsc, kInsCrLf, kInsCtrlC, kCustomOnly, kAddNew, kDelete, kStopLoop})
        Anchor(controls_[id], kLeft | kBottom);

    // A null statusBar_ is the sign for the widening step below and for ApplyLayout that there is
    // no bar to measure or place.
    if (!CreateStatusBar())
        statusBar_ = nullptr;
    CreateToolbars();
    // The panes keep their widths whatever the window's: it opens wide enough to show the last one, the
    // servers' pane, whole.
    if (statusBar_ && statusBar_->sizeHint().width() > width())
        resize(statusBar_->sizeHint().width(), height());

    // At the smallest size the window is 115 pixels narrower and 154 lower than the design, which
    // still leaves the splitter 635 by 275, room for both sides at their minimum.
    setMinimumSize(kMinimumClient);
    setMaximumSize(kMaximumClient);
    setSizeGripEnabled(false);

    // Loaded once the controls it may write into exist.
    if (ITreePanel* panel = PlugIns().TreePanel())
        panel->LoadCommandFiles();
}

void CCustomDlg::CreateCommandTree()
{
    // Without a panel an empty tree widget takes its place, so tree_ is set either way and the
    // splitter, the font and the identifier below need no special case.
    if (ITreePanel* panel = PlugIns().MakeTreePanel(treePanelFactory_)) {
        tree_ = panel->Widget();
        tree_->setParent(this);
    } else {
        emptyTree_ = new QTreeWidget(this);
        emptyTree_->setHeaderHidden(true);
        emptyTree_->setRootIsDecorated(true);
        emptyTree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
        emptyTree_->setDragEnabled(false);
        tree_ = emptyTree_;
    }
    tree_->setFont(MakeFont(kDialogFace, treeFontHeight_, 400));
    controls_[kCommandTree] = tree_;
}

void CCustomDlg::CreateOutputViews()
{
    tabs_ = new QTabWidget(this);
    tabs_->setTabPosition(QTabWidget::North);
    tabs_->setDocumentMode(false);
    controls_[kTabControl] = tabs_;

    outputView_ = new CScrollEdit(CScrollEdit::Role::Output, tabs_);
    outputView_->setFont(MakeFont(kOutputViewFace, outputFontHeight_, 400));
    hexView_ = new CScrollEdit(CScrollEdit::Role::Hex, tabs_);
    hexView_->setFont(MakeFont(kHexViewFace, 14, 400));
    controls_[kOutputView] = outputView_;
    controls_[kHexView] = hexView_;
    tabs_->addTab(outputView_, GlyphIcon(QStringLiteral("T"), Rgb(70, 110, 170)), QStringLiteral("Text"));
    tabs_->addTab(hexView_, GlyphIcon(QStringLiteral("H"), Rgb(170, 60, 60)), QStringLiteral("Hex"));
    tabs_->setCurrentIndex(0);
    const QColor tabColour = host_.Settings().ItsAGirl != 0 ? Rgb(255, 170, 225) : Rgb(202, 217, 241);
    // name() gives the colour as #rrggbb, so 202, 217, 241 goes into the style sheet as #cad9f1.
    // The setting is read once here, while paintEvent reads it again at each paint.
    tabs_->setStyleSheet(QStringLiteral("QTabBar::tab { background: %1; padding: 3px 10px; }"
                                        "QTabBar::tab:selected { background: white; }")
                             .arg(tabColour.name()));
    connect(outputView_, &CScrollEdit::scrollEditComplete, this, &CCustomDlg::OnScrollEditComplete);
    connect(outputView_, &CScrollEdit::linePicked, this, &CCustomDlg::OnLButtonDblClk);
    // Both views fill the same page, so a right click on either is over the output view's area.
    outputView_->viewport()->installEventFilter(this);
    // A scroll area receives its mouse events on the viewport, so a filter on the view itself
    // would miss them.
    hexView_->viewport()->installEventFilter(this);
    findMenu_ = new QMenu(this);
    connect(findMenu_->addAction(QStringLiteral("Find...")), &QAction::triggered, this, &CCustomDlg::OnFind);
}

void CCustomDlg::CreateToolbars()
{
    struct Tool {
        int id;
        const char* prompt;
        const char* tip;
        const char* glyph;
        QColor colour;
    };
    // Builds one tool bar from groups of tools, with a separator before each group but the first.
    // Every action is stored in commands_ under its identifier, so a repeated identifier would
    // replace the earlier action there.
    auto make = [this](const std::vector<std::vector<Tool>>& groups) {
        auto* bar = new QToolBar(this);
        bar->setMovable(false);
        bar->setFloatable(false);
        bar->setIconSize(QSize(16, 16));
        bar->setStyleSheet(QStringLiteral("QToolBar { background: transparent; border: none; }"));
        bool first = true;
        for (const auto& group : groups) {
            if (!first)
                bar->addSeparator();
            first = false;
            for (const Tool& tool : group) {
                QAction* action = bar->addAction(GlyphIcon(QString::fromLatin1(tool.glyph), tool.colour),
                                                 QString::fromLatin1(tool.tip));
                action->setToolTip(QString::fromLatin1(tool.tip));
                action->setStatusTip(QString::fromLatin1(tool.prompt));
                commands_[tool.id] = action;
            }
        }
        // No layout manages the bar, so it has to take its size here; the positions of the second
        // and third bars are computed from the first one's width.
        bar->adjustSize();
        toolbars_.push_back(bar);
        return bar;
    };
    const QColor blue = Rgb(60, 110, 190);
    const QColor green = Rgb(40, 150, 70);
    const QColor red = Rgb(190, 60, 50);
    QToolBar* main =
        make({{{ID_CLEAR_SCREEN, "Clear the view", "Clear Screen", "C", blue}},
              {{ID_SET_LOG_FILE_NAME, "Set Log File Name", "Set Log File Name...", "N", blue},
               {ID_LOGGING, "Logging", "Logging", "L", blue}},
              {{ID_SHRINK_FONT, "Shrink Font", "Shrink Font", "-", blue},
               {ID_GROW_FONT, "Grow Font", "Grow Font", "+", blue}},
              {{ID_REFLASH, "Reflash the Module", "Reflash the Module", "R", red},
               {ID_TRANSFER_DATA, "Transfer Data", "Transfer Data", "D", blue}},
              {{ID_NETWORK_ANALYZER, "Network Analyzer", "Network Analyzer", "A", blue},
               {ID_BAND_SELECTION, "Band Selection", "Band Selection", "B", blue},
               {ID_UPLOAD_APP, "Upload Kolvane binary file", "Upload Kolvane binary file", "U", blue}}});
    main->move(8, 6);
    // The glyphs are read as Latin-1, where \xbb and \xab are the double angle quotes » and «.
    QToolBar* link = make({{{ID_TOOLBAR_CONNECT, "Connect", "Connect", "\xbb", green},
                            {ID_TOOLBAR_DISCONNECT, "Disconnect", "Disconnect", "\xab", red}},
                           {{ID_START_SERVER, "Start PEMRO Server", "Start PEMRO Server", "S", green},
                            {ID_STOP_SERVER, "Stop PEMRO Server", "Stop PEMRO Server", "X", red}}});
    link->move(main->width() + 256, 6);
    QToolBar* guide = make({{{ID_USER_GUIDE, "", "", "?", blue}}});
    guide->move(main->width() + 382, 6);

    commands_[ID_LOGGING]->setCheckable(true);
    // Disconnect and Stop Server start disabled, in line with a window that opens with no
    // connection and no server shown as running.
    commands_[ID_TOOLBAR_DISCONNECT]->setEnabled(false);
    commands_[ID_STOP_SERVER]->setEnabled(false);

    connect(commands_[ID_SET_LOG_FILE_NAME], &QAction::triggered, this, &CCustomDlg::OnSetLogFileName);
    connect(commands_[ID_LOGGING], &QAction::triggered, this, [this] {
        // The handler reads the state as it stood before the click; the button flips after it.
        QAction* logging = commands_[ID_LOGGING];
        // A click on a checkable action has already flipped it. With logging off, the click checks
        // it, this line unchecks it for OnLogging, and the last flip checks it again. setChecked
        // does not emit triggered, so the lambda is not re-entered. The last flip inverts whatever
        // state the button has after OnLogging.
        logging->setChecked(!logging->isChecked());
        OnLogging();
        logging->setChecked(!logging->isChecked());
    });
    connect(commands_[ID_CLEAR_SCREEN], &QAction::triggered, this, &CCustomDlg::OnClearScreen);
    connect(commands_[ID_NETWORK_ANALYZER], &QAction::triggered, this, &CCustomDlg::OnNetworkAnalyzer);
    connect(commands_[ID_SHRINK_FONT], &QAction::triggered, this, &CCustomDlg::OnShrinkFont);
    connect(commands_[ID_GROW_FONT], &QAction::triggered, this, &CCustomDlg::OnGrowFont);
    connect(commands_[ID_REFLASH], &QAction::triggered, this, &CCustomDlg::OnReflash);
    connect(commands_[ID_BAND_SELECTION], &QAction::triggered, this, &CCustomDlg::OnBandSelection);
    connect(commands_[ID_USER_GUIDE], &QAction::triggered, this, [this] { host_.OpenUserGuide(); });
    connect(commands_[ID_TOOLBAR_CONNECT], &QAction::triggered, this, &CCustomDlg::OnToolbarConnect);
    connect(commands_[ID_TOOLBAR_DISCONNECT], &QAction::triggered, this, &CCustomDlg::OnToolbarDisconnect);
    // The control interface's commands, once it is there.
    for (TerminalCommand command : {TerminalCommand::StartServer, TerminalCommand::StopServer,
                                    TerminalCommand::TransferData, TerminalCommand::UploadApp}) {
        // The command is captured by value because the loop variable is gone by the time of a
        // click. The result is dropped: false only means that the command was not handled.
        connect(commands_[CommandNumber(command)], &QAction::triggered, this,
                [this, command] { (void)OnCommand(command); });
    }
}

// Returns false as soon as the indicators cannot be set, before a pane is sized or connected; the
// caller then clears statusBar_.
bool CCustomDlg::CreateStatusBar()
{
    statusBar_ = new ui::MMStatusBar(this);
    const std::vector<unsigned> ids(kIndicators.begin(), kIndicators.end());
    if (!statusBar_->SetIndicators(ids))
        return false;
    const int height = statusBar_->sizeHint().height();
    statusBar_->setGeometry(0, designSize_.height() - height, designSize_.width(), height);
    // The window still has its design width here, so the first pane gets 765 - 520 = 245 pixels.
    // CreateControls must widen the window only after this.
    statusBar_->SetPaneInfo(0, kIndicators[0], ui::SBPS_NORMAL, width() - 520);
    // The speed pane is a little wider than 50: "BAUDRATE" needs it in this font.
    const int widths[] = {50, 60, 35, 35, 35, 35, 35, 35, 300};
    // Pane 0 was set above, so pane n takes entry n - 1. These nine widths add up to 620, which
    // with the first pane makes 865, more than the design width; CreateControls then widens the
    // window to fit.
    for (int pane = 1; pane < 10; ++pane)
        statusBar_->SetPaneInfo(pane, kIndicators[pane], ui::SBPS_NOBORDERS, widths[pane - 1]);
    statusBar_->SetBkColor(host_.Settings().ItsAGirl != 0 ? 0x00DCA0FF : 0x00EEC8B4);

    statusBar_->SetPaneText(kPaneLog, std::string(kLogFileDisabledText));
    statusBar_->SetPaneText(kPanePort, "COM");
    statusBar_->SetPaneText(kPaneSpeed, "BAUDRATE");
    const std::pair<int, const char*> lines[] = {{kPaneDsr, "DSR"}, {kPaneRi, "RI"},   {kPaneDcd, "DCD"},
                                                 {kPaneCts, "CTS"}, {kPaneRts, "RTS"}, {kPaneDtr, "DTR"}};
    for (const auto& [pane, text] : lines) {
        statusBar_->SetPaneText(pane, text);
        // RTS and DTR, the two lines the terminal drives itself, start as dropped; the four it
        // only reads start as off.
        SetPaneIcon(pane, pane == kPaneRts || pane == kPaneDtr ? LineIcon::Dropped : LineIcon::Off);
    }
    statusBar_->SetPaneText(kPaneServer, "Server not running");
    SetPaneIcon(kPaneServer, LineIcon::Off);

    // Two identifiers, 249 and 250, lead to the same port handler, and a click on a pane not
    // listed does nothing.
    connect(statusBar_, &ui::MMStatusBar::paneCommand, this, [this](unsigned id) {
        switch (id) {
        case 103:
            OnLogPaneCommand();
            break;
        case 102:
            OnDtrPaneCommand();
            break;
        case 105:
            OnRtsPaneCommand();
            break;
        case 249:
        case 250:
            OnPortPaneCommand();
            break;
        case 111:
            OnServerPaneCommand();
            break;
        default:
            break;
        }
    });
    return true;
}

// Stores the pointer and a copy of the current geometry. Nothing takes entries out here, so the
// widget must live as long as the window can be resized, and its design rectangle must be final by
// now.
void CCustomDlg::Anchor(QWidget* widget, unsigned edges)
{
    anchored_.push_back({widget, widget->geometry(), edges});
}

// Starts from the design rectangle each time, not from the current one, so repeated resizing adds
// up no error. At 865 by 704 both differences are 100: the command edit goes from (9, 510) and 588
// wide to (9, 610) and 688 wide, while Send/Execute keeps its size and moves from (610, 513) to
// (710, 613).
void CCustomDlg::ApplyLayout()
{
    const int dx = width() - designSize_.width();
    const int dy = height() - designSize_.height();
    for (const Anchored& a : anchored_) {
        QRect r = a.design;
        // Both edges must be tested before the right one alone, or a stretching widget would be
        // moved instead. The width stops at 0 if the window is narrower than the widget can give
        // up.
        if ((a.edges & kLeft) && (a.edges & kRight))
            r.setWidth(std::max(0, r.width() + dx));
        else if (a.edges & kRight)
            r.translate(dx, 0);
        if ((a.edges & kTop) && (a.edges & kBottom))
            r.setHeight(std::max(0, r.height() + dy));
        else if (a.edges & kBottom)
            r.translate(0, dy);
        a.widget->setGeometry(r);
    }
    // The bar is not in anchored_: it keeps its own preferred height and spans the full width
    // along the bottom edge.
    if (statusBar_) {
        const int h = statusBar_->sizeHint().height();
        statusBar_->setGeometry(0, height() - h, width(), h);
    }
}

// Also runs for a resize that comes before the controls are anchored; the list is empty then and
// nothing moves.
void CCustomDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    ApplyLayout();
}

void CCustomDlg::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // The brush repeats the tile from the window's top left corner, so the pattern stays in place
    // when the window grows. The setting is read at each paint, so a change shows the next time
    // the window is drawn.
    painter.fillRect(rect(), QBrush(BackgroundTile(host_.Settings().ItsAGirl != 0)));
}

} // namespace pemro
