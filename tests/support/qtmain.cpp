/*
 * Points HOME and the XDG folders at a new temporary folder, which must happen before code under
 * test looks them up.
 */
#include "support/qtmain.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

FreshHome::FreshHome() : root_(std::make_unique<TempDir>("xdg"))
{
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        std::string dir = (root_->path() / var).string();
        std::filesystem::create_directories(dir);
        // The XDG rules require a runtime folder only its owner can access.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv(var, dir.c_str(), 1);
    }
    setenv("HOME", root_->path().c_str(), 1);
}

FreshHome::~FreshHome() = default;

} // namespace testsupport
