// The user guide handed to the desktop's viewer through the real start path, with a stand-in for xdg-open
// that records the argument vector it was given.
#include "pemro/connection/windows/userguide.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/argvrecord.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for its lifetime, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DesktopViewer, GetsThePathAsItsOneArgumentWithoutAShell)
{
    testsupport::TempDir dir("viewer");
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::create_symlink(ARGV_RECORDER, bin / "xdg-open");
    const fs::path record = dir / "argv.rec";
    ScopedEnv path("PATH", bin.string());
    ScopedEnv target("ARGV_RECORD_FILE", record.string());

    const fs::path document =
        dir / "user guide" / ("it's a \"guide\"; $(touch " + (dir / "pwned").string() + ") `id` | cat &.pdf");
    ASSERT_TRUE(pemro::OpenWithDesktopViewer(document));
    const auto recorded = testsupport::WaitForArgvRecord(record);
    ASSERT_TRUE(recorded);
    ASSERT_EQ(recorded->argv.size(), 2u);
    EXPECT_EQ(fs::path(recorded->argv[0]).filename(), "xdg-open");
    EXPECT_EQ(recorded->argv[1], document.string());
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(DesktopViewer, NoViewerToStartIsToldToTheCaller)
{
    testsupport::TempDir dir("no-viewer");
    ScopedEnv path("PATH", dir.path().string());
    EXPECT_FALSE(pemro::OpenWithDesktopViewer(dir / "guide.pdf"));
}

} // namespace
