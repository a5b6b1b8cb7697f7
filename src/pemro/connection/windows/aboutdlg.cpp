/*
 * Builds a modal box with a picture beside three lines of text and an OK button, and runs it
 * through ui::ExecModal. The window and the text handed to that call use the same constants, so
 * both say the same.
 */
#include "pemro/connection/windows/aboutdlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <string>

#include "ui/messagebox.h"

namespace pemro {

namespace {

// The dialog is the label's parent and deletes it. The object name lets the label be found with
// findChild.
QLabel* AddText(QDialog* dialog, const char* name, const char* text)
{
    auto* label = new QLabel(QString::fromLatin1(text), dialog);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

CAboutDlg::CAboutDlg(const QPixmap& picture, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    auto* shown = new QLabel(this);
    shown->setObjectName(QStringLiteral("picture"));
    shown->setPixmap(picture);
    shown->setFixedSize(picture.size());

    QLabel* name = AddText(this, "nameText", kNameText);
    // font() is read into a copy, so the bold one must be set back.
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    QLabel* version = AddText(this, "versionText", kVersionText);
    QLabel* notice = AddText(this, "noticeText", kNoticeText);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    // Holds the dialog at its layout's preferred size; the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setHorizontalSpacing(16);
    // Spans rows 0 to 2 beside the texts; the buttons take row 3 across both columns.
    layout->addWidget(shown, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(name, 0, 1);
    layout->addWidget(version, 1, 1);
    layout->addWidget(notice, 2, 1);
    layout->addWidget(buttons, 3, 0, 1, 2);
}

int CAboutDlg::DoModal()
{
    const std::string text = std::string(kNameText) + "\n" + kVersionText + "\n" + kNoticeText;
    return ui::ExecModal(*this, kCaption, text);
}

} // namespace pemro
