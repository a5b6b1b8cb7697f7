/*
 * Stores event-monitor settings and answers the four commands that read and change them. Set
 * arguments go through EventFields, which splits them and notes which were quoted, and then
 * through small checkers that return nullopt for a bad value. A handler stores only after every
 * check it makes has passed, and then appends the whole command line to record_.writes, so
 * accepted writes of all four commands stand there in order of arrival. Each handler holds the
 * mutex throughout, and Record takes it too, so a handler must not call Record.
 */
#include "atevents.h"

#include <optional>

namespace modemsim {

namespace {

struct EventField {
    std::string text;
    // Kept apart from the text because the quotes are gone by then: a quoted "1" is no number, and
    // an unquoted label is no label.
    bool quoted = false;
};

// The parameters of a set command: split at commas outside quotes, quotes taken off. Inside a quoted
// parameter "\22" stands for a double quote. nullopt: a quote left open.
std::optional<std::vector<EventField>> EventFields(const std::string& args)
{
    // Starts with one empty field, so empty arguments give one field rather than none, and callers
    // may read the first.
    std::vector<EventField> fields(1);
    bool inQuotes = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const char c = args[i];
        // A quote only toggles the state and is never stored. For "AT\22A\22" in quotes the
        // field's text becomes AT"A", with quoted set.
        if (c == '"') {
            inQuotes = !inQuotes;
            fields.back().quoted = true;
        } else if (inQuotes && c == '\\' && args.compare(i, 3, "\\22") == 0) {
            fields.back().text += '"';
            // Together with the loop's own step this passes over all three characters of the
            // escape.
            i += 2;
        } else if (!inQuotes && c == ',') {
            fields.emplace_back();
        } else {
            // Blanks are kept as well, so " 1" later fails as a number.
            fields.back().text += c;
        }
    }
    if (inQuotes)
        return std::nullopt;
    return fields;
}

// Takes only unquoted decimal digits and, having no current value to fall back on, refuses an
// empty field.
std::optional<int> EventNumber(const EventField& field, int low, int high)
{
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow.
    if (field.quoted || field.text.empty() || field.text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : field.text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// 1..5 for "CONSUME1".."CONSUME5"; nullopt for any other label.
std::optional<std::size_t> ConsumeLabel(const EventField& field)
{
    // The exact length of 8 makes reading text[7] valid and refuses "CONSUME10". Case matters.
    if (!field.quoted || field.text.size() != 8 || field.text.compare(0, 7, "CONSUME") != 0)
        return std::nullopt;
    const char n = field.text[7];
    if (n < '1' || n > '5')
        return std::nullopt;
    return static_cast<std::size_t>(n - '0');
}

bool EventIpAddress(const std::string& text)
{
    int parts = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = text.find('.', from);
        const std::string part = text.substr(from, dot == std::string::npos ? dot : dot - from);
        // The length test refuses padded parts such as "0001", which EventNumber alone would take
        // as 1.
        if (!EventNumber({part, false}, 0, 255) || part.size() > 3)
            return false;
        ++parts;
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    // Counted at the end, so both "10.0.1" and "10.0.0.0.1" fail here although each part is in
    // range.
    return parts == 4;
}

} // namespace

AtEvents::AtEvents(const EventOptions& options, AtFeatureContext& module) : opt_(options), module_(module) {}

void AtEvents::Begin()
{
    std::lock_guard lock(mutex_);
    record_ = {};
    // Must follow the reset above, which would otherwise wipe these starting values. The log of
    // writes starts empty.
    record_.consume = opt_.consume;
    record_.monitorEnabled = opt_.monitorEnabled;
    record_.ipAddress = opt_.ipAddress;
    record_.port = opt_.port;
}

void AtEvents::AddHandlers(AtHandlers& handlers)
{
    handlers["#EVMONI"] = [this](const AtCommand& c) { return EvMoni(c); };
    handlers["#ENAEVMONI"] = [this](const AtCommand& c) { return EnaEvMoni(c); };
    handlers["#IPCONSUMECFG"] = [this](const AtCommand& c) { return IpConsumeCfg(c); };
    handlers["#BLOCKCONSUME"] = [this](const AtCommand& c) { return BlockConsume(c); };
}

EventRecord AtEvents::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

AtReply AtEvents::EvMoni(const AtCommand& command)
{
    std::lock_guard lock(mutex_);
    switch (command.form) {
    case AtForm::Read: {
        // The stored command is shown inside quotes with its own quotes as they are.
        const std::string between = opt_.entriesWithoutLineEnds ? "" : "\r\n";
        std::string info;
        // Entry n is shown under label n + 1, the reverse of the Set form's step. The separator
        // goes before each entry but the first, so the list has no trailing line break.
        for (std::size_t n = 0; n < record_.consume.size(); ++n) {
            const EventEntry& e = record_.consume[n];
            if (n > 0)
                info += between;
            info += "#EVMONI: \"CONSUME" + std::to_string(n + 1) + "\"," + std::to_string(e.enabled) + "," +
                    std::to_string(e.timeout) + ",\"" + e.command + "\"";
        }
        return AtOk(info);
    }
    case AtForm::Test:
        return AtOk(
            "#EVMONI: (\"CONSUME1\",\"CONSUME2\",\"CONSUME3\",\"CONSUME4\",\"CONSUME5\"),(0,1),(0-255),"
            "(\"\")");
    case AtForm::Set: {
        // Only writing is refused; the Read and Test forms still answer.
        if (opt_.refuseEntryWrite)
            return AtError();
        const auto fields = EventFields(command.args);
        if (!fields || fields->size() < 2 || fields->size() > 4)
            return AtError();
        const auto label = ConsumeLabel((*fields)[0]);
        const auto enabled = EventNumber((*fields)[1], 0, 1);
        if (!label || !enabled)
            return AtError();
        // Changes are made on a copy, so a bad timeout or command further on leaves the stored
        // entry as it was. Label CONSUME2 is index 1.
        EventEntry entry = record_.consume[*label - 1];
        entry.enabled = *enabled;
        // Parameters left off the end keep their stored values: "CONSUME2",1 only switches the
        // entry on. An empty timeout between commas is refused, not kept.
        if (fields->size() > 2) {
            const auto timeout = EventNumber((*fields)[2], 0, 255);
            if (!timeout)
                return AtError();
            entry.timeout = *timeout;
        }
        if (fields->size() > 3) {
            // The 240 limit applies to the decoded text, where each \22 counts as one character.
            if (!(*fields)[3].quoted || (*fields)[3].text.size() > 240)
                return AtError();
            entry.command = (*fields)[3].text;
        }
        record_.consume[*label - 1] = entry;
        record_.writes.push_back(command.line);
        return AtOk();
    }
    case AtForm::Action:
        break;
    }
    return AtError();
}

AtReply AtEvents::EnaEvMoni(const AtCommand& command)
{
    std::lock_guard lock(mutex_);
    switch (command.form) {
    case AtForm::Read:
        return AtOk("#ENAEVMONI: " + std::to_string(record_.monitorEnabled));
    case AtForm::Test:
        return AtOk("#ENAEVMONI: (0,1)");
    case AtForm::Set: {
        if (opt_.refuseEnable)
            return AtError();
        const auto fields = EventFields(command.args);
        // Stays empty for an open quote, a second parameter or a value other than 0 and 1, so one
        // test below covers all three.
        std::optional<int> on;
        if (fields && fields->size() == 1)
            on = EventNumber((*fields)[0], 0, 1);
        if (!on)
            return AtError();
        record_.monitorEnabled = *on;
        record_.writes.push_back(command.line);
        return AtOk();
    }
    case AtForm::Action:
        break;
    }
    return AtError();
}

AtReply AtEvents::IpConsumeCfg(const AtCommand& command)
{
    std::lock_guard lock(mutex_);
    switch (command.form) {
    case AtForm::Read:
        // Context 1, no secure socket, the address and port, and the retry count that follows them.
        return AtOk("#IPCONSUMECFG: 1,0,\"" + record_.ipAddress + "\"," + std::to_string(record_.port) +
                    ",0");
    case AtForm::Test:
        return AtOk("#IPCONSUMECFG: (1-6),(0,1),,(1-65535),(0-3)");
    case AtForm::Set: {
        if (opt_.refuseIpSettings)
            return AtError();
        const auto fields = EventFields(command.args);
        if (!fields || fields->size() < 4 || fields->size() > 5)
            return AtError();
        // Indexes up to 3 are valid from here on because fewer than four fields were refused
        // above.
        const auto& f = *fields;
        const auto port = EventNumber(f[3], 1, 65535);
        // The first two numbers are checked for range but not stored; the record keeps only the
        // address and the port.
        if (!EventNumber(f[0], 1, 6) || !EventNumber(f[1], 0, 1) || !f[2].quoted ||
            !EventIpAddress(f[2].text) || !port)
            return AtError();
        record_.ipAddress = f[2].text;
        // The cast cannot change the value, as the port was checked to be 1 to 65535.
        record_.port = static_cast<unsigned>(*port);
        record_.writes.push_back(command.line);
        return AtOk();
    }
    case AtForm::Action:
        break;
    }
    return AtError();
}

AtReply AtEvents::BlockConsume(const AtCommand& command)
{
    std::lock_guard lock(mutex_);
    switch (command.form) {
    case AtForm::Read: {
        std::string info;
        // Lists every service, blocked or not, numbered from 1.
        for (std::size_t s = 0; s < record_.blocked.size(); ++s) {
            if (s > 0)
                info += "\r\n";
            info += "#BLOCKCONSUME: " + std::to_string(s + 1) + "," + std::to_string(record_.blocked[s]);
        }
        return AtOk(info);
    }
    case AtForm::Test:
        return AtOk("#BLOCKCONSUME: (1-7),(0,1)");
    case AtForm::Set: {
        const auto fields = EventFields(command.args);
        // Both parameters are required; there is no short form that keeps the old value.
        if (!fields || fields->size() != 2)
            return AtError();
        const auto service = EventNumber((*fields)[0], 1, 7);
        const auto block = EventNumber((*fields)[1], 0, 1);
        if (!service || !block)
            return AtError();
        // Services 1 to 7 map to indexes 0 to 6, so "3,1" sets blocked[2] to 1.
        record_.blocked[static_cast<std::size_t>(*service - 1)] = *block;
        record_.writes.push_back(command.line);
        return AtOk();
    }
    case AtForm::Action:
        break;
    }
    // The Action form ends here: the command without parameters is an error.
    return AtError();
}

} // namespace modemsim
