/*
 * Checks the two ways of running a call on a QObject's thread: Post queues it and returns, while
 * Send waits and reports whether it ran. The cases cover a target on the GUI thread, on a worker,
 * destroyed, null, and on a thread that ends early. Where the target lives on the GUI thread and
 * the caller does not, the test must process events or the call cannot run.
 */
#include "support/qtmain.h"
#include "support/wait.h"
#include "ui/post.h"

#include <QThread>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

class PostTest : public QObject {
    Q_OBJECT

private slots:
    void postRunsOnTheObjectsThreadInOrder()
    {
        QObject target;
        std::vector<int> order;
        std::vector<QThread*> threads;
        std::thread worker([&] {
            for (int i = 0; i < 3; ++i)
                ui::Post(&target, [&, i] {
                    order.push_back(i);
                    threads.push_back(QThread::currentThread());
                });
        });
        // Joining before any events are processed shows that Post does not wait: all three calls
        // are queued and order is still empty.
        worker.join();
        QVERIFY(order.empty());
        QTRY_COMPARE(order.size(), std::size_t(3));
        QCOMPARE(order, (std::vector<int>{0, 1, 2}));
        for (QThread* t : threads)
            QCOMPARE(t, QThread::currentThread());
    }

    void postToAnObjectDestroyedFirstNeverRuns()
    {
        bool ran = false;
        auto* target = new QObject;
        ui::Post(target, [&] { ran = true; });
        // Destroying the target discards the call queued for it. A null target, below, is accepted
        // and ignored.
        delete target;
        QCoreApplication::processEvents();
        QVERIFY(!ran);
        ui::Post(nullptr, [&] { ran = true; });
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    void sendWaitsForTheCallOnTheObjectsThread()
    {
        QObject target;
        std::atomic<QThread*> ranOn{nullptr};
        int value = 0;
        auto result = std::async(std::launch::async, [&] {
            bool sent = ui::Send(&target, [&] {
                ranOn = QThread::currentThread();
                value = 42;
            });
            // The call has finished when Send returns.
            return sent && value == 42;
        });
        // Keeps this thread's events running, since the worker inside Send is waiting for them.
        QTRY_VERIFY(result.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QVERIFY(result.get());
        QCOMPARE(ranOn.load(), QThread::currentThread());
    }

    void sendOnTheObjectsOwnThreadRunsAtOnce()
    {
        QObject target;
        bool ran = false;
        QVERIFY(ui::Send(&target, [&] { ran = true; }));
        QVERIFY(ran);
        // A null target makes Send return false without running the call, so ran keeps its true.
        QVERIFY(!ui::Send(nullptr, [&] { ran = false; }));
        QVERIFY(ran);
    }

    void sendFromTheGuiThreadToAWorkerObject()
    {
        QThread thread;
        thread.start();
        auto* target = new QObject;
        target->moveToThread(&thread);
        QThread* ranOn = nullptr;
        QVERIFY(ui::Send(target, [&] { ranOn = QThread::currentThread(); }));
        QCOMPARE(ranOn, &thread);
        // Deletes the object on the thread it belongs to. Send returns only afterwards, so the
        // loop is not asked to quit too early.
        ui::Send(target, [target] { delete target; });
        thread.quit();
        thread.wait();
    }

    void sendGivesUpWhenTheObjectsThreadEndsBeforeRunningIt()
    {
        // A thread that never runs an event loop: it waits, then ends with the call still queued.
        std::promise<void> release;
        auto released = release.get_future().share();
        // The given function replaces the event loop, so nothing queued for target can run.
        std::unique_ptr<QThread> thread(QThread::create([released] { released.wait(); }));
        auto* target = new QObject;
        target->moveToThread(thread.get());
        thread->start();

        std::atomic<bool> ran{false};
        std::atomic<long> sender{0};
        auto sent = std::async(std::launch::async, [&] {
            sender = testsupport::ThreadId();
            return ui::Send(target, [&] { ran = true; });
        });
        // The call is queued once the sender waits for it.
        QVERIFY(QTest::qWaitFor([&] { return sender != 0; }));
        // A nonzero sender only shows that Send is about to be called; a sleeping thread shows
        // that it is waiting.
        QVERIFY(testsupport::ThreadBlocked(sender));
        release.set_value();
        QVERIFY(thread->wait(10000));
        // The thread ended with the call unrun, so Send must stop waiting and return false.
        QCOMPARE(sent.get(), false);
        // A finished thread: refused at once.
        QCOMPARE(ui::Send(target, [&] { ran = true; }), false);
        // Deleting from this thread is allowed because the target's own thread has finished.
        delete target;
        QVERIFY(!ran);
    }
};

TESTSUPPORT_QT_MAIN(PostTest)
#include "post_guitest.moc"
