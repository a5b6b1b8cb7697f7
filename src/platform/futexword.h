#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

// A sleep on a 32-bit word of the sleeper's own (futex(2)). A condition variable's wait returns with its
// mutex marked contended, so the unlock after it makes a wake-up call that nobody needs; a sleeper that
// checks its state under its lock and then sleeps here, outside it, pays one wait and its waker one wake.
namespace platform {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Sleeps while `word` holds `expected`, at most `timeout`. Returns at once when the word has moved; may also
// return early (a wake, a signal), so the caller looks at its state again.
inline void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                      std::chrono::nanoseconds timeout)
{
    if (timeout <= std::chrono::nanoseconds::zero())
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec relative{static_cast<time_t>(seconds.count()),
                            static_cast<long>((timeout - seconds).count())};
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
                    &relative, nullptr, 0);
}

// Wakes every thread asleep on `word`.
inline void FutexWake(std::atomic<std::uint32_t>& word)
{
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
                    nullptr, 0);
}

} // namespace platform
