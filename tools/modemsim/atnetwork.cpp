/*
 * Answers the registration and operator commands of a simulated modem from fixed options and a
 * small mutable record. Begin loads the record, AddHandlers ties each command name to a member
 * function, and the set forms of the operator and mode commands change the record that their read
 * forms report. An operator scan may be put off: the command then gives an empty raw reply, Alarm
 * tells the due time and Wake speaks the result. mutex_ guards record_, so that Record can copy it
 * out while commands are being handled.
 */
#include "atnetwork.h"

#include "atmodule.h"

#include <algorithm>

namespace modemsim {

namespace {

// Arguments split at commas outside double quotes; quotes removed.
std::vector<std::string> SplitArguments(const std::string& args)
{
    // Starting with one empty part means the result is never empty, so a caller may read parts[0]
    // without a check. The text 1,0,"A,B" gives the three parts 1, 0 and A,B; a trailing comma
    // adds an empty part.
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : args) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Takes one to three decimal digits up to max. The length and digit checks come before std::stoul,
// which would otherwise throw on text such as "" or "x". "007" gives 7, while "0001" and "-1" give
// nullopt.
std::optional<unsigned> Number(const std::string& text, unsigned max)
{
    if (text.empty() || text.size() > 3 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned value = static_cast<unsigned>(std::stoul(text));
    if (value > max)
        return std::nullopt;
    return value;
}

// 27.007: 30 no network service, 32 network not allowed (emergency calls only), 50 incorrect parameters.
constexpr int kNoNetworkService = 30;
constexpr int kNetworkNotAllowed = 32;
constexpr int kIncorrectParameters = 50;

} // namespace

// The 22201 entry bears the same name as the default AtIdentity::operatorName, so the scan and the
// read form agree at start. The forbidden entry lets a selection end in error 32, and the empty
// short names cannot be selected by short format.
std::vector<NetworkOperator> DefaultOperators()
{
    return {
        {2, "Vorel Net", "VNet", "22201", 7},    {1, "Hollin Mobile", "Hollin", "22210", 2},
        {1, "Barrow Telecom", "", "22288", 0},   {3, "Quent Wireless", "QW", "22299", 7},
        {0, "Orbel", "", "22250", std::nullopt},
    };
}

std::vector<std::pair<std::string, std::string>> DefaultOperatorNames()
{
    return {
        {"20201", "Adamant GR"}, {"20404", "Lowland NL"},     {"20801", "Ferrand FR"},
        {"21401", "Castell ES"}, {"22201", "Vorel Net"},      {"22210", "Hollin Mobile"},
        {"22250", "Orbel"},      {"22288", "Barrow Telecom"}, {"22299", "Quent Wireless"},
        {"23415", "Alder UK"},   {"26201", "Rhein Funk"},     {"310410", "Prairie Wireless"},
    };
}

// Options, module and identity are kept as references and must outlive this object. The record
// holds no option values until Begin runs.
AtNetwork::AtNetwork(const NetworkOptions& options, AtFeatureContext& module, const AtIdentity& identity)
    : opt_(options), module_(module), identity_(identity)
{
}

void AtNetwork::Begin()
{
    std::lock_guard lock(mutex_);
    record_ = {};
    record_.copsMode = opt_.copsMode;
    // An empty name stands for no registration. The access technology is copied all the same, but
    // the read form leaves it out while the name is empty.
    record_.operatorName = opt_.registered ? identity_.operatorName : std::string();
    record_.act = opt_.act;
    record_.networkMode = opt_.networkMode;
    record_.iotCurrent = opt_.iotCurrent;
    scanDue_.reset();
}

void AtNetwork::AddHandlers(AtHandlers& handlers)
{
    handlers["+CREG"] = [this](const AtCommand& c) { return Registration(c); };
    handlers["+COPS"] = [this](const AtCommand& c) { return Operator(c); };
    handlers["+COPN"] = [this](const AtCommand& c) { return OperatorNames(c); };
    handlers["+WS46"] = [this](const AtCommand& c) { return NetworkMode(c); };
    handlers["#WS46"] = [this](const AtCommand& c) { return IotTechnology(c); };
}

// The set form only checks its argument for 0 to 2; nothing is stored, so the read form goes on
// reporting 0 as its first value. A registration in the options wins over the identity's.
AtReply AtNetwork::Registration(const AtCommand& c) const
{
    switch (c.form) {
    case AtForm::Test:
        return AtOk("+CREG: (0-2)");
    case AtForm::Read:
        return AtOk("+CREG: 0," + std::to_string(opt_.registration.value_or(identity_.registration)));
    case AtForm::Set:
        return Number(c.args, 2) ? AtOk() : AtCme(kIncorrectParameters);
    default:
        return AtError();
    }
}

AtReply AtNetwork::Operator(const AtCommand& c)
{
    switch (c.form) {
    case AtForm::Test:
        return Scan();
    case AtForm::Read: {
        std::lock_guard lock(mutex_);
        // The access technology is nested under the name because it is the fourth field and cannot
        // stand without the two before it. Mode 0 with "Vorel Net" and 7 reads +COPS: 0,0,"Vorel
        // Net",7; after deregistering it is just +COPS: 2.
        std::string line = "+COPS: " + std::to_string(record_.copsMode);
        if (!record_.operatorName.empty()) {
            line += ",0,\"" + record_.operatorName + "\"";
            if (record_.act)
                line += "," + std::to_string(*record_.act);
        }
        return AtOk(line);
    }
    case AtForm::Set:
        return SetOperator(c.args);
    default:
        return AtError();
    }
}

AtReply AtNetwork::SetOperator(const std::string& args)
{
    const std::vector<std::string> parts = SplitArguments(args);
    std::lock_guard lock(mutex_);
    // Stored before any check, so refused selections show up in the record too.
    record_.selects.push_back(args);
    const std::optional<unsigned> mode = Number(parts[0], 4);
    if (!mode)
        return AtCme(kIncorrectParameters);
    switch (*mode) {
    // Further arguments are ignored here, and the home operator is set even if the options started
    // the module unregistered.
    case 0: {
        // Back to the home network.
        record_.copsMode = 0;
        record_.operatorName = identity_.operatorName;
        record_.act = opt_.act;
        return AtOk();
    }
    case 2:
        record_.copsMode = 2;
        record_.operatorName.clear();
        record_.act.reset();
        return AtOk();
    case 3:
        return AtOk();
    default:
        break;
    }
    // Manual (1) or manual then automatic (4): format, operator and perhaps the access technology.
    if (parts.size() < 3 || parts.size() > 4)
        return AtCme(kIncorrectParameters);
    const std::optional<unsigned> format = Number(parts[1], 2);
    if (!format)
        return AtCme(kIncorrectParameters);
    std::optional<unsigned> act;
    if (parts.size() == 4) {
        act = Number(parts[3], 9);
        if (!act)
            return AtCme(kIncorrectParameters);
    }
    // The format picks which name is compared: 0 long, 1 short, 2 numeric. The match is exact, the
    // first one wins, and the empty-name test keeps "" from choosing an operator that has no short
    // name.
    const auto chosen =
        std::find_if(opt_.operators.begin(), opt_.operators.end(), [&](const NetworkOperator& o) {
            const std::string& name = *format == 0 ? o.longName : *format == 1 ? o.shortName : o.numeric;
            return !name.empty() && name == parts[2];
        });
    // Both refusals return before the record is written, so a failed selection leaves the former
    // registration in place.
    if (chosen == opt_.operators.end())
        return AtCme(kNoNetworkService);
    if (chosen->availability == 3)
        return AtCme(kNetworkNotAllowed);
    // A technology given in the command wins over the one in the list. For 1,2,"22210" with the
    // default operators, the record becomes mode 1, "Hollin Mobile" and technology 2.
    record_.copsMode = *mode == 4 ? 0 : 1;
    record_.operatorName = chosen->longName;
    record_.act = act ? act : chosen->act;
    return AtOk();
}

std::string AtNetwork::ScanList() const
{
    std::string line = "+COPS: ";
    for (const NetworkOperator& o : opt_.operators) {
        line += "(" + std::to_string(o.availability) + ",\"" + o.longName + "\",\"" + o.shortName + "\",\"" +
                o.numeric + "\"";
        if (o.act)
            line += "," + std::to_string(*o.act);
        // Each entry brings its own trailing comma; the one added at the return then makes the
        // empty field, as in ...),,(0-4),(0-2).
        line += "),";
    }
    // After the list: the supported modes and formats, behind an empty field.
    return line + ",(0-4),(0-2)";
}

AtReply AtNetwork::Scan()
{
    {
        std::lock_guard lock(mutex_);
        ++record_.scans;
    }
    if (opt_.scanMs == 0)
        return opt_.scanRefused ? AtCme(kNoNetworkService) : AtOk(ScanList());
    // A slow scan: nothing now, the answer when the scan is over.
    scanDue_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(opt_.scanMs);
    AtReply pending;
    pending.raw = Bytes{};
    return pending;
}

std::optional<std::chrono::steady_clock::time_point> AtNetwork::Alarm() const
{
    return scanDue_;
}

void AtNetwork::Wake(std::chrono::steady_clock::time_point /*now*/)
{
    // Cleared first, so that Alarm stops reporting this scan. The time passed in is not compared,
    // so the caller must wait for the due time before calling.
    scanDue_.reset();
    const bool numeric = module_.Numeric();
    if (opt_.scanRefused) {
        // The module's own error form is not reachable from here; the verbose plain one stands in.
        module_.Speak(numeric ? "4\r" : "\r\nERROR\r\n");
        return;
    }
    const std::string list = ScanList();
    // In numeric mode the result is the digit 0 with a carriage return, in verbose mode OK between
    // line breaks. The mode is the one in force now, not when the scan was asked for.
    module_.Speak(numeric ? list + "\r\n0\r" : "\r\n" + list + "\r\n\r\nOK\r\n");
}

AtReply AtNetwork::OperatorNames(const AtCommand& c) const
{
    if (c.form == AtForm::Test)
        return AtOk();
    if (c.form != AtForm::Action)
        return AtError();
    // Breaks go between entries only, none before the first or after the last; an empty table
    // leaves the text empty and still answers OK.
    std::string info;
    for (const auto& [numeric, name] : opt_.operatorNames) {
        if (!info.empty())
            info += "\r\n";
        info += "+COPN: \"" + numeric + "\",\"" + name + "\"";
    }
    return AtOk(info);
}

AtReply AtNetwork::NetworkMode(const AtCommand& c)
{
    switch (c.form) {
    case AtForm::Test:
        return AtOk("+WS46: " + opt_.networkModeTest);
    case AtForm::Read: {
        std::lock_guard lock(mutex_);
        return AtOk("+WS46: " + std::to_string(record_.networkMode));
    }
    case AtForm::Set: {
        // Any number of up to three digits is stored; the offered modes are free text and are not
        // consulted.
        const std::optional<unsigned> mode = Number(c.args, 999);
        if (!mode)
            return AtCme(kIncorrectParameters);
        std::lock_guard lock(mutex_);
        record_.networkMode = *mode;
        return AtOk();
    }
    default:
        return AtError();
    }
}

AtReply AtNetwork::IotTechnology(const AtCommand& c)
{
    // With the option off every form is refused, the test form included.
    if (!opt_.iotTechnology)
        return AtError();
    switch (c.form) {
    case AtForm::Test:
        return AtOk("#WS46: " + opt_.iotTest);
    case AtForm::Read: {
        std::lock_guard lock(mutex_);
        return AtOk("#WS46: " + std::to_string(record_.iotCurrent));
    }
    case AtForm::Set: {
        const std::optional<unsigned> value = Number(c.args, 2);
        if (!value)
            return AtCme(kIncorrectParameters);
        std::lock_guard lock(mutex_);
        record_.iotCurrent = *value;
        return AtOk();
    }
    default:
        return AtError();
    }
}

// Returns a copy made under the lock, so what the caller holds does not change with later
// commands.
NetworkRecord AtNetwork::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

} // namespace modemsim
