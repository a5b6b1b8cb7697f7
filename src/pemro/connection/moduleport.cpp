/*
 * Shares one channel, its loss and the published connection state between threads, each under its
 * own mutex. Callers work on a shared_ptr copy of the channel, so a call in progress finishes on
 * the channel it began with even when Attach swaps it. An exchange takes the hold first, then
 * looks for an open channel, sends and waits; a port found gone on the way goes through NoteLost
 * to the loss watches.
 */
#include "pemro/connection/moduleport.h"

#include "hoz/channel/channel.h"

#include <utility>

namespace pemro {

std::string ModuleBusyText(const std::string& heldBy)
{
    return "The module is busy with " + (heldBy.empty() ? std::string("another exchange") : heldBy) +
           ": try again when it has finished";
}

// Members are built in declaration order, so holds_ gets its lambda before channel_ and
// channelMutex_ exist: it may be stored there but not yet called.
ModulePort::ModulePort(platform::Clock* clock)
    : clock_(clock ? clock : &platform::DefaultClock()), holds_([this] { return OpenChannel(); }),
      receiver_(std::make_unique<CThreadEx1>(flags_, holds_, clock_,
                                             [this](const CChannel& channel) { NoteLost(channel); }))
{
}

ModulePort::~ModulePort()
{
    // The receiver refers to flags_, holds_ and NoteLost, so it goes while these still exist.
    receiver_.reset();
}

void ModulePort::Attach(std::shared_ptr<CChannel> channel)
{
    {
        std::lock_guard<std::mutex> guard(lossMutex_);
        // Set before the channel becomes visible through Channel(), so a loss seen by its first
        // user is not dropped as one of an unwatched channel. The pointer is only compared, never
        // dereferenced.
        watched_ = channel.get();
        // Without a channel the last link's loss still stands: whoever asks learns how it ended.
        if (channel)
            lost_.store(false);
    }
    std::lock_guard<std::mutex> guard(channelMutex_);
    channel_ = std::move(channel);
}

std::shared_ptr<CChannel> ModulePort::Channel() const
{
    std::lock_guard<std::mutex> guard(channelMutex_);
    return channel_;
}

std::shared_ptr<CChannel> ModulePort::OpenChannel() const
{
    // One copy serves both tests, so the channel tested for null is the one asked whether it is
    // open.
    std::shared_ptr<CChannel> channel = Channel();
    if (!channel || !channel->IsOpen())
        return nullptr;
    return channel;
}

void ModulePort::NoteLost(const CChannel& channel)
{
    // The actions run under the lock, so a watch that ends meanwhile waits for its action to be over.
    std::lock_guard<std::mutex> guard(lossMutex_);
    if (&channel != watched_ || lost_.load())
        return;
    // Set before the actions run, so an action that asks Lost() already gets true.
    lost_.store(true);
    for (const auto& [id, action] : lossWatches_)
        action();
}

ModulePort::LossWatch ModulePort::WatchLoss(std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(lossMutex_);
    // Ids start at 1. An action added after the loss was noted is not run for that loss; Lost()
    // tells of it.
    const std::uint64_t id = ++nextWatch_;
    lossWatches_.emplace(id, std::move(action));
    return LossWatch(this, id);
}

ModulePort::LossWatch::LossWatch(LossWatch&& other) noexcept
    : port_(std::exchange(other.port_, nullptr)), id_(other.id_)
{
}

ModulePort::LossWatch& ModulePort::LossWatch::operator=(LossWatch&& other) noexcept
{
    if (this != &other) {
        // Ends the watch held so far; otherwise its action would stay in the map with nobody left
        // to erase it.
        End();
        port_ = std::exchange(other.port_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

void ModulePort::LossWatch::End()
{
    // Null after a move, an earlier End or default construction, so the destructor may follow an
    // explicit End. Otherwise the port must still exist, as its mutex is locked next.
    if (!port_)
        return;
    std::lock_guard<std::mutex> guard(port_->lossMutex_);
    port_->lossWatches_.erase(id_);
    port_ = nullptr;
}

void ModulePort::Publish(ConnectionState state)
{
    std::lock_guard<std::mutex> guard(stateMutex_);
    // Stored under the lock: a thread that sees the new flag and then calls State() gets this
    // state or a later one.
    connected_.store(state.connected);
    state_ = std::move(state);
}

ConnectionState ModulePort::State() const
{
    std::lock_guard<std::mutex> guard(stateMutex_);
    return state_;
}

std::optional<int> ModulePort::ReadLines() const
{
    const std::shared_ptr<CChannel> channel = OpenChannel();
    int word = 0;
    if (!channel || channel->GetSignals(&word))
        return std::nullopt;
    return word;
}

std::optional<bool> ModulePort::ReadLine(ModemLine line) const
{
    const std::shared_ptr<CChannel> channel = OpenChannel();
    if (!channel)
        return std::nullopt;
    int state = 0;
    // Stays true for a value outside the enumerators, which then reads as none.
    bool failed = true;
    // The channel's calls say false when they read the state.
    switch (line) {
    case ModemLine::Rts:
        failed = channel->GetRTS(&state);
        break;
    case ModemLine::Dtr:
        failed = channel->GetDTR(&state);
        break;
    case ModemLine::Cts:
        failed = channel->GetCTS(&state);
        break;
    case ModemLine::Dsr:
        failed = channel->GetDSR(&state);
        break;
    case ModemLine::Dcd:
        failed = channel->GetDCD(&state);
        break;
    case ModemLine::Ri:
        failed = channel->GetRI(&state);
        break;
    }
    if (failed)
        return std::nullopt;
    return state != 0;
}

bool ModulePort::SetLine(ModemLine line, bool on)
{
    const std::shared_ptr<CChannel> channel = OpenChannel();
    if (!channel)
        return false;
    switch (line) {
    case ModemLine::Rts:
        // The setters, like the getters, return true on failure, hence the negation.
        return !channel->SetRTS(on);
    case ModemLine::Dtr:
        return !channel->SetDTR(on);
    case ModemLine::Cts:
        return !channel->SetCTS(on);
    case ModemLine::Dsr:
        return !channel->SetDSR(on);
    case ModemLine::Dcd:
        return !channel->SetDCD(on);
    case ModemLine::Ri:
        return !channel->SetRI(on);
    }
    return false;
}

std::optional<int> ModulePort::WriteWithoutHold(std::string_view bytes)
{
    // Takes a closed channel too, so the caller can tell -1 from Tx (no open device) from none (no
    // channel).
    const std::shared_ptr<CChannel> channel = Channel();
    if (!channel)
        return std::nullopt;
    return channel->Tx(bytes.data(), static_cast<int>(bytes.size()), false);
}

ModulePort::Reply ModulePort::Exchange(const Request& request)
{
    Reply reply;
    // Lives until the function returns, so the module stays held while the reply is read and
    // copied.
    HoldAttempt attempt = TryHold(request.who);
    if (!attempt) {
        reply.outcome = Outcome::Busy;
        reply.heldBy = std::move(attempt.heldBy);
        return reply;
    }
    const std::shared_ptr<CChannel> channel = OpenChannel();
    // The outcome is still its default, NotConnected.
    if (!channel)
        return reply;
    std::optional<ReplyReader> reader = SendAndAwait(
        *channel, *clock_, request.command,
        ReplyOptions{.numeric = NumericResults(), .promptEnds = request.promptEnds}, request.timeoutMs);
    // The wait ends when the port goes; every other wait on it ends too.
    if ((!reader || !reader->Complete()) && channel->PortLost())
        NoteLost(*channel);
    if (!reader) {
        reply.outcome = Outcome::NotSent;
        return reply;
    }
    // A port lost during the wait also ends as TimedOut, with whatever had arrived in body and
    // raw; Lost() tells the two apart.
    reply.outcome = reader->Complete() ? Outcome::Answered : Outcome::TimedOut;
    reply.final = reader->Final();
    reply.prompted = reader->Prompted();
    reply.finalLine = reader->FinalLine();
    reply.body = reader->Body();
    reply.raw = reader->Raw();
    return reply;
}

} // namespace pemro
