#include "log/logfile.h"

#include "platform/folders.h"

#include <ctime>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace logging {
namespace {

bool Exists(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Creates the file without truncating it, as a probe that the folder takes files.
bool CanCreate(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

std::string LogFileDate()
{
    // localtime_r does not pick up a changed TZ by itself.
    tzset();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d_%m_%Y", &local);
    return text;
}

LogFileChoice CreateLogFileName(const std::string& date, const std::filesystem::path& currentFolder,
                                const std::filesystem::path& dataHome)
{
    const std::string base = "trace_" + date + "_N";
    int counter = 0;
    std::string candidate = base + "0.log";
    while (Exists(currentFolder / candidate)) {
        ++counter;
        candidate = base + std::to_string(counter) + ".log";
    }
    if (CanCreate(currentFolder / candidate))
        return {candidate, {}};

    // The fallback lives in the user's own data folder; never a folder that others can write into.
    if (!platform::CreatePrivateFolder(dataHome))
        return {{}, "Unable to create directory MyProgramData"};
    const std::filesystem::path folder = dataHome / "yub";
    if (!platform::CreatePrivateFolder(folder))
        return {{}, "Unable to create directory yub"};

    // The counter goes on from where the current folder left it, once N0 is taken here.
    std::filesystem::path path = folder / (base + "0.log");
    while (Exists(path)) {
        ++counter;
        path = folder / (base + std::to_string(counter) + ".log");
    }
    return {path.string(), {}};
}

LogFileChoice CreateLogFileName()
{
    return CreateLogFileName(LogFileDate(), ".", platform::DataHome());
}

DebugSetting DebugSettingFor(int debug)
{
    switch (debug) {
    case 1:
        return {4, true};
    case 2:
        return {3, true};
    case 3:
        return {2, true};
    case 4:
        return {1, true};
    case 0:
        return {5, false};
    default:
        return {4, false};
    }
}

} // namespace logging
