#include "pemro/terminal/receivebacklog.h"

#include <algorithm>
#include <utility>

namespace pemro {

ReceiveBacklog::ReceiveBacklog(Wiring wiring) : wiring_(std::move(wiring)) {}

void ReceiveBacklog::Add(std::size_t text, std::function<void()> delivery)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const std::size_t cost = text + kItemCost;
        items_.push_back(Item{cost, text, std::move(delivery)});
        waiting_ += cost;
        peak_ = std::max(peak_, waiting_);
        // One drain at a time is queued: the GUI thread's queue holds one entry however much waits.
        post = !std::exchange(drainPosted_, true);
    }
    if (post)
        wiring_.postDrain();
}

std::size_t ReceiveBacklog::Room()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (waiting_ > kResume) {
        refused_ = true;
        return 0;
    }
    // What the read becomes is kept as well.
    return kBound - waiting_ - kItemsPerRead * kItemCost;
}

void ReceiveBacklog::Drain()
{
    std::size_t written = 0;
    for (;;) {
        Item item;
        bool roomMade = false;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (items_.empty()) {
                drainPosted_ = false;
                return;
            }
            // The notices right behind a text (its capture's end, its final result) go with it.
            if (written >= kDrainSlice && items_.front().text > 0)
                break;
            item = std::move(items_.front());
            items_.pop_front();
            waiting_ -= item.cost;
            roomMade = refused_ && waiting_ <= kResume;
            if (roomMade)
                refused_ = false;
        }
        if (roomMade)
            wiring_.roomMade();
        item.delivery();
        written += item.text;
    }
    // Behind whatever else the GUI thread was asked meanwhile.
    wiring_.postDrain();
}

std::size_t ReceiveBacklog::Waiting() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return waiting_;
}

std::size_t ReceiveBacklog::Peak() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return peak_;
}

} // namespace pemro
