/*
 * Creates a pseudo-terminal pair and moves bytes through its master, while the slave stays open
 * here so its settings and input queue can be queried. PtyPort puts a COM name on the slave's path
 * and uses the same pair. Reads poll in short slices so that a time bound or a stop flag is
 * noticed.
 */
#include "support/pty.h"

#include "platform/portnames.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace testsupport {

Pty::Pty(std::chrono::milliseconds bound) : readBound(bound)
{
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
        path = name;
}

Pty::~Pty()
{
    CloseMaster();
    CloseSlave();
}

void Pty::CloseMaster()
{
    if (master >= 0)
        ::close(master);
    // Makes a repeated close harmless: the destructor closes again after a test has closed this
    // end by hand.
    master = -1;
}

void Pty::CloseSlave()
{
    if (slave >= 0)
        ::close(slave);
    slave = -1;
}

termios Pty::Attributes() const
{
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
}

std::string Pty::ReadMaster(std::size_t n) const
{
    std::string got;
    auto until = std::chrono::steady_clock::now() + readBound;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[65536];
        ssize_t r = ::read(master, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

void Pty::WriteMaster(const std::string& bytes) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = ::write(master, bytes.data() + done, bytes.size() - done);
        if (r <= 0)
            return;
        done += static_cast<std::size_t>(r);
    }
}

// Relies on pty_ being declared before link_: the path must exist before the link is made from it.
PtyPort::PtyPort(int comNumber) : link_(comNumber, pty_.path) {}

speed_t PtyPort::Speed() const
{
    termios t = pty_.Attributes();
    return cfgetospeed(&t);
}

int PtyPort::Unread() const
{
    int n = 0;
    // Asked on the slave, because that is the end whose input the port's reader takes; -1 means
    // the query failed.
    return ::ioctl(pty_.slave, TIOCINQ, &n) == 0 ? n : -1;
}

std::string PtyPort::ReadLine(const std::atomic<bool>& stop) const
{
    std::string line;
    while (!stop) {
        pollfd p{pty_.master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char c;
        if (::read(pty_.master, &c, 1) != 1)
            break;
        // The carriage return is consumed but not returned. A stop or a failed read returns the
        // part collected so far.
        if (c == '\r')
            return line;
        line += c;
    }
    return line;
}

} // namespace testsupport
