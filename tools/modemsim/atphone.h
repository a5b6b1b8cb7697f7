#pragma once

#include "atcommand.h"

#include <mutex>
#include <string>
#include <vector>

// The SIM's phonebook storages ("SM", the last dialled numbers "LD", ...): AT+CPBS, AT+CPBR, AT+CPBW.
namespace modemsim {

struct PhoneOptions {
};

// What a test may read back.
struct PhoneRecord {
};

class AtPhone final : public AtFeature {
public:
    AtPhone(const PhoneOptions& options, AtFeatureContext& module);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    PhoneRecord Record() const;

private:
    const PhoneOptions& opt_;
    AtFeatureContext& module_;

    mutable std::mutex mutex_;
    PhoneRecord record_;
};

} // namespace modemsim
