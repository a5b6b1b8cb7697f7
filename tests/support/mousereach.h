#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QWindow>

// The mouse as the window system hands it out: a press goes to whatever widget lies on top at the point,
// not to the widget a test names. A control under a frame or a label drawn over it never sees a click.
namespace testsupport {

// A control the user types into, ticks, chooses from or presses.
inline bool IsInputControl(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
           qobject_cast<const QTabBar*>(widget);
}

// "QLineEdit 1070": how a failure names a widget.
inline QString Describe(const QWidget* widget)
{
    if (widget == nullptr)
        return QStringLiteral("nothing");
    const QString name = widget->objectName();
    return QString::fromLatin1(widget->metaObject()->className()) +
           (name.isEmpty() ? QString() : QStringLiteral(" ") + name);
}

// The control's centre lies inside every widget that holds it: a control placed beyond its window's edge
// (as some windows park a button nobody is to press) is out of the user's reach by design.
inline bool CentreInsideItsHolders(const QWidget* control)
{
    const QPoint centre = control->rect().center();
    for (const QWidget* up = control->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (!up->rect().contains(control->mapTo(up, centre)))
            return false;
        if (up->isWindow())
            break;
    }
    return true;
}

// The shown input controls below `root` within its reach, leaving out the parts of a compound control (the
// edit of a spin box or combo box, the scroll bars and viewport of a list or text edit).
inline QList<QWidget*> InputControls(QWidget* root)
{
    QList<QWidget*> controls;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!IsInputControl(widget) || !widget->isVisible() || !CentreInsideItsHolders(widget))
            continue;
        bool part = false;
        for (QWidget* up = widget->parentWidget(); up != nullptr && up != root; up = up->parentWidget()) {
            if (IsInputControl(up) || qobject_cast<QAbstractScrollArea*>(up)) {
                part = true;
                break;
            }
        }
        if (!part)
            controls << widget;
    }
    return controls;
}

// The point a user aims at: the middle of the control, in its window's coordinates.
inline QPoint CentreInWindow(const QWidget* control)
{
    return control->window()->mapFromGlobal(control->mapToGlobal(control->rect().center()));
}

// A left click at the centre of `control`, delivered through its window as the window system delivers it.
inline void ClickThroughWindow(QWidget* control)
{
    QWindow* window = control->window()->windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, {}, CentreInWindow(control));
}

// A left press at the centre of `control` through its window, released outside the control so that no
// button acts and no box changes; the widget that was handed the press first (null when none was).
inline QWidget* PressThroughWindow(QWidget* control)
{
    struct FirstPress : QObject {
        QPointer<QWidget> taker;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::MouseButtonPress && taker.isNull() && watched->isWidgetType())
                taker = static_cast<QWidget*>(watched);
            return false;
        }
    } first;
    qApp->installEventFilter(&first);
    QWindow* window = control->window()->windowHandle();
    const QPoint centre = CentreInWindow(control);
    QTest::mousePress(window, Qt::LeftButton, {}, centre);
    // The widget that took the press keeps the mouse until the release, wherever in the window that is.
    const QRect area(control->window()->mapFromGlobal(control->mapToGlobal(QPoint(0, 0))), control->size());
    QPoint away = centre;
    for (const QPoint candidate :
         {QPoint(area.left() - 2, centre.y()), QPoint(area.right() + 2, centre.y()),
          QPoint(centre.x(), area.top() - 2), QPoint(centre.x(), area.bottom() + 2)}) {
        if (control->window()->rect().contains(candidate)) {
            away = candidate;
            break;
        }
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, away);
    qApp->removeEventFilter(&first);
    if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->hidePopup();
    return first.taker;
}

// The shown input controls below `root` that the mouse does not reach, one line each with what takes their
// clicks instead; empty when every one takes them. Each is aimed at; an enabled one is also pressed (through
// the window, with no effect) and must take the press and, when a click focuses it, the focus. Tab bars are
// only aimed at: a press would turn the page.
inline QString UnreachableControls(QWidget* root)
{
    const QList<QWidget*> controls = InputControls(root);
    if (controls.isEmpty())
        return QStringLiteral("no input control is shown");
    QStringList failures;
    for (QWidget* control : controls) {
        QWidget* window = control->window();
        QWidget* top = window->childAt(CentreInWindow(control));
        if (top != control && !control->isAncestorOf(top)) {
            failures << Describe(control) + QStringLiteral(" lies under ") + Describe(top);
            continue;
        }
        if (!control->isEnabled() || qobject_cast<QTabBar*>(control))
            continue;
        QWidget* taker = PressThroughWindow(control);
        if (taker != control && !control->isAncestorOf(taker)) {
            failures << Describe(control) + QStringLiteral(" lost the press to ") + Describe(taker);
            continue;
        }
        QWidget* focus = window->focusWidget();
        if ((control->focusPolicy() & Qt::ClickFocus) != 0 && focus != control &&
            !control->isAncestorOf(focus))
            failures << Describe(control) + QStringLiteral(" did not take the focus, ") + Describe(focus) +
                            QStringLiteral(" has it");
    }
    return failures.join(QLatin1Char('\n'));
}

} // namespace testsupport
