/*
 * Each constructor passes its widget through one helper that turns off Qt's background filling;
 * the three-state box also accepts mouse events without handing them to QCheckBox, so a click
 * cannot step its state.
 */
#include "pemro/connection/windows/buttons.h"

#include <QMouseEvent>

namespace pemro {

namespace {

void MakeTransparent(QWidget& button)
{
    button.setAutoFillBackground(false);
    button.setAttribute(Qt::WA_NoSystemBackground);
    button.setAttribute(Qt::WA_TranslucentBackground);
}

} // namespace

CTransparentCheckBox::CTransparentCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
    MakeTransparent(*this);
}

CTransparentRadioButton::CTransparentRadioButton(const QString& text, QWidget* parent)
    : QRadioButton(text, parent)
{
    MakeTransparent(*this);
}

CTriStateCheckBox::CTriStateCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
    setTristate(true);
    MakeTransparent(*this);
}

void CTriStateCheckBox::mousePressEvent(QMouseEvent* event)
{
    // Accepting the event also keeps the click from propagating to the parent widget.
    event->accept();
}
void CTriStateCheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
void CTriStateCheckBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

} // namespace pemro
