/*
 * Lets the user type a number and a text, and sends them as one SMS in GSM or UCS2 coding. The GSM
 * radio button decides which of two overlapping editors is visible and which one OnSendMsg reads.
 * Sending takes the module first, checks number and text locally, then asks for the SIM state,
 * selects the character set and sends, stopping at the first step that fails. The hold taken at
 * the start covers all these steps, and the status line reports the outcome of the checks and the
 * sending.
 */
#include "pemro/phone/windows/textpage.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/buttons.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/phone/simstate.h"
#include "pemro/phone/windows/smssheet.h"
#include "platform/clock.h"
#include "ui/statics.h"
#include "ui/text.h"
#include "ui/waitcursor.h"

namespace pemro::phone {

namespace {

QGroupBox* TextPageGroup(QWidget* parent, const char* title, int id, QRect place)
{
    auto* group = new QGroupBox(QString::fromLatin1(title), parent);
    group->setObjectName(QString::number(id));
    group->setGeometry(place);
    // The frames are made after the controls they hold; below them, they take none of their clicks.
    group->lower();
    return group;
}

QPushButton* TextPageButton(QWidget* parent, const char* text, int id, QRect place)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::number(id));
    button->setGeometry(place);
    button->setFont(SmsButtonFont());
    return button;
}

} // namespace

CMfcPPtextSms::CMfcPPtextSms(ISmsSheet& sheet, QWidget* parent)
    : QWidget(parent), sheet_(sheet), number_(new QLineEdit(this)), text_(new QPlainTextEdit(this)),
      unicode_(new QLineEdit(this)), gsm_(new CTransparentRadioButton(QStringLiteral("GSM (7 Bit)"), this)),
      ucs2_(new CTransparentRadioButton(QStringLiteral("UCS2 (16 Bit)"), this)),
      status_(new ui::CTransparentCStatic(this)),
      send_(TextPageButton(this, "Send msg", IDC_SEND, QRect(10, 367, 80, 23)))
{
    setObjectName(QStringLiteral("147"));
    TextPageGroup(this, "Destination phone number:", 1069, QRect(10, 10, 217, 76));
    TextPageGroup(this, "Data coding scheme", 1121, QRect(247, 10, 138, 76));
    TextPageGroup(this, "Text:", 1071, QRect(10, 106, 376, 208));
    number_->setObjectName(QString::number(IDC_NUMBER));
    number_->setGeometry(30, 40, 177, 23);
    gsm_->setObjectName(QString::number(IDC_GSM));
    gsm_->setGeometry(257, 30, 118, 23);
    ucs2_->setObjectName(QString::number(IDC_UCS2));
    ucs2_->setGeometry(257, 53, 118, 23);
    auto* coding = new QButtonGroup(this);
    coding->addButton(gsm_);
    coding->addButton(ucs2_);
    // Checked before the signal is connected, so ShowUnicodeEditor does not run during
    // construction; unicode_ is hidden by hand below. One connection is enough, because in an
    // exclusive group choosing either button toggles gsm_.
    gsm_->setChecked(true);
    connect(gsm_, &QRadioButton::toggled, this, [this] { ShowUnicodeEditor(!gsm_->isChecked()); });

    text_->setObjectName(QString::number(IDC_TEXT));
    text_->setGeometry(30, 136, 336, 158);
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        // The edit takes 160 characters at most, as typed or pasted.
        const QString text = text_->toPlainText();
        if (text.size() > kTextMax) {
            // setPlainText emits textChanged again, so this handler runs nested once: a paste that
            // makes 200 characters is cut to 160, and the nested call finds 160, not more, and
            // stops. The cut takes the end of the text, even after a paste in the middle.
            text_->setPlainText(text.left(kTextMax));
            // setPlainText puts the cursor at the start, and further typing would go in there.
            text_->moveCursor(QTextCursor::End);
        }
    });
    unicode_->setObjectName(QString::number(IDC_UNICODE));
    // Both editors take the same place, so just one of them may be visible at a time.
    unicode_->setGeometry(text_->geometry());
    unicode_->setFont(SmsUnicodeFont());
    unicode_->setMaxLength(32767);
    unicode_->hide();

    status_->setObjectName(QString::number(IDC_STATUS));
    status_->setGeometry(10, 329, 376, 25);
    // Height 22 is the character cell, as every window's fonts take it: the longest status line then fits
    // the page's width.
    status_->setFont(MakeFont(kButtonFace, 22, 700));
    QPalette colours = status_->palette();
    colours.setColor(QPalette::WindowText, QColor(20, 48, 66));
    status_->setPalette(colours);

    connect(send_, &QPushButton::clicked, this, &CMfcPPtextSms::OnSendMsg);
    QPushButton* clean = TextPageButton(this, "Clean", IDC_CLEAN, QRect(100, 367, 80, 23));
    connect(clean, &QPushButton::clicked, this, &CMfcPPtextSms::OnClean);
    QPushButton* hide = TextPageButton(this, "Hide", IDC_HIDE, QRect(306, 367, 80, 23));
    hide->hide();
    connect(hide, &QPushButton::clicked, this, [this] {
        if (auto* owner = dynamic_cast<CMfcPropSheetLS*>(sheet_.SheetWidget()))
            owner->OnClose();
    });
}

void CMfcPPtextSms::SetConnected(bool connected)
{
    // Clean and the editors stay usable offline, so a message can be prepared before connecting.
    send_->setEnabled(connected);
}

QString CMfcPPtextSms::Status() const
{
    return status_->text();
}

void CMfcPPtextSms::SetStatus(const QString& text)
{
    // Valid because the constructor makes status_ a CTransparentCStatic; a plain QLabel there
    // would make this cast undefined.
    static_cast<ui::CTransparentCStatic*>(status_)->setText(text);
}

void CMfcPPtextSms::OnClean()
{
    // The hidden editor is emptied too, while the destination number stays for the next message.
    text_->clear();
    unicode_->clear();
    SetStatus(QString());
}

void CMfcPPtextSms::ShowUnicodeEditor(bool show)
{
    // Nothing is copied between the editors: each keeps its own text, which is back when its
    // coding is chosen again.
    text_->setVisible(!show);
    unicode_->setVisible(show);
    update();
}

int CMfcPPtextSms::GetSimState(const ModuleHolds::Hold& hold)
{
    return SmsSheetSimState(sheet_, hold, false);
}

void CMfcPPtextSms::OnSendMsg()
{
    const ui::WaitCursor cursor;
    // Held until the method returns, on the early returns too, so nobody else's commands come
    // between the steps. When the module is taken, HoldModuleForSms has already shown who has it.
    const ModuleHolds::Hold hold = HoldModuleForSms(sheet_);
    if (!hold)
        return;
    IMainWindowHost& host = sheet_.Host();
    const std::shared_ptr<CChannel> channel = hold.Channel();
    const bool otherBrand = host.Port().State().otherBrand;
    const bool gsm = gsm_->isChecked();
    const std::string number = ui::FromQString(number_->text());
    // Only the editor of the chosen coding is read. The UTF-16 units serve the text check in both
    // codings and the UCS2 sending; the converted string serves the GSM sending.
    const QString typed = gsm ? text_->toPlainText() : unicode_->text();
    const std::u16string units = typed.toStdU16String();
    const std::string text = ui::FromQString(typed);

    // A destination or text that cannot go out whole is refused before the module hears anything.
    SendRefusal refusal;
    std::string prepared;
    const int refusedResult = gsm ? -6 : kSendUcs2NumberRefused;
    // The number is checked first, and the text check is skipped when it fails, so with both wrong
    // the user hears about the number.
    const bool refused = !PrepareSmsNumber(number, prepared, refusal, refusedResult) ||
                         !CheckSmsText(units, TextPageCoding(gsm, otherBrand), refusal);
    if (refused) {
        Box(hold, refusal.message);
        SetStatus(QStringLiteral("Error (%1) sending SMS message").arg(refusal.result));
        // Painted at once, since the label would otherwise wait until control is back in the event
        // loop.
        status_->repaint();
        return;
    }

    const int state = GetSimState(hold);
    // The steps below dereference channel unchecked. They depend on SimStateUsable turning down
    // the codes that SmsSheetSimState returns for a null channel.
    if (!SimStateUsable(state)) {
        ShowSmsSimStateMessage(sheet_, hold, state);
        return;
    }
    SetStatus(QString());
    platform::Clock& clock = platform::DefaultClock();
    if (!SelectSmsCharset(*channel, clock, otherBrand, Echo())) {
        SetStatus(QStringLiteral("Error setting for sms"));
        status_->repaint();
        return;
    }
    int result = 0;
    if (gsm)
        result = SendGsmText(channel.get(), clock, otherBrand, number, text, refusal, Echo());
    else
        result = SendUcs2Text(channel.get(), clock, number, units, refusal, Echo());
    if (!refusal.message.empty())
        Box(hold, refusal.message);
    (void)channel->RxClear();
    (void)channel->TxClear();
    // The box and this line are decided separately: the box by the refusal's message, the line by
    // the sign of the result. A result of -6 reads "Error (-6) sending SMS message", while 0 or
    // more counts as sent.
    SetStatus(result < 0 ? QStringLiteral("Error (%1) sending SMS message").arg(result)
                         : QStringLiteral("SMS message sent"));
    status_->repaint();
}

void CMfcPPtextSms::Box(const ModuleHolds::Hold& hold, const std::string& text)
{
    SmsBox(sheet_, hold, text);
}

SmsEcho CMfcPPtextSms::Echo()
{
    return SmsSheetEcho(sheet_);
}

void CMfcPPtextSms::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), FeatureBackground(sheet_.Host().Settings().ItsAGirl));
}

} // namespace pemro::phone
