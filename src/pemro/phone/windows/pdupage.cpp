/*
 * Lets the user turn a number and a text into a raw PDU, read a PDU back into them, and send the
 * PDU through the module. Encode and Decode work in opposite directions between the upper and
 * lower boxes and share one codec object, which keeps its fields from call to call. Sending reads
 * only the upper box, so a pasted PDU goes out without being decoded first; it needs the module
 * hold, an open channel and a usable SIM, checked in that order. A small adapter at the end hands
 * the page to the sheet.
 */
#include "pemro/phone/windows/pdupage.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "hoz/channel/channel.h"
#include "pemro/connection/atparams.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/buttons.h"
#include "pemro/connection/windows/featurewindows.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/phone/pdusend.h"
#include "pemro/phone/simstate.h"
#include "pemro/phone/smslist.h"
#include "platform/clock.h"
#include "ui/messagebox.h"
#include "ui/statics.h"
#include "ui/text.h"
#include "ui/waitcursor.h"

namespace pemro::phone {

namespace {

constexpr const char* kEmptyPduText = "pdu must not be an empty string.";

// Returns the control in its own type, so making, naming and placing it fit in one expression.
template <typename Control> Control* PduPageControl(Control* control, int id, QRect geometry)
{
    control->setObjectName(QString::number(id));
    control->setGeometry(geometry);
    return control;
}

QPushButton* PduPageButton(const char* text, int id, QRect geometry, QWidget* parent)
{
    auto* button = PduPageControl(new QPushButton(QString::fromLatin1(text), parent), id, geometry);
    button->setFont(FeatureButtonFont());
    // Qt makes push buttons in a dialog auto-default; without this, Enter in the number field
    // could press one of them.
    button->setAutoDefault(false);
    return button;
}

ui::CWhiteBkgndCStatic* PduPageGroup(const char* title, int id, QRect geometry, QWidget* parent)
{
    auto* group =
        PduPageControl(new ui::CWhiteBkgndCStatic(QString::fromLatin1(title), parent), id, geometry);
    group->SetGroupBox(true);
    return group;
}

std::string PduPageCaption()
{
    return ui::FromQString(QApplication::applicationName());
}

std::string PduPageText(const QPlainTextEdit* edit)
{
    return ui::FromQString(edit->toPlainText());
}

} // namespace

CMfcPPPduSms::CMfcPPPduSms(ISmsSheet& sheet, QWidget* parent) : QWidget(parent), sheet_(sheet)
{
    setFixedSize(400, 400);

    PduPageGroup("Encoded data", pduid::EncodedGroup, {10, 10, 376, 158}, this);
    pduEdit_ = PduPageControl(new QPlainTextEdit(this), pduid::PduEdit, {20, 30, 356, 95});
    auto* decode = PduPageButton("Decode", pduid::Decode, {206, 135, 80, 23}, this);
    send_ = PduPageButton("Send PDU", pduid::SendPdu, {296, 135, 80, 23}, this);
    outgoing_ = PduPageControl(new CTransparentRadioButton(QStringLiteral("Outgoing"), this), pduid::Outgoing,
                               {206, 175, 80, 23});
    incoming_ = PduPageControl(new CTransparentRadioButton(QStringLiteral("Incoming"), this), pduid::Incoming,
                               {296, 175, 80, 23});
    // Encoding is refused unless this one is checked, so the page starts ready to encode.
    outgoing_->setChecked(true);

    PduPageGroup("Decoded data", pduid::DecodedGroup, {10, 198, 376, 158}, this);
    auto* label = PduPageControl(new ui::CTransparentCStatic(QStringLiteral("Phone nbr"), this),
                                 pduid::NumberLabel, {20, 221, 65, 20});
    // Bold, and small enough that "Phone nbr" fits its 65 pixels in the Debian face.
    QFont labelFont = FeatureButtonFont();
    labelFont.setPixelSize(11);
    label->setFont(labelFont);
    numberEdit_ = PduPageControl(new QLineEdit(this), pduid::NumberEdit, {85, 218, 105, 23});
    auto* encode = PduPageButton("Encode", pduid::Encode, {206, 218, 80, 23}, this);
    auto* clean = PduPageButton("Clean text", pduid::CleanText, {296, 218, 80, 23}, this);
    textEdit_ = PduPageControl(new QPlainTextEdit(this), pduid::TextEdit, {20, 251, 356, 95});
    // A PDU is one long word: wrapped at word bounds, a pasted megabyte would take minutes to lay out.
    pduEdit_->setWordWrapMode(QTextOption::WrapAnywhere);
    textEdit_->setWordWrapMode(QTextOption::WrapAnywhere);
    auto* hide = PduPageButton("Hide", pduid::Hide, {306, 367, 80, 23}, this);
    hide->hide();

    connect(decode, &QPushButton::clicked, this, &CMfcPPPduSms::OnDecode);
    connect(send_, &QPushButton::clicked, this, &CMfcPPPduSms::OnSendPdu);
    connect(encode, &QPushButton::clicked, this, &CMfcPPPduSms::OnEncode);
    connect(clean, &QPushButton::clicked, this, &CMfcPPPduSms::OnCleanText);
    connect(hide, &QPushButton::clicked, this, [this] {
        // Asked for at the click and not stored, since there may be no sheet widget by then.
        if (QWidget* sheetWidget = sheet_.SheetWidget())
            sheetWidget->close();
    });

    // The page may be made while a module is already connected; later changes come through
    // SetConnected.
    send_->setEnabled(sheet_.Host().Port().Connected());
}

void CMfcPPPduSms::SetConnected(bool connected)
{
    send_->setEnabled(connected);
}

void CMfcPPPduSms::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // The setting is read at each paint, so a change of it shows at the next repaint.
    painter.fillRect(rect(), FeatureBackground(sheet_.Host().Settings().ItsAGirl));
}

void CMfcPPPduSms::Box(const std::string& text)
{
    ui::MessageBox(PduPageCaption(), text, ui::Icon::None, ui::Buttons::Ok, ui::IDOK, sheet_.SheetWidget());
}

void CMfcPPPduSms::Echo(const std::string& text)
{
    IMainWindowHost& host = sheet_.Host();
    // Checked for each answer, so switching the option takes effect even in the middle of an
    // exchange.
    if (host.ShowAllAtCommands() == 1)
        host.TerminalOutput().AppendOutput(text);
}

void CMfcPPPduSms::OnEncode()
{
    ui::WaitCursor cursor;
    const std::string text = PduPageText(textEdit_);
    // Emptied before any check, so a refused encode never leaves the previous PDU standing as if
    // it belonged to the new text.
    pduEdit_->clear();
    if (text.empty()) {
        pduEdit_->setPlainText(QString::fromLatin1(kEmptyPduText));
        return;
    }
    if (!outgoing_->isChecked()) {
        pduEdit_->setPlainText(QStringLiteral("Sms pdu must be an outgoing message!"));
        return;
    }
    std::string number = ui::FromQString(numberEdit_->text());
    // Drops the separators people type: "555-12_3 4" becomes "5551234". Other characters stay and
    // are left to IsValidPhoneNumber.
    number.erase(
        std::remove_if(number.begin(), number.end(), [](char c) { return c == ' ' || c == '_' || c == '-'; }),
        number.end());
    // A text the message cannot carry whole gives no PDU: it would be cut or changed.
    const QString typed = textEdit_->toPlainText();
    SendRefusal refusal;
    // Checks the editor's UTF-16 text and not `text`, the converted copy that gets encoded, so a
    // character changed by the conversion is still seen here.
    if (!CheckSmsText(typed.toStdU16String(), SmsTextCoding::Gsm7Pdu, refusal)) {
        Box(refusal.message);
        return;
    }
    // Set at each encode, because the codec is shared with OnDecode and keeps its fields between
    // calls.
    codec_.Alphabet = 0;
    std::string pdu;
    // Three cases: no number encodes with 1 as the last argument, a valid number with 0, and an
    // invalid one skips the codec, so that `pdu` stays empty and the box below appears.
    if (number.empty())
        pdu = codec_.EncodePdu(number, text, 1);
    else if (IsValidPhoneNumber(number))
        pdu = codec_.EncodePdu(number, text, 0);
    if (pdu.empty())
        Box("The telephone number must not have letters");
    // Shifts a to z only, without the locale, so the hex digits come out in capitals: "0b9a"
    // becomes "0B9A".
    std::transform(pdu.begin(), pdu.end(), pdu.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    pduEdit_->setPlainText(ui::ToQString(pdu));
}

void CMfcPPPduSms::OnDecode()
{
    ui::WaitCursor cursor;
    const std::string pdu = PduPageText(pduEdit_);
    textEdit_->clear();
    if (pdu.empty())
        textEdit_->setPlainText(QString::fromLatin1(kEmptyPduText));
    const int result = codec_.DecodePdu(pdu);
    // On a failed decode the number field and the direction buttons keep what they showed, since
    // ShowDecoded alone writes them.
    if (result < 0) {
        char text[64];
        // The longest case, "-2147483648", makes 30 characters with the text around it, so 64
        // bytes are enough.
        std::snprintf(text, sizeof text, "Parsing PDU\nError: %d", result);
        Box(text);
        return;
    }
    ShowDecoded();
}

void CMfcPPPduSms::ShowDecoded()
{
    // Exactly 1 means incoming; any other value selects Outgoing.
    if (codec_.IsIncoming == 1)
        incoming_->setChecked(true);
    else
        outgoing_->setChecked(true);
    numberEdit_->setText(ui::ToQString(codec_.Number));
    textEdit_->setPlainText(ui::ToQString(codec_.Text));
}

void CMfcPPPduSms::OnSendPdu()
{
    const std::string text = PduPageText(pduEdit_);
    // What the module cannot take goes nowhere, not even the SIM query.
    if (const std::string refusal = RefusePduBeforeSending(text); !refusal.empty()) {
        Box(refusal);
        return;
    }

    ui::WaitCursor cursor;
    // Kept to the end of the method, so the SIM query, the sending and the clearing of the buffers
    // run under one hold.
    const ModuleHolds::Hold hold = HoldModuleForSms(sheet_);
    if (!hold)
        return;
    // The shared pointer keeps the channel object alive through the exchange, even if the port
    // lets go of it meanwhile.
    const std::shared_ptr<CChannel> channel = hold.Channel();
    if (!channel) {
        // A link whose channel is not open, or none.
        Box(sheet_.Host().Port().Connected() ? "Error serial not inited" : "Error serial null");
        return;
    }
    platform::Clock& clock = platform::DefaultClock();
    SimQueryOptions query;
    // Echo is passed as a callback, so the answers can show in the terminal while the query is
    // still running.
    query.echo = [this](const std::string& answer) { Echo(answer); };
    const int sim = GetSimStateOnChannel(*channel, clock, query);
    if (!SimStateUsable(sim)) {
        // Some states have no text of their own; then the sending stops without a box.
        if (const char* message = SimStateMessage(sim))
            Box(message);
        return;
    }
    // One PDU byte is written as two hex digits, so a shorter text cannot hold even one.
    if (text.size() < 2) {
        Box("PDU not valid");
        return;
    }
    const int result =
        SendPduOnChannel(*channel, clock, text, [this](const std::string& answer) { Echo(answer); });
    (void)channel->RxClear();
    (void)channel->TxClear();
    // Zero and above is success. kPduNotSent has its own wording, and every other negative code is
    // shown by number; with the longest one the message takes 56 characters of the 96.
    if (result >= 0) {
        Box("SMS message sent");
    } else if (result == kPduNotSent) {
        Box("PDU Error while\nsending SMS message");
    } else {
        char message[96];
        std::snprintf(message, sizeof message, "Error (%d) while\nsending SMS message\n(PDU mode)", result);
        Box(message);
    }
}

// Empties the three fields only: the direction buttons and what the codec holds from the last
// decode stay.
void CMfcPPPduSms::OnCleanText()
{
    pduEdit_->clear();
    textEdit_->clear();
    numberEdit_->clear();
    repaint();
}

namespace {

// Separates the two lifetimes: the sheet's unique_ptr owns this adapter, while the widget belongs
// to its Qt parent. Were the widget itself the ISmsPage, both would try to delete it.
class PduPage final : public ISmsPage {
public:
    PduPage(ISmsSheet& sheet, QWidget* parent) : page_(new CMfcPPPduSms(sheet, parent)) {}
    QWidget* Widget() override { return page_; }
    void SetConnected(bool connected) override
    {
        // The pointer turns null by itself when the widget is destroyed, so a late connection
        // change does nothing.
        if (page_)
            page_->SetConnected(connected);
    }

private:
    // The sheet owns the widget and may delete it first.
    QPointer<CMfcPPPduSms> page_;
};

} // namespace

std::unique_ptr<ISmsPage> MakePduPage(ISmsSheet& sheet, QWidget* parent)
{
    return std::make_unique<PduPage>(sheet, parent);
}

} // namespace pemro::phone
