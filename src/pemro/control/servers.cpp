#include "pemro/control/servers.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "pemro/connection/moduleport.h"
#include "pemro/control/framing.h"
#include "pemro/control/serverio.h"
#include "pemro/control/transfer.h"
#include "platform/clock.h"
#include "platform/futexword.h"
#include "platform/trim.h"

namespace pemro::control {

namespace {

// The clock the requests wait on: the one the latest start named, else the process-wide one at each use,
// so a runner that outlives a start keeps following the options.
class FollowingClock final : public platform::Clock {
public:
    void Follow(platform::Clock* clock) { target_ = clock; }

    TimePoint Now() const override { return Target().Now(); }
    void SleepFor(Duration duration) override { Target().SleepFor(duration); }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        return Target().WaitFor(lock, cv, timeout, ready);
    }
    bool RealTime() const override { return Target().RealTime(); }

    platform::Clock& Target() const
    {
        platform::Clock* clock = target_.load();
        return clock ? *clock : platform::DefaultClock();
    }

private:
    std::atomic<platform::Clock*> target_{nullptr};
};

} // namespace

void FinalSignal::Set(ViewText view, std::optional<ViewHead> head)
{
    std::shared_ptr<EarlyReply> early;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if ((word_.load() & kSet) == 0) {
            view_ = std::move(view);
            early = early_;
        }
    }
    Raise(kSet);
    // After the view is in place and the signal's lock is free again: the client's answer ends the
    // waiter's wait, and the waiter goes for the view at once.
    if (early && head)
        early->Send(*head);
}

void FinalSignal::SendHeadThrough(std::shared_ptr<EarlyReply> early)
{
    std::lock_guard<std::mutex> lock(mutex_);
    early_ = std::move(early);
}

std::size_t FinalSignal::HeadWanted()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return early_ ? kReplyChunk : 0;
}

void EarlyReply::Send(const ViewHead& head)
{
    std::string bytes = LengthPrefix(static_cast<std::uint32_t>(head.size));
    bytes += head.first;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || headSize_ != 0)
        return;
    if (beforeSend_)
        beforeSend_();
    headSize_ = bytes.size();
    while (sent_ < headSize_) {
        const ssize_t n = ::send(fd_, bytes.data() + sent_, headSize_ - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent_ += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    sentAt_ = std::chrono::steady_clock::now();
    // Nothing follows the length of an empty reply, so no answer would come to end the wait.
    if (sent_ == headSize_ && head.size == 0)
        ::shutdown(fd_, SHUT_RD);
}

bool EarlyReply::Await(FinalSignal& done, platform::Clock& clock, std::chrono::milliseconds timeout)
{
    using Steady = std::chrono::steady_clock;
    const Steady::time_point until = Steady::now() + timeout;
    bool shortened = false;
    for (;;) {
        std::array<char, kAckLimit> bytes{};
        const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        const bool stepEnded = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        const Steady::time_point now = Steady::now();
        std::unique_lock<std::mutex> lock(mutex_);
        const bool whole = headSize_ != 0 && sent_ == headSize_;
        if (!stepEnded)
            answer_ = std::string(bytes.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (whole) {
            // The client has a whole step for its answer, however late in one the head went.
            if (stepEnded && now - sentAt_ < tick_)
                continue;
            if (stepEnded)
                answer_ = std::string();
            closed_ = true;
            lock.unlock();
            if (shortened)
                (void)detail::SetReceiveTimeout(fd_, tick_);
            return true;
        }
        if (!stepEnded || done.IsSet() || now >= until) {
            closed_ = true;
            break;
        }
        // The last step ends with the wait's time, not a step later.
        if (until - now < tick_) {
            lock.unlock();
            (void)detail::SetReceiveTimeout(fd_, std::chrono::ceil<std::chrono::milliseconds>(until - now));
            shortened = true;
        }
    }
    if (shortened)
        (void)detail::SetReceiveTimeout(fd_, tick_);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now());
    return done.Wait(clock, std::max(left, std::chrono::milliseconds(0)));
}

void EarlyReply::BeforeSend(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    beforeSend_ = std::move(hook);
}

void EarlyReply::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    beforeSend_ = nullptr;
}

std::size_t EarlyReply::Sent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::optional<std::string> EarlyReply::Answer() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return answer_;
}

FinalSignal::ViewText FinalSignal::TakeView()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(view_, {});
}

bool FinalSignal::Wait(platform::Clock& clock, std::chrono::milliseconds timeout)
{
    if (clock.RealTime())
        return WaitRealTime(timeout);
    std::unique_lock<std::mutex> lock(mutex_);
    clock.WaitFor(lock, cv_, timeout, [this] { return (word_.load() & (kSet | kCancelled)) != 0; });
    return (word_.load() & kSet) != 0;
}

void FinalSignal::Cancel()
{
    Raise(kCancelled);
}

void FinalSignal::Raise(std::uint32_t bit)
{
    // Under the lock, so a virtual-time waiter that has just found nothing is asleep before it is notified.
    std::uint32_t was = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was = word_.fetch_or(bit);
    }
    if ((was & kSleeping) != 0)
        platform::FutexWake(word_);
    // Costs nothing while nobody waits on it.
    cv_.notify_all();
}

bool FinalSignal::WaitRealTime(std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::uint32_t word = word_.load();
        if ((word & (kSet | kCancelled)) != 0)
            break;
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        // Set and Cancel wake only a sleeper that says so; the mark goes on before the sleep, or the
        // sleep does not begin when the word moved meanwhile.
        if ((word & kSleeping) == 0) {
            if (!word_.compare_exchange_weak(word, word | kSleeping))
                continue;
            word |= kSleeping;
        }
        platform::FutexWait(word_, word, left);
    }
    return (word_.load() & kSet) != 0;
}

std::filesystem::path FallbackSocketFolder(const std::filesystem::path& fallbackRoot)
{
    return fallbackRoot / ("pemro-" + std::to_string(::geteuid()));
}

std::filesystem::path PipeSocketPath(const std::string& pipeName, const std::filesystem::path& fallbackRoot)
{
    constexpr std::string_view prefix = "\\\\.\\pipe\\";
    std::string_view name = pipeName;
    if (name.substr(0, prefix.size()) == prefix)
        name.remove_prefix(prefix.size());
    if (!IsPlainFileName(name))
        return {};
    // Only an absolute runtime folder counts; a relative one would depend on the current folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / std::string(name);
    return FallbackSocketFolder(fallbackRoot) / std::string(name);
}

bool PreparePrivateFolder(const std::filesystem::path& folder, std::string* error)
{
    // mkdir makes nothing where anything (a folder, a file, a link) has the name already, so a folder made
    // here is ours; /tmp's sticky bit keeps others from swapping it afterwards.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        if (::chmod(folder.c_str(), 0700) != 0) {
            *error = "Cannot make the folder " + folder.string() + " private: " + std::strerror(errno);
            return false;
        }
    } else if (errno != EEXIST) {
        *error = "Cannot create the folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        *error = "Cannot check the folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *error = folder.string() + " is not a folder";
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        *error = folder.string() + " belongs to uid " + std::to_string(status.st_uid) + ", not to uid " +
                 std::to_string(::geteuid());
        return false;
    }
    if ((status.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        *error = folder.string() + " has mode " + mode + ", not 0700";
        return false;
    }
    return true;
}

RequestRunner::RequestRunner(IControlHost& host, platform::Clock* clock)
    : host_(host), clock_(clock ? *clock : platform::DefaultClock())
{
}

namespace {

std::string ModuleBusyReply(const std::string& heldBy)
{
    return "ERROR: " + ModuleBusyText(heldBy);
}

} // namespace

RequestRunner::Turn RequestRunner::TakeTurn(const std::atomic<bool>* giveUp)
{
    std::unique_lock<std::mutex> lock(lineMutex_);
    const std::uint64_t ticket = nextTicket_++;
    line_.push_back(ticket);
    const auto gaveUp = [&] { return cancelled_ || (giveUp != nullptr && giveUp->load()); };
    lineChanged_.wait(lock,
                      [&] { return gaveUp() || transferRunning_ || (!running_ && line_.front() == ticket); });
    if (gaveUp() || transferRunning_) {
        const Turn turn = gaveUp() ? Turn::GaveUp : Turn::Transfer;
        std::erase(line_, ticket);
        // The one behind may be first now.
        lineChanged_.notify_all();
        return turn;
    }
    line_.pop_front();
    running_ = true;
    return Turn::Taken;
}

std::optional<std::string> RequestRunner::Refusal(const RequestPlan& plan)
{
    {
        std::lock_guard<std::mutex> lock(lineMutex_);
        if (transferRunning_)
            return ModuleBusyReply(kTransferHolder);
    }
    // A transfer refuses for itself, with its own reply.
    if (plan.wait != WaitKind::FinalResult || IsFileTransferRequest(plan.runText))
        return std::nullopt;
    if (const std::string heldBy = host_.ModuleHeldBy(); !heldBy.empty())
        return ModuleBusyReply(heldBy);
    return std::nullopt;
}

void RequestRunner::EndTurn()
{
    std::lock_guard<std::mutex> lock(lineMutex_);
    running_ = false;
    transferRunning_ = false;
    lineChanged_.notify_all();
}

void RequestRunner::WakeWaiting()
{
    std::lock_guard<std::mutex> lock(lineMutex_);
    lineChanged_.notify_all();
}

std::optional<std::string> RequestRunner::Execute(const RequestPlan& plan, const std::atomic<bool>* giveUp,
                                                  const std::shared_ptr<EarlyReply>& early)
{
    if (cancelled_)
        return std::nullopt;
    switch (plan.reply) {
    case ReplyKind::None:
    case ReplyKind::StoreFile:
    case ReplyKind::SendFile:
        return std::nullopt;
    case ReplyKind::Ok:
        return std::string("OK");
    case ReplyKind::MainView:
    case ReplyKind::ViewTail:
        break;
    }

    // Nothing runs: nothing to wait for, and no reason to wait behind a request that does run.
    if (plan.runText.empty()) {
        Prepare(plan);
        if (cancelled_)
            return std::nullopt;
        return Reply(plan);
    }

    if (std::optional<std::string> busy = Refusal(plan))
        return busy;
    switch (TakeTurn(giveUp)) {
    case Turn::Taken:
        break;
    case Turn::GaveUp:
        return std::nullopt;
    case Turn::Transfer:
        return ModuleBusyReply(kTransferHolder);
    }
    // Once: by the terminal's thread when it answers the client itself (a client that has its reply may
    // send the next request at once), else here.
    struct Ending {
        RequestRunner& runner;
        std::atomic<bool> ended{false};
        void End()
        {
            if (!ended.exchange(true))
                runner.EndTurn();
        }
        ~Ending() { End(); }
    } ending{*this};
    // Somebody may have taken the module while this request waited.
    if (std::optional<std::string> busy = Refusal(plan))
        return busy;
    if (IsFileTransferRequest(plan.runText)) {
        std::lock_guard<std::mutex> lock(lineMutex_);
        transferRunning_ = true;
        // Whoever waits behind the transfer is told now, not at its end.
        lineChanged_.notify_all();
    }

    auto done = std::make_shared<FinalSignal>();
    auto pause = std::make_shared<FinalSignal>();
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_ = done;
        pause_ = pause;
    }
    // Cancel may have come between the check above and the signals being visible to it.
    if (cancelled_) {
        done->Cancel();
        pause->Cancel();
    }
    const bool headEarly = early && plan.wait == WaitKind::FinalResult && plan.reply == ReplyKind::MainView &&
                           clock_.RealTime() && host_.GivesViewHeads() && !cancelled_;
    // Before `ending` goes, the terminal's thread is done with it.
    struct Closing {
        EarlyReply* early;
        ~Closing()
        {
            if (early)
                early->Close();
        }
    } closing{headEarly ? early.get() : nullptr};
    if (headEarly) {
        early->BeforeSend([&ending] { ending.End(); });
        done->SendHeadThrough(early);
    }
    // The turn may have passed on already: only this request's signals are forgotten.
    struct Forget {
        RequestRunner& runner;
        const std::shared_ptr<FinalSignal>& done;
        const std::shared_ptr<FinalSignal>& pause;
        ~Forget()
        {
            std::lock_guard<std::mutex> lock(runner.pendingMutex_);
            if (runner.pending_ == done)
                runner.pending_.reset();
            if (runner.pause_ == pause)
                runner.pause_.reset();
        }
    } forget{*this, done, pause};

    if (cancelled_)
        Prepare(plan);
    else
        host_.PrepareAndRun(Preparation(plan), plan.runText, done, plan.wait != WaitKind::FinalResult);

    bool finished = true;
    switch (plan.wait) {
    case WaitKind::None:
        break;
    case WaitKind::Fixed:
        // Nothing sets the pause: it only ends by its time or by Cancel.
        (void)pause->Wait(clock_, plan.waitFor);
        break;
    case WaitKind::FinalResult:
        finished = headEarly ? early->Await(*done, clock_, plan.waitFor) : done->Wait(clock_, plan.waitFor);
        break;
    }
    if (cancelled_)
        return std::nullopt;
    if (!finished)
        return plan.timeoutReply;
    return Reply(plan, plan.wait == WaitKind::FinalResult ? done->TakeView() : FinalSignal::ViewText());
}

RunPreparation RequestRunner::Preparation(const RequestPlan& plan)
{
    return {plan.clearViews, plan.sequenceErrors, plan.editText};
}

void RequestRunner::Prepare(const RequestPlan& plan)
{
    if (plan.clearViews)
        host_.ClearViews();
    if (plan.sequenceErrors)
        host_.SetSequenceErrors(*plan.sequenceErrors);
    if (!plan.editText.empty())
        host_.SetCommandEdit(plan.editText);
}

std::string RequestRunner::Reply(const RequestPlan& plan, const FinalSignal::ViewText& given)
{
    // The view can be tens of megabytes: it is moved into the reply, and only a tail is copied.
    std::string view = given ? given() : host_.MainViewText();
    if (plan.reply == ReplyKind::MainView)
        return view;
    const std::string_view trimmed = platform::Trim(view);
    if (trimmed.size() <= plan.tailLength)
        return std::string(trimmed);
    return std::string(trimmed.substr(trimmed.size() - plan.tailLength));
}

void RequestRunner::Cancel()
{
    cancelled_ = true;
    {
        std::lock_guard<std::mutex> lock(lineMutex_);
        lineChanged_.notify_all();
    }
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (pending_)
        pending_->Cancel();
    if (pause_)
        pause_->Cancel();
}

// The threads of one start, with what Stop reaches of them.
struct Generation {
    detail::Wake stopWake;
    std::atomic<bool> framedStop{false};
    std::atomic<bool> lineStop{false};
    std::atomic<bool> pipeStop{false};
    detail::ListenerSlot framed;
    detail::ListenerSlot line;
    detail::ListenerSlot pipe;
    std::atomic<int> running{0};
    std::vector<std::thread> threads;

    void Stop()
    {
        framedStop = true;
        lineStop = true;
        pipeStop = true;
        stopWake.Raise();
        framed.Shutdown();
        line.Shutdown();
        pipe.Shutdown();
    }

    void Join()
    {
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
    }
};

struct ControlServers::Impl {
    explicit Impl(IControlHost& h) : host(h), runner(h, &clock) {}

    IControlHost& host;
    FollowingClock clock;
    RequestRunner runner;
    detail::Wake abortWake;
    detail::ServedClients clients;
    std::atomic<std::uint64_t> latestStart{0};
    std::mutex mutex;
    // The latest start last.
    std::vector<std::unique_ptr<Generation>> generations;
};

ControlServers::ControlServers(IControlHost& host) : impl_(std::make_unique<Impl>(host)) {}

ControlServers::~ControlServers()
{
    Shutdown();
}

void ControlServers::Start(const ServerOptions& options)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Threads of earlier starts that have finished are joined now; the others go on with their request.
    std::erase_if(impl_->generations, [](const std::unique_ptr<Generation>& generation) {
        if (generation->running.load() != 0)
            return false;
        generation->Join();
        return true;
    });
    for (auto& generation : impl_->generations)
        generation->Stop();
    impl_->runner.WakeWaiting();
    // Only threads of earlier starts could still watch it, and a shutdown has joined them all.
    if (impl_->generations.empty()) {
        impl_->abortWake.Lower();
        impl_->clients.Reset();
    }

    impl_->clock.Follow(options.clock);
    const std::uint64_t start = ++impl_->latestStart;
    auto generation = std::make_unique<Generation>();
    Generation& g = *generation;
    using Server = void (*)(const detail::ServerContext&);
    const struct {
        Server run;
        std::atomic<bool>& stop;
        detail::ListenerSlot& slot;
    } servers[] = {
        {detail::RunFramedServer, g.framedStop, g.framed},
        {detail::RunLineServer, g.lineStop, g.line},
        {detail::RunPipeServer, g.pipeStop, g.pipe},
    };
    for (const auto& server : servers) {
        detail::ServerContext context{impl_->host,     impl_->runner,         options,     server.stop,
                                      g.stopWake.Fd(), impl_->abortWake.Fd(), server.slot, impl_->clients,
                                      start,           impl_->latestStart};
        g.running.fetch_add(1);
        g.threads.emplace_back([context, run = server.run, &g] {
            run(context);
            g.running.fetch_sub(1);
        });
    }
    impl_->generations.push_back(std::move(generation));
}

void ControlServers::Stop()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto& generation : impl_->generations)
            generation->Stop();
    }
    // Requests still waiting for their turn go unanswered; the one that runs is finished.
    impl_->runner.WakeWaiting();
}

void ControlServers::Shutdown()
{
    std::vector<std::unique_ptr<Generation>> generations;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto& generation : impl_->generations)
            generation->Stop();
        generations = std::move(impl_->generations);
        impl_->generations.clear();
    }
    impl_->runner.Cancel();
    impl_->abortWake.Raise();
    impl_->clients.End();
    for (auto& generation : generations)
        generation->Join();
}

int ControlServers::FramedPort() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->generations.empty() ? 0 : impl_->generations.back()->framed.Port();
}

int ControlServers::LinePort() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->generations.empty() ? 0 : impl_->generations.back()->line.Port();
}

std::filesystem::path ControlServers::PipePath() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->generations.empty() ? std::filesystem::path() : impl_->generations.back()->pipe.Path();
}

} // namespace pemro::control
