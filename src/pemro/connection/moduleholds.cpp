/*
 * Shares the module between holding threads and receive passes, with all state under one mutex. A
 * hold raises depth_ for its owning thread, a pass sets passing_, and neither begins while the
 * other is active. Giving back the last hold clears the owner, wakes the waiters and runs the
 * actions queued by WhenFree.
 */
#include "pemro/connection/moduleholds.h"

namespace pemro {

ModuleHolds::Hold::Hold(Hold&& other) noexcept : holds_(other.holds_)
{
    other.holds_ = nullptr;
}

ModuleHolds::Hold& ModuleHolds::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        Release();
        holds_ = other.holds_;
        other.holds_ = nullptr;
    }
    return *this;
}

std::shared_ptr<CChannel> ModuleHolds::Hold::Channel() const
{
    return holds_ && holds_->channel_ ? holds_->channel_() : nullptr;
}

void ModuleHolds::Hold::Adopt()
{
    // Only the owner changes, not depth_, so nested holds taken by the earlier thread now count
    // for this one too.
    if (!holds_)
        return;
    std::lock_guard<std::mutex> guard(holds_->mutex_);
    holds_->holder_ = std::this_thread::get_id();
}

void ModuleHolds::Hold::Release()
{
    if (!holds_)
        return;
    ModuleHolds* holds = holds_;
    // Cleared first, so a second Release or the destructor cannot lower depth_ twice for one hold.
    holds_ = nullptr;
    std::unique_lock<std::mutex> lock(holds->mutex_);
    holds->Let(lock);
}

ModuleHolds::Pass::~Pass()
{
    if (!holds_)
        return;
    {
        std::lock_guard<std::mutex> guard(holds_->mutex_);
        holds_->passing_ = false;
    }
    holds_->changed_.notify_all();
}

bool ModuleHolds::FreeFor(std::thread::id thread) const
{
    return depth_ == 0 || holder_ == thread;
}

void ModuleHolds::Take(std::string who)
{
    // A nested hold keeps the outer name: "A" and then "B" on one thread leaves HeldBy at "A".
    if (depth_++ == 0) {
        holder_ = std::this_thread::get_id();
        who_ = std::move(who);
    }
}

// Entered with the mutex locked; letting go of the last hold returns with it unlocked.
void ModuleHolds::Let(std::unique_lock<std::mutex>& lock)
{
    if (--depth_ > 0)
        return;
    holder_ = {};
    who_.clear();
    std::vector<std::function<void()>> actions;
    // Taken out under the lock but run after it, since an action that calls back into this class
    // would otherwise deadlock.
    actions.swap(whenFree_);
    lock.unlock();
    changed_.notify_all();
    for (auto& action : actions)
        action();
}

ModuleHolds::Attempt ModuleHolds::TryHold(std::string who)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto self = std::this_thread::get_id();
    if (!FreeFor(self))
        return {Hold(), who_};
    // A pass only moves what has arrived into the views: it is over in moments.
    changed_.wait(lock, [this, self] { return !passing_ || !FreeFor(self); });
    // The wait released the mutex, so another thread may have taken the module meanwhile.
    if (!FreeFor(self))
        return {Hold(), who_};
    Take(std::move(who));
    return {Hold(this), {}};
}

ModuleHolds::Attempt ModuleHolds::HoldWithin(std::string who, std::chrono::milliseconds bound,
                                             const std::function<bool()>& giveUp)
{
    const auto self = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (FreeFor(self) && !passing_) {
            Take(std::move(who));
            return {Hold(this), {}};
        }
        // Tested after the attempt, so a zero bound still gets a free module. giveUp runs under
        // the mutex and must not call this class; the name is empty when only a pass was in the
        // way.
        if (std::chrono::steady_clock::now() >= deadline || (giveUp && giveUp()))
            return {Hold(), depth_ > 0 ? who_ : std::string()};
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

std::string ModuleHolds::HeldBy() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return depth_ > 0 ? who_ : std::string();
}

bool ModuleHolds::HeldByThisThread() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return depth_ > 0 && holder_ == std::this_thread::get_id();
}

void ModuleHolds::WhenFree(std::function<void()> action)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (depth_ > 0) {
            whenFree_.push_back(std::move(action));
            return;
        }
    }
    action();
}

ModuleHolds::Pass ModuleHolds::BeginPass()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Refused even to the holding thread itself.
    if (depth_ > 0)
        return Pass();
    passing_ = true;
    return Pass(this);
}

} // namespace pemro
