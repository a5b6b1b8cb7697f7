#pragma once
// The module simulator's pty mapped as a COM port under a private config folder, the way users map one.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/portnames.h"

namespace bench {

// The run's private home under the temporary folder ($TMPDIR, else /tmp): the settings, data and runtime
// folders of this process and of every program it starts point into it, and it is removed with
// everything in it when the run ends.
class PrivateHome {
public:
    static const std::filesystem::path& Path()
    {
        static const PrivateHome home;
        return home.path_;
    }

private:
    PrivateHome()
    {
        namespace fs = std::filesystem;
        std::string templ = (fs::temp_directory_path() / "bench_ports_XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
        const struct {
            const char* name;
            const char* folder;
        } folders[] = {{"XDG_CONFIG_HOME", "config"},
                       {"XDG_DATA_HOME", "data"},
                       {"XDG_RUNTIME_DIR", "runtime"},
                       {"HOME", "home"}};
        for (const auto& f : folders) {
            const fs::path folder = path_ / f.folder;
            fs::create_directories(folder);
            ::chmod(folder.c_str(), 0700);
            ::setenv(f.name, folder.c_str(), 1);
        }
    }
    ~PrivateHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    std::filesystem::path path_;
};

class ModulePort {
public:
    ModulePort(int comNumber, const std::string& devicePath)
    {
        namespace fs = std::filesystem;
        (void)PrivateHome::Path();
        fs::create_directories(platform::DosDevicesFolder());
        link_ = platform::DosDevicesFolder() / ("com" + std::to_string(comNumber));
        fs::remove(link_);
        fs::create_symlink(devicePath, link_);
        name_ = "COM" + std::to_string(comNumber);
    }
    ~ModulePort()
    {
        std::error_code ec;
        std::filesystem::remove(link_, ec);
    }
    ModulePort(const ModulePort&) = delete;
    ModulePort& operator=(const ModulePort&) = delete;
    const std::string& Name() const { return name_; }

private:
    std::filesystem::path link_;
    std::string name_;
};

} // namespace bench
