#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/tempdir.h"

#include <cstdlib>
#include <string>

namespace {

// Tests must never read or write the user's own settings, data or sockets.
class XdgEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root_ = std::make_unique<testsupport::TempDir>("xdg");
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
            std::string dir = (root_->path() / var).string();
            std::filesystem::create_directories(dir);
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
            setenv(var, dir.c_str(), 1);
        }
        setenv("HOME", root_->path().c_str(), 1);
    }
    void TearDown() override { root_.reset(); }

private:
    std::unique_ptr<testsupport::TempDir> root_;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new XdgEnvironment);
    return RUN_ALL_TESTS();
}
