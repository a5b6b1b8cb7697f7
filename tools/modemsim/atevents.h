#pragma once

#include "atcommand.h"

#include <mutex>
#include <string>
#include <vector>

// The event monitor entries the consumption actions live in (AT#EVMONI, AT#ENAEVMONI), the alert address (AT#IPCONSUMECFG) and the service blocks (AT#BLOCKCONSUME).
namespace modemsim {

struct EventOptions {
};

// What a test may read back.
struct EventRecord {
};

class AtEvents final : public AtFeature {
public:
    AtEvents(const EventOptions& options, AtFeatureContext& module);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    EventRecord Record() const;

private:
    const EventOptions& opt_;
    AtFeatureContext& module_;

    mutable std::mutex mutex_;
    EventRecord record_;
};

} // namespace modemsim
