#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/tempdir.h"

namespace {

// Tests must never read or write the user's own settings, data or sockets.
class XdgEnvironment : public ::testing::Environment {
public:
    void SetUp() override { home_ = std::make_unique<testsupport::FreshHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<testsupport::FreshHome> home_;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new XdgEnvironment);
    return RUN_ALL_TESTS();
}
