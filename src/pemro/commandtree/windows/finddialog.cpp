/*
 * Builds the find dialog in code and turns each press of Find Next into one request. It searches
 * nothing itself: the controls are read at the moment of the press and their values go to the
 * callback given at construction. The dialog stays open afterwards, so the same search can be
 * repeated or changed.
 */
#include "pemro/commandtree/windows/finddialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <utility>

#include "pemro/connection/windows/fonts.h"
#include "ui/text.h"

namespace pemro {

CFindDialog::CFindDialog(QWidget* owner, FindNext findNext) : QDialog(owner), findNext_(std::move(findNext))
{
    setWindowTitle(QStringLiteral("Find"));
    // Closing deletes the object, so it must be created with new, and a pointer kept elsewhere has
    // to notice the deletion.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setFont(MakeFont(kDialogFace, -11, 400));

    findBox_ = new QLineEdit(QStringLiteral("Initial Text"), this);
    // With the text selected, the first typed character replaces it.
    findBox_->selectAll();
    auto* findLabel = new QLabel(QStringLiteral("Find what:"), this);
    findLabel->setBuddy(findBox_);
    wholeWord_ = new QCheckBox(QStringLiteral("Match whole word only"), this);
    matchCase_ = new QCheckBox(QStringLiteral("Match case"), this);
    auto* direction = new QGroupBox(QStringLiteral("Direction"), this);
    // Sharing the group box as parent makes the two buttons exclusive, so reading Down alone gives
    // the direction.
    up_ = new QRadioButton(QStringLiteral("Up"), direction);
    down_ = new QRadioButton(QStringLiteral("Down"), direction);
    down_->setChecked(true);
    findNextButton_ = new QPushButton(QStringLiteral("Find Next"), this);
    findNextButton_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);

    auto* directionLayout = new QHBoxLayout(direction);
    directionLayout->addWidget(up_);
    directionLayout->addWidget(down_);

    auto* findRow = new QHBoxLayout;
    findRow->addWidget(findLabel);
    findRow->addWidget(findBox_, 1);
    auto* options = new QVBoxLayout;
    options->addWidget(wholeWord_);
    options->addWidget(matchCase_);
    auto* optionRow = new QHBoxLayout;
    optionRow->addLayout(options);
    optionRow->addWidget(direction);
    auto* left = new QVBoxLayout;
    left->addLayout(findRow);
    left->addLayout(optionRow);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(findNextButton_);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);

    connect(findNextButton_, &QPushButton::clicked, this, &CFindDialog::OnFindNext);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::close);
}

void CFindDialog::OnFindNext()
{
    // The values follow the order of Request's fields, case before whole word. Both are bool, so a
    // swap would compile unnoticed.
    findNext_(Request{ui::FromQString(findBox_->text()), matchCase_->isChecked(), wholeWord_->isChecked(),
                      down_->isChecked()});
}

} // namespace pemro
