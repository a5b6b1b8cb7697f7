/*
 * Gives tests temporary folders, environment variables that point into them, and whole-file
 * reading and writing. Making a folder or changing to one throws on failure, while the destructors
 * drop file system errors, so a cleanup that fails does not end the test run.
 */
#include "support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace testsupport {

TempDir::TempDir(const std::string& tag)
{
    // mkdtemp swaps the six X's for a unique ending in place, so it needs a writable,
    // NUL-terminated copy: the tag t gives a folder named vorel-t- plus six characters.
    std::string pattern = (std::filesystem::temp_directory_path() / ("vorel-" + tag + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buffer.data();
}

FreshHome::FreshHome()
{
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        std::string dir = (root_.path() / var).string();
        std::filesystem::create_directories(dir);
        // A runtime folder has to be open to its owner alone, so the mode becomes 0700 whatever
        // the umask left.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv(var, dir.c_str(), 1);
    }
    setenv("HOME", root_.path().c_str(), 1);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only folders behind; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A folder is entered at the next increment, so its rights must be widened first. Links
        // are passed over because permissions would follow them out of the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path())
{
    std::filesystem::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder()
{
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace testsupport
