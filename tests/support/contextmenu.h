#pragma once

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>

namespace testsupport {

// Right-clicks the widget at the point; while the context menu is open `inMenu` sees it (and may choose an
// entry). False when no menu opened.
inline bool RightClickMenu(QWidget* widget, const QPoint& at, const std::function<void(QMenu&)>& inMenu)
{
    bool opened = false;
    QTimer look;
    look.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr)
            return;
        opened = true;
        inMenu(*menu);
        if (menu->isVisible())
            menu->close();
    });
    look.start(0);
    QTest::mouseClick(widget, Qt::RightButton, {}, at);
    look.stop();
    if (!opened) {
        // On a window's own area the test's click makes no context-menu event; the window system makes
        // one from a right click: send it as it would come.
        look.start(0);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &event);
        look.stop();
    }
    return opened;
}

// Clicks the open menu's top-level entry with this text; false when it has no such enabled entry.
inline bool ClickMenuEntry(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text && action->isEnabled()) {
            QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
            return true;
        }
    }
    return false;
}

} // namespace testsupport
