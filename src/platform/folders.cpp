#include "platform/folders.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

std::filesystem::path Home()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::filesystem::path FromEnv(const char* name, const char* fallbackUnderHome)
{
    // The XDG rules ignore relative values.
    if (const char* value = std::getenv(name); value && value[0] == '/')
        return value;
    if (!fallbackUnderHome)
        return {};
    return Home() / fallbackUnderHome;
}

} // namespace

std::filesystem::path ConfigHome() { return FromEnv("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path DataHome() { return FromEnv("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path RuntimeDir() { return FromEnv("XDG_RUNTIME_DIR", nullptr); }

bool CreatePrivateFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return true;
    if (!folder.has_parent_path() || folder.parent_path() == folder)
        return false;
    if (!CreatePrivateFolder(folder.parent_path()))
        return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return std::filesystem::is_directory(folder, ec);
}

std::filesystem::path TempFolder()
{
    std::filesystem::path folder = DataHome() / "Vorel" / "RUVO" / "temp";
    if (!CreatePrivateFolder(folder))
        return {};
    // Never hand out a folder that others can write into.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return {};
    if ((st.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}

std::filesystem::path ProgramFolder()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path NativePath(std::string_view windowsPath)
{
    std::string text(windowsPath);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return std::filesystem::path(text);
}

} // namespace platform
