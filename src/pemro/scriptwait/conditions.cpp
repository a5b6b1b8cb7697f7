/*
 * Runs the IF/IIF command and the fetch of result values. Each sends one command to the module,
 * waits for a success or an error text and acts on the answer, in the order discard, send, wait,
 * settle, read. Both hold the module through an IfExchange until they return, so an IF's action is
 * started while it is still held. IF passes the answer to ExtractIfValues and EvaluateCondition
 * and runs at most one action; the fetch puts the split values into the host's results.
 */
#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "hoz/channel/channel.h"
#include "pemro/scriptwait/condition.h"
#include "pemro/scriptwait/exchange.h"
#include "pemro/scriptwait/fields.h"
#include "pemro/scriptwait/waits.h"
#include "pemro/scriptwait/waittexts.h"

// IF/IIF and the result values.
namespace pemro::scriptwait {

namespace {

constexpr int kReadSize = 1024;
constexpr int kSettleMs = 100;

// One exchange in the common guard, with the reads and writes IF and GET_RESULT_VALUES make.
class IfExchange {
public:
    explicit IfExchange(IWaitHost& host) : host_(host), guard_(host) {}

    [[nodiscard]] CChannel* Channel() const { return guard_.Channel(); }

    // What is waiting is dropped unread, then a pause before the command goes out.
    void DiscardPending()
    {
        DiscardInput(*Channel());
        host_.Clock().SleepMs(kSettleMs);
    }
    // What has arrived, at most 1024 bytes, as the text before its first NUL; the rest is dropped.
    std::string ReadResponse()
    {
        // One byte more than is read, and zero-filled, so the string built from it ends inside the
        // buffer even after a full read.
        std::array<char, kReadSize + 1> buffer{};
        if (Channel()->RxAvailable() != 0) {
            Channel()->Rx(buffer.data(), kReadSize, false);
            Channel()->RxClear();
        }
        return std::string(buffer.data());
    }
    void DropArrived() { DiscardInput(*Channel()); }
    void Send(const std::string& text) { Channel()->Tx(text.data(), static_cast<int>(text.size()), false); }

private:
    IWaitHost& host_;
    ExchangeGuard guard_;
};

// The order of the members is the order of the IIF fields and of kIfLabels; the brace lists in
// OnVhIfThenElse fill them by position, so all of them must change together.
struct IfFields {
    std::string command, timeout, prefix, howMany, condition, onTrue, onFalse, onError, onTimeout;
};

constexpr std::array<std::string_view, 9> kIfLabels = {
    "ATCommand:", "Timeout:", "Prefix:",  "HowManyValues:", "Condition:",
    "OnTRUE:",    "OnFALSE:", "OnERROR:", "OnTIMEOUT:"};

} // namespace

void ScriptWaits::OnVhIfThenElse()
{
    // The modes a wait-for-string rewrite set hold for this one call, whatever becomes of it.
    const IfModes modes = std::exchange(ifModes_, IfModes{});
    if (!host_.Connected())
        return;
    IfExchange exchange(host_);
    if (exchange.Channel() == nullptr)
        return;
    if (!modes.internalCall)
        host_.AppendOutput(std::string(kRemarkMarker) + "Calling IF-THEN-ELSE control structure\r\n");

    IfFields f;
    if (command_.starts_with("VH##IIF")) {
        // The keyword has seven characters and the one behind it is skipped, so the fields begin
        // at 8. A command that holds no more than that yields empty fields and ends in the
        // parameter message.
        const ScriptFields fields =
            SplitScriptFields(command_.size() > 8 ? command_.substr(8) : std::string());
        f = {fields.Field(0),
             fields.Field(1),
             fields.Field(2),
             fields.Field(3),
             fields.Field(4),
             fields.Field(5),
             fields.Field(6),
             StripAllEndQuotes(fields.Field(7)),
             StripAllEndQuotes(fields.Field(8))};
    } else if (command_.starts_with("VH##IF")) {
        const std::vector<std::string> items =
            ReadLabelledItems(host_.Tree(), host_.Tree().Selected(), kIfLabels);
        // The list may be shorter than the labels; an item that is not there reads as empty.
        const auto item = [&](std::size_t i) { return i < items.size() ? items[i] : std::string(); };
        f = {item(0), item(1), item(2), item(3), item(4), item(5), item(6), item(7), item(8)};
    }
    // Quotes go before the check for empty fields, which therefore judges the bare text. The
    // time-out is left as it was written.
    f.command = StripQuotePair(f.command);
    f.prefix = StripQuotePair(f.prefix);
    f.howMany = StripQuotePair(f.howMany);
    f.condition = StripQuotePair(f.condition);
    // The actions are rewritten now, against the sequence position at the start of the command,
    // not the one after the wait.
    for (std::string* action : {&f.onTrue, &f.onFalse, &f.onError, &f.onTimeout})
        *action = RewriteNextAction(StripActionQuotes(*action), host_.Sequence());

    // Prefix, error action and time-out action may be empty; the other six fields must be given,
    // the condition even when howMany is "0". Nothing has been sent to the module yet.
    if (f.command.empty() || f.timeout.empty() || f.howMany.empty() || f.condition.empty() ||
        f.onTrue.empty() || f.onFalse.empty()) {
        host_.AppendOutput("\r\n\r\nIF-THEN-ELSE   >>> Parameter Issue <<<\r\n\r\n");
        return;
    }

    exchange.DiscardPending();
    const std::uint32_t timeoutMs = BoundedTimeout(ParseScriptTimeout(f.timeout));
    // An internal call that uses the wait text waits for the command's own text; any other call
    // takes the text set in the modes. Without useWaitText the wait is for the usual OK.
    const std::string waitText = modes.internalCall ? f.command : modes.waitText;
    const std::string success = modes.useWaitText ? waitText : std::string(kOkText);
    WriteInnerStartLine();

    const std::string sent = f.command + "\r";
    // No object switches the cursor back here, so each way out below has to do it.
    host_.SetWaitCursor(true);
    exchange.Send(sent);
    int found = 0;
    // A negative `at` means that neither text came. Otherwise `found` tells them apart: 0 for the
    // success text, anything else for the error text.
    const int at = exchange.Channel()->WaitFor_2(success, std::string(kErrorText), timeoutMs, &found);
    const auto run = [&](const std::string& action) {
        if (!action.empty())
            host_.RunActionText(action, origin_);
    };

    if (at < 0) {
        exchange.DropArrived();
        WriteInnerStopLines();
        host_.AppendOutput(sent);
        host_.AppendOutput(
            WaitEndText(*exchange.Channel(), TimerExpiredText(timeoutMs, kAwaitedFinal), kAwaitedFinal));
        host_.SetWaitCursor(false);
        run(f.onTimeout);
        return;
    }
    // The wait ends once its text is seen, and the answer is then read a single time. The pause
    // gives the bytes behind that text time to arrive.
    host_.Clock().SleepMs(kSettleMs);
    const std::string response = exchange.ReadResponse();
    WriteInnerStopLines();
    // The error action runs even when nothing could be read. On success an empty answer runs
    // neither action.
    if (found != 0) {
        if (!response.empty())
            host_.AppendOutput(response);
        run(f.onError);
        host_.SetWaitCursor(false);
        return;
    }
    if (!response.empty()) {
        // "0" skips the condition and takes the true branch. Another entry is not used as a limit:
        // up to ten values are read whatever it says.
        if (f.howMany == "0") {
            host_.AppendOutput(response);
            run(f.onTrue);
        } else {
            // The module's values are only compared here, never run.
            const IfAnswer answer =
                ExtractIfValues(response, sent, f.prefix, modes.internalCall, modes.wholeAnswer);
            // For "+CSQ: 15,99" with the prefix "+CSQ: ", V1 is "15" and V2 is "99", so
            // "(V1.NUM>10) && (V2=99)" holds. prefixFound has to be tested as well, because
            // without a matching line the values are empty and a term such as "V1!=5" would hold.
            const bool holds =
                answer.prefixFound && EvaluateCondition(f.condition, answer.values, modes.wholeAnswer);
            host_.AppendOutput(response);
            if (modes.internalCall)
                host_.AppendOutput(holds ? "String Found\r\n" : "String NOT Found\r\n");
            else
                host_.AppendOutput(std::string(kRemarkMarker) + (holds ? "IF  returns  >>> TRUE <<<\r\n"
                                                                       : "IF  returns  >>> FALSE <<<\r\n"));
            run(holds ? f.onTrue : f.onFalse);
        }
    }
    host_.SetWaitCursor(false);
}

void ScriptWaits::OnVhGetResultValues()
{
    if (!host_.Connected())
        return;
    IfExchange exchange(host_);
    if (exchange.Channel() == nullptr)
        return;

    constexpr std::string_view kKeyword = "VH##GET_RESULT_VALUES";
    // The character behind the keyword is skipped. The text must be longer than both together,
    // otherwise there are no arguments.
    const std::string_view args = command_.starts_with(kKeyword) && command_.size() > kKeyword.size() + 1
                                      ? std::string_view(command_).substr(kKeyword.size() + 1)
                                      : std::string_view{};
    // A run of commas counts as one and commas at the start are skipped.
    std::array<std::string, 2> pieces;
    std::size_t count = 0;
    // The first two pieces are the command and the prefix; further ones are ignored. Commas split
    // inside quotes too, so neither piece can contain one.
    for (std::size_t at = 0; count < pieces.size() && at < args.size();) {
        const std::size_t begin = args.find_first_not_of(',', at);
        if (begin == std::string_view::npos)
            break;
        const std::size_t end = std::min(args.find(',', begin), args.size());
        pieces[count++] = std::string(args.substr(begin, end - begin));
        // `at` stays on the comma; the next search for a non-comma passes it along with any that
        // follow.
        at = end;
    }
    // Blanks are trimmed before the quotes are taken off, so blanks inside the quotes, such as the
    // one ending "+CSQ: ", are not trimmed here.
    const auto clean = [](const std::string& piece) {
        const std::size_t first = piece.find_first_not_of(" \t\r\n");
        if (first == std::string::npos)
            return std::string();
        const std::size_t last = piece.find_last_not_of(" \t\r\n");
        return StripQuotePair(std::string_view(piece).substr(first, last - first + 1));
    };
    const std::string command = clean(pieces[0]);
    const std::string prefix = clean(pieces[1]);
    // Ends without a message when there is no command. An empty prefix is accepted, and then no
    // text is taken off the values.
    if (command.empty())
        return;

    exchange.DiscardPending();
    const EchoOptions echo = host_.Echo();
    // The echo shows the command with "\r\n", while the module gets a lone '\r'. The optional
    // stamp looks like "07:05:09.042- ".
    if (echo.localEcho && !echo.sendingControlChar && !echo.suppressed) {
        std::string line;
        if (echo.locEchoTimeStamp) {
            const LocalTime now = host_.LocalNow();
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d- ", now.hour, now.minute, now.second,
                          now.millisecond);
            line = stamp;
        }
        host_.AppendLocalEcho(line + command + "\r\n");
    }

    const std::string sent = command + "\r";
    host_.SetWaitCursor(true);
    exchange.Send(sent);
    // The module may never answer: the wait is bounded by the WOK time-out so that neither the module nor
    // the window is held for ever.
    const std::uint32_t timeoutMs = BoundedTimeout(host_.WokTimeout());
    int found = 0;
    const int at = exchange.Channel()->WaitFor_2Forever(std::string(kOkText), std::string(kErrorText), &found,
                                                        timeoutMs);
    if (at < 0) {
        exchange.DropArrived();
        host_.AppendOutput(sent);
        host_.AppendOutput(
            WaitEndText(*exchange.Channel(), TimerExpiredText(timeoutMs, kAwaitedFinal), kAwaitedFinal));
        host_.SetWaitCursor(false);
        return;
    }
    host_.Clock().SleepMs(kSettleMs);
    const std::string response = exchange.ReadResponse();
    // The answer is shown for OK and for an error alike. After an error or an empty answer the
    // results stored earlier stay as they are.
    if (!response.empty())
        host_.AppendOutput(response);
    // Only an OK answer with data replaces the stored values; they are kept, never run.
    if (found == 0 && !response.empty())
        host_.Results() = SplitResultValues(response, sent, prefix);
    host_.SetWaitCursor(false);
}

} // namespace pemro::scriptwait
