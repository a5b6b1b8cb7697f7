#include "atnetwork.h"

namespace modemsim {

AtNetwork::AtNetwork(const NetworkOptions& options, AtFeatureContext& module) : opt_(options), module_(module)
{
}

void AtNetwork::Begin()
{
    std::lock_guard lock(mutex_);
    record_ = {};
}

void AtNetwork::AddHandlers(AtHandlers& /*handlers*/) {}

NetworkRecord AtNetwork::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

} // namespace modemsim
