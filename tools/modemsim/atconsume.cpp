#include "atconsume.h"

namespace modemsim {

AtConsume::AtConsume(const ConsumeOptions& options, AtFeatureContext& module) : opt_(options), module_(module)
{
}

void AtConsume::Begin()
{
    std::lock_guard lock(mutex_);
    record_ = {};
}

void AtConsume::AddHandlers(AtHandlers& /*handlers*/) {}

ConsumeRecord AtConsume::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

} // namespace modemsim
