/*
 * Drives a terminal device through one non-blocking descriptor, which Open claims and Close gives
 * up. Settings are changed by reading the current termios, altering the bits concerned and writing
 * it back, so each setter builds on what the earlier ones left. Raw mode has to come before format
 * and flow control, because it resets the character size, parity and XON/XOFF bits. Transfers move
 * what they can at once and leave the waiting to a separate poll, which another descriptor can
 * interrupt. Refusals of the modem-line query and of the error counters are remembered until the
 * next Open.
 */
#include "platform/serialport.h"

#include "platform/portnames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

const char* const kPortPermissionText = "permission denied: the user must be in the dialout group";

SerialPort::~SerialPort()
{
    Close();
}

// Returns false so that a caller can record errno and leave in one statement, before another call
// changes it.
bool SerialPort::Fail(int error)
{
    error_ = error;
    return false;
}

// Read reports a hang-up as EIO, so it is recognised here as well.
bool SerialPort::IsGone(int error)
{
    return error == EIO || error == ENODEV || error == ENXIO;
}

bool SerialPort::Open(std::string_view name)
{
    // A port already open is given up first, so a failed Open leaves the object closed, not on its
    // old port.
    Close();
    device_ = ResolvePortName(name);
    if (device_.empty())
        return Fail(ENOENT);
    int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(errno);
    // TIOCEXCL keeps other users out; flock also holds against privileged openers and ourselves.
    ::ioctl(fd, TIOCEXCL);
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, which becomes EBUSY, the
    // code for a port in use.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return Fail(err);
    }
    fd_ = fd;
    error_ = 0;
    // What was learnt about the previous device says nothing about this one, so both refusals and
    // the counter baseline are forgotten.
    haveCounts_ = false;
    noModemLines_ = false;
    noCounters_ = false;
    askedLines_ = 0;
    askedCounters_ = 0;
    emptyReads_ = 0;
    // With no baseline yet, this call stores the driver's totals and reports nothing. It also
    // counts as the first counter query, and finds out at once whether the driver has counters.
    TakeLineErrors(); // start counting from now
    return true;
}

void SerialPort::Close()
{
    if (fd_ < 0)
        return;
    // Another descriptor may keep the terminal open; leave it usable for the next opener.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    // Marks the port closed, so a second Close, or the destructor after it, does nothing. The
    // device name and last error stay readable.
    fd_ = -1;
}

bool SerialPort::ReadProperties()
{
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return Fail(errno);
    return true;
}

bool SerialPort::SetRawMode()
{
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return Fail(errno);
    ::cfmakeraw(&t);
    // cfmakeraw leaves some of these input flags alone, such as IXOFF and INPCK, so they are
    // cleared explicitly.
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | IGNBRK | BRKINT);
    t.c_cflag |= CLOCAL | CREAD;
    // With both at 0, a read returns at once with 0 when nothing has arrived, instead of failing
    // with EAGAIN. Read has to tell that 0 from a hang-up.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0)
        return Fail(errno);
    return true;
}

bool SerialPort::SetSpeed(unsigned baud)
{
    if (int err = serialdetail::SetSpeed2(fd_, baud))
        return Fail(err);
    return true;
}

bool SerialPort::GetSpeed(unsigned& baud)
{
    if (int err = serialdetail::GetSpeed2(fd_, baud))
        return Fail(err);
    return true;
}

// Works on a bare flag word without a descriptor. Even parity, 7 data bits and 2 stop bits give
// CS7 | PARENB | CSTOPB, and bits outside the format, such as CREAD or CRTSCTS, pass through
// unchanged.
bool SerialPort::ComposeFormat(unsigned& cflag, Parity parity, int dataBits, int stopBits)
{
    tcflag_t size = 0;
    switch (dataBits) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    // The old format is cleared first, since CSIZE is a field of several bits: OR-ing CS7 into CS8
    // would leave CS8.
    tcflag_t c = cflag & ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    c |= size;
    switch (parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        c |= PARENB | PARODD;
        break;
    case Parity::Even:
        c |= PARENB;
        break;
    case Parity::Mark:
        // CMSPAR makes the parity bit constant, and PARODD then chooses its value: set for mark,
        // clear for space.
        c |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        c |= PARENB | CMSPAR;
        break;
    }
    if (stopBits == 2)
        c |= CSTOPB;
    cflag = c;
    return true;
}

bool SerialPort::SetFormat(Parity parity, int dataBits, int stopBits)
{
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return Fail(errno);
    unsigned cflag = t.c_cflag;
    // An unsupported format is refused before anything is written, so the port keeps its settings.
    if (!ComposeFormat(cflag, parity, dataBits, stopBits))
        return Fail(EINVAL);
    t.c_cflag = cflag;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0)
        return Fail(errno);
    return true;
}

bool SerialPort::SetFlow(FlowControl flow)
{
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return Fail(errno);
    // Both kinds are switched off first, so a default FlowControl means no flow control at all.
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (flow.ctsRts)
        t.c_cflag |= CRTSCTS;
    if (flow.xonXoff) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
    }
    if (::tcsetattr(fd_, TCSANOW, &t) != 0)
        return Fail(errno);
    return true;
}

namespace {

// Only RTS and DTR are outputs the host can drive; the other line bits are dropped.
int ToKernelLines(int lines)
{
    return ((lines & kLineRts) ? TIOCM_RTS : 0) | ((lines & kLineDtr) ? TIOCM_DTR : 0);
}

// The driver has no such call (a transient failure answers otherwise).
bool Unsupported(int error)
{
    return error == ENOTTY || error == EINVAL;
}

// A terminal that refuses the modem-line calls (a pseudo-terminal) has no lines; anything else that
// refuses them is no terminal at all.
bool NoLines(int fd, int error)
{
    // The error comes in as a value because isatty may itself change errno.
    return Unsupported(error) && ::isatty(fd);
}

} // namespace

LinesResult SerialPort::GetModemLines(int& lines)
{
    int bits = 0;
    lines = 0;
    if (noModemLines_)
        return LinesResult::NotAvailable;
    // Counted only when the driver is really asked, so a remembered refusal adds nothing.
    askedLines_.fetch_add(1, std::memory_order_relaxed);
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
        error_ = errno;
        noModemLines_ = NoLines(fd_, error_);
        return noModemLines_ ? LinesResult::NotAvailable : LinesResult::Failed;
    }
    lines = ((bits & TIOCM_RTS) ? kLineRts : 0) | ((bits & TIOCM_DTR) ? kLineDtr : 0) |
            ((bits & TIOCM_CTS) ? kLineCts : 0) | ((bits & TIOCM_DSR) ? kLineDsr : 0) |
            ((bits & TIOCM_CD) ? kLineDcd : 0) | ((bits & TIOCM_RI) ? kLineRi : 0);
    return LinesResult::Ok;
}

LinesResult SerialPort::RaiseLines(int lines)
{
    int bits = ToKernelLines(lines);
    // With no output line named there is nothing to change, and the driver is not called.
    if (bits == 0)
        return LinesResult::Ok;
    // TIOCMBIS sets the given bits and leaves the other lines as they are; TIOCMBIC in LowerLines
    // clears them in the same way.
    if (::ioctl(fd_, TIOCMBIS, &bits) != 0) {
        error_ = errno;
        return NoLines(fd_, error_) ? LinesResult::NotAvailable : LinesResult::Failed;
    }
    return LinesResult::Ok;
}

LinesResult SerialPort::LowerLines(int lines)
{
    int bits = ToKernelLines(lines);
    if (bits == 0)
        return LinesResult::Ok;
    if (::ioctl(fd_, TIOCMBIC, &bits) != 0) {
        error_ = errno;
        return NoLines(fd_, error_) ? LinesResult::NotAvailable : LinesResult::Failed;
    }
    return LinesResult::Ok;
}

int SerialPort::TakeLineErrors()
{
    serial_icounter_struct ic{};
    if (fd_ < 0 || noCounters_)
        return 0;
    askedCounters_.fetch_add(1, std::memory_order_relaxed);
    if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0) {
        // Any other error leaves the old totals in place, so what was counted meanwhile shows in
        // the next successful call.
        noCounters_ = Unsupported(errno);
        return 0;
    }
    const std::uint32_t now[5] = {std::uint32_t(ic.frame), std::uint32_t(ic.overrun),
                                  std::uint32_t(ic.parity), std::uint32_t(ic.brk),
                                  std::uint32_t(ic.buf_overrun)};
    constexpr int bits[5] = {kErrFrame, kErrOverrun, kErrParity, kErrBreak, kErrRxOver};
    int errors = 0;
    for (int i = 0; i < 5; ++i) {
        // Compared for inequality, so a counter that wraps to 0 still shows. If frame goes from 3
        // to 5 and brk from 0 to 1, the result is 0x08 | 0x10 = 0x18; how many errors there were
        // is not told.
        if (haveCounts_ && now[i] != counts_[i])
            errors |= bits[i];
        counts_[i] = now[i];
    }
    haveCounts_ = true;
    return errors;
}

int SerialPort::OutputQueue()
{
    int n = 0;
    if (::ioctl(fd_, TIOCOUTQ, &n) != 0) {
        error_ = errno;
        return -1;
    }
    return n;
}

int SerialPort::InputQueue()
{
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) {
        error_ = errno;
        return -1;
    }
    return n;
}

bool SerialPort::Purge(Queues queues)
{
    int which = queues.transmit && queues.receive ? TCIOFLUSH : queues.transmit ? TCOFLUSH : TCIFLUSH;
    if (!queues.transmit && !queues.receive)
        return true;
    if (::tcflush(fd_, which) != 0)
        return Fail(errno);
    return true;
}

ssize_t SerialPort::Read(void* buffer, std::size_t size)
{
    if (size == 0)
        return 0;
    ssize_t n = ::read(fd_, buffer, size);
    if (n > 0)
        return n;
    if (n == 0) {
        emptyReads_.fetch_add(1, std::memory_order_relaxed);
        // A hung-up terminal (device unplugged, far side of a pseudo-terminal closed) reads as empty.
        pollfd p{fd_, POLLIN, 0};
        // Polling with a time-out of 0 does not wait. Data arriving just now sets only POLLIN and
        // is left for the next read.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            error_ = EIO;
            return -1;
        }
        return 0;
    }
    if (errno == EAGAIN || errno == EINTR) {
        emptyReads_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    error_ = errno;
    return -1;
}

SerialPort::Queries SerialPort::Asked() const
{
    // Each counter is loaded on its own, so the three may stem from slightly different moments.
    return {askedLines_.load(std::memory_order_relaxed), askedCounters_.load(std::memory_order_relaxed),
            emptyReads_.load(std::memory_order_relaxed)};
}

ssize_t SerialPort::Write(const void* buffer, std::size_t size)
{
    if (size == 0)
        return 0;
    ssize_t n = ::write(fd_, buffer, size);
    // May be less than `size` when the driver's queue fills; the caller has to send the rest, for
    // which Wait can watch for room.
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    error_ = errno;
    return -1;
}

int SerialPort::Wait(Readiness wanted, int wakeFd, int timeoutMs)
{
    pollfd fds[2] = {};
    fds[0].fd = fd_;
    fds[0].events = short((wanted.readable ? POLLIN : 0) | (wanted.writable ? POLLOUT : 0));
    fds[1].fd = wakeFd;
    fds[1].events = POLLIN;
    int r = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (r < 0) {
        // A signal ends the wait early and looks like a time-out, so 0 does not prove that the
        // full time has passed.
        if (errno == EINTR)
            return 0;
        error_ = errno;
        return -1;
    }
    int result = 0;
    if (fds[0].revents & POLLIN)
        result |= kWaitReadable;
    if (fds[0].revents & POLLOUT)
        result |= kWaitWritable;
    // poll reports these whether or not they were asked for, so a hang-up shows even with neither
    // readiness wanted.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
        result |= kWaitHangup;
    // Results combine: data and a wake-up together give 0x01 | 0x04 = 0x05. The wake descriptor is
    // not read here, so it stays readable until its owner empties it.
    if (wakeFd >= 0 && (fds[1].revents & POLLIN))
        result |= kWaitWoken;
    return result;
}

} // namespace platform
