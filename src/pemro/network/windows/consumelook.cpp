/*
 * Gives the consumption window's pages one common look and one way of naming controls. The makers
 * for group boxes, labels and radio buttons follow the same path: create the control under the
 * given parent, set the bold font and the rectangle, and name it by its number. Qt's parent
 * ownership frees the controls, so callers may drop the returned pointer.
 */
#include "pemro/network/windows/consumelook.h"

#include <QCoreApplication>
#include <QPainter>

#include "pemro/connection/settings.h"
#include "pemro/connection/windows/buttons.h"
#include "pemro/connection/windows/featurewindows.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "ui/messagebox.h"
#include "ui/statics.h"
#include "ui/text.h"

namespace pemro::network {

QFont ConsumeBoldFont()
{
    return MakeFont(kDialogFace, -11, 700);
}

void ConsumeName(QObject* object, int id)
{
    // The name is the id in decimal text, so id 1288 becomes "1288", which findChild can look up.
    object->setObjectName(QString::number(id));
}

void ConsumePaintBackground(QWidget* widget, IMainWindowHost& host)
{
    QPainter painter(widget);
    // The setting is read at each paint, so a change shows at the next repaint.
    painter.fillRect(widget->rect(), FeatureBackground(host.Settings().ItsAGirl));
}

ui::CWhiteBkgndCStatic* ConsumeGroupBox(const char* text, int id, const QRect& where, QWidget* parent)
{
    // Captions are taken as Latin-1, one character per byte, so UTF-8 text beyond ASCII would show
    // wrongly.
    auto* box = new ui::CWhiteBkgndCStatic(QString::fromLatin1(text), parent);
    box->SetGroupBox(true);
    box->setFont(ConsumeBoldFont());
    box->setGeometry(where);
    ConsumeName(box, id);
    return box;
}

ui::CTransparentCStatic* ConsumeLabel(const QString& text, int id, const QRect& where, QWidget* parent)
{
    auto* label = new ui::CTransparentCStatic(text, parent);
    label->setFont(ConsumeBoldFont());
    label->setGeometry(where);
    ConsumeName(label, id);
    return label;
}

QRadioButton* ConsumeRadio(const char* text, int id, const QRect& where, QWidget* parent)
{
    auto* radio = new CTransparentRadioButton(QString::fromLatin1(text), parent);
    radio->setFont(ConsumeBoldFont());
    radio->setGeometry(where);
    ConsumeName(radio, id);
    return radio;
}

void ConsumeBox(QWidget* owner, const char* text)
{
    ui::MessageBox(ui::FromQString(QCoreApplication::applicationName()), text, ui::Icon::None,
                   ui::Buttons::Ok, ui::IDOK, owner);
}

} // namespace pemro::network
