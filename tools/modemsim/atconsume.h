#pragma once

#include "atcommand.h"

#include <mutex>
#include <string>
#include <vector>

// The consumption monitor: AT#ENACONSUME and its ten rules, AT#CONSUMECFG.
namespace modemsim {

struct ConsumeOptions {
};

// What a test may read back.
struct ConsumeRecord {
};

class AtConsume final : public AtFeature {
public:
    AtConsume(const ConsumeOptions& options, AtFeatureContext& module);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    ConsumeRecord Record() const;

private:
    const ConsumeOptions& opt_;
    AtFeatureContext& module_;

    mutable std::mutex mutex_;
    ConsumeRecord record_;
};

} // namespace modemsim
