#include "platform/serialport.h"

#include <gtest/gtest.h>

#include "support/pty.h"
#include "support/tempdir.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::SerialPort;

namespace {

using testsupport::ComLink;
using testsupport::Pty;

TEST(SerialPortNames, ResolveByLinkFixedRuleAndPath)
{
    ComLink com1(1, "/dev/pts/77");       // a link takes precedence over the fixed rule
    ComLink com120(120, "/dev/ttyUSB9");  // and reaches numbers the rule does not
    ComLink com7(7, "../elsewhere/tty7"); // relative targets are read from the link's folder
    std::string folder = platform::DosDevicesFolder().string();
    std::string relative = (platform::DosDevicesFolder().parent_path() / "elsewhere" / "tty7").string();

    struct Case {
        const char* name;
        std::string device;
    } cases[] = {
        {"COM1", "/dev/pts/77"},
        {"COM120", "/dev/ttyUSB9"},
        {"COM7", relative},
        {"COM2", "/dev/ttyS1"},
        {"com2", "/dev/ttyS1"},
        {"\\\\.\\COM3", "/dev/ttyS2"},
        {"COM32", "/dev/ttyS31"},
        {"COM33", "/dev/ttyUSB0"},
        {"COM64", "/dev/ttyUSB31"},
        {"COM65", "/dev/ttyACM0"},
        {"COM96", "/dev/ttyACM31"},
        {"COM97", ""},
        {"COM0", ""},
        {"COM", ""},
        {"COM3x", ""},
        {"COM-3", ""},
        {"COM99999999999", ""},
        {"LPT1", ""},
        {"ttyS0", ""},
        {"", ""},
        {"/dev/ttyUSB4", "/dev/ttyUSB4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ResolvePortName(c.name), c.device) << c.name;
}

TEST(SerialPortNames, DeviceToComName)
{
    ComLink com5(5, "/dev/ttyUSB1"); // a link names a fixed-rule device under another number
    struct Case {
        const char* device;
        const char* name;
    } cases[] = {
        {"/dev/ttyUSB1", "COM5"}, {"/dev/ttyUSB0", "COM33"}, {"/dev/ttyS0", "COM1"},
        {"/dev/ttyS31", "COM32"}, {"/dev/ttyS32", ""},       {"/dev/ttyACM2", "COM67"},
        {"/dev/ttyACMx", ""},     {"/dev/pts/3", ""},        {"/dev/ttyUSB", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::PortNameForDevice(c.device), c.name) << c.device;
}

TEST(SerialPortNames, ListingHoldsPresentLinksOnly)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    ComLink com140(140, pty.path);
    ComLink com141(141, "/nonexistent/tty");
    bool seen = false;
    for (const auto& port : platform::ListPorts()) {
        EXPECT_NE(port.number, 141);
        EXPECT_EQ(port.name, "COM" + std::to_string(port.number));
        if (port.number == 140) {
            seen = true;
            EXPECT_EQ(port.device, pty.path);
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(platform::PortNameForDevice(pty.path), "COM140");
}

TEST(SerialPortOpen, SecondOpenIsRefusedUntilTheFirstCloses)
{
    Pty pty;
    ComLink com9(9, pty.path);
    SerialPort first, second;
    ASSERT_TRUE(first.Open("COM9")) << first.Error();
    EXPECT_EQ(first.Device(), pty.path);
    EXPECT_FALSE(second.Open("COM9"));
    EXPECT_EQ(second.Error(), EBUSY);
    EXPECT_FALSE(second.Open(pty.path)); // the same device by path
    EXPECT_EQ(second.Error(), EBUSY);
    first.Close();
    EXPECT_TRUE(second.Open("COM9")) << second.Error();
}

TEST(SerialPortOpen, MissingAndNotPermitted)
{
    SerialPort port;
    EXPECT_FALSE(port.Open("/nonexistent/ttyUSB0"));
    EXPECT_EQ(port.Error(), ENOENT);
    EXPECT_FALSE(port.Open("NOPORT"));
    EXPECT_EQ(port.Error(), ENOENT);

    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens any file";
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "tty", "");
    ::chmod((dir / "tty").c_str(), 0);
    EXPECT_FALSE(port.Open((dir / "tty").string()));
    EXPECT_EQ(port.Error(), EACCES);
}

TEST(SerialPortOpen, AFileIsNoPort)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "plain", "x");
    SerialPort port;
    ASSERT_TRUE(port.Open((dir / "plain").string()));
    EXPECT_FALSE(port.ReadProperties());
    EXPECT_EQ(port.Error(), ENOTTY);
}

class SerialPortLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.empty());
        ASSERT_TRUE(port.Open(pty.path)) << port.Error();
        ASSERT_TRUE(port.ReadProperties());
        ASSERT_TRUE(port.SetRawMode());
    }
    Pty pty;
    SerialPort port;
};

TEST_F(SerialPortLine, RawModeLeavesBytesAlone)
{
    termios t = pty.Attributes();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(SerialPortFormat, ComposedControlFlags)
{
    using platform::Parity;
    const unsigned keep = CREAD | CLOCAL | CRTSCTS; // other control bits stay as they were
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
        unsigned cflag = keep | CS7 | PARENB | PARODD | CMSPAR | CSTOPB; // everything the format owns set
        ASSERT_TRUE(SerialPort::ComposeFormat(cflag, c.parity, c.data, c.stop));
        EXPECT_EQ(cflag, keep | c.cflag) << c.data << " " << c.stop;
    }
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
    ASSERT_TRUE(port.SetFormat(Parity::None, 8, 1));
    EXPECT_EQ(pty.Attributes().c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    // Some kernels hold pseudo-terminals at 8 bits without parity; then the refusal must be reported.
    if (port.SetFormat(Parity::Even, 7, 1)) {
        EXPECT_EQ(pty.Attributes().c_cflag & (CSIZE | PARENB | PARODD), tcflag_t(CS7 | PARENB));
    } else {
        EXPECT_EQ(port.Error(), EINVAL);
        EXPECT_EQ(pty.Attributes().c_cflag & (CSIZE | PARENB), tcflag_t(CS8));
    }
    EXPECT_FALSE(port.SetFormat(Parity::None, 9, 1));
    EXPECT_EQ(port.Error(), EINVAL);
}

TEST_F(SerialPortLine, FlowReadsBack)
{
    struct Case {
        bool hw, sw;
    } cases[] = {{true, false}, {false, true}, {false, false}, {true, true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(port.SetFlow(c.hw, c.sw));
        termios t = pty.Attributes();
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.hw);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.sw);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.sw);
        EXPECT_EQ(t.c_iflag & IXANY, 0u);
        if (c.sw) {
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
    ASSERT_TRUE(port.SetFlow(true, false));
    unsigned back = 0;
    ASSERT_TRUE(port.GetSpeed(back));
    EXPECT_EQ(back, 1234567u);
    EXPECT_FALSE(port.SetSpeed(0));
}

TEST_F(SerialPortLine, ModemLinesOnAPseudoTerminalAreNotAvailable)
{
    int lines = -1;
    EXPECT_EQ(port.GetModemLines(lines), platform::LinesResult::NotAvailable);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(port.RaiseLines(platform::kLineRts | platform::kLineDtr), platform::LinesResult::NotAvailable);
    EXPECT_EQ(port.LowerLines(platform::kLineDtr), platform::LinesResult::NotAvailable);
    EXPECT_EQ(port.RaiseLines(platform::kLineCts), platform::LinesResult::Ok); // nothing to drive
    EXPECT_EQ(port.TakeLineErrors(), 0);
}

TEST_F(SerialPortLine, BothDirectionsQueuesAndPurge)
{
    ASSERT_EQ(port.Write("AT\r", 3), 3);
    char buf[16] = {};
    ASSERT_EQ(::read(pty.master, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "AT\r");
    EXPECT_EQ(port.OutputQueue(), 0);

    EXPECT_EQ(port.Read(buf, sizeof buf), 0); // nothing there: no wait, no failure
    EXPECT_EQ(port.Wait(true, false, -1, 0), 0);
    ASSERT_EQ(::write(pty.master, "OK\r\n", 4), 4);
    int ready = port.Wait(true, true, -1, 2000);
    EXPECT_TRUE(ready & platform::kWaitReadable);
    EXPECT_TRUE(ready & platform::kWaitWritable);
    EXPECT_EQ(port.InputQueue(), 4);
    ASSERT_EQ(port.Read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "OK\r\n");

    ASSERT_EQ(::write(pty.master, "junk", 4), 4);
    ASSERT_GT(port.Wait(true, false, -1, 2000), 0);
    EXPECT_TRUE(port.Purge(true, true));
    EXPECT_EQ(port.InputQueue(), 0);
    EXPECT_EQ(port.Read(buf, sizeof buf), 0);
}

TEST_F(SerialPortLine, WakeDescriptorEndsTheWait)
{
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    ASSERT_EQ(::write(pipefd[1], "x", 1), 1);
    EXPECT_EQ(port.Wait(true, false, pipefd[0], 5000), platform::kWaitWoken);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

TEST_F(SerialPortLine, FarSideClosingShowsTheDeviceGone)
{
    pty.CloseSlave(); // only the port holds the slave now
    pty.CloseMaster();
    int ready = port.Wait(false, false, -1, 2000);
    EXPECT_TRUE(ready & platform::kWaitHangup);
    char buf[4];
    EXPECT_EQ(port.Read(buf, sizeof buf), -1);
    EXPECT_TRUE(SerialPort::IsGone(port.Error())) << port.Error();
}

} // namespace
