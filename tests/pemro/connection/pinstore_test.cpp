#include "pemro/connection/pinstore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/tempdir.h"
#include "support/tracelog.h"

namespace pemro {
namespace {

// Without a keyring every request answers at once that nothing is kept, says so in the log, and never
// writes the PIN there.
TEST(SecretPinStore, WithoutAKeyringNothingIsKept)
{
    struct Case {
        const char* label;
        const char* busAddress; // nullptr: none set (and no bus in the fresh runtime folder)
        const char* reason;
    };
    const Case cases[] = {
        {"unreachable bus", "unix:path=/nonexistent", "SIM PIN not stored: no keyring ("},
        // GLib would otherwise try to launch a bus, and a keyring with it.
        {"no bus at all", nullptr, "SIM PIN not stored: no keyring (no session bus)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.busAddress)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", c.busAddress, 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const std::size_t from = testsupport::LogSize();

        SecretPinStore store;
        std::string pin = "left over";
        EXPECT_EQ(store.Load(pin), PinStoreResult::NotStored);
        EXPECT_EQ(pin, "");
        EXPECT_EQ(store.Save("97531"), PinStoreResult::NotStored);
        EXPECT_EQ(store.Clear(), PinStoreResult::NotStored);

        EXPECT_TRUE(testsupport::LogShows(c.reason, from));
        EXPECT_TRUE(testsupport::LogShows("SIM PIN not read: no keyring", from));
        // Lines are written in order: once the last is there, the PIN would be too.
        EXPECT_TRUE(testsupport::LogShows("SIM PIN not cleared: no keyring", from));
        EXPECT_EQ(testsupport::ReadFile(testsupport::LogPath()).find("97531"), std::string::npos);
    }
}

} // namespace
} // namespace pemro
