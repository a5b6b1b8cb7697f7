#pragma once

#include "atcommand.h"

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The consumption monitor: AT#ENACONSUME and its ten rules, AT#CONSUMECFG.
namespace modemsim {

// One rule as AT#CONSUMECFG holds it.
struct ConsumeRuleSetting {
    unsigned item = 1; // 1..12
    unsigned enabled = 0;
    unsigned duration = 0;
    unsigned value = 0;
    unsigned action = 0; // 0..5
};

struct ConsumeOptions {
    // False: a module without the monitor, every form of both commands answered ERROR.
    bool supported = true;
    unsigned mode = 0;    // 0 disabled, 1 disabled but the life counter, 2 enabled
    unsigned storing = 0; // 0 at shutdown, 1 also periodically
    unsigned period = 0;  // 0 or 8..24 (hours)
    // How many rules the module keeps and lists (a firmware that lists eleven, say); set commands take
    // rule numbers 1..ruleCount.
    unsigned ruleCount = 10;
    std::map<unsigned, ConsumeRuleSetting> rules; // by rule number; the others: item 1, all else 0
    // A rule's line as AT#CONSUMECFG? writes it instead of its own (garbage); an empty text leaves the line
    // out.
    std::map<unsigned, std::string> lineFor;
    // The first so many AT#ENACONSUME? go unanswered (the echo still comes).
    unsigned silentReads = 0;
};

// What a test may read back.
struct ConsumeRecord {
    unsigned mode = 0;
    unsigned storing = 0;
    unsigned period = 0;
    std::vector<ConsumeRuleSetting> rules; // rule n at n - 1
    std::vector<std::string> settings;     // the arguments of every AT#ENACONSUME= taken, as received
    std::vector<std::string> ruleWrites;   // the arguments of every AT#CONSUMECFG= taken, as received
};

class AtConsume final : public AtFeature {
public:
    AtConsume(const ConsumeOptions& options, AtFeatureContext& module);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    ConsumeRecord Record() const;

private:
    AtReply EnaConsume(const AtCommand& command);
    AtReply ConsumeCfg(const AtCommand& command);

    const ConsumeOptions& opt_;
    AtFeatureContext& module_;
    unsigned silentLeft_ = 0; // serving thread only

    mutable std::mutex mutex_;
    ConsumeRecord record_;
};

} // namespace modemsim
