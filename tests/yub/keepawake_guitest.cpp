// Keeping the machine awake during a job, against a private message bus that plays the login manager.
#include "support/qtmain.h"
#include "yub/windows/keepawake.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QThread>

#include <poll.h>
#include <unistd.h>

#include <mutex>

// The login manager's inhibitor call: hands out the write end of a pipe and keeps the read end, so the
// test sees when the last holder has closed it.
class FakeLoginManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLoginManager() override
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }

    QStringList lastCall;
    int readEnd = -1;
    std::mutex mutex;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        std::lock_guard lock(mutex);
        lastCall = {what, who, why, mode};
        readEnd = fds[0];
        QDBusUnixFileDescriptor handed(fds[1]); // takes a copy
        ::close(fds[1]);
        return handed;
    }
};

class KeepAwakeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address")});
        QVERIFY(bus_.waitForStarted());
        QVERIFY(bus_.waitForReadyRead(10000));
        const QByteArray address = bus_.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Read when the program first asks for the system bus, which no test has done yet.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);

        // The manager answers on a thread of its own, as the program's call blocks until it is answered.
        serviceThread_.start();
        manager_ = new FakeLoginManager;
        manager_->moveToThread(&serviceThread_);
        bool registered = false;
        QMetaObject::invokeMethod(
            manager_,
            [&] {
                QDBusConnection service =
                    QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("login"));
                registered = service.registerService(QStringLiteral("org.freedesktop.login1")) &&
                             service.registerObject(QStringLiteral("/org/freedesktop/login1"), manager_,
                                                    QDBusConnection::ExportAllSlots);
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(registered);
    }

    void cleanupTestCase()
    {
        QMetaObject::invokeMethod(
            manager_,
            [this] {
                QDBusConnection::disconnectFromBus(QStringLiteral("login"));
                delete manager_;
            },
            Qt::BlockingQueuedConnection);
        serviceThread_.quit();
        serviceThread_.wait();
        bus_.kill();
        bus_.waitForFinished();
    }

    void holdsTheInhibitorWhileTheJobRuns()
    {
        KeepAwakeLock lock;
        QVERIFY(lock.Set(true));
        QVERIFY(lock.Held());
        int readEnd = -1;
        {
            std::lock_guard guard(manager_->mutex);
            QCOMPARE(manager_->lastCall,
                     QStringList({QStringLiteral("sleep:idle"), QStringLiteral("yub"),
                                  QStringLiteral("A module is being programmed"), QStringLiteral("block")}));
            readEnd = manager_->readEnd;
        }
        // Held: the write end is still open somewhere.
        QVERIFY(!EndClosed(readEnd, 100));
        // A second request while held takes nothing more.
        QVERIFY(lock.Set(true));

        QVERIFY(!lock.Set(false));
        QVERIFY(!lock.Held());
        QVERIFY(EndClosed(readEnd, 5000));
    }

private:
    // True once every copy of the pipe's write end is closed.
    static bool EndClosed(int readEnd, int waitMs)
    {
        pollfd p{readEnd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return false;
        char c;
        return ::read(readEnd, &c, 1) == 0;
    }

    QProcess bus_;
    QThread serviceThread_;
    FakeLoginManager* manager_ = nullptr;
};

TESTSUPPORT_QT_MAIN(KeepAwakeTest)
#include "keepawake_guitest.moc"
