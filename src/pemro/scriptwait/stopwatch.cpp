/*
 * Runs the stopwatch and turns the wait-for-string and stopwatch-and-wait commands into one
 * "VH##IIF" text, which the host then runs as an action. A stopwatch-and-wait works in two stages:
 * its command stores its text and sets a timer, and after the expiry OnVhIifTrue or
 * OnVhWaitForString builds the IF text from what was stored. The stages share stopwatch_,
 * stopwatchWaitText_ and stopwatchWaitOrigin_. While innerOk or innerString is set, the
 * stopwatch's own start and stop lines give way to the inner lines, which time a single exchange.
 */
#include "pemro/scriptwait/stopwatch.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/scriptwait/fields.h"
#include "pemro/terminal/timers.h"

// The stopwatch, its inner lines and the wait-for-string rewrites.
namespace pemro::scriptwait {

namespace {

constexpr std::string_view kStopwatchOkKeyword = "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK";
constexpr std::string_view kStopwatchStringKeyword = "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING";
constexpr std::string_view kWaitForStringKeyword = "VH##WAIT_FOR_STRING";
constexpr std::string_view kWaitForStringMultiKeyword = "VH##WAIT_4_STRING";
constexpr std::int64_t kMsPerDay = 24LL * 3600 * 1000;

// An offset past the end gives an empty text, where substr alone would throw; a keyword without
// arguments gets here that way.
std::string After(const std::string& text, std::size_t offset)
{
    return offset < text.size() ? text.substr(offset) : std::string();
}

// Raw values in order, the rest left empty from the first empty one whose index is in `stops`.
void ApplyStops(std::vector<std::string>& values, std::initializer_list<std::size_t> stops)
{
    // An empty value whose index is not a stop is passed over. With stops 0 and 3, an empty value
    // 2 changes nothing, but an empty value 3 clears 4 and everything after it.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i].empty())
            continue;
        bool stop = false;
        for (std::size_t s : stops)
            stop = stop || s == i;
        if (stop) {
            for (std::size_t j = i + 1; j < values.size(); ++j)
                values[j].clear();
            return;
        }
    }
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace

ClockTime ElapsedBetween(const ClockTime& later, const ClockTime& earlier)
{
    std::int64_t ms = later.msSinceEpoch - earlier.msSinceEpoch;
    if (ms < 0)
        ms = 0;
    // 25:01:01.001 is 90061001 ms; without the whole day 3661001 ms remain, which the divisions
    // below split into 01:01:01.001.
    ms %= kMsPerDay;
    ClockTime elapsed;
    // Here the field holds a duration, not a date; the callers copy it as the elapsed
    // milliseconds.
    elapsed.msSinceEpoch = ms;
    elapsed.millisecond = static_cast<int>(ms % 1000);
    elapsed.second = static_cast<int>(ms / 1000 % 60);
    elapsed.minute = static_cast<int>(ms / 60000 % 60);
    elapsed.hour = static_cast<int>(ms / 3600000);
    return elapsed;
}

std::string FormatStopwatchTime(const ClockTime& time)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", time.hour, time.minute, time.second,
                  time.millisecond);
    return buffer;
}

void ScriptWaits::OnVhActiveStopwatch()
{
    const ClockTime now = host_.UtcNow();
    const std::string marker(kRemarkMarker);
    // A second start is a lap reading: it reports the time so far and leaves the start time alone,
    // so the final time still counts from the first start.
    if (stopwatch_.active) {
        host_.AppendOutput(marker + "Stopwatch Already Activated. Current time: " + FormatStopwatchTime(now) +
                           "\r\n");
        const ClockTime elapsed = ElapsedBetween(now, stopwatch_.start);
        stopwatch_.elapsedMs = elapsed.msSinceEpoch;
        host_.AppendOutput(marker + "Partial Elapsed Time: " + FormatStopwatchTime(elapsed) + "\r\n");
        return;
    }
    stopwatch_.active = true;
    stopwatch_.start = now;
    // In an inner mode the start is silent, because InnerStartLine reports the start of the
    // exchange itself.
    if (!stopwatch_.innerOk && !stopwatch_.innerString)
        host_.AppendOutput(marker + "Stopwatch Activated at: " + FormatStopwatchTime(now) + "\r\n");
    // Shown for as long as the stopwatch runs; deactivation ends it.
    host_.SetWaitCursor(true);
}

void ScriptWaits::OnVhDeactiveStopwatch()
{
    const std::string marker(kRemarkMarker);
    if (!stopwatch_.active) {
        host_.AppendOutput(marker + "NO Active Stopwatch\r\n");
        return;
    }
    stopwatch_.active = false;
    // An inner run ends without a final time here. InnerStopLines gives nothing once these flags
    // are cleared, so it has to run before the stopwatch is deactivated.
    if (stopwatch_.innerOk || stopwatch_.innerString) {
        stopwatch_.innerOk = false;
        stopwatch_.innerString = false;
    } else {
        stopwatch_.stop = host_.UtcNow();
        host_.AppendOutput(marker + "Stopwatch Deactivated at: " + FormatStopwatchTime(stopwatch_.stop) +
                           "\r\n");
        const ClockTime elapsed = ElapsedBetween(stopwatch_.stop, stopwatch_.start);
        stopwatch_.elapsedMs = elapsed.msSinceEpoch;
        host_.AppendOutput(marker + "Final Elapsed Time: " + FormatStopwatchTime(elapsed) + "\r\n");
    }
    host_.SetWaitCursor(false);
}

void ScriptWaits::ArmStopwatchWait(std::string_view keyword, int timer, int otherTimer, int milliseconds)
{
    // One stopwatch-and-wait is pending at a time: the newer replaces the older, whose timer must not
    // fire and rewrite the newer's text with the older's field layout.
    host_.KillTerminalTimer(otherTimer);
    stopwatch_.pendingKeyword = std::string(keyword);
    // Kept apart from command_ and origin_, which the next posted command overwrites, possibly
    // before the timer expires.
    stopwatchWaitText_ = command_;
    stopwatchWaitOrigin_ = origin_;
    host_.SetTerminalTimer(timer, milliseconds);
}

void ScriptWaits::OnVhStopwatchWaitForOk()
{
    // Set before the timer is armed, so that the stopwatch start on expiry is already in inner
    // mode.
    stopwatch_.innerOk = true;
    // The extra character skips the separator between the keyword and the first field.
    const ScriptFields fields = SplitScriptFields(After(command_, kStopwatchOkKeyword.size() + 1));
    const std::string command = StripQuotePair(fields.Field(0));
    if (!command.empty())
        host_.AppendOutput(command);
    ArmStopwatchWait(kStopwatchOkKeyword, IDT_STOPWATCH_WAIT_OK, IDT_STOPWATCH_WAIT_STRING,
                     kStopwatchWaitOkMs);
}

void ScriptWaits::OnVhStopwatchWaitForString()
{
    stopwatch_.innerString = true;
    const ScriptFields fields = SplitScriptFields(After(command_, kStopwatchStringKeyword.size() + 1));
    const std::string command = StripQuotePair(fields.Field(0));
    if (!command.empty()) {
        // This is only an echo of what will be sent and awaited; the fields are read again from
        // the stored text when the timer has expired.
        host_.AppendOutput("Command:" + command);
        const std::string awaited = StripQuotePair(fields.Field(1));
        if (!awaited.empty())
            host_.AppendOutput("\r\nString:" + awaited + "\r\n");
    }
    ArmStopwatchWait(kStopwatchStringKeyword, IDT_STOPWATCH_WAIT_STRING, IDT_STOPWATCH_WAIT_OK,
                     kStopwatchWaitStringMs);
}

void ScriptWaits::OnVhWaitForString()
{
    if (!host_.Connected())
        return;
    const ExchangeGuard frame(host_);
    if (frame.Channel() == nullptr)
        return;
    // The two direct forms carry their fields with them. A text with neither keyword belongs to a
    // stopwatch wait, whose fields come from the stored text if one is pending.
    if (command_.starts_with(kWaitForStringKeyword))
        RewriteNineFields(false);
    else if (command_.starts_with(kWaitForStringMultiKeyword))
        RewriteNineFields(true);
    else
        RewriteTrueCondition(true, kWaitForStringKeyword.size() + 1);
}

void ScriptWaits::OnVhIifTrue()
{
    if (!host_.Connected())
        return;
    const ExchangeGuard frame(host_);
    if (frame.Channel() == nullptr)
        return;
    // The offset counts only when no stopwatch wait is pending; otherwise the stored keyword's
    // length decides where the fields begin.
    RewriteTrueCondition(false, 16);
}

// Reads the nine fields from the command line or from the tree items, drops what follows a missing
// required one, and joins them again in the order IF expects.
void ScriptWaits::RewriteNineFields(bool multiLine)
{
    // The order is that of the one-line fields and of the labels below; changing one without the
    // others would put values in the wrong places.
    enum { Command, Timeout, Prefix, HowMany, Condition, OnFound, OnNotFound, OnError, OnTimeout, Count };
    std::vector<std::string> raw(Count);
    if (multiLine) {
        static constexpr std::array<std::string_view, Count> labels = {
            "ATCommand:",     "Timeout:",          "Prefix:",  "HowManyValues:", "Condition:",
            "OnStringFound:", "OnStringNotFound:", "OnERROR:", "OnTIMEOUT:"};
        const std::vector<std::string> items =
            ReadLabelledItems(host_.Tree(), host_.Tree().Selected(), labels);
        for (std::size_t i = 0; i < raw.size() && i < items.size(); ++i)
            raw[i] = items[i];
    } else {
        const ScriptFields fields = SplitScriptFields(After(command_, kWaitForStringKeyword.size() + 1));
        for (std::size_t i = 0; i < raw.size(); ++i)
            raw[i] = fields.Field(i);
    }
    // Runs on the raw values, before quotes are removed, so a field written as "" counts as
    // present. Prefix, condition and the error action may be missing without ending the list.
    ApplyStops(raw, {Command, Timeout, HowMany, OnFound, OnNotFound});

    std::vector<std::string> value(Count);
    // Needs a full pair: a command such as AT+X="1" keeps its closing quote, which the action rule
    // would remove.
    value[Command] = StripQuotePair(raw[Command]);
    value[Timeout] = raw[Timeout];
    for (int i : {Prefix, HowMany, Condition, OnFound, OnNotFound})
        value[i] = StripActionQuotes(raw[i]);
    // The multi-line values reach IF as written; it strips them itself.
    for (int i : {OnError, OnTimeout})
        value[i] = multiLine ? raw[i] : StripAllEndQuotes(raw[i]);

    ifModes_.internalCall = true;
    ifModes_.useWaitText = true;
    // Quoting gives an empty value a visible field of its own. Left bare, it would put two
    // separators side by side, and SplitScriptFields counts a run of them as one.
    const std::string text = "VH##IIF " + Quoted(value[Command]) + "~" + value[Timeout] + "~" +
                             Quoted(value[Prefix]) + "~" + value[HowMany] + "~" + Quoted(value[Condition]) +
                             "~" + Quoted(value[OnFound]) + "~" + Quoted(value[OnNotFound]) + "~" +
                             Quoted(value[OnError]) + "~" + Quoted(value[OnTimeout]);
    ifModes_.wholeAnswer = true;
    host_.RunActionText(text, origin_);
}

// Builds an IF whose condition is met by the wait itself. The string form has five fields
// (command, awaited text, time-out, action, time-out action); the OK form has four, without the
// awaited text.
void ScriptWaits::RewriteTrueCondition(bool fiveFields, std::size_t offsetWhenNonePending)
{
    const std::string_view own = fiveFields ? kStopwatchStringKeyword : kStopwatchOkKeyword;
    std::string source;
    SendOrigin origin = origin_;
    if (stopwatch_.pendingKeyword.empty()) {
        source = After(command_, offsetWhenNonePending);
    } else if (stopwatch_.pendingKeyword == own) {
        // Text and origin are taken together from the stored wait, since command_ and origin_ may
        // by now belong to a later command.
        source = After(stopwatchWaitText_, own.size() + 1);
        origin = stopwatchWaitOrigin_;
    } else {
        // A newer stopwatch-and-wait of the other kind replaced this one; its own timer will run it.
        return;
    }
    // Cleared before the action runs, so a stored wait runs once and a new one armed by that
    // action is not wiped afterwards.
    stopwatch_.pendingKeyword.clear();
    stopwatchWaitText_.clear();

    const ScriptFields fields = SplitScriptFields(source);
    const std::size_t count = fiveFields ? 5 : 4;
    std::vector<std::string> raw(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Reading ends at the first empty field, but raw keeps its full size, so the indexes used
        // below stay valid.
        raw[i] = fields.Field(i);
        if (raw[i].empty())
            break;
    }

    const std::string command = StripQuotePair(raw[0]);
    // The index moves on by one more in the string form: time-out, action and time-out action are
    // fields 2, 3 and 4 there, and 1, 2 and 3 in the OK form.
    std::size_t next = 1;
    if (fiveFields) {
        ifModes_.waitText = StripQuotePair(raw[next++]);
        ifModes_.useWaitText = true;
    }
    const std::string& timeout = raw[next++];
    const std::string action = StripActionQuotes(raw[next++]);
    const std::string onTimeout = StripActionQuotes(raw[next]);

    ifModes_.internalCall = true;
    // Always-met condition: no prefix, no values, so the awaited text alone runs the action; "at" only
    // fills the required false action.
    const std::string text = "VH##IIF " + Quoted(command) + "~" + timeout + "~\"\"~0~\"(TRUE)\"~" +
                             Quoted(action) + "~\"at\"~\"\"~" + Quoted(onTimeout);
    host_.RunActionText(text, origin);
}

std::string InnerStartLine(StopwatchState& state, const ClockTime& now)
{
    if (!state.innerOk && !state.innerString)
        return {};
    state.innerStart = now;
    return std::string(kRemarkMarker) + "(inner) Stopwatch Activated at: " + FormatStopwatchTime(now) +
           "\r\n";
}

std::string InnerStopLines(StopwatchState& state, const ClockTime& now)
{
    if (!state.innerOk && !state.innerString)
        return {};
    const std::string marker(kRemarkMarker);
    state.innerStop = now;
    // Measured from the last InnerStartLine on the same state, so the start line has to be asked
    // for first in each exchange.
    const ClockTime elapsed = ElapsedBetween(now, state.innerStart);
    state.innerElapsedMs = elapsed.msSinceEpoch;
    return marker + "(inner) Stopwatch Deactivated at: " + FormatStopwatchTime(now) + "\r\n" + marker +
           "(inner) Final Elapsed Time: " + FormatStopwatchTime(elapsed) + "\r\n";
}

void ScriptWaits::WriteInnerStartLine()
{
    // The text is empty outside the inner modes, so exchanges without a stopwatch wait can call
    // this too.
    const std::string line = InnerStartLine(stopwatch_, host_.UtcNow());
    if (!line.empty())
        host_.AppendOutput(line);
}

void ScriptWaits::WriteInnerStopLines()
{
    const std::string lines = InnerStopLines(stopwatch_, host_.UtcNow());
    if (!lines.empty())
        host_.AppendOutput(lines);
}

} // namespace pemro::scriptwait
