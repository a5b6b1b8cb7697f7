#pragma once
// The module simulator's pty mapped as a COM port under a private config folder, the way users map one.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/portnames.h"

namespace bench {

class ModulePort {
public:
    ModulePort(int comNumber, const std::string& devicePath)
    {
        namespace fs = std::filesystem;
        (void)Home();
        fs::create_directories(platform::DosDevicesFolder());
        link_ = platform::DosDevicesFolder() / ("com" + std::to_string(comNumber));
        fs::remove(link_);
        fs::create_symlink(devicePath, link_);
        name_ = "COM" + std::to_string(comNumber);
    }
    ~ModulePort() { std::filesystem::remove(link_); }
    ModulePort(const ModulePort&) = delete;
    ModulePort& operator=(const ModulePort&) = delete;
    const std::string& Name() const { return name_; }
    // The private folder every port of the run lives in.
    static const std::filesystem::path& Home()
    {
        static const std::filesystem::path home = [] {
            char templ[] = "/tmp/bench_ports_XXXXXX";
            const std::filesystem::path dir = ::mkdtemp(templ);
            ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
            return dir;
        }();
        return home;
    }

private:
    std::filesystem::path link_;
    std::string name_;
};

} // namespace bench
