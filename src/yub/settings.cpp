#include "yub/settings.h"

#include "hoz/support/inifile.h"
#include "hoz/ports/portdetect.h"
#include "platform/folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace yub {

namespace {

const char kFileName[] = "Yub.ini";
const char kSection[] = "System";
// The port and speed fields hold at most this many characters.
const std::size_t kFieldLength = 31;

bool Exists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

const char* LevelKey(const std::filesystem::path& path)
{
    return hoz::HasDebugKey(path.string()) ? "Debug" : "Verbose";
}

// True when some line would stop CIniFile::Load early: rewriting such a file would drop what follows it.
bool StopsLoad(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return true;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && (line.front() < ' ' || line.front() > '~'))
            return true;
    }
    return in.bad();
}

// Creates a new empty file; never truncates one that appeared meanwhile.
bool CreateEmpty(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

SettingsFolders DefaultSettingsFolders()
{
    SettingsFolders folders;
    std::error_code error;
    folders.current = std::filesystem::current_path(error);
    folders.program = platform::ProgramFolder();
    folders.data = platform::DataHome() / "yub";
    return folders;
}

SettingsFile::SettingsFile(SettingsFolders folders) : folders_(std::move(folders)) {}

bool SettingsFile::LoadSettings(Settings& settings)
{
    message_.clear();
    folder_ = folders_.current;
    for (const auto* candidate : {&folders_.current, &folders_.program, &folders_.data}) {
        if (Exists(*candidate / kFileName)) {
            folder_ = *candidate;
            break;
        }
    }
    std::filesystem::path path = folder_ / kFileName;

    CIniFile ini(path.string());
    ini.Load();
    const Settings defaults;
    settings.Port = ini.GetString(kSection, "Port", defaults.Port);
    settings.Speed = ini.GetString(kSection, "Speed", defaults.Speed);
    settings.StartPath = ini.GetString(kSection, "StartPath", defaults.StartPath);
    settings.Debug = ini.GetInt(kSection, LevelKey(path), defaults.Debug);
    settings.Ack_Timeout = ini.GetInt(kSection, "Ack_Timeout", defaults.Ack_Timeout);
    settings.SerialBufferSize = ini.GetInt(kSection, "SerialBufferSize", defaults.SerialBufferSize);

    // Only a missing file is created: one that exists but does not load keeps the user's content.
    if (Exists(path) || CreateEmpty(path))
        return true;
    if (!platform::CreatePrivateFolder(folders_.data)) {
        message_ = "Unable to create directory";
        return false;
    }
    folder_ = folders_.data;
    path = folder_ / kFileName;
    if (!Exists(path) && !CreateEmpty(path)) {
        message_ = "Couldn't create the file!";
        return false;
    }
    return true;
}

bool SettingsFile::SaveSettings(const Settings& settings)
{
    std::filesystem::path path = folder_ / kFileName;
    if (folder_.empty() || !Exists(path)) {
        path = folders_.program / kFileName;
        if (!Exists(path))
            path = folders_.current / kFileName;
    }
    const char* levelKey = LevelKey(path);

    CIniFile ini(path.string());
    if (Exists(path)) {
        // Load so that other keys, sections and comments survive the rewrite.
        if (!ini.Load() && StopsLoad(path))
            return false;
    }
    ini.SetString(kSection, "Port", settings.Port.substr(0, kFieldLength), true);
    ini.SetString(kSection, "Speed", settings.Speed.substr(0, kFieldLength), true);
    ini.SetString(kSection, "StartPath", settings.StartPath, true);
    ini.SetInt(kSection, levelKey, settings.Debug);
    ini.SetInt(kSection, "Ack_Timeout", settings.Ack_Timeout);
    ini.SetInt(kSection, "SerialBufferSize", settings.SerialBufferSize);
    return ini.Save();
}

} // namespace yub
