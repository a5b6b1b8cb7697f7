#include "pemro/connection/receivethread.h"

#include <algorithm>

#include "hoz/channel/channel.h"
#include "pemro/connection/dtrlowhigh.h"
#include "platform/futexword.h"

namespace pemro {

CThreadEx1::CThreadEx1(ReceiveFlags& flags, ModuleHolds& holds, platform::Clock* clock, LossNotice lost)
    : flags_(flags), lost_(std::move(lost)), holds_(holds), clock_(clock ? clock : &platform::DefaultClock()),
      scanner_(clock_), thread_([this] { Run(); })
{
}

CThreadEx1::CThreadEx1(ReceiveFlags& flags, platform::Clock* clock)
    : flags_(flags), ownHolds_(std::make_unique<ModuleHolds>()), holds_(*ownHolds_),
      clock_(clock ? clock : &platform::DefaultClock()), scanner_(clock_), thread_([this] { Run(); })
{
}

CThreadEx1::~CThreadEx1()
{
    std::optional<Start> dropped;
    bool asleep = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        quit_ = true;
        dropped.swap(pending_);
        asleep = NudgeLocked();
    }
    WakeSleeper(asleep);
    thread_.join();
}

void CThreadEx1::StartReceive(std::shared_ptr<CChannel> channel, std::string hidden, std::size_t secretFrom)
{
    std::optional<Start> replaced;
    bool asleep = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        flags_.stop.store(0);
        replaced.swap(pending_);
        pending_ = Start{std::move(channel), std::move(hidden), secretFrom};
        asleep = NudgeLocked();
    }
    WakeSleeper(asleep);
}

// The bounds below wait for this process's own thread, not for the module, so they run in real time.
bool CThreadEx1::StopReceive(std::chrono::milliseconds bound)
{
    flags_.stop.store(1);
    std::optional<Start> dropped;
    std::unique_lock<std::mutex> lock(mutex_);
    dropped.swap(pending_);
    WakeSleeper(NudgeLocked());
    return cv_.wait_for(lock, bound, [this] { return !receiving_; });
}

bool CThreadEx1::Receiving() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return receiving_ || pending_.has_value();
}

void CThreadEx1::HideEcho(std::string text)
{
    std::lock_guard<std::mutex> guard(echoMutex_);
    echo_ = text.empty() ? nullptr : std::make_unique<HiddenText>(std::move(text), true);
}

void CThreadEx1::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return quit_ || pending_.has_value(); });
        if (quit_)
            return;
        Start start = std::move(*pending_);
        pending_.reset();
        if (!start.channel)
            continue;
        receiving_ = true;
        lock.unlock();
        Loop(*start.channel, std::move(start.hidden), start.secretFrom);
        start.channel.reset();
        lock.lock();
        receiving_ = false;
        cv_.notify_all();
    }
}

void CThreadEx1::Loop(CChannel& channel, std::string hidden, std::size_t secretFrom)
{
    hidden_ = std::make_unique<HiddenText>(std::move(hidden), false, secretFrom);
    // A new link: nothing carries over from the last one.
    scanner_.Break();
    ownTakes_ = channel.RxTakes();
    portLostTold_ = false;
    run_.End();
    streaming_ = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        rxArrived_ = false;
        lossArrived_ = false;
    }
    channel.SetRxListener([this, &channel] { NoteRx(channel.PortLost()); });
    while (BetweenPasses()) {
        const int read = Pass(channel, sink_.load());
        if (read == kHeld)
            Sleep(kPassInterval, false);
        else if (read == kFull)
            SleepForRoom();
        else if (read > 0 && streaming_)
            Sleep(kStreamPassInterval, false);
        else if (read > 0 && fast_)
            Sleep(kFastPassInterval, false);
        else if (read >= kBigChunk)
            Sleep(kBusyPassInterval, true);
        else
            Sleep(read == 0 && NothingDue(channel) ? kIdlePassInterval : kPassInterval, true);
    }
    channel.SetRxListener({});
    hidden_.reset();
}

bool CThreadEx1::BetweenPasses()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !LeavingLocked();
}

int CThreadEx1::Pass(CChannel& channel, IReceiveSink* sink)
{
    // The flag is taken, not just read: the line monitor clears it only on its next reading, and a second
    // step would wait up to two minutes for a CTS drop that already happened. The step only watches and
    // pulses lines, so it polls without holding the module: other exchanges go on during its minutes.
    // A module that is gone cannot be rebooted: its CTS fell with it.
    if (flags_.dtrLowHighAfterReboot.load() != 0 && !channel.PortLost() && flags_.ctsDropped.exchange(false))
        (void)DtrLowDtrHigh(channel, false, flags_, *clock_);
    const ModuleHolds::Pass pass = holds_.BeginPass();
    streaming_ = false;
    fast_ = false;
    if (!pass) {
        // Whoever holds the module reads the channel meanwhile; a hold may last minutes (a call, a
        // transfer), so a port gone under it is told now.
        scanner_.Break();
        run_.End();
        if (channel.PortLost())
            PortLost(channel, sink);
        return kHeld;
    }
    // Somebody else took bytes since our last read (an exchange under the lock, perhaps wholly within our
    // sleep): what we carried no longer joins what comes next.
    if (channel.RxTakes() != ownTakes_)
        scanner_.Break();

    std::size_t room = SIZE_MAX;
    if (sink) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            roomMade_ = false;
        }
        room = sink->Room();
        if (room == 0)
            return kFull;
    }
    const int available = channel.RxAvailable();
    // What arrived before the port went is still shown; then nothing more can come.
    if (available <= 0 && channel.PortLost()) {
        PortLost(channel, sink);
        return 0;
    }
    if (available <= 0) {
        if (sink)
            Deliver(*sink, scanner_.Quiet());
        return 0;
    }
    const int wanted = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(available), room));
    buffer_.resize(static_cast<std::size_t>(wanted));
    const int got = channel.Rx(buffer_.data(), wanted, true);
    ownTakes_ = channel.RxTakes();
    if (got <= 0)
        return 0;
    const bool unwatched =
        !sink ||
        Deliver(*sink, scanner_.Scan(std::string_view(buffer_.data(), static_cast<std::size_t>(got))));
    fast_ = unwatched && got >= kFastChunk;
    if (unwatched && NothingDue(channel)) {
        run_.Received(got, clock_->Now());
        streaming_ = run_.Gathering(clock_->Now());
    } else {
        run_.End();
    }
    return got;
}

void CThreadEx1::PortLost(const CChannel& channel, IReceiveSink* sink)
{
    if (portLostTold_)
        return;
    portLostTold_ = true;
    if (lost_)
        lost_(channel);
    if (!sink)
        return;
    // Before the link hears of it: the download's end is written while the window still has its link.
    (void)Deliver(*sink, scanner_.PortLost());
    sink->PortLost();
}

bool CThreadEx1::NothingDue(const CChannel& channel)
{
    // A quiet pass ends a capture on its time-out, lets out held-back text and runs the DTR step.
    if (!channel.RxListenerHearsAll() || scanner_.CaptureArmed() || !hidden_->Empty() ||
        flags_.dtrLowHighAfterReboot.load() != 0)
        return false;
    std::lock_guard<std::mutex> guard(echoMutex_);
    return !echo_;
}

bool CThreadEx1::Deliver(IReceiveSink& sink, ScanResult result)
{
    const bool watched = result.finalResult || result.usernamePrompt != 0 || result.passwordPrompt != 0 ||
                         !result.urcSlots.empty() || result.captureEnd != CaptureEnd::None;
    if (result.dataRead) {
        usernamePrompt_.store(result.usernamePrompt);
        passwordPrompt_.store(result.passwordPrompt);
    }
    if (!hidden_->Empty()) {
        if (result.dataRead) {
            result.kept = hidden_->Filter(std::move(result.kept));
        } else {
            std::string held = hidden_->Release();
            result.kept = held + result.kept;
        }
    }
    {
        std::lock_guard<std::mutex> guard(echoMutex_);
        if (echo_) {
            if (result.dataRead)
                result.kept = echo_->Filter(std::move(result.kept));
            else
                result.kept = echo_->Release() + result.kept;
            if (echo_->Empty())
                echo_.reset();
        }
    }
    const bool finalWithText =
        result.finalResult && result.captureEnd == CaptureEnd::None && !result.kept.empty();
    if (finalWithText)
        sink.ReceivedWithFinalResult(std::move(result.kept));
    else if (!result.kept.empty())
        sink.Received(std::move(result.kept));
    switch (result.captureEnd) {
    case CaptureEnd::None:
        break;
    case CaptureEnd::Final:
        sink.CaptureDone(false);
        break;
    case CaptureEnd::TimedOut:
    // No final result came, nor will one: the window tells a lost port by the module's port.
    case CaptureEnd::PortLost:
        sink.CaptureDone(true);
        break;
    case CaptureEnd::WriteFailed:
        sink.CaptureWriteFailed();
        break;
    }
    if (result.finalResult) {
        finalResult_.Set();
        if (!finalWithText)
            sink.FinalResult();
    }
    for (std::size_t i = 0; i < result.urcSlots.size(); ++i)
        sink.UrcSlotSeen(result.urcSlots[i], result.urcTexts[i]);
    return !watched;
}

void CThreadEx1::Sleep(std::chrono::milliseconds interval, bool wakeOnData)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wantRx_ = wakeOnData;
    SleepLocked(lock, interval,
                [this, wakeOnData] { return LeavingLocked() || lossArrived_ || (wakeOnData && rxArrived_); });
    wantRx_ = false;
    // What came meanwhile is read by the pass that follows (or by whoever holds the module).
    rxArrived_ = false;
    lossArrived_ = false;
}

void CThreadEx1::SleepForRoom()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Bounded, so a sink that gained room without saying so is looked at again.
    SleepLocked(lock, kPassInterval, [this] { return LeavingLocked() || roomMade_; });
}

void CThreadEx1::SleepLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds interval,
                             const std::function<bool()>& ready)
{
    if (!clock_->RealTime()) {
        (void)clock_->WaitFor(lock, cv_, interval, ready);
        return;
    }
    // Off the condition variable: its wait returns with mutex_ marked contended, and the unlock after every
    // sleep would make a wake-up call that nobody needs. The word is read under the lock with the state, and
    // a notifier moves it under the lock too, so a change after this look makes the sleep return at once.
    const platform::Clock::TimePoint until = clock_->Now() + interval;
    for (;;) {
        if (ready())
            return;
        const platform::Clock::Duration left = until - clock_->Now();
        if (left <= platform::Clock::Duration::zero())
            return;
        const std::uint32_t word = wake_.load();
        asleep_ = true;
        lock.unlock();
        platform::FutexWait(wake_, word, left);
        lock.lock();
        asleep_ = false;
    }
}

bool CThreadEx1::NudgeLocked()
{
    wake_.fetch_add(1);
    return asleep_;
}

void CThreadEx1::WakeSleeper(bool asleep)
{
    if (asleep)
        platform::FutexWake(wake_);
    // Also for the loop's idle wait between links and a stop's wait for the loop to end; costs nothing while
    // nobody waits.
    cv_.notify_all();
}

void CThreadEx1::RoomMade()
{
    bool asleep = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        roomMade_ = true;
        asleep = NudgeLocked();
    }
    WakeSleeper(asleep);
}

void CThreadEx1::NoteRx(bool portLost)
{
    bool wake = false;
    bool asleep = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        rxArrived_ = true;
        lossArrived_ = lossArrived_ || portLost;
        wake = wantRx_ || portLost;
        if (wake)
            asleep = NudgeLocked();
    }
    // A sleep that does not wait for bytes is not disturbed by each of them.
    if (wake)
        WakeSleeper(asleep);
}

} // namespace pemro
