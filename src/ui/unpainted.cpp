#include "ui/unpainted.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QWidget>

namespace ui {
namespace {

int g_watchers = 0;

} // namespace

UnpaintedWindows::UnpaintedWindows()
{
    ++g_watchers;
    QCoreApplication::instance()->installEventFilter(this);
    // A caret nobody sees needs no blinking, and each blink would wake the program twice a second.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

UnpaintedWindows::~UnpaintedWindows()
{
    --g_watchers;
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

void UnpaintedWindows::SkipTextLayout(QLineEdit& edit)
{
    // An edit that shows nothing has nothing to lay out; text() and the change signals are unchanged.
    if (g_watchers > 0 && edit.echoMode() == QLineEdit::Normal)
        edit.setEchoMode(QLineEdit::NoEcho);
}

} // namespace ui
