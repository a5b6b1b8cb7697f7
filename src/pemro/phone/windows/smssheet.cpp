/*
 * Builds the SMS window, an icon bar whose current row picks one of three stacked pages, and holds
 * the helpers those pages share for talking to the module. The sheet hands itself to each page as
 * an ISmsSheet, through which a page reaches the main window's port, settings and terminal. An
 * exchange starts with HoldModuleForSms, and the hold it returns then goes to SmsSheetSimState and
 * SmsBox, which take the channel from it. Closing the window only hides it, so the pages keep
 * their contents until the next opening.
 */
#include "pemro/phone/windows/smssheet.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/dockwatch.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/phone/callworker.h"
#include "pemro/phone/simstate.h"
#include "pemro/phone/windows/inboxpage.h"
#include "pemro/phone/windows/textpage.h"
#include "platform/clock.h"
#include "ui/messagebox.h"
#include "ui/text.h"

namespace pemro::phone {

namespace {

constexpr int kSheetMargin = 8;
constexpr int kSheetPageSize = 400;

// The sheet's own tile behind its bar and pages: a soft weave, pink or blue after the ItsAGirl setting.
QImage SheetTile(bool girl)
{
    QImage tile(16, 16, QImage::Format_RGB32);
    const QColor base = girl ? QColor(250, 214, 236) : QColor(214, 226, 246);
    const QColor thread = girl ? QColor(240, 190, 222) : QColor(190, 208, 238);
    tile.fill(base);
    QPainter painter(&tile);
    painter.setPen(thread);
    // The three lines lie on x + y = 15, 7 and 23, so tiles laid side by side join into unbroken
    // diagonals 8 pixels apart. Changing the tile size or one line alone would show seams.
    painter.drawLine(0, 15, 15, 0);
    painter.drawLine(0, 7, 7, 0);
    painter.drawLine(8, 15, 15, 8);
    return tile;
}

// The bar's icons, drawn here: an inbox tray, a written page and a hex block.
QIcon SheetIcon(int page)
{
    QPixmap pixmap(CMfcPropSheetLS::kIconWidth, CMfcPropSheetLS::kIconWidth);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(30, 50, 90), 1.5));
    switch (page) {
    case 0: {
        painter.setBrush(QColor(255, 236, 160));
        painter.drawRect(QRectF(5, 9, 22, 14));
        painter.drawLine(QPointF(5, 9), QPointF(16, 18));
        painter.drawLine(QPointF(27, 9), QPointF(16, 18));
        // The tray is drawn after the letter so that it covers the letter's lower corners: the
        // letter reaches down to y 23, the tray's sides begin at y 20.
        painter.setBrush(QColor(90, 130, 200));
        QPainterPath tray;
        tray.moveTo(2, 20);
        tray.lineTo(10, 20);
        tray.lineTo(12, 24);
        tray.lineTo(20, 24);
        tray.lineTo(22, 20);
        tray.lineTo(30, 20);
        tray.lineTo(30, 29);
        tray.lineTo(2, 29);
        tray.closeSubpath();
        painter.drawPath(tray);
        break;
    }
    case 1:
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(7, 3, 18, 26));
        for (int y = 9; y <= 23; y += 4)
            painter.drawLine(QPointF(10, y), QPointF(22, y));
        break;
    default: {
        painter.setBrush(QColor(200, 230, 200));
        painter.drawRoundedRect(QRectF(3, 6, 26, 20), 3, 3);
        painter.setFont(MakeFont(kHexViewFace, -10, 700));
        painter.drawText(QRectF(3, 6, 26, 20), Qt::AlignCenter, QStringLiteral("0A"));
        break;
    }
    }
    return QIcon(pixmap);
}

} // namespace

// The pages receive *this while the sheet is still being constructed. host_, bar_ and stack_ are
// declared before them in the class and so are ready first; moving them below the pages would hand
// out a null or unset parent and host.
CMfcPropSheetLS::CMfcPropSheetLS(IMainWindowHost& host)
    : QWidget(host.MainWidget(), Qt::Window), host_(host), bar_(new QListWidget(this)),
      stack_(new QStackedWidget(this)), inbox_(new CMfcPPlistSms(*this, stack_)),
      text_(new CMfcPPtextSms(*this, stack_)), pdu_(MakePduPage(*this, stack_))
{
    setWindowTitle(QStringLiteral("SMS Messaging"));
    setFixedSize(kWidth, kHeight);

    bar_->setObjectName(QStringLiteral("pagebar"));
    bar_->setViewMode(QListView::IconMode);
    bar_->setFlow(QListView::TopToBottom);
    bar_->setMovement(QListView::Static);
    bar_->setWrapping(false);
    bar_->setIconSize(QSize(kIconWidth, kIconWidth));
    bar_->setGridSize(QSize(kNavigationWidth - 6, 64));
    bar_->setGeometry(kSheetMargin / 2, kSheetMargin / 2, kNavigationWidth, kHeight - kSheetMargin);
    // The captions wrap under their icons.
    bar_->setWordWrap(true);
    const char* titles[] = {"Inbox", "Text format messages", "PDU format messages"};
    // The row number ties together a title, a SheetIcon drawing and the page added to stack_ at
    // the same position, so a new page needs all three in the same order.
    for (int page = 0; page < 3; ++page)
        new QListWidgetItem(SheetIcon(page), QString::fromLatin1(titles[page]), bar_);

    // The pages run from x 108 to 508, which leaves 8 of the 516 pixels at the right; (438 - 400)
    // / 2 puts their top at 19.
    stack_->setGeometry(kNavigationWidth + kSheetMargin, (kHeight - kSheetPageSize) / 2, kSheetPageSize,
                        kSheetPageSize);
    stack_->addWidget(inbox_);
    stack_->addWidget(text_);
    stack_->addWidget(pdu_->Widget());
    connect(bar_, &QListWidget::currentRowChanged, stack_, &QStackedWidget::setCurrentIndex);
    bar_->setCurrentRow(0);

    new FeatureDockWatch(*this, host_, FeatureSlot::Sms);
}

// Members go before the QWidget base, so pdu_ releases its page while the stack is still alive.
// The bar, the stack and the other two pages are Qt children and are deleted with the base.
CMfcPropSheetLS::~CMfcPropSheetLS() = default;

void CMfcPropSheetLS::PrepareForOpening(bool /*justCreated*/) {}

void CMfcPropSheetLS::SetConnectedState(const ConnectedState& state)
{
    // Pages that are not in front are told as well, so switching pages needs no refresh of their
    // buttons.
    inbox_->SetConnected(state.connected);
    text_->SetConnected(state.connected);
    pdu_->SetConnected(state.connected);
}

void CMfcPropSheetLS::SetActivePage(int page)
{
    // Goes through the bar, whose row change moves the stack; setting the stack directly would
    // leave the old icon highlighted.
    bar_->setCurrentRow(page);
}

int CMfcPropSheetLS::ActivePage() const
{
    return stack_->currentIndex();
}

void CMfcPropSheetLS::OnClose()
{
    host_.FeatureWindowClosed(FeatureSlot::Sms);
    hide();
}

void CMfcPropSheetLS::closeEvent(QCloseEvent* event)
{
    // An accepted close would let Qt close the widget itself; ignoring it leaves the hiding to
    // OnClose, which also tells the main window.
    event->ignore();
    OnClose();
}

void CMfcPropSheetLS::paintEvent(QPaintEvent* /*event*/)
{
    // Both tiles are drawn once, at the first paint, while the setting is read at each paint, so a
    // changed colour shows with the next repaint.
    static const QImage boy = SheetTile(false);
    static const QImage girl = SheetTile(true);
    QPainter painter(this);
    painter.fillRect(rect(), QBrush(host_.Settings().ItsAGirl ? girl : boy));
}

std::unique_ptr<IFeatureWindow> MakeSmsWindow(IMainWindowHost& host)
{
    return std::make_unique<CMfcPropSheetLS>(host);
}

// ---- what the pages share ----

void SmsBox(ISmsSheet& sheet, const ModuleHolds::Hold& hold, const std::string& text)
{
    // A closing program cut the exchange short: the module did not fail, and nobody is there to answer.
    if (const std::shared_ptr<CChannel> channel = hold.Channel(); channel && channel->WaitsInterrupted())
        return;
    // A hold without a channel also gets here, which lets SmsSheetSimState report its missing or
    // closed channel.
    ui::MessageBox(ui::FromQString(QCoreApplication::applicationName()), text, ui::Icon::None,
                   ui::Buttons::Ok, ui::IDOK, sheet.SheetWidget());
}

SmsEcho SmsSheetEcho(ISmsSheet& sheet)
{
    // An empty echo means no copying. The choice is made when the echo is created, and the lambda
    // keeps a reference to the sheet, so it must not outlive it.
    if (sheet.Host().ShowAllAtCommands() != 1)
        return {};
    return [&sheet](const std::string& text) { sheet.Host().TerminalOutput().AppendOutput(text); };
}

ModuleHolds::Hold HoldModuleForSms(ISmsSheet& sheet)
{
    ModulePort::HoldAttempt attempt = sheet.Host().Port().TryHold("the SMS window");
    if (!attempt)
        ui::MessageBox(ui::FromQString(QCoreApplication::applicationName()), OtherHolderText(attempt.heldBy),
                       ui::Icon::Warning, ui::Buttons::Ok, ui::IDOK, sheet.SheetWidget());
    // The hold is a member of a local, which a plain return would not move. The caller must keep
    // it for the whole exchange.
    return std::move(attempt.hold);
}

int SmsSheetSimState(ISmsSheet& sheet, const ModuleHolds::Hold& hold, bool inboxForm)
{
    const std::shared_ptr<CChannel> channel = hold.Channel();
    if (!channel) {
        // A link whose channel is not open, or none.
        if (sheet.Host().Port().Connected()) {
            SmsBox(sheet, hold, "Error serial not inited");
            return kSimNotOpen;
        }
        SmsBox(sheet, hold, "Error serial null");
        return kSimNoChannel;
    }
    SimQueryOptions options;
    options.echoFailures = inboxForm;
    options.echo = SmsSheetEcho(sheet);
    return GetSimStateOnChannel(*channel, platform::DefaultClock(), options);
}

void ShowSmsSimStateMessage(ISmsSheet& sheet, const ModuleHolds::Hold& hold, int code)
{
    // A code without a message gives null, and then no box appears.
    if (const char* message = SimStateMessage(code))
        SmsBox(sheet, hold, message);
}

QFont SmsUnicodeFont()
{
    return MakeFont(kUnicodeFace, 15, 400);
}

QFont SmsButtonFont()
{
    return MakeFont(kButtonFace, 14, 700);
}

} // namespace pemro::phone
