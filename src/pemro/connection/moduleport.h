#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/connection/connectionstate.h"
#include "pemro/connection/moduleholds.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/replyreader.h"
#include "platform/clock.h"

class CChannel;

// The one owner of the module: its channel, the receive thread and who has the module to itself. Windows,
// scripts, calls and transfers reach the module only through it.
namespace pemro {

// The refusal a window or a script gives when somebody else has the module ("a voice call").
[[nodiscard]] std::string ModuleBusyText(const std::string& heldBy);

// The modem lines, as the terminal and the scripts name them.
enum class ModemLine { Rts, Dtr, Cts, Dsr, Dcd, Ri };

class ModulePort {
public:
    using Hold = ModuleHolds::Hold;
    using HoldAttempt = ModuleHolds::Attempt;

    // clock: where the receive passes and the exchanges take their time; null for the process-wide one.
    explicit ModulePort(platform::Clock* clock = nullptr);
    ~ModulePort();
    ModulePort(const ModulePort&) = delete;
    ModulePort& operator=(const ModulePort&) = delete;

    // ---- the channel ----
    // Connect hands the new channel over, Disconnect hands over none; users that still have it keep it
    // alive until they let go.
    void Attach(std::shared_ptr<CChannel> channel);
    // An open channel is attached: a link, or a module the brand check refused, whose channel stays open
    // until the next Connect.
    [[nodiscard]] bool ChannelOpen() const { return OpenChannel() != nullptr; }

    // ---- a lost port ----
    // The port under the attached channel went away (unplugged, the far end closed). Whoever sees it first
    // says so here: the receive pass (whoever holds the module), an exchange's wait, the device's report
    // through the receive thread. The first notice for the attached channel runs every watch's action;
    // the receive thread then ends a download capture as failed and tells the link, once. A later notice,
    // or one for a channel no longer attached, changes nothing.
    void NoteLost(const CChannel& channel);
    // The port of the latest channel attached went away; it stays so until another channel is attached.
    [[nodiscard]] bool Lost() const { return lost_.load(); }

    // Runs its action once when the port is lost, for as long as it lives; its end waits for an action
    // that runs.
    class LossWatch {
    public:
        LossWatch() = default;
        LossWatch(LossWatch&& other) noexcept;
        LossWatch& operator=(LossWatch&& other) noexcept;
        ~LossWatch() { End(); }
        LossWatch(const LossWatch&) = delete;
        LossWatch& operator=(const LossWatch&) = delete;
        void End();

    private:
        friend class ModulePort;
        LossWatch(ModulePort* port, std::uint64_t id) : port_(port), id_(id) {}
        ModulePort* port_ = nullptr;
        std::uint64_t id_ = 0;
    };
    // `action` runs on the thread that noticed the loss, perhaps a worker's: it must only post, and must
    // neither begin nor end a watch.
    [[nodiscard]] LossWatch WatchLoss(std::function<void()> action);

    // ---- who has the module ----
    [[nodiscard]] HoldAttempt TryHold(std::string who) { return holds_.TryHold(std::move(who)); }
    [[nodiscard]] HoldAttempt HoldWithin(std::string who, std::chrono::milliseconds bound,
                                         const std::function<bool()>& giveUp = {})
    {
        return holds_.HoldWithin(std::move(who), bound, giveUp);
    }
    [[nodiscard]] std::string HeldBy() const { return holds_.HeldBy(); }
    [[nodiscard]] bool HeldByThisThread() const { return holds_.HeldByThisThread(); }
    // Runs `action` once nobody holds the module (it must only post: it may run on a worker thread).
    void WhenFree(std::function<void()> action) { holds_.WhenFree(std::move(action)); }
    ModuleHolds& Holds() { return holds_; }

    // ---- receiving ----
    CThreadEx1& Receiver() { return *receiver_; }
    // Where the receive thread hands what it reads (the terminal's); null drops it. See CThreadEx1::SetSink.
    void SetReceiveSink(IReceiveSink* sink) { receiver_->SetSink(sink); }
    ReceiveFlags& Flags() { return flags_; }
    ReceiveScanner& Scanner() { return receiver_->Scanner(); }
    // Keeps a late echo of `text` out of the views.
    void HideEcho(std::string text) { receiver_->HideEcho(std::move(text)); }
    // The module's last line asked for a user name or a password.
    [[nodiscard]] bool UsernamePrompted() const { return receiver_->UsernamePrompt() != 0; }
    [[nodiscard]] bool PasswordPrompted() const { return receiver_->PasswordPrompt() != 0; }

    // ---- what Connect left behind ----
    // The module link publishes it on the GUI thread whenever Connect or Disconnect changed it; any thread
    // reads it.
    void Publish(ConnectionState state);
    [[nodiscard]] ConnectionState State() const;
    [[nodiscard]] bool Connected() const { return connected_.load(); }

    // How the next Connect opens the channel.
    void SetOverlappedIo(bool on) { overlappedIo_.store(on); }
    void SetSpiDeviceNumber(int number) { spiDeviceNumber_.store(number); }
    [[nodiscard]] ChannelChoice Choice() const { return {overlappedIo_.load(), spiDeviceNumber_.load()}; }

    // ---- the modem lines ----
    // The line's state; none without an open channel or when it cannot be read.
    [[nodiscard]] std::optional<bool> ReadLine(ModemLine line) const;
    // Every line in one read of the device (hoz::kSignal* bits); none as for ReadLine. A refresh of all
    // the lines asks this, not six ReadLines.
    [[nodiscard]] std::optional<int> ReadLines() const;
    // True when the line was set.
    [[nodiscard]] bool SetLine(ModemLine line, bool on);

    // ---- one command and its reply ----
    // The module answers with numeric result codes (known after the identification): the exchanges and
    // the receive thread's scanner read the one flag.
    void SetNumericResults(bool on) { receiver_->Scanner().SetNumericResults(on); }
    [[nodiscard]] bool NumericResults() const { return receiver_->Scanner().NumericResults(); }

    struct Request {
        std::string command;     // as written, with its CR
        std::uint32_t timeoutMs; // for the whole reply
        std::string who;         // who asks, as others are told while it holds the module
        bool promptEnds = false; // the "> " prompt completes the reply
    };
    enum class Outcome {
        Answered,     // a final result code (or the prompt) came
        Busy,         // somebody else holds the module: `heldBy` says who
        NotConnected, // no open channel
        NotSent,      // the command did not go out whole
        TimedOut,     // no final result within the time-out
    };
    struct Reply {
        Outcome outcome = Outcome::NotConnected;
        FinalCode final = FinalCode::None;
        bool prompted = false;
        std::string finalLine;
        std::vector<std::string> body; // the answer's lines, echo and unsolicited lines left out
        std::string raw;               // every byte read
        std::string heldBy;
        [[nodiscard]] bool Ok() const { return outcome == Outcome::Answered && Succeeded(final); }
    };
    // Holds the module for the exchange, drops what is unread, writes the command and reads its reply.
    [[nodiscard]] Reply Exchange(const Request& request);

    // ---- the terminal's typed text ----
    // Writes without holding the module: what the user types goes out as typed while a call or a transfer
    // holds it, and whoever holds it reads the answer. What the channel took (0: its transmit queue is
    // full, -1: no open device); none without a channel. Nothing is read here.
    [[nodiscard]] std::optional<int> WriteWithoutHold(std::string_view bytes);

    [[nodiscard]] platform::Clock& Clock() const { return *clock_; }

private:
    // The channel comes with a hold (ModuleHolds::Hold::Channel); only the port itself reaches it otherwise.
    [[nodiscard]] std::shared_ptr<CChannel> Channel() const;
    // The channel when it is open; null otherwise.
    [[nodiscard]] std::shared_ptr<CChannel> OpenChannel() const;

    platform::Clock* clock_;
    ModuleHolds holds_;
    ReceiveFlags flags_;
    mutable std::mutex channelMutex_;
    std::shared_ptr<CChannel> channel_;
    // The loss watches, and the channel whose loss counts: the attached one.
    std::mutex lossMutex_;
    const CChannel* watched_ = nullptr;
    std::atomic<bool> lost_{false};
    std::map<std::uint64_t, std::function<void()>> lossWatches_;
    std::uint64_t nextWatch_ = 0;
    mutable std::mutex stateMutex_;
    ConnectionState state_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> overlappedIo_{ChannelChoice{}.overlappedIo};
    std::atomic<int> spiDeviceNumber_{ChannelChoice{}.spiDeviceNumber};
    std::unique_ptr<CThreadEx1> receiver_; // last: its thread starts once everything above exists
};

} // namespace pemro
