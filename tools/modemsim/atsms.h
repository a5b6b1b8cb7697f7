#pragma once

#include "atcommand.h"

#include <mutex>
#include <string>
#include <vector>

// The SIM's messages: AT+CPMS, AT+CSCA, AT+CMGF, AT+CSCS, AT+CMGL, AT+CMGD, AT+CMGS in text and PDU mode.
namespace modemsim {

struct SmsOptions {
};

// What a test may read back.
struct SmsRecord {
};

class AtSms final : public AtFeature {
public:
    AtSms(const SmsOptions& options, AtFeatureContext& module);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    SmsRecord Record() const;

private:
    const SmsOptions& opt_;
    AtFeatureContext& module_;

    mutable std::mutex mutex_;
    SmsRecord record_;
};

} // namespace modemsim
