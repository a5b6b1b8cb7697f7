#include "pemro/terminal/terminalsession.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "pemro/terminal/terminalids.h"

namespace pemro {

namespace {

bool SameText(const char* a, const char* b)
{
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

// The model text as far as the main window keeps it.
constexpr std::size_t kModelTextMax = 127;

} // namespace

bool operator==(const Refusal& a, const Refusal& b)
{
    return SameText(a.text, b.text) && SameText(a.caption, b.caption);
}

std::ostream& operator<<(std::ostream& out, const Refusal& refusal)
{
    out << '"' << (refusal.text ? refusal.text : "") << '"';
    if (refusal.caption)
        out << " captioned \"" << refusal.caption << '"';
    return out;
}

std::optional<Refusal> RefusalFor(int commandId, const RefusalState& state)
{
    using namespace terminal_ids;
    switch (commandId) {
    case kInsCrLf:
    case kInsCtrlC:
    case kInsCtrlZ:
    case kInsEsc:
    case ID_REFLASH:
    case ID_REFLASH_MENU:
        if (state.sequencing)
            return Refusal{kPushWhileSequencingText};
        return std::nullopt;
    case kAddNew:
        if (state.sequencing)
            return Refusal{kAddWhileSequencingText};
        return std::nullopt;
    case kDelete:
        if (state.sequencing)
            return Refusal{kDeleteWhileSequencingText, kDeleteItemCaption};
        return std::nullopt;
    case kCustomOnly:
        if (state.sequencing)
            return Refusal{kCustomOnlyWhileSequencingText};
        return std::nullopt;
    case ID_NETWORK_ANALYZER:
        if (state.sequencing)
            return Refusal{kPushWhileSequencingText};
        if (!state.connected)
            return Refusal{kModuleNotConnectedText};
        if (state.otherBrand)
            return Refusal{kNotForOtherBrandText};
        if (std::string_view(state.model).substr(0, kModelTextMax).find("TRAK472") != std::string_view::npos)
            return Refusal{kNotForTrak472Text};
        if (!state.analyzerAvailable)
            return Refusal{kAnalyzerObjectFailedText};
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

TerminalSession::TerminalSession(ITerminalView& view, platform::Clock& clock) : view_(view), clock_(clock) {}

void TerminalSession::Send(std::string text, SendOrigin origin)
{
    SendRequest request{std::move(text), origin, pick_, noLocalEcho_, {}};
    // The pick belongs to this one run.
    pick_ = false;
    Submit(std::move(request));
}

void TerminalSession::Submit(SendRequest request)
{
    if (HeldForMs() > 0 || !heldRuns_.empty()) {
        heldRuns_.push_back(std::move(request));
        Rearm();
        return;
    }
    view_.RunSendExecute(std::move(request));
}

void TerminalSession::Post(std::string text, SendOrigin origin)
{
    // A click on a disabled Send/Execute does nothing, whoever posted it.
    if (!view_.SendExecuteEnabled())
        return;
    // The window itself is disabled while a network window works on the module: what the program posted
    // meanwhile (a URC slot's action, a wait's outcome, a line event) must still run, after it, in order.
    if (!view_.WindowEnabled() || !deferredPosts_.empty()) {
        SendRequest request;
        request.text = std::move(text);
        request.origin = origin;
        deferredPosts_.push_back(std::move(request));
        Rearm();
        return;
    }
    Send(std::move(text), origin);
}

void TerminalSession::Hold(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    holdEnd_ = std::max(holdEnd_, clock_.Now() + std::chrono::milliseconds(milliseconds));
    Rearm();
}

int TerminalSession::HeldForMs() const
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(holdEnd_ - clock_.Now());
    return left.count() > 0 ? static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)) : 0;
}

void TerminalSession::OnTimer()
{
    timerArmed_ = false;
    if (!heldRuns_.empty() && HeldForMs() == 0) {
        SendRequest request = std::move(heldRuns_.front());
        heldRuns_.pop_front();
        view_.RunSendExecute(std::move(request));
    } else if (!deferredPosts_.empty() && view_.WindowEnabled()) {
        SendRequest request = std::move(deferredPosts_.front());
        deferredPosts_.pop_front();
        // Disconnected meanwhile: the button is disabled now, and the click does nothing.
        if (view_.SendExecuteEnabled()) {
            view_.ShowCommandText(request.text);
            Send(std::move(request.text), request.origin);
        }
    }
    Rearm();
}

void TerminalSession::OnWindowEnabledChanged()
{
    Rearm();
}

void TerminalSession::Rearm()
{
    // A waiting post goes on the next turn; held runs when the hold ends, then one per turn.
    std::optional<int> due;
    if (!deferredPosts_.empty() && view_.WindowEnabled())
        due = 0;
    else if (!heldRuns_.empty())
        due = HeldForMs();
    if (!due) {
        if (timerArmed_)
            view_.StopSessionTimer();
        timerArmed_ = false;
        return;
    }
    // An earlier arming stays: its firing finds nothing due and arms again. Re-arming a due timer would
    // let a steady stream of posts put it off for ever.
    const auto at = clock_.Now() + std::chrono::milliseconds(*due);
    if (timerArmed_ && armedFor_ <= at)
        return;
    armedFor_ = at;
    timerArmed_ = true;
    view_.ArmSessionTimer(*due);
}

} // namespace pemro
