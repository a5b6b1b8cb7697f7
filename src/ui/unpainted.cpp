#include "ui/unpainted.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>
#include <QWidget>

namespace ui {

UnpaintedWindows::UnpaintedWindows()
{
    QCoreApplication::instance()->installEventFilter(this);
    // A caret nobody sees needs no blinking, and each blink would wake the program twice a second.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

UnpaintedWindows::~UnpaintedWindows()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool UnpaintedWindows::eventFilter(QObject* watched, QEvent* event)
{
    // The show event comes before the window is made visible, so not even its first paint happens; its
    // children follow the window, and those added later take the setting from their parent.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->updatesEnabled())
            widget->setUpdatesEnabled(false);
    }
    return false;
}

} // namespace ui
