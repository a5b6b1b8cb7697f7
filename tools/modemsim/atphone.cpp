#include "atphone.h"

namespace modemsim {

AtPhone::AtPhone(const PhoneOptions& options, AtFeatureContext& module) : opt_(options), module_(module)
{
}

void AtPhone::Begin()
{
    std::lock_guard lock(mutex_);
    record_ = {};
}

void AtPhone::AddHandlers(AtHandlers& /*handlers*/) {}

PhoneRecord AtPhone::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

} // namespace modemsim
