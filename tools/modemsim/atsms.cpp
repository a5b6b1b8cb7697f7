#include "atsms.h"

namespace modemsim {

AtSms::AtSms(const SmsOptions& options, AtFeatureContext& module) : opt_(options), module_(module)
{
}

void AtSms::Begin()
{
    std::lock_guard lock(mutex_);
    record_ = {};
}

void AtSms::AddHandlers(AtHandlers& /*handlers*/) {}

SmsRecord AtSms::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

} // namespace modemsim
