// VH##SHOW_COM_PORTS over a udev test bed and the COM-name links.
#include "pemro/connection/portdiscovery.h"

#include "hoz/ports/modeminfo.h"

#include <gtest/gtest.h>

#include "support/comlink.h"
#include "support/linkrecorders.h"
#include "support/tempdir.h"

#include <glib.h>
#include <umockdev.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testsupport::RecordingTerminal;

// The maker's LTE modem on ttyACM0, a serial port (COM65) and a modem at once.
const char* const kLteModem = R"(P: /devices/pci0000:00/usb2/2-1
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device

P: /devices/pci0000:00/usb2/2-1/2-1:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: interface=Vorel LTE USB Modem #1

P: /devices/pci0000:00/usb2/2-1/2-1:1.0/tty/ttyACM0
N: ttyACM0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyACM0
E: ID_BUS=usb
E: ID_USB_INTERFACE_NUM=00
E: ID_USB_DRIVER=cdc_acm
)";

// Each test gets a fresh fixture object, and with it its own device bed and directory. The modem
// list and the friendly name cache are globals that outlive both, so TearDown has to reset them.
class ShowComPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bed fills error only when the description cannot be parsed, so the message has to
        // cope with a null pointer.
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(bed_, kLteModem, &error))
            << (error ? error->message : "");
        // An empty plain file, so that a COM link can point at something that exists but has no
        // device behind it.
        testsupport::WriteFile(dir_ / "adapter", "");
    }
    void TearDown() override
    {
        // Gives back the reference that the initializer of bed_ took. Without the two resets after
        // it, names found in one test could turn up in the next.
        g_object_unref(bed_);
        ModemSubkeyList.clear();
        DeviceFriendlyNameCache.filled = false;
    }
    static long Count(const std::vector<std::string>& calls, const std::string& text)
    {
        return std::count(calls.begin(), calls.end(), text);
    }

    UMockdevTestbed* bed_ = umockdev_testbed_new();
    testsupport::TempDir dir_;
};

TEST_F(ShowComPortsTest, EachPortOnceOneLinePerCallThenFtdiAndTheCurrentPort)
{
    testsupport::ComLink com7(7, dir_ / "adapter"); // a COM name no device describes
    RecordingTerminal terminal;
    pemro::ShowComPorts(terminal, "COM65");

    const auto& calls = terminal.writes;
    // Two ports, the FTDI entry and the current port make four writes. Stopping here also keeps
    // the index size() - 2 below within the list.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(Count(calls, "COM65 --Vorel LTE USB Modem #1\r\n"), 1) << "serial port, modem and COM name";
    EXPECT_EQ(Count(calls, "COM7 --\r\n"), 1);
    EXPECT_EQ(calls[calls.size() - 2], "FTDI(SPI)\r\n");
    EXPECT_EQ(calls.back(), "Current COM: COM65\r\n");
    for (const std::string& call : calls) {
        // The first line end must also be the last two characters, so one write cannot carry two
        // lines: "COM7 --\r\n" has 9 characters and its line end at 7.
        EXPECT_EQ(call.find("\r\n"), call.size() - 2) << call;
        // rfind with position 0 only tests the beginning, which leaves out "Current COM: ", a line
        // without a separator.
        if (call.rfind("COM", 0) == 0) {
            EXPECT_NE(call.find(" --"), std::string::npos) << call;
        }
    }
}

TEST_F(ShowComPortsTest, NotConnectedShowsAnEmptyCurrentPort)
{
    RecordingTerminal terminal;
    pemro::ShowComPorts(terminal, "");
    ASSERT_FALSE(terminal.writes.empty());
    EXPECT_EQ(terminal.writes.back(), "Current COM: \r\n");
    // No COM7 link is made here, so such a line could only be left over from elsewhere.
    EXPECT_EQ(Count(terminal.writes, "COM7 --\r\n"), 0);
}

} // namespace
