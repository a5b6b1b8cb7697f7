#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CChannel;

// Who has the module to itself (g_AtLock, the receive pause): a hold keeps the receive thread out of the
// channel, and whoever cannot have the module is told at once who has it instead of waiting.
namespace pemro {

class ModuleHolds {
public:
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold() { Release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        explicit operator bool() const { return holds_ != nullptr; }
        // The module's open channel, the one way to it; null without a hold or an open channel. Ask at
        // each use: Disconnect and Connect change it.
        [[nodiscard]] std::shared_ptr<CChannel> Channel() const;
        // The hold moves to the calling thread: a worker goes on with what another thread began, and
        // that thread is refused like everybody else from now on.
        void Adopt();
        void Release();

    private:
        friend class ModuleHolds;
        explicit Hold(ModuleHolds* holds) : holds_(holds) {}
        ModuleHolds* holds_ = nullptr;
    };

    struct Attempt {
        Hold hold;
        // Who has the module, when `hold` is empty.
        std::string heldBy;
        explicit operator bool() const { return static_cast<bool>(hold); }
    };

    // One pass of the receive thread; empty while somebody holds the module.
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&& other) noexcept : holds_(other.holds_) { other.holds_ = nullptr; }
        Pass& operator=(Pass&&) = delete;
        ~Pass();
        explicit operator bool() const { return holds_ != nullptr; }

    private:
        friend class ModuleHolds;
        explicit Pass(ModuleHolds* holds) : holds_(holds) {}
        ModuleHolds* holds_ = nullptr;
    };

    using ChannelSource = std::function<std::shared_ptr<CChannel>()>;
    // channel: what a hold's Channel() gives, the owner's open channel.
    explicit ModuleHolds(ChannelSource channel = {}) : channel_(std::move(channel)) {}
    ModuleHolds(const ModuleHolds&) = delete;
    ModuleHolds& operator=(const ModuleHolds&) = delete;

    // Never waits for another holder: the answer comes at once (at most after a receive pass in progress,
    // which only reads what has arrived). The thread that holds the module may hold it again (an exchange
    // inside a group of exchanges).
    [[nodiscard]] Attempt TryHold(std::string who);
    // For worker threads that may wait: up to `bound`, or until giveUp() says so (asked every 10 ms).
    [[nodiscard]] Attempt HoldWithin(std::string who, std::chrono::milliseconds bound,
                                     const std::function<bool()>& giveUp = {});
    // Who holds it now; empty when nobody does.
    [[nodiscard]] std::string HeldBy() const;
    [[nodiscard]] bool HeldByThisThread() const;
    // Runs `action` once nobody holds the module: at once when nobody does, else on the thread that lets
    // go of the last hold (so it must only post).
    void WhenFree(std::function<void()> action);

    [[nodiscard]] Pass BeginPass();

private:
    [[nodiscard]] bool FreeFor(std::thread::id thread) const;
    void Take(std::string who);
    void Let(std::unique_lock<std::mutex>& lock);

    const ChannelSource channel_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id holder_;
    int depth_ = 0;
    std::string who_;
    bool passing_ = false;
    std::vector<std::function<void()>> whenFree_;
};

} // namespace pemro
