#include "ui/post.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ui {

void Post(QObject* context, std::function<void()> fn)
{
    if (!context || !fn)
        return;
    // A queued call bound to context: Qt drops it with context's pending events when context dies.
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

namespace {

// What a waiting sender and the queued call share. The call may be dropped unrun (its receiver died),
// or the sender may give up first (the receiver's thread ended); whichever happens first decides.
struct SendState {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool finished = false;
    bool dropped = false;   // the queued call was destroyed without running
    bool abandoned = false; // the sender stopped waiting before the call started
};

// Owned only by the queued call: when Qt destroys the call unrun, the sender learns it here.
struct DropNotice {
    std::shared_ptr<SendState> state;
    explicit DropNotice(std::shared_ptr<SendState> s) : state(std::move(s)) {}
    ~DropNotice()
    {
        std::lock_guard lock(state->mutex);
        if (!state->started)
            state->dropped = true;
        state->changed.notify_all();
    }
    DropNotice(const DropNotice&) = delete;
    DropNotice& operator=(const DropNotice&) = delete;
};

bool ReceiverCannotRun(QThread* thread)
{
    return !QCoreApplication::instance() || QCoreApplication::closingDown() || !thread ||
           thread->isFinished();
}

} // namespace

bool Send(QObject* context, std::function<void()> fn)
{
    if (!context)
        return false;
    QThread* thread = context->thread();
    if (thread == QThread::currentThread()) {
        if (fn)
            fn();
        return true;
    }
    if (ReceiverCannotRun(thread))
        return false;

    auto state = std::make_shared<SendState>();
    auto notice = std::make_shared<DropNotice>(state);
    bool queued = QMetaObject::invokeMethod(
        context,
        [notice, fn = std::move(fn)]() {
            SendState& s = *notice->state;
            {
                std::lock_guard lock(s.mutex);
                if (s.abandoned)
                    return;
                s.started = true;
            }
            if (fn)
                fn();
            std::lock_guard lock(s.mutex);
            s.finished = true;
            s.changed.notify_all();
        },
        Qt::QueuedConnection);
    notice.reset();
    if (!queued)
        return false;

    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->finished)
            return true;
        if (state->dropped)
            return false;
        // A receiver thread that ended (or an application shutting down) never runs the call; stop
        // waiting, and make sure the call does nothing should it still run later.
        if (!state->started && ReceiverCannotRun(thread)) {
            state->abandoned = true;
            return false;
        }
        state->changed.wait_for(lock, std::chrono::milliseconds(50));
    }
}

} // namespace ui
