#include "atevents.h"

namespace modemsim {

AtEvents::AtEvents(const EventOptions& options, AtFeatureContext& module) : opt_(options), module_(module)
{
}

void AtEvents::Begin()
{
    std::lock_guard lock(mutex_);
    record_ = {};
}

void AtEvents::AddHandlers(AtHandlers& /*handlers*/) {}

EventRecord AtEvents::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

} // namespace modemsim
