#include "pemro/phone/callworker.h"

#include "hoz/channel/channel.h"
#include "pemro/connection/atparams.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/replyreader.h"
#include "pemro/phone/atexchange.h"
#include "pemro/phone/simstate.h"
#include "platform/clock.h"

#include <algorithm>
#include <condition_variable>

namespace pemro::phone {

namespace {
namespace callx {

constexpr std::uint32_t kPollMs = 100;
constexpr std::uint32_t kDialModeMs = 3000;

void Drop(CChannel& channel)
{
    (void)channel.RxClear();
    (void)channel.TxClear();
}

bool Write(CChannel& channel, const std::string& text)
{
    const int size = static_cast<int>(text.size());
    return channel.Tx(text.data(), size, false) == size;
}

bool DialableNumber(const std::string& number)
{
    // "+" or "-" alone passes the character rule but is no number.
    return IsValidPhoneNumber(number) && IsQuotableParameter(number) &&
           std::any_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// AT+CPIN? within the call. Unlike the window's query it keeps what came before and reads only up to its
// final result, so that a "NO CARRIER" arriving meanwhile is seen instead of dropped (hungUp).
int SimStateInCall(CChannel& channel, platform::Clock& clock, bool numeric, bool& hungUp)
{
    (void)channel.TxClear();
    if (!Write(channel, "AT+CPIN?\r"))
        return kSimTimeout;
    ReplyReader reader(ReplyOptions{.echo = "AT+CPIN?", .numeric = numeric});
    AwaitReply(channel, clock, reader, 2000);
    // The call's end is no answer to AT+CPIN?: the reader hands it over as an unsolicited line.
    const auto& unsolicited = reader.Unsolicited();
    if (std::any_of(unsolicited.begin(), unsolicited.end(), [numeric](const std::string& line) {
            return FinalCodeOfLine(line, numeric) == FinalCode::NoCarrier;
        })) {
        hungUp = true;
        return kSimError;
    }
    if (!reader.Complete())
        return kSimTimeout;
    if (!Succeeded(reader.Final()))
        return kSimError;
    const auto& body = reader.Body();
    const auto state = std::find_if(body.begin(), body.end(),
                                    [](const std::string& line) { return line.starts_with("+CPIN:"); });
    return SimStateOfAnswer(state == body.end() ? std::string() : *state);
}

} // namespace callx
} // namespace

struct CallWorker::Call {
    std::shared_ptr<CChannel> channel;
    std::string number;
    CallOptions options;
    std::atomic<bool> disconnect{false};
    std::atomic<bool> list{false};

    std::mutex mutex; // guards next, adopted, done
    std::string next; // a further number, empty when none waits
    bool adopted = false;
    bool done = false;
    std::condition_variable doneChanged;
};

std::string OtherHolderText(const std::string& heldBy)
{
    return heldBy == kVoiceCallHolder ? std::string(kOtherCallText) : ModuleBusyText(heldBy);
}

std::string CallEndReport(const CallEnd& end)
{
    switch (end.reason) {
    case kCallNoCarrier:
        return "NO CARRIER";
    case kCallDisconnected:
        return "Disconnected";
    case kCallListRequested:
        return {};
    case kCallDisconnectFailed:
    case kCallListHangUpFailed:
        return "Error Disconn.";
    case kCallWatchLimit:
        return "Call not watched";
    case kCallSimUnusable:
        return "Error SIM";
    case kCallChannelLost:
        return "Channel lost";
    case kCallRefused:
        return end.result;
    case kCallChannelBusy:
        return "Module busy";
    default:
        return {};
    }
}

std::string CallEndEcho(const CallEnd& end)
{
    switch (end.reason) {
    case kCallNoCarrier:
        return "NO CARRIER\r\n";
    case kCallDisconnected:
        return "ATH\r\nOK\r\n";
    case kCallListRequested:
        return "ATH for new operations\r\n";
    case kCallDisconnectFailed:
    case kCallListHangUpFailed:
        return "Error calling disconnect ATH...\r\n";
    case kCallWatchLimit:
        return "Call watch limit reached: the call stays up until ATH\r\n";
    case kCallChannelLost:
        return "Channel lost during the call\r\n";
    case kCallRefused:
        return end.result + "\r\n";
    case kCallChannelBusy:
        return "Module busy: no call placed\r\n";
    default:
        return {};
    }
}

int SetVoiceDialMode(ModulePort& port, const EchoFn& echo)
{
    // Held over the exchange and the emptying; the set-up's thread may hold it again.
    const ModulePort::HoldAttempt held = port.TryHold(kVoiceCallHolder);
    const ModulePort::Reply reply = port.Exchange(
        {.command = "AT#DIALMODE=0\r", .timeoutMs = callx::kDialModeMs, .who = kVoiceCallHolder});
    if (reply.outcome == ModulePort::Outcome::NotConnected)
        return port.Connected() ? -2 : -1;
    if (echo && !reply.raw.empty())
        echo(reply.raw);
    if (const std::shared_ptr<CChannel> channel = held.hold.Channel())
        callx::Drop(*channel);
    return reply.Ok() ? 0 : -3;
}

CallWorker::CallWorker() = default;

CallWorker::~CallWorker()
{
    Stop();
}

void CallWorker::Stop()
{
    RequestDisconnect();
    (void)Join(std::chrono::hours(24));
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

CallStartResult CallWorker::Start(std::shared_ptr<CChannel> channel, const std::string& number,
                                  CallOptions options)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (running_.load())
        return CallStartResult::AlreadyRunning;
    if (!callx::DialableNumber(number))
        return CallStartResult::InvalidNumber;
    if (!channel)
        return CallStartResult::NoChannel;
    if (!channel->IsOpen())
        return CallStartResult::NotOpen;
    // The last worker has reported its end; it may still be returning from its callback.
    if (thread_.joinable())
        thread_.join();
    auto call = std::make_shared<Call>();
    call->channel = std::move(channel);
    call->number = number;
    call->options = std::move(options);
    const bool handedHold = static_cast<bool>(call->options.hold);
    call_ = call;
    running_.store(true);
    thread_ = std::thread([this, call] { Run(call); });
    if (handedHold) {
        // Until the worker has adopted the hold, this thread could still hold the module again.
        std::unique_lock<std::mutex> callLock(call->mutex);
        call->doneChanged.wait(callLock, [&] { return call->adopted; });
    }
    return CallStartResult::Started;
}

void CallWorker::RequestDisconnect()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (call_)
        call_->disconnect.store(true);
}

void CallWorker::RequestList()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (call_)
        call_->list.store(true);
}

bool CallWorker::DialFurther(const std::string& number)
{
    if (!callx::DialableNumber(number))
        return false;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!running_.load() || !call_)
        return false;
    std::lock_guard<std::mutex> callGuard(call_->mutex);
    call_->next = number;
    return true;
}

bool CallWorker::Join(std::chrono::milliseconds bound)
{
    std::shared_ptr<Call> call;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!thread_.joinable())
            return true;
        if (thread_.get_id() == std::this_thread::get_id())
            return false;
        call = call_;
    }
    // Waited for without mutex_: the worker's own callbacks may still make requests.
    if (call) {
        std::unique_lock<std::mutex> callLock(call->mutex);
        if (!call->doneChanged.wait_for(callLock, bound, [&] { return call->done; }))
            return false;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (call_ == call && thread_.joinable())
        thread_.join();
    return true;
}

void CallWorker::Run(std::shared_ptr<Call> call)
{
    ModuleHolds::Hold hold = std::move(call->options.hold);
    if (hold) {
        hold.Adopt();
        std::lock_guard<std::mutex> guard(call->mutex);
        call->adopted = true;
        call->doneChanged.notify_all();
    }

    platform::Clock& clock = call->options.clock ? *call->options.clock : platform::DefaultClock();
    const bool numeric = call->options.numericResults;
    CChannel& channel = *call->channel;
    CallEnd end;

    const auto hangUp = [&](int okReason, int failReason) {
        const AtReply reply = RunAtCommand(channel, clock, "ATH\r", call->options.hangUpMs);
        callx::Drop(channel);
        end.reason = reply.ok ? okReason : failReason;
    };

    // One whole line from the module: true when it ends the watch (`end` set).
    const auto endsTheWatch = [&](const std::string& line) {
        const FinalCode code = FinalCodeOfLine(line, numeric);
        if (code == FinalCode::None)
            return false;
        if (Succeeded(code)) {
            if (call->options.onOk)
                call->options.onOk();
            return false;
        }
        if (code == FinalCode::NoCarrier) {
            end.reason = kCallNoCarrier;
        } else {
            // BUSY, NO ANSWER, NO DIALTONE, ERROR...: the module ended the dial.
            end.reason = kCallRefused;
            end.result = line;
        }
        callx::Drop(channel);
        return true;
    };

    // Everything that ends the watch sets `end` and leaves; the hold, the channel and the report are
    // handled once below, whatever the way out.
    const auto watch = [&] {
        callx::Drop(channel);
        if (!callx::Write(channel, "ATD" + call->number + ";\r")) {
            end.reason = kCallChannelLost;
            return;
        }
        const std::uint32_t start = clock.TickCount();
        std::string line;
        for (;;) {
            // An unplugged port stays "open" to the channel; nothing moves through it again.
            if (!channel.IsOpen() || channel.PortLost()) {
                end.reason = kCallChannelLost;
                return;
            }
            char byte = 0;
            while (channel.Rx(&byte, 1, false) == 1) {
                // A numeric result code ends with its CR alone.
                if (byte != '\r' && byte != '\n') {
                    line.push_back(byte);
                    continue;
                }
                if (!line.empty() && endsTheWatch(line))
                    return;
                line.clear();
            }
            if (call->disconnect.load()) {
                hangUp(kCallDisconnected, kCallDisconnectFailed);
                return;
            }
            if (call->list.load()) {
                hangUp(kCallListRequested, kCallListHangUpFailed);
                return;
            }
            std::string next;
            {
                std::lock_guard<std::mutex> guard(call->mutex);
                next.swap(call->next);
            }
            if (!next.empty()) {
                line.clear();
                bool hungUp = false;
                const int code = callx::SimStateInCall(channel, clock, numeric, hungUp);
                if (hungUp) {
                    end.reason = kCallNoCarrier;
                    callx::Drop(channel);
                    return;
                }
                if (!SimStateUsable(code)) {
                    callx::Drop(channel);
                    end.reason = kCallSimUnusable;
                    end.simCode = code;
                    return;
                }
                if (!callx::Write(channel, "ATD" + next + ";\r")) {
                    end.reason = kCallChannelLost;
                    return;
                }
            }
            // Nothing ends a call the user did not end: the watch stops, the call stays up, and what the
            // module says about it later is the receive thread's again.
            if (std::chrono::milliseconds(clock.TickCount() - start) >= call->options.watchLimit) {
                end.reason = kCallWatchLimit;
                return;
            }
            (void)channel.WaitForData(callx::kPollMs);
        }
    };

    if (!hold && call->options.holds) {
        // Taken with a bound: a GUI thread that holds the module and waits for this worker would otherwise
        // never see it end.
        hold = call->options.holds
                   ->HoldWithin(kVoiceCallHolder, call->options.holdWait,
                                [&] { return call->disconnect.load() || call->list.load(); })
                   .hold;
    }
    if (hold || !call->options.holds) {
        watch();
    } else if (call->list.load()) {
        end.reason = kCallListRequested;
    } else if (call->disconnect.load()) {
        end.reason = kCallDisconnected;
    } else {
        end.reason = kCallChannelBusy;
    }

    hold.Release();
    // The ended call keeps no channel: Disconnect closes the port once the link lets go of it.
    call->channel.reset();
    running_.store(false);
    if (call->options.onEnded)
        call->options.onEnded(end);
    std::lock_guard<std::mutex> guard(call->mutex);
    call->done = true;
    call->doneChanged.notify_all();
}

} // namespace pemro::phone
