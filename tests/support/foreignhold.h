#pragma once
// The module held by a thread of its own, as a hidden call's worker or a transfer holds it, until Release
// or the end of the object: what the GUI thread's exchanges meanwhile do is theirs alone.
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "pemro/connection/moduleholds.h"

namespace testsupport {

class ForeignHold {
public:
    ForeignHold(pemro::ModuleHolds& holds, std::string who)
    {
        std::promise<bool> taken;
        std::future<bool> answer = taken.get_future();
        thread_ = std::thread([this, &holds, &taken, who = std::move(who)] {
            const pemro::ModuleHolds::Attempt attempt = holds.TryHold(who);
            taken.set_value(static_cast<bool>(attempt));
            release_.get_future().wait();
        });
        held_ = answer.get();
    }
    ~ForeignHold() { Release(); }
    ForeignHold(const ForeignHold&) = delete;
    ForeignHold& operator=(const ForeignHold&) = delete;

    // The thread had the module when the object was made.
    [[nodiscard]] bool Held() const { return held_; }
    void Release()
    {
        if (!thread_.joinable())
            return;
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> release_;
    std::thread thread_;
    bool held_ = false;
};

} // namespace testsupport
