/*
 * An event filter turns a feature window's caption double-clicks and user moves into
 * DockFeatureWindow calls on the host, the moves by way of a single-shot timer. The window owns
 * the watch as its parent.
 */
#include "pemro/connection/windows/dockwatch.h"

#include <QEvent>
#include <QWidget>

#include "pemro/connection/windows/featurewindows.h"

namespace pemro {

FeatureDockWatch::FeatureDockWatch(QWidget& window, IMainWindowHost& host, FeatureSlot slot)
    : QObject(&window), window_(window), host_(host), slot_(slot)
{
    released_.setSingleShot(true);
    // Each further move restarts this wait, so moves at 0, 100 and 200 ms give one Released at
    // about 450 ms.
    released_.setInterval(kReleaseSettleMs);
    QObject::connect(&released_, &QTimer::timeout, this,
                     [this] { host_.DockFeatureWindow(&window_, slot_, DockTrigger::Released); });
    window_.installEventFilter(this);
}

bool FeatureDockWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &window_) {
        switch (event->type()) {
        case QEvent::NonClientAreaMouseButtonDblClick:
            // Without this, a move just before the double-click would still report Released after
            // it.
            released_.stop();
            host_.DockFeatureWindow(&window_, slot_, DockTrigger::CaptionDoubleClick);
            break;
        case QEvent::Move:
            // Only the user's moves: the main window's own placing of a docked window is no release.
            if (event->spontaneous())
                released_.start();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pemro
