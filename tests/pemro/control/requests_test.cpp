#include "pemro/control/requests.h"

#include <gtest/gtest.h>

namespace pemro::control {
namespace {

TEST(ControlRequests, TrimRemovesWhiteSpaceAtBothEnds)
{
    EXPECT_EQ(TrimRequest(" \tAT\r\n"), "AT");
    EXPECT_EQ(TrimRequest("\r\n"), "");
}

} // namespace
} // namespace pemro::control
