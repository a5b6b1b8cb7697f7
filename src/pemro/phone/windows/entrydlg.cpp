/*
 * Runs the dialog that takes a name and number for a phonebook entry. The constructor lays out the
 * controls and, when modifying, fills in the present values. OK converts both texts, has Refusal
 * check them and either shows the reason and stays open or stores them and accepts. The caller
 * reads Name() and Number() afterwards; they stay empty if the dialog is cancelled.
 */
#include "pemro/phone/windows/entrydlg.h"

#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "pemro/connection/atparams.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/phone/windows/callwidgets.h"
#include "ui/editlimit.h"
#include "ui/statics.h"
#include "ui/text.h"

namespace pemro::phone {

CAddPbEntryDlg::CAddPbEntryDlg(QWidget* phonebook, int itsAGirl, bool modify, const std::string& name,
                               const std::string& number)
    : QDialog(phonebook), itsAGirl_(itsAGirl)
{
    setObjectName(QString::number(IDD));
    setWindowTitle(modify ? QStringLiteral("Modify Entry") : QStringLiteral("Add Entry"));
    setFixedSize(266, 252);
    setFont(CallDialogFont());
    // Without an owner window there is nothing to centre on, and the dialog's position is left to
    // the system.
    if (phonebook) {
        const QRect owner = phonebook->frameGeometry();
        move(owner.left() + (owner.width() - 260) / 2, owner.top() + (owner.height() - 220) / 2);
    }

    nameGroup_ = new ui::CWhiteBkgndCStatic(QStringLiteral("Text associated"), this);
    nameGroup_->setObjectName(QString::number(IDC_NAME_GROUP));
    nameGroup_->SetGroupBox(true);
    nameGroup_->setGeometry(10, 10, 240, 75);
    nameEdit_ = MakeCallEdit(IDC_NAME, QRect(25, 40, 210, 23), this);
    ui::SetTypingLimit(*nameEdit_, kNameLimit);

    numberGroup_ = new ui::CWhiteBkgndCStatic(QStringLiteral("Telephone number"), this);
    numberGroup_->setObjectName(QString::number(IDC_NUMBER_GROUP));
    numberGroup_->SetGroupBox(true);
    numberGroup_->setGeometry(10, 95, 240, 75);
    numberEdit_ = MakeCallEdit(IDC_NUMBER, QRect(25, 125, 210, 23), this);
    ui::SetTypingLimit(*numberEdit_, kNumberLimit);

    ok_ = MakeCallButton("OK", IDC_OK, QRect(10, 187, 80, 23), this);
    cancel_ = MakeCallButton("Cancel ", IDC_CANCEL, QRect(170, 187, 80, 23), this);
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

    // The entry as the module listed it, however long: OK without an edit writes back what is there.
    if (modify) {
        ui::SetTextBeyondTypingLimit(*nameEdit_, ui::ToQString(name));
        ui::SetTextBeyondTypingLimit(*numberEdit_, ui::ToQString(number));
    }
}

// The first failed check decides the message, and the number is checked before the name. A number
// such as 12"3 is thus told about the quote, not about letters. An empty result means both texts
// are accepted.
std::string CAddPbEntryDlg::Refusal(const std::string& name, const std::string& number)
{
    // Both texts go between double quotes of AT+CPBW; a quote, backslash or line end there would end the
    // field or the command and let the rest run as something else.
    if (number.empty())
        return kEntryNumberEmptyText;
    if (!IsQuotableParameter(number))
        return kEntryNumberQuoteText;
    if (!IsValidPhoneNumber(number))
        return kEntryNumberLettersText;
    if (!IsQuotableParameter(name))
        return kEntryNameQuoteText;
    return {};
}

void CAddPbEntryDlg::OnOK()
{
    // The check runs on the converted strings, the same ones that are handed back, so nothing
    // changes between check and use.
    const std::string name = ui::FromQString(nameEdit_->text());
    const std::string number = ui::FromQString(numberEdit_->text());
    if (const std::string refusal = Refusal(name, number); !refusal.empty()) {
        CallWindowBox(this, refusal);
        // The dialog stays open with the typed texts in place, and name_ and number_ are
        // untouched.
        return;
    }
    // Stored before accept(), because that ends the dialog and the caller may read them right
    // after.
    name_ = name;
    number_ = number;
    accept();
}

void CAddPbEntryDlg::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), FeatureBackground(itsAGirl_));
}

} // namespace pemro::phone
