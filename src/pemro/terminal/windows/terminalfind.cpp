/*
 * Lays out the search box from Qt widgets and wires its buttons with lambdas. The constructor
 * builds the whole box, and Open then shows it and readies the text for typing over. A press of
 * Find Next reads the widgets at that moment and hands their values to the callback, so no second
 * copy of the search options is kept here. Pressing it does not itself close the box.
 */
#include "pemro/terminal/windows/terminalfind.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <utility>

#include "ui/text.h"

namespace pemro {

TerminalFindDialog::TerminalFindDialog(QWidget* owner, const std::string& lastSearch, FindNext findNext)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    // Closing destroys the object, so it must be created with new, and a plain pointer to it is
    // stale afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(QStringLiteral("Find"));
    auto* what = new QLineEdit(ui::ToQString(lastSearch), this);
    what->setObjectName(QStringLiteral("FindWhat"));
    auto* whatLabel = new QLabel(QStringLiteral("Fi&nd what:"), this);
    whatLabel->setBuddy(what);
    auto* matchCase = new QCheckBox(QStringLiteral("Match &case"), this);
    matchCase->setObjectName(QStringLiteral("MatchCase"));
    auto* direction = new QGroupBox(QStringLiteral("Direction"), this);
    auto* up = new QRadioButton(QStringLiteral("&Up"), direction);
    up->setObjectName(QStringLiteral("Up"));
    auto* down = new QRadioButton(QStringLiteral("&Down"), direction);
    down->setObjectName(QStringLiteral("Down"));
    down->setChecked(true);
    auto* directionLayout = new QHBoxLayout(direction);
    directionLayout->addWidget(up);
    directionLayout->addWidget(down);
    auto* findNextButton = new QPushButton(QStringLiteral("&Find Next"), this);
    findNextButton->setObjectName(QStringLiteral("FindNext"));
    findNextButton->setDefault(true);
    // Set by hand for the initial text: textChanged reports only later edits and is connected
    // further down.
    findNextButton->setEnabled(!what->text().isEmpty());
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* layout = new QGridLayout(this);
    layout->addWidget(whatLabel, 0, 0);
    layout->addWidget(what, 0, 1, 1, 2);
    layout->addWidget(findNextButton, 0, 3);
    layout->addWidget(matchCase, 1, 0, 1, 2);
    layout->addWidget(direction, 1, 2);
    layout->addWidget(cancel, 1, 3);
    connect(what, &QLineEdit::textChanged, findNextButton,
            [findNextButton](const QString& text) { findNextButton->setEnabled(!text.isEmpty()); });
    // The captured widgets are children of this dialog, as the button is, so they are there
    // whenever it is clicked. The radio buttons exclude each other within their group box, so
    // reading down alone gives the direction.
    connect(findNextButton, &QPushButton::clicked, this,
            [what, matchCase, down, findNext = std::move(findNext)] {
                findNext(ui::FromQString(what->text()), matchCase->isChecked(), down->isChecked());
            });
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    what_ = what;
}

void TerminalFindDialog::Open()
{
    show();
    what_->setFocus();
    what_->selectAll();
}

} // namespace pemro
