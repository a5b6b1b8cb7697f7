#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/serialpump.h"
#include "pemro/connection/moduleholds.h"
#include "pemro/connection/receivescanner.h"
#include "platform/clock.h"
#include "platform/event.h"

class CChannel;

// The receive thread: the one reader of the module's channel while connected and nobody holds the module
// (g_AtLock, the receive pause: moduleholds.h).
namespace pemro {

// What the receive loop hands on. Called on the receive thread during its pass: an implementation
// posts to the GUI thread and never waits for it.
class IReceiveSink {
public:
    virtual ~IReceiveSink() = default;
    // The kept text of one pass (NULs dropped outside a capture): AppendOutput on the GUI thread.
    virtual void Received(std::string text) = 0;
    // A URC slot's text was seen (slot 0..11 for #1..#C), with the text it matched, so that a detection
    // arriving after the slot was stopped and filled anew is not taken for the new watch: StopLooping,
    // StopSequencing, then the slot's command to the terminal.
    virtual void UrcSlotSeen(int slot, const std::string& text) = 0;
    // A download capture ended: its file is closed. timedOut: no final result code came in time.
    virtual void CaptureDone(bool timedOut) = 0;
    // A download capture ended because its file refused bytes: its file is closed.
    virtual void CaptureWriteFailed() { CaptureDone(true); }
    // A final result code came in this pass (after Received of the text that held it); the final-result
    // event is set as well.
    virtual void FinalResult() {}
    // A pass whose kept text holds a final result code: Received and FinalResult in one, so that a sink
    // that hands both to another thread can wake it once.
    virtual void ReceivedWithFinalResult(std::string text)
    {
        Received(std::move(text));
        FinalResult();
    }
    // The channel's port went away (unplugged, the far end closed): told once; the loop reads no more.
    virtual void PortLost() {}
    // How many bytes the sink takes now. A pass reads no more than that; at 0 it reads nothing and the loop
    // waits for RoomMade (at most a pass interval), the bytes staying in the channel and the port.
    virtual std::size_t Room() { return SIZE_MAX; }
};

// Flags shared by the link, the terminal and the loop; each is read without a lock.
struct ReceiveFlags {
    std::atomic<int> stop{1}; // nonzero ends the loop at the start of its next pass
    std::atomic<int> dtrLowHighAfterReboot{0};
    std::atomic<bool> ctsDropped{false}; // the terminal's CTS-drop flag
    std::atomic<bool> abort{false};      // the terminal's abort flag of the DTR low/high step
};

// The receive thread. Owned by the module's port for the whole run; between links it waits idle. One pass:
// stop checked, the DTR low/high step after a reboot, the pass begun unless somebody holds
// the module, the channel's unread bytes read and scanned, the sink told; then it sleeps until the channel
// has bytes, at most 100 ms. While the module is held it sleeps the whole 100 ms: whoever holds it reads
// what comes; the device's report of a lost port still wakes it, and a held pass still looks for the loss. In
// a slow stream that nobody waits on it takes a pass every kStreamPassInterval, in a fast one every
// kFastPassInterval.
class CThreadEx1 {
public:
    static constexpr std::chrono::milliseconds kPassInterval{100};
    // At 10 MB/s a 100 ms sleep lets about 1 MB pile up, as much as the channel's 1 MiB receive ring holds,
    // and a full ring stalls the port. A pass that read this much sleeps at most this short pause instead,
    // so that the ring never fills even on a device that does not say when bytes arrive.
    static constexpr int kBigChunk = 64 * 1024;
    static constexpr std::chrono::milliseconds kBusyPassInterval{10};
    // A pass that read this much text nobody waits for (no final result code, prompt, URC slot or capture
    // end in it) sees a fast stream: the loop pauses this long without waking for each arrival, so that
    // the next pass takes what came meanwhile at once instead of a pass and a hand-over for every read of
    // the port. Anything waited for ends it with the pass that reads it.
    static constexpr int kFastChunk = 1024;
    static constexpr std::chrono::milliseconds kFastPassInterval{2};
    // With nothing due between passes and a device that tells of every arrival and of its loss, an idle
    // pass only looks for what the channel would have said: seldom.
    static constexpr std::chrono::milliseconds kIdlePassInterval{1000};
    // While a slow line keeps sending text that nobody waits for (no final result code, prompt, URC slot,
    // capture or text to hide in it), the passes come this far apart and each takes what piled up, so the
    // terminal is handed a few larger pieces rather than many small ones. Anything waited for ends it.
    static constexpr std::chrono::milliseconds kStreamPassInterval{80};

    // Told first when a pass finds the channel's port gone (the module's port, which ends the waits on it).
    using LossNotice = std::function<void(const CChannel&)>;

    // clock: where the passes sleep; null for the process-wide clock. The thread starts at once, idle.
    // holds: who has the module to itself (the module's port); a pass leaves the channel alone meanwhile.
    CThreadEx1(ReceiveFlags& flags, ModuleHolds& holds, platform::Clock* clock = nullptr,
               LossNotice lost = {});
    // A receive thread on its own, with holds of its own (tests and benchmarks).
    explicit CThreadEx1(ReceiveFlags& flags, platform::Clock* clock = nullptr);
    // Ends the loop and joins the thread.
    ~CThreadEx1();
    CThreadEx1(const CThreadEx1&) = delete;
    CThreadEx1& operator=(const CThreadEx1&) = delete;

    // WM_START_RECEIVE: clears stop and receives from `channel`. A loop still running ends after its
    // pass and the new one takes over. hidden: a text the views must never show on this link (the SIM PIN
    // command, should the module echo it late), its secret from `secretFrom` on; empty for none.
    void StartReceive(std::shared_ptr<CChannel> channel, std::string hidden = {}, std::size_t secretFrom = 0);
    // Sets stop, wakes the sleep and waits until the loop has left its pass and dropped its channel
    // reference; false when `bound` passed first (the channel then stays alive through the shared_ptr).
    [[nodiscard]] bool StopReceive(std::chrono::milliseconds bound);
    bool Receiving() const;
    // Where the passes go from the next one on; null: what is read is dropped. The sink is called on the
    // receive thread and must only post; it stays alive until it is replaced and the pass that may use it
    // is over (StopReceive).
    void SetSink(IReceiveSink* sink) { sink_.store(sink); }

    ReceiveScanner& Scanner() { return scanner_; }
    ModuleHolds& Holds() { return holds_; }
    // The flags it shares with the link and the terminal.
    ReceiveFlags& Flags() { return flags_; }
    platform::Event& FinalResultEvent() { return finalResult_; }
    // The module's echo of this text (typed at its password prompt) is masked once, as the PIN's is.
    void HideEcho(std::string text);
    // The sink has room again after it had none: a loop waiting for it reads at once.
    void RoomMade();
    int UsernamePrompt() const { return usernamePrompt_.load(); }
    int PasswordPrompt() const { return passwordPrompt_.load(); }

private:
    struct Start {
        std::shared_ptr<CChannel> channel;
        std::string hidden;
        std::size_t secretFrom = 0;
    };

    void Run();
    void Loop(CChannel& channel, std::string hidden, std::size_t secretFrom);
    // False when the loop is to end.
    bool BetweenPasses();
    // How many bytes the pass read.
    int Pass(CChannel& channel, IReceiveSink* sink);
    // The channel's port went away: the port hears of it, an armed capture ends, the sink is told; once a
    // link.
    void PortLost(const CChannel& channel, IReceiveSink* sink);
    static constexpr int kHeld = -1; // Pass: somebody else has the module
    static constexpr int kFull = -2; // Pass: the sink has no room
    [[nodiscard]] bool NothingDue(const CChannel& channel);
    // Tells the sink; true when nothing in it was waited for.
    bool Deliver(IReceiveSink& sink, ScanResult result);
    // Until `interval` passed, the loop is to end or hold still, or (wakeOnData) the channel had bytes.
    void Sleep(std::chrono::milliseconds interval, bool wakeOnData);
    // Until the sink made room, the loop is to end, or a pass interval passed.
    void SleepForRoom();
    // With mutex_ held throughout, until `ready` or `interval` passed: in real time on wake_, else on cv_.
    void SleepLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds interval,
                     const std::function<bool()>& ready);
    // Under mutex_, after a change that may end the sleep: true when a real-time sleeper is to be woken
    // (WakeSleeper, best once the lock is let go).
    [[nodiscard]] bool NudgeLocked();
    void WakeSleeper(bool asleep);
    void NoteRx(bool portLost);
    // A new start ends the loop too: it takes over the thread.
    bool LeavingLocked() const { return quit_ || flags_.stop.load() != 0 || pending_.has_value(); }

    ReceiveFlags& flags_;
    LossNotice lost_;
    std::unique_ptr<ModuleHolds> ownHolds_;
    ModuleHolds& holds_;
    platform::Clock* clock_;
    ReceiveScanner scanner_;
    std::atomic<IReceiveSink*> sink_{nullptr};
    platform::Event finalResult_{platform::Event::Mode::AutoReset};
    std::atomic<int> usernamePrompt_{0};
    std::atomic<int> passwordPrompt_{0};
    std::vector<char> buffer_;           // the loop's read buffer, kept between passes
    std::unique_ptr<HiddenText> hidden_; // of the running link
    std::mutex echoMutex_;
    std::unique_ptr<HiddenText> echo_; // a secret whose echo is still to come
    std::uint64_t ownTakes_ = 0;       // the channel's take count right after our own last read
    bool portLostTold_ = false;        // of the running link
    hoz::ReadRun run_;                 // the passes of a stream nobody waits on, on clock_
    bool streaming_ = false;           // the last pass was one of them, slow and long enough
    bool fast_ = false;                // the last pass read kFastChunk or more that nobody waits for

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Start> pending_;
    bool receiving_ = false;
    bool quit_ = false;
    bool rxArrived_ = false;   // the channel had bytes since the loop last slept
    bool lossArrived_ = false; // the device reported its port gone since the loop last slept
    bool wantRx_ = false;      // the loop sleeps until bytes come: an arrival wakes it
    bool roomMade_ = false;    // the sink had room again since the loop last looked
    bool asleep_ = false;      // the loop sleeps (or is about to) on wake_
    // Moved under mutex_ by every change a sleep may wait for; a real-time sleep waits on it outside the lock
    // and does not begin when it moved since the sleep last looked.
    std::atomic<std::uint32_t> wake_{0};
    std::thread thread_; // last: starts once everything above exists
};

} // namespace pemro
