/*
 * Plays the modem's end of an AT command line. Take sorts incoming bytes by the current state into
 * a command line, the text after a prompt or file data. A finished line goes through CommandLine
 * to Parse and a handler found by name, and Format turns the reply into bytes for line_. The
 * options can refuse, silence, delay or split chosen answers and add unsolicited texts and bursts.
 * Begin must run before Take, since it creates files_ and sets the per-run state. mutex_ guards
 * record_ and handled_, which callers read through Record and WaitCommands.
 */
#include "atmodule.h"

#include "hoz/support/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <type_traits>

namespace modemsim {

// The info is one block: Format puts line ends around it, so info of several lines brings the ones
// between them itself.
AtReply AtOk(std::string info)
{
    AtReply reply;
    reply.info = std::move(info);
    return reply;
}

AtReply AtError()
{
    AtReply reply;
    reply.result = AtResult::Error;
    return reply;
}

// Keeps the bare code; whether it goes out as a number, a text or plain ERROR is decided in Format
// by the AT+CMEE setting of that moment.
AtReply AtCme(int code)
{
    AtReply reply;
    reply.result = AtResult::CmeError;
    reply.cme = code;
    return reply;
}

namespace {

constexpr std::size_t kMaxLine =
    2048; // a longer command line is answered ERROR, as a module's buffer overflows
constexpr std::size_t kBurstBlock = 64 * 1024;

// +CME ERROR codes.
constexpr int kCmeNotAllowed = 3;
constexpr int kCmeSimPinRequired = 11;
constexpr int kCmeSimPukRequired = 12;
constexpr int kCmeIncorrectPassword = 16;

// A code without a text here still shows its number under AT+CMEE=1; under AT+CMEE=2 it reads
// "unknown".
const char* CmeText(int code)
{
    switch (code) {
    case kCmeNotAllowed:
        return "operation not allowed";
    case kCmeSimPinRequired:
        return "SIM PIN required";
    case kCmeSimPukRequired:
        return "SIM PUK required";
    case kCmeIncorrectPassword:
        return "incorrect password";
    default:
        return "unknown";
    }
}

// Takes a plain char, so it can be handed to std::all_of as it is, and bytes above 0x7F are simply
// no digits.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsNameChar(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The argument of ATE and ATV: none stands for 0.
bool OnOff(const std::string& args)
{
    return args.empty() || args == "0" || args == "1";
}

AtReply Ok(std::string info = {})
{
    return AtOk(std::move(info));
}

AtReply Error()
{
    return AtError();
}

AtReply Cme(int code)
{
    return AtCme(code);
}

AtReply Result(AtResult result)
{
    AtReply reply;
    reply.result = result;
    return reply;
}

// A 128-bit band mask: bands 1-64 and 65-128.
struct Mask {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool Within(const Mask& offered) const
    {
        return (low & ~offered.low) == 0 && (high & ~offered.high) == 0;
    }
};

// At most 32 digits, the 128 bits a Mask holds; more would shift bits out at the top unnoticed.
std::optional<Mask> HexMask(const std::string& text)
{
    if (text.empty() || text.size() > 32)
        return std::nullopt;
    Mask mask;
    for (const char c : text) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        int digit;
        if (IsDigit(u))
            digit = u - '0';
        else if (u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        else
            return std::nullopt;
        // The top four bits of the low half move up before the low half is shifted, or they would
        // be lost. With "1" and sixteen zeros the low half holds 0x1000000000000000 after 16
        // digits, and the 17th leaves high 1 and low 0.
        mask.high = (mask.high << 4) | (mask.low >> 60);
        mask.low = (mask.low << 4) | static_cast<std::uint64_t>(digit);
    }
    return mask;
}

// The digit check keeps out the signs and spaces strtoull would accept. The largest 64-bit value,
// 18446744073709551615, has 20 digits, so longer texts are refused at once and larger values of 20
// digits are caught through errno.
std::optional<std::uint64_t> DecimalMask(const std::string& text)
{
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), IsDigit))
        return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0)
        return std::nullopt;
    return value;
}

// Gives at least one part, and keeps empty ones: "0,5," becomes "0", "5" and "".
std::vector<std::string> SplitAt(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = text.find(separator, at);
        // Without a further separator next is npos, and substr cuts the too large count down to
        // the rest of the text.
        parts.push_back(text.substr(at, next - at));
        if (next == std::string::npos)
            return parts;
        at = next + 1;
    }
}

// The upper bound of "(low-high)", or the contents of "(mask)"; what comes before the "(" is the
// separator from the group before.
std::string GroupValue(const std::string& group)
{
    // "(0-5),(0-22),(1-134742213)" split at ')' has ",(1-134742213" as its third part, which gives
    // "134742213"; ",(80800C5" has no dash and gives "80800C5".
    const std::size_t open = group.find('(');
    const std::string inner = open == std::string::npos ? group : group.substr(open + 1);
    const std::size_t dash = inner.find('-');
    return dash == std::string::npos ? inner : inner.substr(dash + 1);
}

// Takes a line from "AT" on apart; none when it is no command the module could know (chained commands among
// them).
// A ';' outside double quotes chains a further command; inside them it is part of a text parameter.
bool ChainsCommands(const std::string& body)
{
    // Each double quote toggles the state, so +CPIN="1;2" is one command, while +CSQ;+CGSN is a
    // chain.
    bool quoted = false;
    for (const char c : body) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            return true;
    }
    return false;
}

// The line must begin with "AT" in either case, as CommandLine cuts it. A bare "AT" yields a
// command with an empty name, for which a handler is registered under "". None makes CommandLine
// answer ERROR.
std::optional<AtCommand> Parse(const std::string& line)
{
    AtCommand command;
    command.line = line;
    const std::string body = line.substr(2);
    if (body.empty())
        return command;
    // Found out before the chaining check, which would otherwise refuse "ATD123;" for the ';' that
    // marks a voice call.
    const bool dial = body[0] == 'D' || body[0] == 'd';
    if (!dial && ChainsCommands(body))
        return std::nullopt;
    const char first = body[0];
    // For "at+cpin?" the scan stops at the '?', which leaves the name "+CPIN" and the rest "?".
    // The name is put in upper case to match the handler table; the arguments stay as received,
    // since a PIN or file name may depend on case.
    if (std::string_view("+#$%*^").find(first) != std::string_view::npos) {
        std::size_t end = 1;
        while (end < body.size() && IsNameChar(body[end]))
            ++end;
        if (end == 1)
            return std::nullopt;
        command.name = hoz::UpperAscii(body.substr(0, end));
        const std::string rest = body.substr(end);
        if (rest.empty()) {
            command.form = AtForm::Action;
        } else if (rest == "?") {
            command.form = AtForm::Read;
        } else if (rest == "=?") {
            // Has to come before the test for a leading '=', or "=?" would be taken for a set
            // command with the argument "?".
            command.form = AtForm::Test;
        } else if (rest[0] == '=') {
            command.form = AtForm::Set;
            command.args = rest.substr(1);
        } else {
            return std::nullopt;
        }
        return command;
    }
    // Commands without a prefix have a name of one letter, and the rest is the argument: "ATE0" is
    // E with "0". "ATE1V1" is refused below, as "1V1" is not all digits.
    if (!IsNameChar(first) || IsDigit(first) || first == '_')
        return std::nullopt;
    command.name = hoz::UpperAscii(std::string(1, first));
    command.form = AtForm::Set;
    command.args = body.substr(1);
    // The dial string is no number: a voice call ends in ';', and digits, '+', '*' and '#' may come.
    if (command.name == "D")
        return command;
    if (!std::all_of(command.args.begin(), command.args.end(), IsDigit))
        return std::nullopt;
    return command;
}

// The texts by which a misbehaviour may choose this line: the whole line, and the command's every form.
std::vector<std::string> Keys(const std::string& line, const std::optional<AtCommand>& command)
{
    // "at+cpin?" gives "AT+CPIN?" and "AT+CPIN", so an option can name one form or all forms of a
    // command. A line Parse refused can be chosen by its whole text only.
    std::vector<std::string> keys{hoz::UpperAscii(line)};
    if (command)
        keys.push_back("AT" + command->name);
    return keys;
}

bool Chosen(const CommandSet& set, const std::vector<std::string>& keys)
{
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return set.count(k) != 0; });
}

// The keys are tried in order, so an entry for the whole line wins over one for the command in
// general. The pointer leads into the map, and null means that nothing was chosen.
template <typename T>
const T* ChosenIn(const std::map<std::string, T>& map, const std::vector<std::string>& keys)
{
    for (const auto& k : keys) {
        if (auto it = map.find(k); it != map.end())
            return &it->second;
    }
    return nullptr;
}

Bytes BurstBlock(const Bytes& pattern)
{
    Bytes block;
    if (pattern.empty()) {
        block.resize(kBurstBlock);
        // The seed is fixed, so each call makes the same block and a test can be repeated. It must
        // not be zero, because shifts and xors would then give nothing but zeros.
        std::uint32_t x = 0x9E3779B9;
        for (auto& b : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
        // Plenty of NULs, which a reader that treats text as C strings trips over.
        for (std::size_t i = 0; i < block.size(); i += 61)
            block[i] = 0;
        return block;
    }
    // Whole patterns, so repeating the block repeats the pattern without a seam.
    const std::size_t copies = std::max<std::size_t>(1, kBurstBlock / pattern.size());
    // A pattern of 3 bytes fits 21845 times and makes a block of 65535 bytes; one longer than
    // kBurstBlock is taken once, whole.
    block.reserve(copies * pattern.size());
    for (std::size_t i = 0; i < copies; ++i)
        block.insert(block.end(), pattern.begin(), pattern.end());
    return block;
}

// The options with every command that chooses a misbehaviour in upper case, as the lines are compared.
AtOptions Normalized(AtOptions options)
{
    auto upperSet = [](CommandSet& set) {
        CommandSet upper;
        for (const auto& c : set)
            upper.insert(hoz::UpperAscii(c));
        set = std::move(upper);
    };
    auto upperMap = [](auto& map) {
        // emplace does not overwrite, so of two keys that differ only in case the first in map
        // order keeps its value.
        std::remove_reference_t<decltype(map)> upper;
        for (const auto& [c, value] : map)
            upper.emplace(hoz::UpperAscii(c), value);
        map = std::move(upper);
    };
    upperSet(options.errorFor);
    upperSet(options.silentFor);
    upperMap(options.delayFor);
    upperMap(options.splitFor);
    for (auto& u : options.unsolicited)
        u.when.afterCommand = hoz::UpperAscii(u.when.afterCommand);
    for (auto& b : options.bursts)
        b.when.afterCommand = hoz::UpperAscii(b.when.afterCommand);
    options.calls.hangUpAfterCommand = hoz::UpperAscii(options.calls.hangUpAfterCommand);
    return options;
}

} // namespace

// The features are given parts of opt_, not of the parameter, which has been moved from by then.
// AtEvents, for one, keeps a reference to its options, so opt_ must be built before the features
// and outlive them.
AtModule::AtModule(AtOptions options, modemsim::Line& line)
    : opt_(Normalized(std::move(options))), line_(line), phone_(opt_.phone, *this),
      calls_(opt_.calls, *this, phone_), sms_(opt_.sms, *this), network_(opt_.network, *this, opt_.identity),
      cells_(opt_.cells, *this), consume_(opt_.consume, *this), events_(opt_.events, *this)
{
    AddHandlers();
    for (AtFeature* feature : Features())
        feature->AddHandlers(handlers_);
}

// This order is the one in which handlers are added and Begin and Wake are called. Alarm has a
// list of its own that must be kept in step.
std::vector<AtFeature*> AtModule::Features()
{
    return {&phone_, &calls_, &sms_, &network_, &cells_, &consume_, &events_};
}

void AtModule::Speak(const std::string& text)
{
    (void)line_.Answer(Bytes(text.begin(), text.end()), Delay::Skip);
}

void AtModule::AddHandlers()
{
    AddFileHandlers();
    const AtIdentity& id = opt_.identity;
    handlers_[""] = [](const AtCommand&) { return Ok(); };
    handlers_["E"] = [this](const AtCommand& c) {
        if (!OnOff(c.args))
            return Error();
        // Changes the echo for the bytes that follow; the "ATE0" line itself has already been
        // echoed when its handler runs.
        SetMode(c.args == "1", numeric_);
        return Ok();
    };
    handlers_["V"] = [this](const AtCommand& c) {
        if (!OnOff(c.args))
            return Error();
        // The new form already applies to this command's own result code.
        SetMode(echo_, c.args != "1");
        return Ok();
    };
    handlers_["+CMEE"] = [this](const AtCommand& c) {
        if (c.form == AtForm::Read)
            return Ok("+CMEE: " + std::to_string(cmee_));
        if (c.form == AtForm::Test)
            return Ok("+CMEE: (0-2)");
        if (c.form == AtForm::Set && c.args.size() == 1 && c.args[0] >= '0' && c.args[0] <= '2') {
            cmee_ = static_cast<unsigned>(c.args[0] - '0');
            return Ok();
        }
        return Error();
    };
    // The handler keeps the address of value, so it must be given a string that lives as long as
    // handlers_, such as a member of opt_.identity, and no temporary.
    auto identity = [this](const char* prefix, const std::string& value) {
        return [this, prefix, text = &value](const AtCommand& c) {
            if (c.form == AtForm::Test)
                return Ok();
            return c.form == AtForm::Action ? Identity(prefix, *text) : Error();
        };
    };
    handlers_["+CGSN"] = identity("+CGSN: ", id.imei);
    handlers_["+CGMI"] = identity("+CGMI: ", id.manufacturer);
    handlers_["+CGMM"] = identity("+CGMM: ", id.model);
    handlers_["+CGMR"] = identity("+CGMR: ", id.revision);
    handlers_["#SWPKGV"] = [&id](const AtCommand& c) {
        return c.form == AtForm::Action ? Ok(id.package) : Error();
    };
    handlers_["#CIMI"] = [this, &id](const AtCommand& c) {
        if (c.form == AtForm::Test)
            return Ok();
        if (c.form != AtForm::Action)
            return Error();
        // The IMSI lies behind the PIN.
        if (auto locked = SimLocked())
            return *locked;
        return Ok("#CIMI: " + id.imsi);
    };
    auto iccid = [&id](std::string prefix) {
        return [&id, prefix](const AtCommand& c) {
            if (c.form == AtForm::Test)
                return Ok();
            return c.form == AtForm::Action ? Ok(prefix + id.iccid) : Error();
        };
    };
    handlers_["+CCID"] = iccid("+CCID: ");
    handlers_["+ICCID"] = iccid("+ICCID: ");
    handlers_["#BND"] = [this, &id](const AtCommand& c) {
        if (c.form == AtForm::Test)
            return Ok("#BND: " + id.bandTest);
        if (c.form == AtForm::Read)
            return Ok("#BND: " + bandCurrent_);
        if (c.form == AtForm::Set)
            return SetBands(c.args);
        return Error();
    };
    handlers_["+CSQ"] = [&id](const AtCommand& c) {
        if (c.form == AtForm::Test)
            return Ok("+CSQ: (0-31,99),(0-7,99)");
        if (c.form != AtForm::Action)
            return Error();
        return Ok("+CSQ: " + std::to_string(id.rssi) + "," + std::to_string(id.ber));
    };
    // A data call connects; a voice call (ending in ';') is answered OK.
    handlers_["D"] = [](const AtCommand& c) {
        if (c.args.empty())
            return Error();
        return c.args.back() == ';' ? Ok() : Result(AtResult::Connect);
    };
    // Back online after an escape: the data call connects again.
    handlers_["O"] = [](const AtCommand&) { return Result(AtResult::Connect); };
    handlers_["+CPIN"] = [this](const AtCommand& c) {
        if (c.form == AtForm::Read) {
            // Indexed by the value of sim_, so the order of the texts must follow that of the
            // SimState enumerators.
            static const char* const kStates[] = {"READY", "SIM PIN", "SIM PUK"};
            return Ok(std::string("+CPIN: ") + kStates[static_cast<int>(sim_)]);
        }
        return c.form == AtForm::Set ? Pin(c) : Error();
    };
}

// Starts a new run: settings, SIM state, files and record go back to what the options say. The
// handlers stay, since they reach this state through the module at the time of the call.
void AtModule::Begin()
{
    echo_ = opt_.echo;
    numeric_ = opt_.numeric;
    cmee_ = std::min(opt_.cmee, 2u);
    attempts_ = opt_.pinAttempts;
    // A SIM that waits for its PIN with no attempts left starts out blocked, the same state Pin
    // reaches when the last attempt fails.
    sim_ = opt_.sim == SimState::Pin && attempts_ == 0 ? SimState::Puk : opt_.sim;
    pending_.clear();
    overlong_ = false;
    promptOpen_ = false;
    promptText_ = nullptr;
    message_.clear();
    exchanges_ = 0;
    for (AtFeature* feature : Features())
        feature->Begin();
    bandCurrent_ = opt_.identity.bandCurrent;
    started_ = std::chrono::steady_clock::now();
    // One slot for each timed or untimed entry, the unsolicited texts first and the bursts after
    // them: with 2 texts, burst 0 has slot 2. Alarm and Wake count the same way.
    timedDone_.assign(opt_.unsolicited.size() + opt_.bursts.size(), false);
    files_.emplace(opt_.m2m);
    upload_.reset();
    swallowing_ = false;
    std::lock_guard lock(mutex_);
    record_ = {};
    record_.files = files_->All();
    record_.folder = files_->Current();
    record_.bandCurrent = bandCurrent_;
    record_.pinAttemptsLeft = attempts_;
    record_.sim = sim_;
    record_.echo = echo_;
    record_.numeric = numeric_;
    // Reset together with the record, so WaitCommands counts from the start of this run.
    handled_ = 0;
}

AtRecord AtModule::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

// Counts the lines finished since Begin, refused and silenced ones included; a line without "AT"
// does not count. Returns false if the count is not reached in time.
bool AtModule::WaitCommands(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return handled_ >= count; });
}

// ---- the serving thread ----

void AtModule::SetMode(bool echo, bool numeric)
{
    // The plain members are what the serving thread works with; the record holds copies under the
    // lock for whoever calls Record.
    echo_ = echo;
    numeric_ = numeric;
    std::lock_guard lock(mutex_);
    record_.echo = echo;
    record_.numeric = numeric;
}

// The bytes may be cut anywhere, since an unfinished line, message or upload is kept in members
// until the next call.
void AtModule::Take(std::span<const std::uint8_t> bytes)
{
    std::size_t next = 0;
    while (next < bytes.size()) {
        // Looked at again in each round, as a command or an upload finished by earlier bytes of
        // the same span may have changed the state.
        if (line_.Stopping() || swallowing_)
            return;
        // File data is taken raw, without echo and with '\r' and '\n' counted as data. So the
        // first byte after the write command's carriage return already belongs to the file.
        if (upload_) {
            next += TakeUpload(bytes.subspan(next));
            continue;
        }
        const std::uint8_t byte = bytes[next++];
        if (promptOpen_) {
            TakeMessage(byte);
            continue;
        }
        // A line feed after the carriage return is no part of any command.
        if (byte == '\n')
            continue;
        if (echo_)
            echoOut_.push_back(byte);
        if (byte != '\r') {
            // Bytes beyond kMaxLine are dropped, but the line is read on to its carriage return,
            // so that its tail is not mistaken for a new command.
            if (pending_.size() < kMaxLine)
                pending_.push_back(static_cast<char>(byte));
            else
                overlong_ = true;
            continue;
        }
        // The echo has to go out before the answer to the line, as a terminal would see it.
        FlushEcho();
        std::string text;
        // pending_ is empty again before the command runs, so the next line starts afresh whatever
        // the handler does.
        text.swap(pending_);
        const bool overlong = overlong_;
        overlong_ = false;
        CommandLine(text, overlong);
    }
    // Echoes an unfinished line too, so a host that sends "AT+C" and waits sees it come back.
    FlushEcho();
}

// Gathers the text after a prompt. Line ends are part of it; Ctrl-Z hands it to the command that
// prompted, and Esc drops it and is answered OK.
void AtModule::TakeMessage(std::uint8_t byte)
{
    constexpr std::uint8_t kCtrlZ = 0x1A;
    constexpr std::uint8_t kEsc = 0x1B;
    if (byte != kCtrlZ && byte != kEsc) {
        if (echo_)
            echoOut_.push_back(byte);
        message_.push_back(static_cast<char>(byte));
        return;
    }
    FlushEcho();
    // The prompt is closed and its taker moved out before the call, which leaves room for a reply
    // that opens the next prompt.
    promptOpen_ = false;
    std::string text;
    text.swap(message_);
    auto taker = std::move(promptText_);
    promptText_ = nullptr;
    if (byte == kEsc || !taker) {
        line_.Answer(Format(Ok()));
        return;
    }
    const AtReply reply = taker(text);
    // If Pause returns true, nothing is answered, though the taker has already done its work.
    if (opt_.messageAnswerMs != 0 && line_.Pause(opt_.messageAnswerMs))
        return;
    line_.Answer(Format(reply));
    if (reply.result == AtResult::Prompt) {
        promptOpen_ = true;
        promptText_ = reply.promptText;
    }
}

void AtModule::FlushEcho()
{
    if (!echoOut_.empty())
        line_.Answer(echoOut_, Delay::Skip);
    echoOut_.clear();
}

void AtModule::CommandLine(const std::string& text, bool overlong)
{
    // What comes before "AT" is ignored, and a line without it is no command.
    const std::string upper = hoz::UpperAscii(text);
    // The position is found in the upper case copy but used on the original text, which works as
    // long as UpperAscii keeps the length. "xxat+csq" is cut to "at+csq".
    const std::size_t at = upper.find("AT");
    if (at == std::string::npos)
        return;
    const std::string line = text.substr(at);
    {
        // Recorded before any verdict, so refused and silenced lines appear in the record as well.
        std::lock_guard lock(mutex_);
        record_.commands.push_back(line);
    }
    // The index given to Judge counts the lines with "AT" since Begin, starting at 0.
    const std::size_t index = exchanges_++;
    const std::optional<AtCommand> command = overlong ? std::nullopt : Parse(line);
    const auto keys = Keys(line, command);

    const Verdict verdict = line_.Judge(index, true);
    // No handler runs and no text or burst tied to the command follows, but the line still counts
    // as handled, so that WaitCommands does not hang on it.
    if (verdict == Verdict::Stop || Chosen(opt_.silentFor, keys))
        return Handled();

    AtReply reply;
    // A refused line never reaches its handler, so it changes no state and opens no upload or
    // prompt.
    if (verdict == Verdict::Refuse || !command || Chosen(opt_.errorFor, keys)) {
        reply = Error();
    } else if (auto handler = handlers_.find(command->name); handler != handlers_.end()) {
        reply = handler->second(*command);
    } else {
        reply = Error();
    }

    // The wait comes after the handler, so a change such as an accepted PIN is in force even if
    // the pause ends the exchange without an answer.
    if (const unsigned* delay = ChosenIn(opt_.delayFor, keys); delay && line_.Pause(*delay))
        return Handled();
    const Bytes answer = Format(reply);
    // Opened before the prompt is sent, so the text that follows it is not read as a command line.
    if (reply.result == AtResult::Prompt) {
        promptOpen_ = true;
        promptText_ = reply.promptText;
    }
    if (const std::size_t* split = ChosenIn(opt_.splitFor, keys))
        line_.AnswerInTwo(answer, *split, opt_.splitPauseMs);
    else
        line_.Answer(answer);
    // An empty file has all its data once prompted.
    if (upload_ && upload_->left == 0)
        FinishUpload();

    // An entry with a time belongs to Wake and is passed over here. An empty afterCommand matches
    // nothing, because each key contains "AT".
    auto after = [&](const Moment& when) {
        return !when.atMs && std::find(keys.begin(), keys.end(), when.afterCommand) != keys.end();
    };
    for (const auto& u : opt_.unsolicited) {
        if (after(u.when))
            Send(u);
    }
    for (const auto& b : opt_.bursts) {
        if (after(b.when))
            Send(b);
    }
    calls_.CommandAnswered(keys);
    // Comes last, so whoever WaitCommands wakes finds the texts and bursts of this command already
    // counted in the record.
    Handled();
}

// Notifies after the lock is released, so the woken thread does not run straight into a held
// mutex.
void AtModule::Handled()
{
    {
        std::lock_guard lock(mutex_);
        ++handled_;
    }
    changed_.notify_all();
}

// A raw reply goes out untouched. Otherwise info "+CSQ: 20,0" with OK becomes "\r\n+CSQ:
// 20,0\r\n\r\nOK\r\n", or "+CSQ: 20,0\r\n0\r" after ATV0.
Bytes AtModule::Format(const AtReply& reply) const
{
    if (reply.raw)
        return *reply.raw;
    std::string out;
    if (!reply.info.empty())
        out += (numeric_ ? "" : "\r\n") + reply.info + "\r\n";
    std::string result;
    switch (reply.result) {
    case AtResult::Ok:
        result = numeric_ ? "0" : "OK";
        break;
    case AtResult::Error:
        result = numeric_ ? "4" : "ERROR";
        break;
    case AtResult::Connect:
        result = numeric_ ? "1" : "CONNECT";
        break;
    case AtResult::Prompt:
        // No line ending after it: the text follows on the same line.
        return Bytes{'\r', '\n', '>', ' '};
    // Code 11 is sent as "ERROR" with cmee_ 0, "+CME ERROR: 11" with 1 and "+CME ERROR: SIM PIN
    // required" with 2.
    case AtResult::CmeError:
        // Extended result codes have no numeric form; only their line ending follows ATV.
        if (cmee_ == 0)
            result = numeric_ ? "4" : "ERROR";
        else
            result =
                "+CME ERROR: " + (cmee_ == 2 ? std::string(CmeText(reply.cme)) : std::to_string(reply.cme));
        break;
    }
    out += numeric_ ? result + "\r" : "\r\n" + result + "\r\n";
    return Bytes(out.begin(), out.end());
}

AtReply AtModule::Identity(const char* prefix, const std::string& value) const
{
    return Ok(opt_.identity.prefixed ? prefix + value : value);
}

// In Text form any argument is accepted. In the others each field must be a decimal number, save
// the hex mask, and the mask must be non-empty and lie within what bandTest offers; a refused
// command leaves the bands as they were.
AtReply AtModule::SetBands(const std::string& args)
{
    const BandForm form = opt_.identity.bandForm;
    if (form != BandForm::Text) {
        const std::vector<std::string> fields = SplitAt(args, ',');
        const std::vector<std::string> groups = SplitAt(opt_.identity.bandTest, ')');
        const std::size_t wanted = form == BandForm::Decimal128 ? 5 : 3;
        // The counts are checked first, since the indexing below relies on them.
        if (fields.size() != wanted || groups.size() < 3 || !DecimalMask(fields[0]) ||
            !DecimalMask(fields[1]))
            return Error();
        // For the decimal forms the upper bound of the range serves as the mask of offered bands:
        // 134742213 is 0x80800C5. So "0,5,5" passes, while "0,5,2" sets a bit that is not offered
        // and is refused.
        const std::string offered = GroupValue(groups[2]);
        if (form == BandForm::Hex) {
            const std::optional<Mask> mask = HexMask(fields[2]);
            const std::optional<Mask> all = HexMask(offered);
            if (!mask || !all || !mask->Within(*all) || (mask->low == 0 && mask->high == 0))
                return Error();
        } else {
            const std::optional<std::uint64_t> low = DecimalMask(fields[2]);
            const std::optional<std::uint64_t> allLow = DecimalMask(offered);
            // A missing value stands in as 0 for now; the check after the high half refuses it.
            Mask mask{low.value_or(0), 0};
            Mask all{allLow.value_or(0), 0};
            if (form == BandForm::Decimal128) {
                const std::optional<std::uint64_t> high = DecimalMask(fields[4]);
                const std::optional<std::uint64_t> allHigh =
                    groups.size() > 4 ? DecimalMask(GroupValue(groups[4])) : std::nullopt;
                // The fourth field only has to be a number and is not held against its group; the
                // fifth is the high half of the mask.
                if (!DecimalMask(fields[3]) || !high || !allHigh)
                    return Error();
                mask.high = *high;
                all.high = *allHigh;
            }
            if (!low || !allLow || !mask.Within(all) || (mask.low == 0 && mask.high == 0))
                return Error();
        }
    }
    // Kept as received, so AT#BND? gives back the very text that was set.
    bandCurrent_ = args;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.bandCurrent = bandCurrent_;
    }
    return Ok();
}

// Text leaves the band strings alone; the other forms replace both, so that bandTest and
// bandCurrent stay in the notation SetBands will check.
void UseBandForm(AtIdentity& identity, BandForm form)
{
    identity.bandForm = form;
    // B1, B3, B7, B8, B20 and B28.
    switch (form) {
    case BandForm::Text:
        break;
    case BandForm::Hex:
        identity.bandTest = "(0-5),(0-22),(80800C5)";
        identity.bandCurrent = "0,5,80800C5";
        break;
    case BandForm::Decimal:
        identity.bandTest = "(0-5),(0-22),(1-134742213)";
        identity.bandCurrent = "0,5,134742213";
        break;
    // The last group is the high half: 3 offers bands 65 and 66, and the 2 in bandCurrent stands
    // for band 66.
    case BandForm::Decimal128:
        identity.bandTest = "(0-5),(0-22),(1-134742213),(0-2),(0-3)";
        identity.bandCurrent = "0,5,134742213,0,2";
        break;
    }
}

// Returns the error to answer with while the SIM is locked, or none when the command may go on.
std::optional<AtReply> AtModule::SimLocked() const
{
    if (sim_ == SimState::Pin)
        return Cme(kCmeSimPinRequired);
    if (sim_ == SimState::Puk)
        return Cme(kCmeSimPukRequired);
    return std::nullopt;
}

AtReply AtModule::Pin(const AtCommand& command)
{
    // The PIN is the first parameter, quoted or not.
    std::string pin = command.args.substr(0, command.args.find(','));
    // Two characters at least, or a lone quote would count as both ends and the length minus 2
    // would wrap around.
    if (pin.size() >= 2 && pin.front() == '"' && pin.back() == '"')
        pin = pin.substr(1, pin.size() - 2);
    AtReply reply;
    if (sim_ == SimState::Ready) {
        reply = Cme(kCmeNotAllowed);
    } else if (sim_ == SimState::Puk) {
        reply = Cme(kCmeSimPukRequired);
    } else if (pin == opt_.pin) {
        sim_ = SimState::Ready;
        attempts_ = opt_.pinAttempts;
        reply = Ok();
    } else {
        // With 3 attempts, wrong entries leave 2, 1 and 0. The third is still answered "incorrect
        // password" but blocks the SIM, so the fourth gets "SIM PUK required", even with the right
        // PIN.
        attempts_ = attempts_ > 0 ? attempts_ - 1 : 0;
        if (attempts_ == 0)
            sim_ = SimState::Puk;
        reply = Cme(kCmeIncorrectPassword);
    }
    std::lock_guard lock(mutex_);
    // Each entry is recorded without its quotes, also when the SIM state alone refuses it.
    record_.pinEntries.push_back(pin);
    record_.pinAttemptsLeft = attempts_;
    record_.sim = sim_;
    return reply;
}

// Counted only if Answer reports success.
void AtModule::Send(const Unsolicited& unsolicited)
{
    if (!line_.Answer(Bytes(unsolicited.text.begin(), unsolicited.text.end()), Delay::Skip))
        return;
    std::lock_guard lock(mutex_);
    ++record_.unsolicitedSent;
}

void AtModule::Send(const Burst& burst)
{
    const Bytes block = BurstBlock(burst.pattern);
    // The block is repeated or cut by Flood to reach burst.size; the record adds what Flood
    // reports as sent, not what was asked for.
    const std::size_t sent = line_.Flood(block, burst.size, burst.paced);
    std::lock_guard lock(mutex_);
    record_.burstBytesSent += sent;
}

// The earliest moment at which Wake has something to do, or none. Timed entries already sent are
// left out, or they would keep the alarm in the past.
std::optional<std::chrono::steady_clock::time_point> AtModule::Alarm() const
{
    std::optional<std::chrono::steady_clock::time_point> first;
    auto consider = [&](const Moment& when, std::size_t slot) {
        if (!when.atMs || timedDone_[slot])
            return;
        auto due = started_ + std::chrono::milliseconds(*when.atMs);
        if (!first || due < *first)
            first = due;
    };
    for (std::size_t i = 0; i < opt_.unsolicited.size(); ++i)
        consider(opt_.unsolicited[i].when, i);
    for (std::size_t i = 0; i < opt_.bursts.size(); ++i)
        consider(opt_.bursts[i].when, opt_.unsolicited.size() + i);
    // The same features as in Features(), which is not const and cannot be called here. One left
    // out would have its alarm ignored, and Wake would reach it only when something else is due.
    for (const AtFeature* feature :
         {static_cast<const AtFeature*>(&phone_), static_cast<const AtFeature*>(&calls_),
          static_cast<const AtFeature*>(&sms_), static_cast<const AtFeature*>(&network_),
          static_cast<const AtFeature*>(&cells_), static_cast<const AtFeature*>(&consume_),
          static_cast<const AtFeature*>(&events_)}) {
        if (const auto due = feature->Alarm(); due && (!first || *due < *first))
            first = due;
    }
    return first;
}

void AtModule::Wake()
{
    // Read once, so what falls due while a burst is being sent waits for the next alarm. A late
    // call sends all that is due, texts before bursts, not in order of their times.
    const auto now = std::chrono::steady_clock::now();
    auto due = [&](const Moment& when, std::size_t slot) {
        if (!when.atMs || timedDone_[slot] || started_ + std::chrono::milliseconds(*when.atMs) > now)
            return false;
        // Marked before sending, so an entry goes out once per run, whether or not the sending
        // succeeds.
        timedDone_[slot] = true;
        return true;
    };
    for (std::size_t i = 0; i < opt_.unsolicited.size(); ++i) {
        if (due(opt_.unsolicited[i].when, i))
            Send(opt_.unsolicited[i]);
    }
    for (std::size_t i = 0; i < opt_.bursts.size(); ++i) {
        if (due(opt_.bursts[i].when, opt_.unsolicited.size() + i))
            Send(opt_.bursts[i]);
    }
    for (AtFeature* feature : Features()) {
        if (const auto at = feature->Alarm(); at && *at <= now)
            feature->Wake(now);
    }
}

} // namespace modemsim

namespace modemsim {

namespace {

// Twelve digits at most, so strtoull cannot overflow on an accepted text.
bool IsNumber(const std::string& text)
{
    return !text.empty() && text.size() <= 12 && std::all_of(text.begin(), text.end(), IsDigit);
}

Bytes AsBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace

void AtModule::AddFileHandlers()
{
    handlers_["#M2MCHDIR"] = [this](const AtCommand& c) {
        const auto fields = M2mFields(c.args);
        // ChangeFolder stands last in the condition because it acts: a command refused by the
        // earlier checks must not move the folder.
        if (c.form != AtForm::Set || !fields || fields->size() != 1 || !files_->ChangeFolder(fields->front()))
            return Error();
        RecordFiles();
        return Ok();
    };
    handlers_["#M2MWRITE"] = [this](const AtCommand& c) { return Write(c); };
    handlers_["#M2MREAD"] = [this](const AtCommand& c) { return Read(c); };
    handlers_["#M2MLIST"] = [this](const AtCommand& c) {
        if (c.form != AtForm::Action)
            return Error();
        // Line ends go between the entries only, as Format adds the outer ones. A folder without
        // files gives an empty info, so just OK is sent.
        std::string lines;
        for (const auto& [name, file] : files_->Files()) {
            if (!lines.empty())
                lines += "\r\n";
            lines += "#M2MLIST: \"" + name + "\"," + std::to_string(file.data.size());
        }
        return Ok(lines);
    };
    // Only the start of an application at once is known here.
    handlers_["#M2MRUN"] = [this](const AtCommand& c) {
        const auto fields = M2mFields(c.args);
        // Both fields are there once the size is checked, so the later tests may index them. The
        // file must exist in the current folder.
        if (c.form != AtForm::Set || !fields || fields->size() != 2 || (*fields)[0] != "2" ||
            !files_->InApplicationFolder() || files_->Find((*fields)[1]) == nullptr)
            return Error();
        std::lock_guard lock(mutex_);
        record_.started.push_back({files_->Current(), (*fields)[1]});
        return Ok();
    };
    handlers_["+M2M"] = [this](const AtCommand& c) {
        const auto fields = M2mFields(c.args);
        if (c.form != AtForm::Set || !fields || !std::all_of(fields->begin(), fields->end(), IsNumber))
            return Error();
        std::lock_guard lock(mutex_);
        record_.m2mSettings.push_back(c.args);
        return Ok();
    };
}

// Opens an upload and answers with the prompt alone; the result code follows from FinishUpload
// when the announced number of bytes has arrived.
AtReply AtModule::Write(const AtCommand& command)
{
    const auto fields = M2mFields(command.args);
    if (command.form != AtForm::Set || !fields || fields->size() < 2 || fields->size() > 3 ||
        fields->front().empty() || !IsNumber((*fields)[1]))
        return Error();
    const unsigned long long size = std::strtoull((*fields)[1].c_str(), nullptr, 10);
    // Checked before the buffer is reserved, so maxWrite also bounds the memory taken.
    if (size > opt_.m2m.maxWrite)
        return Error();
    bool flagged = false;
    if (fields->size() == 3) {
        if ((*fields)[2] != "0" && (*fields)[2] != "1")
            return Error();
        flagged = (*fields)[2] == "1";
    }
    upload_ = Upload{fields->front(), static_cast<std::size_t>(size), flagged, {}};
    upload_->data.reserve(upload_->left);
    AtReply prompt;
    // Sent as raw, because this prompt has neither a result code nor a form that changes with ATV.
    prompt.raw = AsBytes("\r\n>>> ");
    return prompt;
}

AtReply AtModule::Read(const AtCommand& command) const
{
    const auto fields = M2mFields(command.args);
    if (command.form != AtForm::Set || !fields || fields->size() != 1)
        return Error();
    const std::string& name = fields->front();
    const M2mFile* file = files_->Find(name);
    if (file == nullptr)
        return Error();
    // Built as raw bytes, since the data may hold anything and needs the marker right before it.
    // With readAnnounces, a 3-byte "a.bin" is sent as "\r\n#M2MREAD: \"a.bin\",3\r\n<<<", the 3
    // bytes and "\r\nOK\r\n".
    std::string head = numeric_ ? "" : "\r\n";
    if (opt_.m2m.readAnnounces)
        head += "#M2MREAD: \"" + name + "\"," + std::to_string(file->data.size()) + "\r\n";
    head += "<<<";
    AtReply reply;
    reply.raw = AsBytes(head);
    reply.raw->insert(reply.raw->end(), file->data.begin(), file->data.end());
    const Bytes ok = Format(Ok());
    reply.raw->insert(reply.raw->end(), ok.begin(), ok.end());
    return reply;
}

// Needs an open upload. With 5 bytes left and 8 at hand it takes 5 and returns 5, and Take reads
// the other 3 as the start of a command line.
std::size_t AtModule::TakeUpload(std::span<const std::uint8_t> bytes)
{
    const std::size_t taken = std::min(upload_->left, bytes.size());
    upload_->data.insert(upload_->data.end(), bytes.begin(),
                         bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    upload_->left -= taken;
    {
        std::lock_guard lock(mutex_);
        // Counted piece by piece, so the record shows how far an unfinished upload has come.
        record_.writeBytesTaken += taken;
    }
    // FinishUpload resets upload_, so nothing after this may touch it; taken is a local for that
    // reason.
    if (upload_->left == 0)
        FinishUpload();
    return taken;
}

void AtModule::FinishUpload()
{
    // Moved out and closed first, so the bytes that follow are read as commands again.
    Upload upload = std::move(*upload_);
    upload_.reset();
    if (opt_.m2m.writeHangs) {
        // From here on Take drops all input, and no answer is sent until Begin clears the flag.
        swallowing_ = true;
        return;
    }
    static constexpr std::uint8_t kImage[] = {'U', 'D', 'O', 'M'};
    // The size is tested first, as std::equal reads four bytes from the data without a check of
    // its own.
    const bool image =
        upload.data.size() >= 4 && std::equal(std::begin(kImage), std::end(kImage), upload.data.begin());
    // A flagged file must begin with the bytes "UDOM", an unflagged one may hold anything. With
    // errorAfterWrite the data is taken in full, then dropped and answered ERROR.
    const bool stored = !opt_.m2m.errorAfterWrite && (!upload.flagged || image);
    if (stored) {
        files_->Store(upload.name, M2mFile{std::move(upload.data), upload.flagged});
        // Before the answer, so a test that has seen the OK finds the file in the record.
        RecordFiles();
    }
    line_.Answer(Format(stored ? Ok() : Error()));
}

// Has to be called after each change to files_, since Record shows these copies and not files_
// itself.
void AtModule::RecordFiles()
{
    std::lock_guard lock(mutex_);
    record_.files = files_->All();
    record_.folder = files_->Current();
}

} // namespace modemsim
