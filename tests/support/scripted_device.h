#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hoz/channel/device.h"
#include "hoz/support/config.h"
#include "platform/clock.h"
#include "platform/event.h"

namespace testsupport {

// A module played by a script, for a channel in virtual time: no thread, no port, no sleep. The device acts
// only when the channel calls it, above all when the channel has queued bytes (TxQueued): it takes them out
// of the transmit ring, records them, walks its script and puts the answers into the receive ring before the
// channel's Tx returns. So a host that sends and then waits finds the answer at once, whatever the clock
// does.
//
// Time: the device reads the ManualClock it was given. An answer "late" by d is held until the clock has
// passed its due time and delivered at the next call of the channel into the device (a send, a setting) or
// of the test into DeliverDue. A host that polls without sending therefore never sees a late answer within
// that wait, which is how a silence that ends too late looks to it; a test whose host only waits calls
// DeliverDue itself. Nothing real answers, so the device turns the clock's yield off: a long silence in
// one-millisecond steps costs no time slices on a loaded machine.
//
// Script steps run in order; a step that needs the host's bytes waits for them. Once the steps are used up,
// the rule (if any) answers from everything received so far. A host that sends what an Expect did not
// expect stops the script: the device is silent from then on and Mismatch says what came.
class ScriptedDevice : public hoz::CDevice {
public:
    using Duration = platform::Clock::Duration;
    // Everything received so far -> the bytes to answer now (empty: nothing).
    using Rule = std::function<std::string(const std::string& received)>;

    explicit ScriptedDevice(platform::ManualClock& clock);
    ~ScriptedDevice() override;

    // ---- script steps ----
    // The host must send exactly these bytes next.
    ScriptedDevice& Expect(std::string bytes);
    // The host sends any `count` bytes next (a whole block).
    ScriptedDevice& ExpectAny(std::size_t count);
    // Put into the receive ring at once, in one receive event.
    ScriptedDevice& Answer(std::string bytes);
    // Put into the receive ring once `delay` of virtual time has passed (see the class comment).
    ScriptedDevice& AnswerLate(Duration delay, std::string bytes);
    // Two receive events: the bytes before `at` at once, the rest `gap` later (zero: right after the first).
    ScriptedDevice& AnswerSplit(std::string bytes, std::size_t at, Duration gap = {});
    // The next bytes the host sends never leave: they are dropped unrecorded and `bits` (an I/O error by
    // default) go into the thread error code, as a device whose write failed reports it.
    ScriptedDevice& FailWrite(int bits = hoz::kThreadErrorIo);
    // Sets the line-status word (modem signals) as the module changes them.
    ScriptedDevice& LineStatus(int word);
    // Reports line-error bits as the device's worker would (the channel shows them on its next look).
    ScriptedDevice& ThreadError(int bits, int line = 0);
    // Answers nothing more, whatever comes; the rule is not asked either.
    ScriptedDevice& Silence();

    // ---- outside the script ----
    // Answers once the steps are used up.
    void SetRule(Rule rule);
    // The module speaks now, unasked (one receive event).
    void Deliver(const std::string& bytes);
    // Delivers the late answers whose time has come.
    void DeliverDue();
    // While held, queued bytes stay in the transmit ring: a line that does not drain.
    void HoldTx(bool hold);
    // Speed, format and flow changes fail while set.
    void FailSettings(bool fail);
    // Called when an Expect or ExpectAny step has been met, before the steps after it run (step index).
    void OnExpected(std::function<void(std::size_t step)> observer);
    // Called with the bytes of each wake as they are recorded, before the script sees them.
    void OnReceived(std::function<void(const std::string& bytes)> observer);
    // Plays a synchronized serial worker's part in the flash programmer's hand-off: installs fresh
    // hoz::ghSem_read / ghSem_write and clears hoz::gbSyncMode (as such a device does when it opens). While
    // gbSyncMode is set, every wake takes the releases of ghSem_write the programmer made, and a wake whose
    // bytes drew an answer releases ghSem_read once. The device drops its semaphores when it goes.
    void EnableHandOff();

    // ---- what happened ----
    std::string Received() const;
    // Every speed the channel set, in order.
    std::vector<std::string> Speeds() const;
    std::string Speed() const;
    std::string Format() const;
    std::string Flow() const;
    // All steps have run.
    bool ScriptDone() const;
    // Empty, or what the host sent where an Expect wanted other bytes.
    std::string Mismatch() const;
    // Late answers not delivered yet.
    std::size_t PendingAnswers() const;
    // How many times the channel woke the device with queued bytes.
    int Wakes() const;

    // ---- the device's side of the channel ----
    int SetSpeed(std::string_view speed) override;
    int SetFormat(std::string_view format) override;
    int SetFlow(std::string_view flow) override;
    int GetPortName(std::string& out) override;
    int SetSignals(int mask) override;
    int ClearSignals(int mask) override;
    int GetSignals(int& word) override;
    int WaitTxEmpty(int ms) override;
    void TxQueued() override;
    void ChannelReady() override;

private:
    struct Step {
        enum Kind { Expect, ExpectAny, Answer, FailWrite, LineStatus, ThreadError, Silence } kind;
        std::string bytes;
        std::size_t count = 0;
        Duration delay{};
        int bits = 0;
    };
    struct Pending {
        platform::Clock::TimePoint due;
        std::string bytes;
    };

    ScriptedDevice& Add(Step step);
    // Runs what can run now; the caller holds the device lock, which guards all of the device's state.
    void Run();
    void Drain();
    void PutRx(const std::string& bytes);
    void DeliverDueLocked();

    platform::ManualClock& clock_;
    std::deque<Step> steps_;
    std::size_t stepIndex_ = 0;
    std::deque<Pending> pending_;
    std::string received_;
    std::string unmatched_; // received bytes no step has taken yet
    std::string mismatch_;
    Rule rule_;
    std::function<void(std::size_t)> onExpected_;
    std::function<void(const std::string&)> onReceived_;
    std::vector<std::string> speeds_;
    std::string format_;
    std::string flow_;
    bool ready_ = false;
    bool silent_ = false;
    bool holdTx_ = false;
    bool failSettings_ = false;
    int failWriteBits_ = 0;
    int wakes_ = 0;
    bool running_ = false;
    bool handOff_ = false;
    std::shared_ptr<platform::Semaphore> semRead_;
    std::shared_ptr<platform::Semaphore> semWrite_;
};

// What a channel over a scripted device is configured with: a serial port at 115200, N81, no flow control.
[[nodiscard]] Config ScriptedChannelConfig();

} // namespace testsupport
