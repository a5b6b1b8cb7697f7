// One request as any of the three servers receives it. Whatever the bytes, nothing after the first NUL
// counts, no empty or blank text reaches the module, the waits are the few the servers know, and each
// server's own rules (pipe PING and connection gate, framed file requests, line time-out text) hold.
#include <cstdint>
#include <string>
#include <string_view>

#include "scratch.h"

#include "pemro/control/requests.h"

namespace {

using fuzzsupport::Check;
using namespace pemro::control;

// A text shorter than the prefix simply compares unequal, because substr stops at the end of the
// text.
bool Begins(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Compares field by field; a field left out here could differ between two plans without the run
// noticing.
bool Same(const RequestPlan& a, const RequestPlan& b)
{
    return a.reply == b.reply && a.clearViews == b.clearViews && a.editText == b.editText &&
           a.runText == b.runText && a.wait == b.wait && a.waitFor == b.waitFor &&
           a.tailLength == b.tailLength && a.sequenceErrors == b.sequenceErrors &&
           a.timeoutReply == b.timeoutReply;
}

// The text that runs is the request itself, or the sequence rewrite of it.
bool RunsTheRequest(const std::string& request, const std::string& run)
{
    // The sequence rewrite replaces the one character after "VH##RUN_SE", whatever it is, with 'Q'
    // and keeps the rest: "VH##RUN_SEx5" may run as "VH##RUN_SEQ5". The size test must come before
    // substr(11), which throws on a text of only 10 characters.
    if (run == request)
        return true;
    return Begins(request, "VH##RUN_SE") && request.size() > 10 && run == "VH##RUN_SEQ" + request.substr(11);
}

void CheckCommon(const RequestPlan& plan)
{
    Check(plan.editText.find('\0') == std::string::npos);
    Check(plan.runText.find('\0') == std::string::npos);
    Check(plan.runText.empty() || !TrimRequest(plan.runText).empty());
    // What runs is also what the edit shows. The reverse is not required: a text may be shown and
    // not run.
    Check(plan.runText.empty() || plan.editText == plan.runText);
    // The three cases together tie the wait to the text: there is a wait exactly when something
    // runs.
    switch (plan.wait) {
    case WaitKind::None:
        Check(plan.runText.empty() && plan.waitFor.count() == 0);
        break;
    case WaitKind::Fixed:
        // For example, a count of 3500 fails on the remainder and 16000 on the upper bound.
        Check(!plan.runText.empty() && plan.waitFor.count() % 1000 == 0 && plan.waitFor >= kScriptWait &&
              plan.waitFor.count() <= 15000);
        break;
    case WaitKind::FinalResult:
        Check(!plan.runText.empty() && plan.waitFor == kFinalResultWait);
        break;
    }
    if (plan.wait != WaitKind::FinalResult)
        Check(!plan.timeoutReply);
    if (plan.reply == ReplyKind::None)
        Check(plan.runText.empty() && !plan.clearViews && plan.editText.empty());
    // The tail is measured on the trimmed text that runs, so it is 0 when nothing runs, as for the
    // other reply kinds.
    if (plan.reply == ReplyKind::ViewTail)
        Check(plan.tailLength == TrimRequest(plan.runText).size());
    else
        Check(plan.tailLength == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte carries the connection flag, so without it there is no request, and size - 1
    // below would wrap around.
    if (size == 0)
        return 0;
    const bool connected = (data[0] & 1) != 0;
    const std::string received = fuzzsupport::Text(data + 1, size - 1);
    const std::string_view raw = UpToNul(received);
    const std::string request = TrimRequest(raw);

    const RequestPlan pipe = PlanPipeRequest(received, connected);
    CheckCommon(pipe);
    // Planning again from the part before the NUL must give the same plan, which shows that the
    // bytes after it have no effect.
    Check(Same(pipe, PlanPipeRequest(raw, connected)));
    Check(!pipe.sequenceErrors && pipe.reply != ReplyKind::ViewTail && pipe.reply != ReplyKind::StoreFile &&
          pipe.reply != ReplyKind::SendFile);
    // Holds in both directions. "PING" while not connected is not Ok, and the gate below then
    // leaves only ReplyKind::None, for which CheckCommon allows no text at all.
    Check((pipe.reply == ReplyKind::Ok) == (request == "PING" && connected));
    if (pipe.reply != ReplyKind::None && !connected)
        Check(Begins(request, "VH##Q_CONNECTION") || Begins(request, "VH##CONNECT"));
    if (pipe.reply == ReplyKind::MainView)
        Check(pipe.editText == pipe.runText || (pipe.runText.empty() && pipe.editText == request));
    if (!pipe.runText.empty())
        Check(RunsTheRequest(request, pipe.runText));
    // The reply is present but empty, which is not the same as no reply; the framed server must
    // have none in this case.
    if (pipe.wait == WaitKind::FinalResult)
        Check(pipe.timeoutReply == std::string());

    const RequestPlan framed = PlanFramedRequest(received, connected);
    CheckCommon(framed);
    Check(Same(framed, PlanFramedRequest(raw, connected)));
    Check(framed.reply != ReplyKind::Ok);
    // Tested on the untrimmed text: a blank before "SEND_FILE" makes it something other than a
    // file request.
    Check((framed.reply == ReplyKind::StoreFile) == Begins(raw, "SEND_FILE"));
    Check((framed.reply == ReplyKind::SendFile) == (Begins(raw, "GET_FILE") && !Begins(raw, "SEND_FILE")));
    if (framed.reply == ReplyKind::StoreFile || framed.reply == ReplyKind::SendFile)
        Check(framed.runText.empty() && framed.editText == request);
    // Here the text that runs is a fixed one and not the request, so this case must be kept away
    // from RunsTheRequest below.
    if (framed.sequenceErrors) {
        Check(!connected && *framed.sequenceErrors == kNotConnectedSequenceErrors);
        Check(framed.runText == "VH##GET_SEQ_ERRORS" && framed.clearViews);
    } else if (!framed.runText.empty() && framed.reply != ReplyKind::ViewTail) {
        Check(RunsTheRequest(request, framed.runText));
    }
    // The six characters of "VHXX##" are dropped: "VHXX##AT" may run only "AT". Begins is tested
    // first, so substr(6) stays in range.
    if (framed.reply == ReplyKind::ViewTail)
        Check(Begins(request, "VHXX##") && (framed.runText.empty() || framed.runText == request.substr(6)));
    if (framed.wait == WaitKind::FinalResult)
        Check(!framed.timeoutReply);

    const RequestPlan line = PlanLineRequest(received);
    CheckCommon(line);
    Check(Same(line, PlanLineRequest(raw)));
    Check(line.reply == ReplyKind::None || line.reply == ReplyKind::MainView);
    // This server runs the trimmed request unchanged, without the sequence rewrite. With
    // CheckCommon's rule for ReplyKind::None, only an empty request may go without a reply.
    Check(line.runText == request && line.editText == request && !line.sequenceErrors);
    if (line.clearViews)
        Check(Begins(request, "VH##"));
    if (!request.empty())
        Check((line.wait == WaitKind::FinalResult) == (line.timeoutReply == std::string(kLineTimeoutReply)));
    return 0;
}
