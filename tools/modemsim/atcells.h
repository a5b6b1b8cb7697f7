#pragma once

#include "atcommand.h"

#include <mutex>
#include <string>
#include <vector>

// The serving and neighbour cells as AT#MONI reports them.
namespace modemsim {

struct CellsOptions {
};

// What a test may read back.
struct CellsRecord {
};

class AtCells final : public AtFeature {
public:
    AtCells(const CellsOptions& options, AtFeatureContext& module);

    void Begin() override;
    void AddHandlers(AtHandlers& handlers) override;

    CellsRecord Record() const;

private:
    const CellsOptions& opt_;
    AtFeatureContext& module_;

    mutable std::mutex mutex_;
    CellsRecord record_;
};

} // namespace modemsim
