#include "atcells.h"

namespace modemsim {

AtCells::AtCells(const CellsOptions& options, AtFeatureContext& module) : opt_(options), module_(module)
{
}

void AtCells::Begin()
{
    std::lock_guard lock(mutex_);
    record_ = {};
}

void AtCells::AddHandlers(AtHandlers& /*handlers*/) {}

CellsRecord AtCells::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

} // namespace modemsim
