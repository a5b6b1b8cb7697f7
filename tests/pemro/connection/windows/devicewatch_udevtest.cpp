// Device arrival and removal as the GUI loop hears of them, over a udev test bed.
// glib first: Qt's "signals" keyword would otherwise rename a member of its D-Bus headers.
#include <glib.h>
#include <umockdev.h>

#include "pemro/connection/windows/devicewatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include "support/wait.h"

namespace pemro {
namespace {

TEST(DeviceWatch, TellsArrivalAndRemovalOfTheKindsItFollows)
{
    int argc = 1;
    char name[] = "devicewatch";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    UMockdevTestbed* bed = umockdev_testbed_new();

    std::vector<DeviceChange> changes;
    std::string error;
    const auto watch =
        DeviceWatch::Start([&](const DeviceChange& change) { changes.push_back(change); }, error);
    ASSERT_TRUE(watch) << error;

    gchar* modem = umockdev_testbed_add_device(bed, "usb", "2-1", nullptr, "idVendor", "1bc7", nullptr,
                                               "DEVTYPE", "usb_device", "ID_MODEL", "LE910_Cat1", nullptr);
    // A kind it does not follow: no word of it.
    gchar* port = umockdev_testbed_add_device(bed, "tty", "ttyS3", nullptr, nullptr, nullptr);
    ASSERT_NE(modem, nullptr);
    ASSERT_NE(port, nullptr);
    // Adding a device to the bed announces it; its removal is announced here.
    umockdev_testbed_uevent(bed, port, "remove");
    umockdev_testbed_uevent(bed, modem, "remove");
    ASSERT_TRUE(testsupport::Eventually([&] {
        QCoreApplication::processEvents();
        return changes.size() >= 2;
    }));
    QCoreApplication::processEvents();

    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].arrival);
    EXPECT_EQ(changes[0].identifier, "2-1");
    EXPECT_EQ(changes[0].text, "Adding 2-1\r\n");
    EXPECT_EQ(changes[0].name, "LE910_Cat1");
    EXPECT_FALSE(changes[1].arrival);
    EXPECT_EQ(changes[1].text, "Removing 2-1\r\n");

    g_free(modem);
    g_free(port);
    g_object_unref(bed);
}

} // namespace
} // namespace pemro
