#include "platform/event.h"

namespace platform {

Event::Event(Mode mode, bool initiallySet) : mode_(mode), set_(initiallySet) {}

void Event::Set()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        set_ = true;
    }
    if (mode_ == Mode::AutoReset) {
        cv_.notify_one();
    } else {
        cv_.notify_all();
    }
}

void Event::Reset()
{
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = false;
}

bool Event::IsSet() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return set_;
}

bool Event::TakeLocked()
{
    if (!set_) {
        return false;
    }
    if (mode_ == Mode::AutoReset) {
        set_ = false;
    }
    return true;
}

void Event::Wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
    TakeLocked();
}

bool Event::WaitFor(std::chrono::milliseconds timeout, Clock& clock)
{
    std::unique_lock<std::mutex> lock(mutex_);
    clock.WaitFor(lock, cv_, timeout, [this] { return set_; });
    return TakeLocked();
}

bool Event::WaitMs(std::uint32_t ms, Clock& clock)
{
    if (ms == kInfinite) {
        Wait();
        return true;
    }
    return WaitFor(std::chrono::milliseconds(ms), clock);
}

Semaphore::Semaphore(int initial, int maximum) : maximum_(maximum), count_(initial) {}

bool Semaphore::Release(int count)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (count <= 0 || count > maximum_ - count_) {
            return false;
        }
        count_ += count;
    }
    cv_.notify_all();
    return true;
}

void Semaphore::Acquire()
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool Semaphore::TryAcquire()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ == 0) {
        return false;
    }
    --count_;
    return true;
}

bool Semaphore::TryAcquireFor(std::chrono::milliseconds timeout, Clock& clock)
{
    std::unique_lock<std::mutex> lock(mutex_);
    clock.WaitFor(lock, cv_, timeout, [this] { return count_ > 0; });
    if (count_ == 0) {
        return false;
    }
    --count_;
    return true;
}

bool Semaphore::AcquireMs(std::uint32_t ms, Clock& clock)
{
    if (ms == kInfinite) {
        Acquire();
        return true;
    }
    return TryAcquireFor(std::chrono::milliseconds(ms), clock);
}

int Semaphore::Count() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
}

} // namespace platform
