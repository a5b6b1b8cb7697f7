#include "pemro/commandtree/windows/sequencetimer.h"

#include <QTimer>

#include <utility>

namespace pemro {

QtSequenceTimer::QtSequenceTimer(std::function<void(std::uint64_t)> fired, QObject* parent)
    : QObject(parent), fired_(std::move(fired)), timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    // The default coarse timer may be 5 % late, which would add up over a long sequence.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (fired_)
            fired_(generation_);
    });
}

QtSequenceTimer::~QtSequenceTimer() = default;

void QtSequenceTimer::Arm(int milliseconds, std::uint64_t generation)
{
    generation_ = generation;
    // A zero interval still waits for the event loop, so a start never runs a step inside itself.
    timer_->start(milliseconds < 0 ? 0 : milliseconds);
}

void QtSequenceTimer::Cancel()
{
    timer_->stop();
}

} // namespace pemro
