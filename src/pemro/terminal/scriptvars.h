#pragma once

#include <array>
#include <cstdint>
#include <string>

// The script language's named values and loop counters, kept between interpreter runs. One instance lives
// for the whole program and every run shares it, whoever started the run; nothing is saved. GUI thread
// only.
namespace pemro {

struct ScriptParameter {
    std::string name; // empty: the slot is free
    std::string value;
};

struct IterationVariable {
    std::string name; // empty: the slot is free
    std::int32_t value = 0;
};

struct ScriptVariables {
    static constexpr int kSlots = 10;

    std::array<ScriptParameter, kSlots> ScriptParameters;
    std::array<IterationVariable, kSlots> IterationVariables;
    // The number VH##SET_ITERATION_VARIABLE read last.
    std::int32_t LastIterationValue = 0;
    // Iterations still to run in the current loop; -1 for an endless one.
    std::int32_t LoopRemaining = 0;
    // The iteration running now: 1 at the loop start, 0 until a loop first starts, kept after it ends.
    std::int32_t CurrentIteration = 0;
};

} // namespace pemro
