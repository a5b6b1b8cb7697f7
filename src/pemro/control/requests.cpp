#include "pemro/control/requests.h"

#include "platform/trim.h"

#include <array>

namespace pemro::control {

namespace {

bool Begins(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Listing and reading the module's files print much; the client wants only this command's output.
bool ClearsViewsFirst(std::string_view request)
{
    return Begins(request, "AT#M2MLIST") || Begins(request, "AT#M2MREAD");
}

// A script command that finishes within the fixed wait. The two file transfers can take minutes, so they
// wait for their final result like an AT command.
bool IsQuickScriptCommand(std::string_view request)
{
    return Begins(request, "VH##") && !IsFileTransferRequest(request);
}

struct SequenceRun {
    std::string text;
    std::chrono::milliseconds wait;
};

// "VH##RUN_SE<d>root": a sequence whose caller names its own wait, d seconds (2..F, upper case only).
std::optional<SequenceRun> SequenceWithWait(std::string_view request)
{
    constexpr std::string_view prefix = "VH##RUN_SE";
    if (!Begins(request, prefix) || request.size() <= prefix.size())
        return std::nullopt;
    const char digit = request[prefix.size()];
    int seconds = 0;
    if (digit >= '2' && digit <= '9')
        seconds = digit - '0';
    else if (digit >= 'A' && digit <= 'F')
        seconds = digit - 'A' + 10;
    else
        return std::nullopt;
    return SequenceRun{"VH##RUN_SEQ" + std::string(request.substr(prefix.size() + 1)),
                       std::chrono::milliseconds(seconds * 1000)};
}

void RunFixed(RequestPlan& plan, std::string text, std::chrono::milliseconds wait)
{
    plan.reply = ReplyKind::MainView;
    plan.editText = text;
    plan.runText = std::move(text);
    plan.wait = WaitKind::Fixed;
    plan.waitFor = wait;
}

void RunToFinalResult(RequestPlan& plan, const std::string& text, std::optional<std::string> timeoutReply)
{
    plan.reply = ReplyKind::MainView;
    plan.editText = text;
    plan.runText = text;
    plan.wait = WaitKind::FinalResult;
    plan.waitFor = kFinalResultWait;
    plan.timeoutReply = std::move(timeoutReply);
}

} // namespace

bool IsFileTransferRequest(std::string_view request)
{
    return Begins(request, "VH##UPLOAD_FILE") || Begins(request, "VH##DOWNLOAD_FILE");
}

std::string TooLongReply(std::size_t limit)
{
    return "ERROR: Request longer than " + std::to_string(limit) + " bytes; nothing was run";
}

std::string BusyReply(std::size_t clients)
{
    return "ERROR: Busy, " + std::to_string(clients) + " clients are being served; try again later";
}

std::string_view UpToNul(std::string_view received)
{
    return received.substr(0, received.find('\0'));
}

std::string TrimRequest(std::string_view text)
{
    return std::string(platform::Trim(text));
}

namespace {

// A file transfer cut at a NUL would name another file or folder than its client did: it keeps a NUL that
// something follows, and the transfer refuses the name that holds it before anything is sent.
std::string_view RequestText(std::string_view received)
{
    const std::string_view text = UpToNul(received);
    if (!IsFileTransferRequest(platform::Trim(text)))
        return text;
    return received.substr(0, received.find_last_not_of('\0') + 1);
}

} // namespace

RequestPlan PlanPipeRequest(std::string_view received, bool connected)
{
    RequestPlan plan;
    const std::string request = TrimRequest(RequestText(received));
    if (request.empty())
        return plan;
    if (!connected && !Begins(request, "VH##Q_CONNECTION") && !Begins(request, "VH##CONNECT"))
        return plan;
    if (request == "PING") {
        plan.reply = ReplyKind::Ok;
        return plan;
    }
    plan.clearViews = ClearsViewsFirst(request);
    plan.editText = request;
    if (Begins(request, "VH##GET_MAIN_W")) {
        plan.reply = ReplyKind::MainView;
    } else if (Begins(request, "sw,{myPar1},")) {
        RunFixed(plan, request, kScriptWait);
    } else if (auto sequence = SequenceWithWait(request)) {
        RunFixed(plan, std::move(sequence->text), sequence->wait);
    } else if (IsQuickScriptCommand(request)) {
        RunFixed(plan, request, kScriptWait);
    } else {
        // The pipe answers a time-out with an empty message rather than leaving the client waiting.
        RunToFinalResult(plan, request, std::string());
    }
    return plan;
}

RequestPlan PlanFramedRequest(std::string_view received, bool connected)
{
    RequestPlan plan;
    const std::string_view raw = RequestText(received);
    const std::string request = TrimRequest(raw);
    plan.clearViews = ClearsViewsFirst(request);
    plan.editText = request;
    if (Begins(raw, "SEND_FILE")) {
        plan.reply = ReplyKind::StoreFile;
        return plan;
    }
    if (Begins(raw, "GET_FILE")) {
        plan.reply = ReplyKind::SendFile;
        return plan;
    }
    if (request.empty())
        return plan;
    if (Begins(request, "VH##GET_MAIN_W")) {
        plan.reply = ReplyKind::MainView;
    } else if (IsQuickScriptCommand(request)) {
        if (auto sequence = SequenceWithWait(request)) {
            if (connected) {
                RunFixed(plan, std::move(sequence->text), sequence->wait);
            } else {
                // No module to run on: the client gets the interpreter's error report instead.
                plan.clearViews = true;
                plan.sequenceErrors = kNotConnectedSequenceErrors;
                RunFixed(plan, "VH##GET_SEQ_ERRORS", kScriptWait);
            }
        } else {
            RunFixed(plan, request, kScriptWait);
        }
    } else if (Begins(request, "VHXX##")) {
        const std::string echoed = request.substr(6);
        const std::size_t length = TrimRequest(echoed).size();
        if (length == 0) {
            // Nothing to echo; an empty line would only reach the module.
            plan.reply = ReplyKind::ViewTail;
            return plan;
        }
        RunFixed(plan, echoed, kScriptWait);
        plan.reply = ReplyKind::ViewTail;
        plan.tailLength = length;
    } else {
        RunToFinalResult(plan, request, std::nullopt);
    }
    return plan;
}

RequestPlan PlanLineRequest(std::string_view received)
{
    RequestPlan plan;
    const std::string request = TrimRequest(RequestText(received));
    if (request.empty())
        return plan;
    plan.editText = request;
    if (IsQuickScriptCommand(request)) {
        static constexpr std::array<std::string_view, 5> clearing = {
            "VH##BND_GET_LTE_BANDS", "VH##BND_SET_LTE_BANDS", "VH##WOK", "VH##WCONNECT", "VH##WECHOSTRING"};
        for (const std::string_view prefix : clearing)
            plan.clearViews = plan.clearViews || Begins(request, prefix);
        RunFixed(plan, request, kScriptWait);
    } else {
        RunToFinalResult(plan, request, std::string(kLineTimeoutReply));
    }
    return plan;
}

} // namespace pemro::control
