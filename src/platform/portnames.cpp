#include "platform/portnames.h"

#include "platform/folders.h"

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

struct FixedRange {
    const char* prefix;
    int first; // COM number of k = 0
};
constexpr FixedRange kFixed[] = {{"/dev/ttyS", 1}, {"/dev/ttyUSB", 33}, {"/dev/ttyACM", 65}};
constexpr int kPerRange = 32;

bool IsDigits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A number of at most four digits, so nothing overflows; -1 otherwise.
int SmallNumber(std::string_view s)
{
    if (!IsDigits(s) || s.size() > 4)
        return -1;
    int n = 0;
    for (char c : s)
        n = n * 10 + (c - '0');
    return n;
}

std::string FixedDevice(int number)
{
    for (const auto& range : kFixed) {
        if (number >= range.first && number < range.first + kPerRange)
            return range.prefix + std::to_string(number - range.first);
    }
    return {};
}

int FixedNumber(std::string_view device)
{
    for (const auto& range : kFixed) {
        std::string_view prefix(range.prefix);
        if (device.substr(0, prefix.size()) == prefix) {
            int k = SmallNumber(device.substr(prefix.size()));
            if (k >= 0 && k < kPerRange)
                return range.first + k;
        }
    }
    return 0;
}

// The target of a dosdevices link, made absolute against the folder; empty when it is no link.
std::string LinkTarget(const fs::path& link)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(link, ec)))
        return {};
    fs::path target = fs::read_symlink(link, ec);
    if (ec)
        return {};
    if (target.is_relative())
        target = link.parent_path() / target;
    return target.lexically_normal().string();
}

// The COM links of the dosdevices folder by number.
std::map<int, std::string> ReadLinks()
{
    std::map<int, std::string> links;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(DosDevicesFolder(), ec)) {
        std::string file = entry.path().filename().string();
        if (file.size() < 4 || file.compare(0, 3, "com") != 0)
            continue;
        int n = SmallNumber(std::string_view(file).substr(3));
        // Only the name that opening COMn looks up: "com07" would list a port that opens something else.
        if (n <= 0 || file != "com" + std::to_string(n))
            continue;
        std::string target = LinkTarget(entry.path());
        if (!target.empty())
            links[n] = target;
    }
    return links;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (a == b)
        return true;
    return fs::equivalent(a, b, ec) && !ec;
}

// A fixed-rule device counts as present when its node exists; a built-in UART slot without hardware
// says so through its type attribute.
bool FixedPresent(const std::string& device)
{
    std::error_code ec;
    if (!fs::exists(device, ec))
        return false;
    std::string base = fs::path(device).filename().string();
    if (base.rfind("ttyS", 0) == 0) {
        int fd = ::open(("/sys/class/tty/" + base + "/type").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[16] = {};
            ssize_t n = ::read(fd, buf, sizeof buf - 1);
            ::close(fd);
            if (n > 0 && std::atoi(buf) == 0)
                return false;
        }
    }
    return true;
}

} // namespace

fs::path DosDevicesFolder()
{
    return ConfigHome() / "vorel" / "dosdevices";
}

int ComNumber(std::string_view name)
{
    if (name.substr(0, 4) == "\\\\.\\")
        name.remove_prefix(4);
    if (name.size() < 4)
        return 0;
    for (int i = 0; i < 3; ++i) {
        if ((name[i] & ~0x20) != "COM"[i])
            return 0;
    }
    int n = SmallNumber(name.substr(3));
    return n > 0 ? n : 0;
}

std::string ResolvePortName(std::string_view name)
{
    if (!name.empty() && name.front() == '/')
        return std::string(name);
    int n = ComNumber(name);
    if (n == 0)
        return {};
    std::string target = LinkTarget(DosDevicesFolder() / ("com" + std::to_string(n)));
    if (!target.empty())
        return target;
    return FixedDevice(n);
}

std::string PortNameForDevice(std::string_view devicePath)
{
    std::string device(devicePath);
    for (const auto& [n, target] : ReadLinks()) {
        if (SameFile(target, device))
            return "COM" + std::to_string(n);
    }
    int n = FixedNumber(device);
    return n ? "COM" + std::to_string(n) : std::string();
}

std::vector<PortEntry> ListPorts()
{
    std::map<int, std::string> ports;
    std::error_code ec;
    for (const auto& [n, target] : ReadLinks()) {
        if (fs::exists(target, ec))
            ports[n] = target;
    }
    for (const auto& range : kFixed) {
        for (int k = 0; k < kPerRange; ++k) {
            int n = range.first + k;
            std::string device = range.prefix + std::to_string(k);
            if (!ports.count(n) && FixedPresent(device))
                ports[n] = device;
        }
    }
    std::vector<PortEntry> list;
    for (auto& [n, device] : ports)
        list.push_back({n, "COM" + std::to_string(n), device});
    return list;
}

} // namespace platform
