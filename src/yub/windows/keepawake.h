#pragma once

#include <memory>

// Keeps the machine from sleeping while a job runs, through the login manager's sleep and idle inhibitor.
// Where there is none (no system bus, a container), nothing is held and the job runs all the same.
class KeepAwakeLock {
public:
    KeepAwakeLock();
    ~KeepAwakeLock();
    KeepAwakeLock(const KeepAwakeLock&) = delete;
    KeepAwakeLock& operator=(const KeepAwakeLock&) = delete;

    // Takes the inhibitor when awake and it is not held yet; releases it otherwise. True when held.
    bool Set(bool awake);
    bool Held() const;

private:
    struct Inhibitor;
    std::unique_ptr<Inhibitor> inhibitor_;
};
