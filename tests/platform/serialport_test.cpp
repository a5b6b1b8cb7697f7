/*
 * Tests SerialPort against pseudo-terminals: the port opens the slave side, and the test plays the
 * far device on the master side or reads the slave's termios settings back. The opening tests
 * cover exclusive use and error numbers. The SerialPortLine tests start from a port already
 * opened, read and set raw, then change format, flow and speed, move bytes both ways, and end
 * waits by data, by a wake descriptor or by hangup. ComposeFormat is tested on flag values alone,
 * since a pseudo-terminal may not accept each format.
 */
#include "platform/serialport.h"

#include <gtest/gtest.h>

#include "support/pty.h"
#include "support/tempdir.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using platform::SerialPort;

namespace {

using testsupport::Pty;

TEST(SerialPortOpen, SecondOpenIsRefusedUntilTheFirstCloses)
{
    testsupport::PtyPort pty(9);
    SerialPort first, second;
    ASSERT_TRUE(first.Open(pty.Name())) << first.Error();
    // The name leads to a pseudo-terminal slave, and Device() gives that resolved path and not the
    // name.
    EXPECT_EQ(first.Device().rfind("/dev/pts/", 0), 0u) << first.Device();
    EXPECT_FALSE(second.Open(pty.Name()));
    EXPECT_EQ(second.Error(), EBUSY);
    EXPECT_FALSE(second.Open(first.Device())); // the same device by path
    EXPECT_EQ(second.Error(), EBUSY);
    first.Close();
    EXPECT_TRUE(second.Open(pty.Name())) << second.Error();
}

TEST(SerialPortOpen, MissingAndNotPermitted)
{
    SerialPort port;
    EXPECT_FALSE(port.Open("/nonexistent/ttyUSB0"));
    EXPECT_EQ(port.Error(), ENOENT);
    // A name that leads to no device reports the same error as a missing path.
    EXPECT_FALSE(port.Open("NOPORT"));
    EXPECT_EQ(port.Error(), ENOENT);

    // Root passes permission checks even at mode 0, so EACCES could not occur. The skip stands
    // here so that the checks above still run for root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens any file";
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "tty", "");
    ::chmod((dir / "tty").c_str(), 0);
    EXPECT_FALSE(port.Open((dir / "tty").string()));
    EXPECT_EQ(port.Error(), EACCES);
}

// Open accepts a plain file; that it is no terminal shows only in ReadProperties. A caller has to
// check both results.
TEST(SerialPortOpen, AFileIsNoPort)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "plain", "x");
    SerialPort port;
    ASSERT_TRUE(port.Open((dir / "plain").string()));
    EXPECT_FALSE(port.ReadProperties());
    EXPECT_EQ(port.Error(), ENOTTY);
}

// Gives each test a fresh pseudo-terminal with the port open on its slave in raw mode. The order
// matters: the properties are read before raw mode is set. A failed ASSERT in SetUp keeps the test
// body from running.
class SerialPortLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.empty());
        ASSERT_TRUE(port.Open(pty.path)) << port.Error();
        ASSERT_TRUE(port.ReadProperties());
        ASSERT_TRUE(port.SetRawMode());
    }
    // Declared before the port, so it is destroyed after it and the port closes while the
    // pseudo-terminal still exists.
    Pty pty;
    SerialPort port;
};

TEST_F(SerialPortLine, RawModeLeavesBytesAlone)
{
    termios t = pty.Attributes();
    // With these off, input is not gathered into lines, echoed, or turned into signals, so a byte
    // such as 0x03 arrives as data.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    // With VMIN and VTIME both 0 a read returns at once with whatever is there, even nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(SerialPortFormat, ComposedControlFlags)
{
    using platform::Parity;
    // The composed value must carry these through unchanged, since flow control and the receiver
    // setting share the word with the format.
    const unsigned keep = CREAD | CLOCAL | CRTSCTS; // other control bits stay as they were
    // Mark and space are parity with CMSPAR added; PARODD tells them apart, as it does odd from
    // even. A stop count of 0 gives one stop bit, as 1 does.
    struct Case {
        Parity parity;
        int data, stop;
        unsigned cflag;
    } cases[] = {
        {Parity::None, 8, 1, CS8},
        {Parity::Even, 7, 1, CS7 | PARENB},
        {Parity::Odd, 8, 1, CS8 | PARENB | PARODD},
        {Parity::Mark, 8, 1, CS8 | PARENB | PARODD | CMSPAR},
        {Parity::Space, 8, 1, CS8 | PARENB | CMSPAR},
        {Parity::None, 8, 2, CS8 | CSTOPB},
        {Parity::None, 5, 1, CS5},
        {Parity::None, 6, 2, CS6 | CSTOPB},
        {Parity::None, 8, 0, CS8},
    };
    for (const auto& c : cases) {
        // Starting from set bits shows that they are cleared as well as set. CS5, for instance, is
        // zero, so asking for 5 data bits only works if the CS7 bits are taken out first.
        unsigned cflag = keep | CS7 | PARENB | PARODD | CMSPAR | CSTOPB; // everything the format owns set
        ASSERT_TRUE(SerialPort::ComposeFormat(cflag, c.parity, c.data, c.stop));
        EXPECT_EQ(cflag, keep | c.cflag) << c.data << " " << c.stop;
    }
    // Sizes outside 5 to 8 are refused, and the caller's flags stay as they were.
    for (int bad : {0, 4, 9}) {
        unsigned cflag = keep | CS8;
        EXPECT_FALSE(SerialPort::ComposeFormat(cflag, Parity::None, bad, 1));
        EXPECT_EQ(cflag, keep | CS8);
    }
}

TEST_F(SerialPortLine, FormatReadsBack)
{
    using platform::Parity;
    ASSERT_TRUE(port.SetFormat(Parity::None, 8, 2));
    EXPECT_EQ(pty.Attributes().c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8 | CSTOPB));
    // One stop bit after two, so CSTOPB has to be cleared again.
    ASSERT_TRUE(port.SetFormat(Parity::None, 8, 1));
    EXPECT_EQ(pty.Attributes().c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    // Some kernels hold pseudo-terminals at 8 bits without parity; then the refusal must be reported.
    if (port.SetFormat(Parity::Even, 7, 1)) {
        EXPECT_EQ(pty.Attributes().c_cflag & (CSIZE | PARENB | PARODD), tcflag_t(CS7 | PARENB));
    } else {
        // After a refusal the line still has the 8 bits without parity set just before.
        EXPECT_EQ(port.Error(), EINVAL);
        EXPECT_EQ(pty.Attributes().c_cflag & (CSIZE | PARENB), tcflag_t(CS8));
    }
    EXPECT_FALSE(port.SetFormat(Parity::None, 9, 1));
    EXPECT_EQ(port.Error(), EINVAL);
}

TEST_F(SerialPortLine, FlowReadsBack)
{
    // Each case starts from the one before it, so going from hardware to software flow also checks
    // that CRTSCTS is switched off.
    struct Case {
        bool hw, sw;
    } cases[] = {{true, false}, {false, true}, {false, false}, {true, true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(port.SetFlow({.ctsRts = c.hw, .xonXoff = c.sw}));
        termios t = pty.Attributes();
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.hw);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.sw);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.sw);
        // With IXANY on, any received byte would restart stopped output, not just XON.
        EXPECT_EQ(t.c_iflag & IXANY, 0u);
        if (c.sw) {
            // XON is 0x11 and XOFF is 0x13.
            EXPECT_EQ(t.c_cc[VSTART], 0x11);
            EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        }
    }
}

TEST_F(SerialPortLine, SpeedsReadBack)
{
    struct Case {
        unsigned baud;
        speed_t code; // what the C library sees; B0 where only the kernel's own layout holds it
    } cases[] = {
        {9600, B9600},     {115200, B115200},   {230400, B230400}, {460800, B460800},
        {921600, B921600}, {3000000, B3000000}, {1234567, B0},     {250000, B0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(port.SetSpeed(c.baud)) << c.baud;
        unsigned back = 0;
        // Speeds without a B constant, such as 1234567, are checked only through GetSpeed, which
        // must give the exact number back.
        ASSERT_TRUE(port.GetSpeed(back));
        EXPECT_EQ(back, c.baud);
        termios t = pty.Attributes();
        if (c.code != B0) {
            EXPECT_EQ(cfgetospeed(&t), c.code) << c.baud;
        }
    }
    // Other settings keep an odd speed.
    ASSERT_TRUE(port.SetSpeed(1234567));
    ASSERT_TRUE(port.SetFormat(platform::Parity::None, 8, 2));
    ASSERT_TRUE(port.SetFlow({.ctsRts = true}));
    unsigned back = 0;
    ASSERT_TRUE(port.GetSpeed(back));
    EXPECT_EQ(back, 1234567u);
    // In termios a speed of zero means hang up, so it is not taken as a speed.
    EXPECT_FALSE(port.SetSpeed(0));
}

TEST_F(SerialPortLine, ModemLinesOnAPseudoTerminalAreNotAvailable)
{
    // Starts at -1, so the 0 expected below shows that the call sets it even when there are no
    // lines.
    int lines = -1;
    EXPECT_EQ(port.GetModemLines(lines), platform::LinesResult::NotAvailable);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(port.RaiseLines(platform::kLineRts | platform::kLineDtr), platform::LinesResult::NotAvailable);
    EXPECT_EQ(port.LowerLines(platform::kLineDtr), platform::LinesResult::NotAvailable);
    EXPECT_EQ(port.RaiseLines(platform::kLineCts), platform::LinesResult::Ok); // nothing to drive
    EXPECT_EQ(port.TakeLineErrors(), 0);
}

TEST_F(SerialPortLine, APortWithoutLinesOrCountersIsAskedOnlyOnce)
{
    // Open has had its look at the counters already.
    EXPECT_EQ(port.Asked().lineErrors, 1u);
    for (int i = 0; i < 5; ++i) {
        int lines = -1;
        EXPECT_EQ(port.GetModemLines(lines), platform::LinesResult::NotAvailable);
        EXPECT_EQ(lines, 0);
        EXPECT_EQ(port.TakeLineErrors(), 0);
    }
    // The first of the five calls asked the device and the other four were answered from memory.
    // The counters had their one question in Open, so the loop adds none.
    EXPECT_EQ(port.Asked().modemLines, 1u);
    EXPECT_EQ(port.Asked().lineErrors, 1u);

    // A port opened anew is asked again.
    ASSERT_TRUE(port.Open(pty.path)) << port.Error();
    int lines = -1;
    EXPECT_EQ(port.GetModemLines(lines), platform::LinesResult::NotAvailable);
    // The counts start over with each Open, so they read 1 again and not 2.
    EXPECT_EQ(port.Asked().modemLines, 1u);
    EXPECT_EQ(port.Asked().lineErrors, 1u);
}

TEST_F(SerialPortLine, BothDirectionsQueuesAndPurge)
{
    ASSERT_EQ(port.Write("AT\r", 3), 3);
    char buf[16] = {};
    // Three bytes with the carriage return unchanged: raw mode has output processing off.
    ASSERT_EQ(::read(pty.master, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "AT\r");
    EXPECT_EQ(port.OutputQueue(), 0);

    EXPECT_EQ(port.Read(buf, sizeof buf), 0); // nothing there: no wait, no failure
    // A timeout of 0 only looks; -1 means no wake descriptor.
    EXPECT_EQ(port.Wait({.readable = true}, -1, 0), 0);
    ASSERT_EQ(::write(pty.master, "OK\r\n", 4), 4);
    // Writable alone would end the wait; both bits are expected because the bytes from the master
    // are already there.
    int ready = port.Wait({.readable = true, .writable = true}, -1, 2000);
    EXPECT_TRUE(ready & platform::kWaitReadable);
    EXPECT_TRUE(ready & platform::kWaitWritable);
    EXPECT_EQ(port.InputQueue(), 4);
    ASSERT_EQ(port.Read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "OK\r\n");

    ASSERT_EQ(::write(pty.master, "junk", 4), 4);
    // Purging before the bytes have arrived would discard nothing and let them turn up later, so
    // wait for them first.
    ASSERT_GT(port.Wait({.readable = true}, -1, 2000), 0);
    EXPECT_TRUE(port.Purge({.transmit = true, .receive = true}));
    EXPECT_EQ(port.InputQueue(), 0);
    EXPECT_EQ(port.Read(buf, sizeof buf), 0);
}

TEST_F(SerialPortLine, WakeDescriptorEndsTheWait)
{
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    ASSERT_EQ(::write(pipefd[1], "x", 1), 1);
    // The byte was in the pipe before the wait began, so it returns at once. The result is exactly
    // kWaitWoken, with no readable bit.
    EXPECT_EQ(port.Wait({.readable = true}, pipefd[0], 5000), platform::kWaitWoken);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

TEST_F(SerialPortLine, FarSideClosingShowsTheDeviceGone)
{
    pty.CloseSlave(); // only the port holds the slave now
    pty.CloseMaster();
    // Neither direction is asked for, yet the hangup is reported.
    int ready = port.Wait({}, -1, 2000);
    EXPECT_TRUE(ready & platform::kWaitHangup);
    char buf[4];
    // A device that is gone gives -1, where a quiet line gives 0; the error number then tells it
    // from other failures.
    EXPECT_EQ(port.Read(buf, sizeof buf), -1);
    EXPECT_TRUE(SerialPort::IsGone(port.Error())) << port.Error();
}

} // namespace
