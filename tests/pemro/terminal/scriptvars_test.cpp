#include "pemro/terminal/scriptvars.h"

#include <gtest/gtest.h>

#include "pemro/terminal/placeholders.h"

namespace {

// At program start every name is empty: no "{name}" is replaced, and the iteration reads 0.
TEST(ScriptVariables, AtProgramStartNothingIsNamedAndTheIterationIsZero)
{
    const pemro::ScriptVariables variables;
    pemro::PlaceholderSources sources;
    sources.variables = &variables;
    EXPECT_EQ(pemro::SubstitutePlaceholders("{} { } {x} VH##GET_CI", sources).text, "{} { } {x} 0");
    EXPECT_EQ(variables.LoopRemaining, 0);
    EXPECT_EQ(variables.LastIterationValue, 0);
    for (const auto& variable : variables.IterationVariables) {
        EXPECT_TRUE(variable.name.empty());
        EXPECT_EQ(variable.value, 0);
    }
}

} // namespace
