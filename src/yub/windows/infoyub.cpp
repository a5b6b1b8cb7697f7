/*
 * Lays out a small fixed-size window with one wrapped message and an OK button, and runs it
 * modally. SetMessage fills both the label and message_, the copy that DoModal hands to
 * ui::ExecModal.
 */
#include "yub/windows/infoyub.h"

#include "ui/messagebox.h"
#include "ui/statics.h"
#include "ui/text.h"

#include <QPushButton>

CInfoYub::CInfoYub(QWidget* parent) : PictureDialog(parent)
{
    setWindowTitle(QString::fromLatin1(kCaption));
    setFixedSize(yub::DialogUnits(0, 0, 227, 79).size());

    text_ = new ui::CTransparentCStatic(QStringLiteral("Static"), this);
    text_->setObjectName(QStringLiteral("messageText"));
    text_->setGeometry(yub::DialogUnits(39, 23, 151, 19));
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("okButton"));
    ok_->setGeometry(yub::DialogUnits(90, 51, 50, 14));
    // As the default button, OK also answers Enter, so the key ends the window just as a click
    // does.
    ok_->setDefault(true);
    yub::StyleButton(ok_);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

void CInfoYub::SetMessage(const std::string& message)
{
    message_ = message;
    text_->setText(ui::ToQString(message));
}

int CInfoYub::DoModal()
{
    return ui::ExecModal(*this, kCaption, message_);
}
