/*
 * Holds the module for one exchange and runs the script waits and the quick waits on top of that.
 * Each command handler describes its variant in a constant table entry and passes it to
 * RunScriptWait or RunQuickWait, which do the work. Both take the guard, empty the input, send,
 * wait for the awaited or the error text and report the outcome. Script waits then run an action
 * chosen by that outcome, whereas quick waits show the answer and run none. The guard and the
 * cursor are undone by their destructors, so early returns need no clean-up of their own.
 */
#include "pemro/scriptwait/exchange.h"

#include <array>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/scriptwait/fields.h"
#include "pemro/scriptwait/waits.h"
#include "pemro/scriptwait/waittexts.h"

// The common wait step and the quick waits.
namespace pemro::scriptwait {

// A refused hold leaves the guard without a channel, so each user has to test Channel() for null
// before going on.
ExchangeGuard::ExchangeGuard(IWaitHost& host) : host_(host)
{
    // Somebody else has the module (a call whose window is hidden): the wait gives up at once, as without
    // a channel, and says why, instead of talking into the other one's dialogue.
    hold_ = host_.Holds().TryHold(std::string(kWaitHolder));
    if (!hold_) {
        host_.AppendOutput(std::string(kBusyMarker) + ModuleBusyText(hold_.heldBy) + "\r\n");
        return;
    }
    channel_ = hold_.hold.Channel();
}

ExchangeGuard::~ExchangeGuard()
{
    // Late bytes of this exchange are dropped here so that they do not turn up as input for
    // whoever uses the channel next.
    if (channel_ && clearInput_)
        channel_->RxClear();
    // hold_ goes after this body: the receive thread comes back to an emptied channel.
}

void DiscardInput(CChannel& channel)
{
    // The content is not looked at; RxClear then drops whatever exceeded one read.
    std::array<char, kResponseLimit> buffer;
    (void)channel.Rx(buffer.data(), kResponseLimit, false);
    channel.RxClear();
}

// Waits first, because the awaited text can be seen before the rest of the answer is in, then
// reads once. Bytes beyond kResponseLimit are lost to RxClear. NUL characters are kept, unlike in
// the IF exchange, which stops at the first one.
std::string ReadResponse(CChannel& channel, platform::Clock& clock, std::uint32_t settleMs)
{
    clock.SleepMs(settleMs);
    if (channel.RxAvailable() <= 0)
        return {};
    std::string response(kResponseLimit, '\0');
    const int got = channel.Rx(response.data(), kResponseLimit, false);
    channel.RxClear();
    // The string was made at full size for the read. Cutting it to the count removes the unused
    // zeros, and a negative count gives an empty answer.
    response.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return response;
}

// What a wait that found nothing says: its time ran out, unless the module went away or the program is
// closing, which end it early.
std::string WaitEndText(const CChannel& channel, const std::string& expired, std::string_view awaited)
{
    // A lost port is reported before a closing program when both apply. `expired` is the caller's
    // ready-made text and is returned only when neither does.
    if (channel.PortLost())
        return EndedEarlyText(kModuleGoneText, awaited);
    if (channel.WaitsInterrupted())
        return EndedEarlyText(kClosingText, awaited);
    return expired;
}

namespace {

// The wait cursor from the send to the outcome's report; ended early where the report is done.
class WaitCursor {
public:
    explicit WaitCursor(IWaitHost& host) : host_(host) { host_.SetWaitCursor(true); }
    ~WaitCursor() { End(); }
    // A copy would switch the cursor off a second time, possibly while another wait is showing it.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    // May be called early and again by the destructor; shown_ makes the second call do nothing.
    void End()
    {
        if (shown_)
            host_.SetWaitCursor(false);
        shown_ = false;
    }

private:
    IWaitHost& host_;
    bool shown_ = true;
};

// Says whether a script wait writes its inner start and stop lines. Both Stop values write the
// start line and write the stop lines on a time-out; the last one writes them on an error answer
// too.
enum class InnerLines { None, StopOnTimeout, StopOnTimeoutAndError };

// What the multi-line form's items are labelled, after the keyword item.
std::vector<std::string> ReadMultiLine(CommandTree& tree, std::string_view firstActionLabel)
{
    // RunScriptWait picks the values out by index, so this order must match its reading of
    // command, time-out, first action and time-out action.
    const std::array<std::string_view, 4> labels = {"ATCommand:", "Timeout:", firstActionLabel, "OnTimeout:"};
    return ReadLabelledItems(tree, tree.Selected(), labels);
}

// The text after a keyword, skipping the one character taken for its blank, whatever it is.
std::string_view AfterKeyword(std::string_view text, std::string_view keyword)
{
    // "VH##WOK AT" gives "AT". The bare keyword, or the keyword with one character behind it,
    // gives an empty view.
    return text.size() > keyword.size() ? text.substr(keyword.size() + 1) : std::string_view();
}

std::string TimeStamp(const LocalTime& t)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d- ", t.hour, t.minute, t.second, t.millisecond);
    return stamp;
}

} // namespace

// One row describes a script wait. keyword marks the form with all fields on one line,
// multiLineKeyword the form whose fields are items in the tree. hasOnError decides whether the
// fourth field is the error action or the time-out action.
struct ScriptWaits::WaitKind {
    std::string_view keyword;
    std::string_view remark;
    std::string_view multiLineKeyword; // empty: no multi-line form
    std::string_view firstActionLabel;
    std::string_view firstText;
    bool hasOnError;
    InnerLines inner;
};

void ScriptWaits::OnVhWaitForOk()
{
    static constexpr WaitKind kind{.keyword = "VH##WAIT_FOR_OK",
                                   .remark = "Call to WAIT_FOR_OK\r\n",
                                   .multiLineKeyword = "VH##WAIT_4_OK",
                                   .firstActionLabel = "OnOK:",
                                   .firstText = kOkText,
                                   .hasOnError = false,
                                   .inner = InnerLines::StopOnTimeoutAndError};
    RunScriptWait(kind);
}

// The one script wait with an error action. It has no multi-line form, so multiLineKeyword and the
// label stay empty.
void ScriptWaits::OnVhWaitOkError()
{
    // The same remark as VH##WAIT_FOR_OK, not the command's own name.
    static constexpr WaitKind kind{.keyword = "VH##WAIT_OK_ERROR",
                                   .remark = "Call to WAIT_FOR_OK\r\n",
                                   .multiLineKeyword = "",
                                   .firstActionLabel = "",
                                   .firstText = kOkText,
                                   .hasOnError = true,
                                   .inner = InnerLines::StopOnTimeout};
    RunScriptWait(kind);
}

void ScriptWaits::OnVhWaitForConnect()
{
    static constexpr WaitKind kind{.keyword = "VH##WAIT_FOR_CONNECT",
                                   .remark = "Calling WAIT-FOR-CONNECT Result Code\r\n",
                                   .multiLineKeyword = "VH##WAIT_4_CONNECT",
                                   .firstActionLabel = "OnCONNECT:",
                                   .firstText = kConnectText,
                                   .hasOnError = false,
                                   .inner = InnerLines::None};
    RunScriptWait(kind);
}

void ScriptWaits::RunScriptWait(const WaitKind& kind)
{
    if (!host_.Connected())
        return;
    ExchangeGuard exchange(host_);
    CChannel* channel = exchange.Channel();
    if (channel == nullptr)
        return;

    std::string command;
    std::string timeout;
    std::string onFirst;
    std::string onError;
    std::string onTimeout;
    // The remark is written for the one-line form only.
    if (command_.starts_with(kind.keyword)) {
        host_.AppendOutput(std::string(kRemarkMarker) + std::string(kind.remark));
        const ScriptFields fields = SplitScriptFields(AfterKeyword(command_, kind.keyword));
        // The null entry ends the loop below after four fields. With an error action there are
        // five, and the time-out action moves to the last place.
        std::array<std::string*, 5> order = {&command, &timeout, &onFirst, &onTimeout, nullptr};
        if (kind.hasOnError)
            order = {&command, &timeout, &onFirst, &onError, &onTimeout};
        // Reading stops at the first field that is empty; every later one stays empty.
        for (std::size_t i = 0; i < order.size() && order[i] != nullptr; ++i) {
            *order[i] = fields.Field(i);
            // An empty error action therefore also leaves the time-out action unread, even if one
            // is written behind it.
            if (order[i]->empty())
                break;
        }
    } else if (!kind.multiLineKeyword.empty() && command_.starts_with(kind.multiLineKeyword)) {
        const std::vector<std::string> values = ReadMultiLine(host_.Tree(), kind.firstActionLabel);
        command = values[0];
        timeout = values[1];
        onFirst = values[2];
        onTimeout = values[3];
    }
    command = StripQuotePair(command);
    onFirst = StripActionQuotes(onFirst);
    onError = StripActionQuotes(onError);
    onTimeout = StripActionQuotes(onTimeout);

    // Old input has to go before the send, otherwise an OK left from an earlier command could end
    // this wait at once.
    DiscardInput(*channel);
    platform::Clock& clock = host_.Clock();
    clock.SleepMs(100);
    // A negative time-out waits no time at all; none waits longer than BoundedTimeout allows.
    const std::uint32_t ms = BoundedTimeout(ParseScriptTimeout(timeout));
    command += '\r';
    if (kind.inner != InnerLines::None)
        WriteInnerStartLine();

    // Shown until the function returns, so the actions after an answer start with the cursor still
    // on. The time-out path ends it before its action.
    WaitCursor cursor(host_);
    (void)channel->Tx(command.data(), static_cast<int>(command.size()), false);
    int second = 0;
    const int found = channel->WaitFor_2(std::string(kind.firstText), std::string(kErrorText), ms, &second);

    // `found` is negative when neither text came; otherwise `second` is nonzero for the error
    // text. What has arrived by then is dropped, and the command is shown with the reason instead.
    if (found < 0) {
        DiscardInput(*channel);
        if (kind.inner != InnerLines::None)
            WriteInnerStopLines();
        host_.AppendOutput(command);
        host_.AppendOutput(WaitEndText(*channel, TimerExpiredText(ms, kAwaitedFinal), kAwaitedFinal));
        cursor.End();
        if (!onTimeout.empty())
            host_.RunActionText(onTimeout, origin_);
        return;
    }
    const std::string response = ReadResponse(*channel, clock, 100);
    // Without any text to show, no action runs either, although the wait had found its text.
    if (response.empty())
        return;
    if (second != 0) {
        if (kind.inner == InnerLines::StopOnTimeoutAndError)
            WriteInnerStopLines();
        host_.AppendOutput(response);
        // A kind without an error action shows the error answer and runs nothing.
        if (kind.hasOnError)
            host_.RunActionText(onError, origin_);
        return;
    }
    host_.AppendOutput(response);
    host_.RunActionText(onFirst, origin_);
}

enum class QuickWait { Wok, Wconnect, WechoString, Wprompt };

// One row describes a quick wait. The pauses are in milliseconds: pauseBefore lies between
// emptying the input and sending, the other two between the text found and the reading of the
// answer.
struct ScriptWaits::QuickKind {
    QuickWait which;
    std::string_view keyword;
    std::string_view awaited; // empty: the argument itself
    std::uint32_t pauseBefore;
    std::uint32_t pauseAfterError;
    std::uint32_t pauseAfterAwaited;
};

void ScriptWaits::OnVhWok()
{
    static constexpr QuickKind kind{QuickWait::Wok, "VH##WOK", kOkText, 33, 33, 33};
    RunQuickWait(kind);
}

void ScriptWaits::OnVhWconnect()
{
    static constexpr QuickKind kind{QuickWait::Wconnect, "VH##WCONNECT", kConnectText, 100, 100, 33};
    RunQuickWait(kind);
}

// The empty awaited text makes the argument itself the text to wait for, so the module's echo of
// it ends the wait.
void ScriptWaits::OnVhWechoString()
{
    static constexpr QuickKind kind{QuickWait::WechoString, "VH##WECHOSTRING", "", 100, 100, 33};
    RunQuickWait(kind);
}

void ScriptWaits::OnVhWprompt()
{
    static constexpr QuickKind kind{QuickWait::Wprompt, "VH##WPROMPT", kPromptText, 100, 100, 100};
    RunQuickWait(kind);
}

void ScriptWaits::RunQuickWait(const QuickKind& kind)
{
    if (!host_.Connected())
        return;
    {
        ExchangeGuard exchange(host_);
        CChannel* channel = exchange.Channel();
        if (channel == nullptr)
            return;
        std::string argument;
        if (command_.starts_with(kind.keyword))
            argument = StripQuotePair(SplitScriptFields(AfterKeyword(command_, kind.keyword)).Field(0));
        // Nothing has been sent on this path, so the input waiting in the channel is left there
        // instead of being cleared when the guard goes.
        if (argument.empty()) {
            exchange.KeepUnreadInput();
            return;
        }

        DiscardInput(*channel);
        platform::Clock& clock = host_.Clock();
        clock.SleepMs(kind.pauseBefore);
        std::string sent = argument;
        // "+++" is the modem escape sequence that leaves data mode. It is not a command line, so
        // VH##WOK sends it without a '\r'; the other quick waits add one regardless.
        if (!(kind.which == QuickWait::Wok && argument == "+++"))
            sent += '\r';

        const EchoOptions echo = host_.Echo();
        std::string echoText = echo.locEchoTimeStamp ? TimeStamp(host_.LocalNow()) + argument : argument;
        if (echo.localEcho) {
            echoText += "\r\n";
            // The text shown is the argument, not what is sent, so the line end is the same with
            // and without the '\r'.
            if (!echo.sendingControlChar && !echo.suppressed)
                host_.AppendLocalEcho(echoText);
        }

        // Four minutes, in milliseconds. It stays in force for the echo wait; the other three
        // kinds replace it with a host setting.
        std::int64_t timeout = 240000;
        std::string expired;
        std::string_view awaitedName = kAwaitedFinal;
        switch (kind.which) {
        case QuickWait::Wok:
            timeout = host_.WokTimeout();
            awaitedName = kAwaitedOk;
            expired = TimerExpiredText(timeout, awaitedName, true);
            break;
        case QuickWait::Wconnect:
            timeout = host_.WconnectTimeout();
            awaitedName = kAwaitedConnect;
            expired = TimerExpiredText(timeout, awaitedName);
            break;
        case QuickWait::WechoString:
            awaitedName = kAwaitedEcho;
            expired = TimerExpiredText(timeout, awaitedName);
            break;
        case QuickWait::Wprompt:
            // The prompt has no deadline of its own; a lost prompt must not keep the module held for ever.
            timeout = BoundedTimeout(host_.WokTimeout());
            expired = TimerExpiredText(timeout, awaitedName);
            break;
        }
        const std::string awaited = kind.awaited.empty() ? argument : std::string(kind.awaited);

        WaitCursor cursor(host_);
        (void)channel->Tx(sent.data(), static_cast<int>(sent.size()), false);
        int second = 0;
        const std::uint32_t ms = BoundedTimeout(timeout);
        // The two waits take `second` and the time-out in opposite order.
        const int found = kind.which == QuickWait::Wprompt
                              ? channel->WaitFor_2Forever(awaited, std::string(kErrorText), &second, ms)
                              : channel->WaitFor_2(awaited, std::string(kErrorText), ms, &second);
        if (found < 0) {
            DiscardInput(*channel);
            host_.AppendOutput(sent);
            host_.AppendOutput(WaitEndText(*channel, expired, awaitedName));
        } else if (second != 0) {
            const std::string response = ReadResponse(*channel, clock, kind.pauseAfterError);
            // An error answer that begins with a NUL is not shown. The awaited answer below is
            // tested only for being empty.
            if (!response.empty() && response.front() != '\0')
                host_.AppendOutput(response);
        } else {
            const std::string response = ReadResponse(*channel, clock, kind.pauseAfterAwaited);
            if (!response.empty())
                host_.AppendOutput(response);
        }
    }
    // Stands outside the block so that the cursor is off and the module released before the edits
    // are cleared. It is reached after an answer, an error or a time-out; the earlier returns
    // leave the edits alone.
    if (kind.which == QuickWait::Wok)
        host_.ClearCommandAndHexEdits();
}

} // namespace pemro::scriptwait
