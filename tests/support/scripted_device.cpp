/*
 * Plays a module in memory by running a list of steps against the bytes a channel sends. TxQueued
 * drains the transmit ring into received_ and unmatched_; Run matches expectations against
 * unmatched_ and puts answers into the receive ring, or into pending_ until the manual clock
 * reaches their due time. The script does not run before ChannelReady, and a mismatch ends it. The
 * state is shared under the device's recursive lock, so methods that hold it can call each other.
 */
#include "support/scripted_device.h"

#include <algorithm>

#include "hoz/channel/serial.h"

namespace testsupport {

ScriptedDevice::ScriptedDevice(platform::ManualClock& clock) : clock_(clock)
{
    SetTypeCode(hoz::kDeviceSerial);
    SetSpeedText("115200");
    SetInited(true);
    clock_.SetYield(false);
}

ScriptedDevice::~ScriptedDevice()
{
    if (!handOff_)
        return;
    // Cleared only while it is still this device's own semaphore; another device may have enabled
    // hand-off since and put its own there.
    if (hoz::ghSem_read == semRead_)
        hoz::ghSem_read.reset();
    if (hoz::ghSem_write == semWrite_)
        hoz::ghSem_write.reset();
    hoz::gbSyncMode = false;
}

void ScriptedDevice::EnableHandOff()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    handOff_ = true;
    semRead_ = std::make_shared<platform::Semaphore>(0, hoz::kSyncSemaphoreMax);
    semWrite_ = std::make_shared<platform::Semaphore>(0, hoz::kSyncSemaphoreMax);
    hoz::ghSem_read = semRead_;
    hoz::ghSem_write = semWrite_;
    hoz::gbSyncMode = false;
}

ScriptedDevice& ScriptedDevice::Add(Step step)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    steps_.push_back(std::move(step));
    // Run at once, so that a step needing no bytes, such as Answer, takes effect now if all steps
    // before it are met.
    Run();
    return *this;
}

ScriptedDevice& ScriptedDevice::Expect(std::string bytes)
{
    return Add({Step::Expect, std::move(bytes)});
}

ScriptedDevice& ScriptedDevice::ExpectAny(std::size_t count)
{
    return Add({Step::ExpectAny, {}, count});
}

ScriptedDevice& ScriptedDevice::Answer(std::string bytes)
{
    return Add({Step::Answer, std::move(bytes)});
}

ScriptedDevice& ScriptedDevice::AnswerLate(Duration delay, std::string bytes)
{
    // The delay counts from the moment the script reaches the step, not from this call: reached at
    // 1000 ms with a delay of 200 ms, the answer is due at 1200 ms.
    return Add({Step::Answer, std::move(bytes), 0, delay});
}

ScriptedDevice& ScriptedDevice::AnswerSplit(std::string bytes, std::size_t at, Duration gap)
{
    // Keeps substr in range. "OKAY" split at 2 gives "OK", then "AY" after the gap; split at 9 it
    // gives the whole text and an empty second part.
    at = std::min(at, bytes.size());
    // Held over both Add calls so that no other thread can put a step between the two halves.
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Add({Step::Answer, bytes.substr(0, at)});
    return Add({Step::Answer, bytes.substr(at), 0, gap});
}

ScriptedDevice& ScriptedDevice::FailWrite(int bits)
{
    return Add({Step::FailWrite, {}, 0, {}, bits});
}

ScriptedDevice& ScriptedDevice::LineStatus(int word)
{
    return Add({Step::LineStatus, {}, 0, {}, word});
}

ScriptedDevice& ScriptedDevice::ThreadError(int bits, int line)
{
    // The line word travels in the step's count field, since bits already holds the error; Run
    // casts it back.
    return Add({Step::ThreadError, {}, static_cast<std::size_t>(line), {}, bits});
}

ScriptedDevice& ScriptedDevice::Silence()
{
    return Add({Step::Silence, {}});
}

void ScriptedDevice::SetRule(Rule rule)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    rule_ = std::move(rule);
}

void ScriptedDevice::Deliver(const std::string& bytes)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // Goes straight into the receive ring, past the script, the pending answers and any silence.
    PutRx(bytes);
}

void ScriptedDevice::DeliverDue()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    DeliverDueLocked();
    Run();
}

void ScriptedDevice::HoldTx(bool hold)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    holdTx_ = hold;
    // Bytes queued during the hold are taken now, since their TxQueued call has already passed.
    if (!hold && ready_) {
        Drain();
        Run();
    }
}

void ScriptedDevice::FailSettings(bool fail)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    failSettings_ = fail;
}

void ScriptedDevice::OnExpected(std::function<void(std::size_t)> observer)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    onExpected_ = std::move(observer);
}

void ScriptedDevice::OnReceived(std::function<void(const std::string&)> observer)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    onReceived_ = std::move(observer);
}

std::string ScriptedDevice::Received() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return received_;
}

std::vector<std::string> ScriptedDevice::Speeds() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return speeds_;
}

std::string ScriptedDevice::Speed() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // Empty until SetSpeed first succeeds; the speed text set in the constructor is not recorded.
    return speeds_.empty() ? std::string() : speeds_.back();
}

std::string ScriptedDevice::Format() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return format_;
}

std::string ScriptedDevice::Flow() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return flow_;
}

bool ScriptedDevice::ScriptDone() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // Answers still waiting for their time do not count against this; PendingAnswers tells about
    // those.
    return stepIndex_ == steps_.size() && mismatch_.empty();
}

std::string ScriptedDevice::Mismatch() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return mismatch_;
}

std::size_t ScriptedDevice::PendingAnswers() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return pending_.size();
}

int ScriptedDevice::Wakes() const
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return wakes_;
}

int ScriptedDevice::SetSpeed(std::string_view speed)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // Answers already due enter the receive ring before the new speed is recorded, even when the
    // change is then refused.
    DeliverDueLocked();
    if (failSettings_)
        return -1;
    speeds_.emplace_back(speed);
    SetSpeedText(speed);
    return 0;
}

int ScriptedDevice::SetFormat(std::string_view format)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (failSettings_)
        return -1;
    format_ = format;
    return 0;
}

int ScriptedDevice::SetFlow(std::string_view flow)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (failSettings_)
        return -1;
    flow_ = flow;
    return 0;
}

int ScriptedDevice::GetPortName(std::string& out)
{
    out = "SCRIPTED";
    return 0;
}

int ScriptedDevice::SetSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().LineStatus |= mask & hoz::kSignalAll;
    return 0;
}

int ScriptedDevice::ClearSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().LineStatus &= ~mask;
    return 0;
}

int ScriptedDevice::GetSignals(int& word)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    word = Buffer().LineStatus;
    return 0;
}

int ScriptedDevice::WaitTxEmpty(int)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // Does not wait: it reports the ring as it is now and ignores the time argument.
    return Buffer().Tx.Used() == 0 ? 0 : -1;
}

void ScriptedDevice::TxQueued()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // Counted even before the channel is ready, when the call does nothing else.
    ++wakes_;
    if (!ready_)
        return;
    const bool handingOff = handOff_ && hoz::gbSyncMode;
    // Takes the permits left in the write semaphore without blocking, so its count is back at zero
    // before the bytes are handled.
    if (handingOff)
        while (semWrite_->TryAcquire()) {
        }
    const int rxBefore = Buffer().Rx.Write;
    // Due answers go in first, then the new bytes are taken and matched, so an older answer stays
    // ahead of the reply to these bytes.
    DeliverDueLocked();
    Drain();
    Run();
    // The reader is released only if this call moved the receive ring's write position, and once
    // however many answers went in.
    if (handingOff && Buffer().Rx.Write != rxBefore)
        semRead_->Release();
}

void ScriptedDevice::ChannelReady()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    ready_ = true;
    // Steps added before this point have been waiting; those that need no bytes take effect now.
    Run();
}

void ScriptedDevice::Drain()
{
    if (holdTx_)
        return;
    hoz::Ring& tx = Buffer().Tx;
    std::string bytes(static_cast<std::size_t>(tx.Used()), '\0');
    tx.Take(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    if (bytes.empty())
        return;
    // The bytes have already left the ring, so a failed write loses them: they reach neither
    // received_ nor the script. The failure applies to one non-empty drain and is then cleared.
    if (failWriteBits_ != 0) {
        Buffer().RecordThreadError(failWriteBits_, 0);
        failWriteBits_ = 0;
        return;
    }
    received_ += bytes;
    unmatched_ += bytes;
    if (onReceived_)
        onReceived_(bytes);
}

void ScriptedDevice::PutRx(const std::string& bytes)
{
    if (bytes.empty())
        return;
    hoz::ThreadBuffer& buffer = Buffer();
    buffer.Rx.Put(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    buffer.RxArrived();
}

void ScriptedDevice::DeliverDueLocked()
{
    const auto now = clock_.Now();
    // In the order they were scheduled: a later-scheduled answer with an earlier time still waits its turn,
    // as bytes on one line do.
    while (!pending_.empty() && pending_.front().due <= now) {
        PutRx(pending_.front().bytes);
        pending_.pop_front();
    }
}

void ScriptedDevice::Run()
{
    // An observer called from the loop may add steps or deliver answers, which leads back here
    // under the recursive lock. The inner call returns, and the outer loop sees added steps
    // because it reads steps_.size() on each turn.
    if (!ready_ || running_)
        return;
    running_ = true;
    while (stepIndex_ < steps_.size() && mismatch_.empty()) {
        const Step& step = steps_[stepIndex_];
        bool met = false;
        switch (step.kind) {
        case Step::Expect: {
            // Compares only what has come so far. For "AT\r", an "A" matches and waits for more,
            // "AX" is a mismatch at once, and "AT\rAT" meets the step and leaves "AT" for the next
            // one.
            const std::size_t n = std::min(step.bytes.size(), unmatched_.size());
            if (unmatched_.compare(0, n, step.bytes, 0, n) != 0) {
                mismatch_ = unmatched_;
                silent_ = true;
                break;
            }
            if (n < step.bytes.size())
                break;
            unmatched_.erase(0, n);
            met = true;
            break;
        }
        case Step::ExpectAny:
            // Waits for the full count, then drops that many bytes whatever they hold; further
            // bytes stay for the next step.
            if (unmatched_.size() < step.count)
                break;
            unmatched_.erase(0, step.count);
            met = true;
            break;
        case Step::Answer:
            if (!silent_) {
                // An answer without delay also queues when earlier ones are pending, otherwise it
                // would overtake them.
                if (step.delay > Duration::zero() || !pending_.empty())
                    pending_.push_back({clock_.Now() + step.delay, step.bytes});
                else
                    PutRx(step.bytes);
            }
            // Met even when silent, so the script moves on and later expectations are still
            // checked.
            met = true;
            break;
        case Step::FailWrite:
            failWriteBits_ = step.bits;
            met = true;
            break;
        case Step::LineStatus:
            Buffer().LineStatus = step.bits;
            met = true;
            break;
        case Step::ThreadError:
            Buffer().RecordThreadError(step.bits, static_cast<int>(step.count));
            met = true;
            break;
        case Step::Silence:
            silent_ = true;
            met = true;
            break;
        }
        if (!met)
            break;
        // Advanced before the observer runs, so after the last step the observer already finds
        // ScriptDone true; it is given the index of the step just met.
        const std::size_t done = stepIndex_++;
        if ((step.kind == Step::Expect || step.kind == Step::ExpectAny) && onExpected_)
            onExpected_(done);
    }
    // Sends queued answers whose time has come, including undelayed ones that were queued behind
    // another.
    DeliverDueLocked();
    if (stepIndex_ == steps_.size() && !unmatched_.empty() && mismatch_.empty()) {
        // Bytes left over after the last step are dropped with or without a rule, so an Expect
        // added later matches only what is sent after that.
        unmatched_.clear();
        if (rule_ && !silent_) {
            // The rule sees everything received since the start, not only the new bytes.
            const std::string reply = rule_(received_);
            if (!pending_.empty())
                pending_.push_back({clock_.Now(), reply});
            else
                PutRx(reply);
        }
    }
    running_ = false;
}

Config ScriptedChannelConfig()
{
    Config config;
    config.ChnlType = 0;
    config.ChnlPort = "scripted";
    config.ChnlSpeed = "115200";
    config.ChnlFormat = "N81";
    config.ChnlFlow = "N";
    return config;
}

} // namespace testsupport
