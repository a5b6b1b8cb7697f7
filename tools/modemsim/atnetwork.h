#pragma once

#include "atcommand.h"

#include <mutex>
#include <string>
#include <vector>

// Registration and operators: AT+CREG, AT+COPS (read, set and the =? scan), AT+COPN, AT+WS46, AT#WS46.
namespace modemsim {

struct NetworkOptions {
};

// What a test may read back.
struct NetworkRecord {
};

class AtNetwork final : public AtFeature {
public:
    AtNetwork(const NetworkOptions& options, AtFeatureContext& module);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    NetworkRecord Record() const;

private:
    const NetworkOptions& opt_;
    AtFeatureContext& module_;

    mutable std::mutex mutex_;
    NetworkRecord record_;
};

} // namespace modemsim
