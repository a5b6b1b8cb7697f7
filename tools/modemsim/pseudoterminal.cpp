#include "pseudoterminal.h"

#include "platform/portnames.h"
#include "platform/serialport.h"

#include <algorithm>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace modemsim {

Pty::~Pty()
{
    Close();
}

std::string Pty::Open(unsigned baud)
{
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cflag |= CREAD | CLOCAL;
    ::cfsetspeed(&raw, B115200);
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        master_ = slave_ = -1;
        return {};
    }
    // The master's own settings must not translate what the module sends either.
    termios masterRaw{};
    if (::tcgetattr(master_, &masterRaw) == 0) {
        ::cfmakeraw(&masterRaw);
        ::tcsetattr(master_, TCSANOW, &masterRaw);
    }
    if (baud != 0)
        (void)platform::serialdetail::SetSpeed2(slave_, baud); // a pty carries bytes at any speed
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Our own descriptor of the terminal keeps it alive between the host's opens and lets us see the speed
    // the host sets; the host's exclusive open is unaffected because we never lock it.
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = name;
    return path_;
}

void Pty::Close()
{
    for (int* fd : {&master_, &slave_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

unsigned Pty::HostBaud() const
{
    unsigned baud = 0;
    if (platform::serialdetail::GetSpeed2(slave_, baud) != 0)
        return 0;
    return baud;
}

std::optional<std::size_t> Pty::HostUnread() const
{
    // Our own descriptor of the host's side sees the same input queue the host reads from.
    int n = 0;
    if (slave_ < 0 || ::ioctl(slave_, TIOCINQ, &n) != 0)
        return std::nullopt;
    return static_cast<std::size_t>(std::max(n, 0));
}

ComLink LinkComName(const std::string& comName, const std::string& target)
{
    std::error_code ec;
    const auto folder = platform::DosDevicesFolder();
    std::filesystem::create_directories(folder, ec);
    ComLink made;
    made.link = folder / ("com" + std::to_string(platform::ComNumber(comName)));
    if (std::filesystem::is_symlink(made.link, ec))
        std::filesystem::remove(made.link, ec);
    std::filesystem::create_symlink(target, made.link, made.error);
    return made;
}

void UnlinkComName(const std::filesystem::path& link, const std::string& target)
{
    std::error_code ec;
    if (std::filesystem::is_symlink(link, ec) && std::filesystem::read_symlink(link, ec) == target)
        std::filesystem::remove(link, ec);
}

} // namespace modemsim
