/*
 * Holds a sleep and idle inhibitor of the login manager, requested over the system D-Bus, for as
 * long as inhibitor_ exists. When the bus or the request fails, Set logs it and returns false.
 */
#include "yub/windows/keepawake.h"

#include "log/log.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

// The inhibitor lasts as long as its descriptor stays open.
struct KeepAwakeLock::Inhibitor {
    QDBusUnixFileDescriptor fd;
};

KeepAwakeLock::KeepAwakeLock() = default;
// Defined here because unique_ptr needs the complete Inhibitor type to destroy it, and the header
// only declares it.
KeepAwakeLock::~KeepAwakeLock() = default;

bool KeepAwakeLock::Held() const
{
    return inhibitor_ != nullptr;
}

bool KeepAwakeLock::Set(bool awake)
{
    if (!awake) {
        if (inhibitor_)
            LOG_DBG("KeepAwake", " system may sleep again");
        inhibitor_.reset();
        return false;
    }
    // Calls do not nest: repeated Set(true) keeps the first inhibitor, and a single Set(false)
    // releases it.
    if (inhibitor_)
        return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        LOG_DBG("KeepAwake", " no system bus: the system is not kept awake");
        return false;
    }
    QDBusInterface manager(QStringLiteral("org.freedesktop.login1"),
                           QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), bus);
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        manager.call(QStringLiteral("Inhibit"), QStringLiteral("sleep:idle"), QStringLiteral("yub"),
                     QStringLiteral("A module is being programmed"), QStringLiteral("block"));
    if (!reply.isValid() || !reply.value().isValid()) {
        LOG_DBG("KeepAwake", " no sleep inhibitor: ", reply.error().message().toStdString());
        return false;
    }
    inhibitor_ = std::make_unique<Inhibitor>();
    // The copy shares the open descriptor, which therefore stays open after reply is gone.
    inhibitor_->fd = reply.value();
    LOG_DBG("KeepAwake", " system required while the job runs");
    return true;
}
