#include "atcalls.h"

namespace modemsim {

AtCalls::AtCalls(const CallOptions& options, AtFeatureContext& module, AtPhone& phone) : opt_(options), module_(module), phone_(phone)
{
}

void AtCalls::Begin()
{
    std::lock_guard lock(mutex_);
    record_ = {};
}

void AtCalls::AddHandlers(AtHandlers& /*handlers*/) {}

CallRecord AtCalls::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

} // namespace modemsim
