/*
 * Keeps the settings of a consumption monitor and answers the two commands that read and write
 * them. Begin fills record_ from the options; after that the handlers read and change it under the
 * mutex, and Record hands out a copy. A Set command is split at its commas, every parameter is
 * checked against the value it would replace, and only when all pass is anything stored and the
 * raw argument text logged. A refused command therefore leaves no trace in the record.
 */
#include "atconsume.h"

#include <algorithm>
#include <optional>

namespace modemsim {

namespace {

constexpr unsigned kConsumeItems = 12;
constexpr unsigned kConsumeActions = 5;
constexpr unsigned long long kConsumeThresholdMax = 2147483647ULL;

// Always returns at least one part, so callers may read p[0] unchecked. Empty parts are kept:
// "3,,1" gives "3", "" and "1", and a trailing comma adds an empty last part.
std::vector<std::string> ConsumeSplit(const std::string& args)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = args.find(',', from);
        parts.push_back(args.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return parts;
        from = comma + 1;
    }
}

// A decimal parameter within [low, high]; an empty one keeps `current`. Nullopt when it is malformed.
std::optional<unsigned> ConsumeNumber(const std::string& text, unsigned current, unsigned long long low,
                                      unsigned long long high)
{
    // The current value is returned without a range check.
    if (text.empty())
        return current;
    // Ten digits are enough for any limit used here and keep std::stoull from overflowing; signs
    // and blanks are refused.
    if (text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

std::string ConsumeLine(unsigned rule, const ConsumeRuleSetting& s)
{
    return "#CONSUMECFG: " + std::to_string(rule) + ',' + std::to_string(s.item) + ',' +
           std::to_string(s.enabled) + ',' + std::to_string(s.duration) + ',' + std::to_string(s.value) +
           ',' + std::to_string(s.action);
}

} // namespace

AtConsume::AtConsume(const ConsumeOptions& options, AtFeatureContext& module) : opt_(options), module_(module)
{
}

void AtConsume::Begin()
{
    // Set outside the lock because only the serving thread uses it; Record does not show it.
    silentLeft_ = opt_.silentReads;
    std::lock_guard lock(mutex_);
    record_ = {};
    record_.mode = opt_.mode;
    record_.storing = opt_.storing;
    record_.period = opt_.period;
    // Sized before the options' rules are copied in, so rule n sits at index n - 1. The handlers
    // count on this size matching opt_.ruleCount, which must not change while serving.
    record_.rules.assign(opt_.ruleCount, ConsumeRuleSetting{});
    for (const auto& [rule, setting] : opt_.rules) {
        // Rule numbers outside the list are passed over; 0 would otherwise wrap round in rule - 1.
        if (rule >= 1 && rule <= opt_.ruleCount)
            record_.rules[rule - 1] = setting;
    }
}

void AtConsume::AddHandlers(AtHandlers& handlers)
{
    handlers["#ENACONSUME"] = [this](const AtCommand& c) { return EnaConsume(c); };
    handlers["#CONSUMECFG"] = [this](const AtCommand& c) { return ConsumeCfg(c); };
}

AtReply AtConsume::EnaConsume(const AtCommand& command)
{
    if (!opt_.supported)
        return AtError();
    std::lock_guard lock(mutex_);
    switch (command.form) {
    case AtForm::Test:
        return AtOk("#ENACONSUME: (0-2),(0,1),(0,8-24)");
    case AtForm::Read:
        // Each silent read uses up one count and sends no bytes, not even a final result. With
        // silentReads at 2, the third read is the first one answered.
        if (silentLeft_ > 0) {
            --silentLeft_;
            AtReply none;
            none.raw = Bytes{};
            return none;
        }
        return AtOk("#ENACONSUME: " + std::to_string(record_.mode) + ',' + std::to_string(record_.storing) +
                    ',' + std::to_string(record_.period));
    case AtForm::Set: {
        const std::vector<std::string> p = ConsumeSplit(command.args);
        // The mode may not be left out, though storing and period may: "2,,8" sets mode 2 and
        // period 8 and keeps storing.
        if (p.size() > 3 || p[0].empty())
            return AtCme(4);
        const auto mode = ConsumeNumber(p[0], record_.mode, 0, 2);
        const auto storing = ConsumeNumber(p.size() > 1 ? p[1] : "", record_.storing, 0, 1);
        const auto period = ConsumeNumber(p.size() > 2 ? p[2] : "", record_.period, 0, 24);
        // The range check above allows 0 to 24, so the gap from 1 to 7 is closed here.
        if (!mode || !storing || !period || (*period != 0 && *period < 8))
            return AtCme(4);
        record_.mode = *mode;
        record_.storing = *storing;
        record_.period = *period;
        record_.settings.push_back(command.args);
        return AtOk();
    }
    case AtForm::Action:
        break;
    }
    return AtError();
}

AtReply AtConsume::ConsumeCfg(const AtCommand& command)
{
    if (!opt_.supported)
        return AtError();
    std::lock_guard lock(mutex_);
    switch (command.form) {
    case AtForm::Test:
        return AtOk("#CONSUMECFG: (1-" + std::to_string(opt_.ruleCount) + "),(1-12),(0,1),(0-" +
                    std::to_string(kConsumeThresholdMax) + "),(0-" + std::to_string(kConsumeThresholdMax) +
                    "),(0-5)");
    case AtForm::Read: {
        std::string info;
        for (unsigned rule = 1; rule <= opt_.ruleCount; ++rule) {
            std::string line = ConsumeLine(rule, record_.rules[rule - 1]);
            // The replacement is written as it stands, without adding the prefix or the rule
            // number.
            if (auto own = opt_.lineFor.find(rule); own != opt_.lineFor.end())
                line = own->second;
            if (line.empty())
                continue;
            // The separator depends on what has been written so far, not on the rule number, so
            // leaving out rule 1 gives no leading line break.
            info += (info.empty() ? "" : "\r\n") + line;
        }
        return AtOk(info);
    }
    case AtForm::Set: {
        const std::vector<std::string> p = ConsumeSplit(command.args);
        if (p.size() > 6 || p[0].empty())
            return AtCme(4);
        // The 0 passed as current is never used, as an empty rule number was refused above.
        const auto rule = ConsumeNumber(p[0], 0, 1, opt_.ruleCount);
        if (!rule)
            return AtCme(4);
        // A reference into the live record: the checks below read the old values through it, and
        // it is written only once all have passed.
        ConsumeRuleSetting& s = record_.rules[*rule - 1];
        // Parameters missing at the end read as empty and so keep their values: "2,,1" only
        // switches rule 2 on.
        const auto at = [&](std::size_t i) { return i < p.size() ? p[i] : std::string(); };
        const auto item = ConsumeNumber(at(1), s.item, 1, kConsumeItems);
        const auto enabled = ConsumeNumber(at(2), s.enabled, 0, 1);
        const auto duration = ConsumeNumber(at(3), s.duration, 0, kConsumeThresholdMax);
        const auto value = ConsumeNumber(at(4), s.value, 0, kConsumeThresholdMax);
        const auto action = ConsumeNumber(at(5), s.action, 0, kConsumeActions);
        if (!item || !enabled || !duration || !value || !action)
            return AtCme(4);
        s = {*item, *enabled, *duration, *value, *action};
        record_.ruleWrites.push_back(command.args);
        return AtOk();
    }
    case AtForm::Action:
        break;
    }
    return AtError();
}

ConsumeRecord AtConsume::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

} // namespace modemsim
