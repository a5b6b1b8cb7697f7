/*
 * Plays the voice-call side of a modem: a dial string ending in ';' sets up a call, and ATH or the
 * far end takes it down. Handlers work on state_ without a lock; Publish then copies it under the
 * mutex into record_, which Record reads, so a change stays unseen until Publish runs. The far end
 * hangs up either at a deadline, reported by Alarm and acted on in Wake, or after a chosen command
 * through CommandAnswered; both lead to FarEndHangsUp. AddHandlers wraps the "D" handler it finds,
 * so the data-call handler must be in the map first.
 */
#include "atcalls.h"

#include <algorithm>
#include <string_view>

namespace modemsim {

namespace {
namespace callsim {

constexpr int kDialStringTooLong = 26;
constexpr int kInvalidDialString = 27;
constexpr std::size_t kLongestDialString = 40;

// V.250's numeric forms of the call results.
const char* NumericResult(const std::string& result)
{
    if (result == "NO CARRIER")
        return "3";
    if (result == "NO DIALTONE")
        return "6";
    if (result == "BUSY")
        return "7";
    if (result == "NO ANSWER")
        return "8";
    // Any other text falls back to 4, which is ERROR in V.250.
    return "4";
}

} // namespace callsim
} // namespace

AtCalls::AtCalls(const CallOptions& options, AtFeatureContext& module, AtPhone& phone)
    : opt_(options), module_(module), phone_(phone)
{
}

void AtCalls::Begin()
{
    state_ = {};
    endsAt_.reset();
    Publish();
}

void AtCalls::AddHandlers(AtHandlers& handlers)
{
    // Copied before the entry is replaced. If no "D" was there, operator[] yields an empty
    // handler, which the lambda tests before calling.
    AtHandler data = handlers["D"];
    handlers["D"] = [this, data](const AtCommand& c) {
        if (!c.args.empty() && c.args.back() == ';')
            return Dial(c);
        return data ? data(c) : AtError();
    };
    handlers["H"] = [this](const AtCommand& c) {
        if (!c.args.empty() && c.args != "0")
            return AtError();
        return HangUp();
    };
    handlers["#DIALMODE"] = [this](const AtCommand& c) {
        if (c.form == AtForm::Test)
            return AtOk("#DIALMODE: (0-2)");
        if (c.form == AtForm::Read)
            return AtOk("#DIALMODE: " +
                        (state_.dialModes.empty() ? std::string("0") : state_.dialModes.back()));
        if (c.form != AtForm::Set || (c.args != "0" && c.args != "1" && c.args != "2"))
            return AtError();
        state_.dialModes.push_back(c.args);
        Publish();
        return AtOk();
    };
}

// Needs arguments ending in ';', as the "D" handler checks, because the last character is cut off
// unread: "(012) 34-5;" becomes "012345".
AtReply AtCalls::Dial(const AtCommand& c)
{
    // Formatting characters of a dial string are ignored, as a module does; other strangers are refused.
    std::string number;
    for (const char ch : c.args.substr(0, c.args.size() - 1)) {
        if (std::string_view(" -().").find(ch) == std::string_view::npos)
            number.push_back(ch);
    }
    if (number.empty())
        return AtError();
    // The length counts without formatting characters and is tested before the characters
    // themselves: 41 letters answer 26, not 27.
    if (number.size() > callsim::kLongestDialString)
        return AtCme(callsim::kDialStringTooLong);
    const bool dialable = std::all_of(number.begin(), number.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || ch == '+' || ch == '*' || ch == '#';
    });
    if (!dialable)
        return AtCme(callsim::kInvalidDialString);
    state_.dialled.push_back(number);
    phone_.Dialled(number);
    // Neither active nor the deadline is touched here, so a call already up stays up.
    if (!opt_.dialResult.empty()) {
        Publish();
        return FinalText(opt_.dialResult);
    }
    // A further number joins the call that is up; the far end's hang-up counts from the first.
    if (!state_.active && opt_.hangUpAfterMs)
        endsAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(*opt_.hangUpAfterMs);
    // Set after the deadline test above, which must still see whether a call was already up.
    state_.active = true;
    Publish();
    return AtOk();
}

AtReply AtCalls::HangUp()
{
    ++state_.hangUps;
    if (opt_.hangUpSilent) {
        Publish();
        AtReply silent;
        // An engaged but empty raw means zero bytes are sent; an unset one would give the normal
        // OK. The deadline stays armed.
        silent.raw = Bytes{};
        return silent;
    }
    state_.active = false;
    endsAt_.reset();
    Publish();
    return AtOk();
}

AtReply AtCalls::FinalText(const std::string& result) const
{
    AtReply reply;
    const std::string text =
        module_.Numeric() ? std::string(callsim::NumericResult(result)) + "\r" : "\r\n" + result + "\r\n";
    reply.raw = Bytes(text.begin(), text.end());
    return reply;
}

std::optional<std::chrono::steady_clock::time_point> AtCalls::Alarm() const
{
    return endsAt_;
}

void AtCalls::Wake(std::chrono::steady_clock::time_point now)
{
    if (!endsAt_ || *endsAt_ > now)
        return;
    FarEndHangsUp();
}

void AtCalls::CommandAnswered(const std::vector<std::string>& keys)
{
    if (!state_.active || opt_.hangUpAfterCommand.empty() ||
        std::find(keys.begin(), keys.end(), opt_.hangUpAfterCommand) == keys.end())
        return;
    FarEndHangsUp();
}

void AtCalls::FarEndHangsUp()
{
    // Without this the passed deadline would stay in Alarm and Wake would end the call again.
    endsAt_.reset();
    state_.active = false;
    ++state_.farEndEnds;
    // Published before the text goes out, so a reader who has seen NO CARRIER finds the call
    // already ended.
    Publish();
    module_.Speak(module_.Numeric() ? "3\r" : "\r\nNO CARRIER\r\n");
}

CallRecord AtCalls::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

void AtCalls::Publish()
{
    std::lock_guard lock(mutex_);
    record_ = state_;
}

} // namespace modemsim
