// The kernel's own termios layout carries any speed (BOTHER); it cannot share a unit with <termios.h>.
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

#include "platform/serialport.h"

namespace platform::serialdetail {

namespace {

struct StandardSpeed {
    unsigned baud;
    unsigned code;
};

constexpr StandardSpeed kStandard[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

} // namespace

int SetSpeed2(int fd, unsigned baud)
{
    if (baud == 0)
        return EINVAL;
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    // A standard speed keeps its classic code, so tools that only know those still read it back.
    unsigned code = BOTHER;
    for (const auto& s : kStandard) {
        if (s.baud == baud)
            code = s.code;
    }
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT)); // input speed follows the output speed
    t.c_cflag |= code;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &t) != 0)
        return errno;
    return 0;
}

int GetSpeed2(int fd, unsigned& baud)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    baud = t.c_ospeed;
    return 0;
}

} // namespace platform::serialdetail
