/*
 * Builds the controls of the call windows and shows their message boxes. Each Make function
 * creates a child of the given parent, so Qt deletes it with that parent, and stores the numeric
 * id as the object name, by which the control can be looked up. The report label is tinted when it
 * is made, and the same tint function can be called again later. Unread list lines go out through
 * the shared message box.
 */
#include "pemro/phone/windows/callwidgets.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "pemro/connection/windows/fonts.h"
#include "ui/statics.h"
#include "ui/text.h"

namespace pemro::phone {

QFont CallButtonFont()
{
    return MakeFont(kButtonFace, 14, 700);
}

QFont CallReportFont()
{
    return MakeFont(kButtonFace, 22, 700);
}

QFont CallDialogFont()
{
    // DejaVu Sans runs wider than the face the layouts were drawn for: a pixel smaller keeps the labels
    // inside their places.
    QFont font(DebianFace(kDialogFace));
    font.setStyleHint(QFont::SansSerif);
    // The size is in pixels, like the fixed geometries of the controls, so the text doesn't grow
    // out of its place on a screen with another DPI.
    font.setPixelSize(10);
    return font;
}

QPushButton* MakeCallButton(const char* text, int id, const QRect& geometry, QWidget* parent)
{
    auto* button = new QPushButton(ui::ToQString(text), parent);
    button->setObjectName(QString::number(id));
    button->setGeometry(geometry);
    button->setFont(CallButtonFont());
    // Qt makes a push button inside a dialog auto-default, which would let Enter in an edit press
    // it.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

ui::CTransparentCStatic* MakeCallLabel(const char* text, int id, const QRect& geometry, QWidget* parent)
{
    auto* label = new ui::CTransparentCStatic(ui::ToQString(text), parent);
    label->setObjectName(QString::number(id));
    label->setGeometry(geometry);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLineEdit* MakeCallEdit(int id, const QRect& geometry, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setGeometry(geometry);
    return edit;
}

int CallWindowBox(QWidget* owner, const std::string& text, ui::Icon icon, ui::Buttons buttons,
                  int defaultAnswer)
{
    return ui::MessageBox(ui::FromQString(QApplication::applicationName()), text, icon, buttons,
                          defaultAnswer, owner);
}

QLabel* MakeCallReport(int id, const QRect& geometry, QWidget* parent, int itsAGirl)
{
    auto* report = new QLabel(parent);
    report->setObjectName(QString::number(id));
    report->setGeometry(geometry);
    report->setFont(CallReportFont());
    // A plain label doesn't paint its background; without this the Window colour of the palette
    // would not show.
    report->setAutoFillBackground(true);
    TintCallReport(report, itsAGirl);
    return report;
}

void TintCallReport(QLabel* report, int itsAGirl)
{
    QPalette palette = report->palette();
    palette.setColor(QPalette::Window, itsAGirl ? QColor(255, 170, 225) : QColor(202, 217, 241));
    palette.setColor(QPalette::WindowText, QColor(20, 48, 66));
    report->setPalette(palette);
}

void ShowUnreadEntries(QWidget* owner, const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    // A few lines say enough; a module that garbles every line would otherwise fill the screen.
    constexpr std::size_t kShownLines = 8;
    std::string text = "These entries could not be read:";
    for (std::size_t i = 0; i < lines.size() && i < kShownLines; ++i)
        text += "\r\n" + lines[i];
    // With nine lines the first eight are listed and then "..."; with exactly eight there are no
    // dots.
    if (lines.size() > kShownLines)
        text += "\r\n...";
    CallWindowBox(owner, text);
}

} // namespace pemro::phone
