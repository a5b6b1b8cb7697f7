// Runs inside a private session bus with its own unlocked keyring (support/keyring-session).
#include "pemro/connection/pinstore.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <filesystem>
#include <string>

#include "pemro/connection/settings.h"
#include "platform/registry.h"
#include "support/linkrecorders.h"
#include "support/tempdir.h"
#include "support/tracelog.h"

namespace pemro {
namespace {

using platform::Registry;
using platform::RegKey;

// Every test starts from an unlocked keyring without a PIN and with no settings folder. The ASSERT
// on Clear also stops a test early when no usable keyring answers.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside support/keyring-session";
        ASSERT_EQ(store.Clear(), PinStoreResult::Stored);
        std::filesystem::remove_all(Registry::Folder());
    }

    SecretPinStore store;
};

TEST_F(KeyringTest, PinRoundTrip)
{
    // Filled beforehand, so the empty string below proves that Load overwrites its output even
    // when no PIN is kept.
    std::string pin = "left over";
    // Stored with an empty PIN means the keyring answered and holds none; NotStored is the result
    // when it cannot be used.
    EXPECT_EQ(store.Load(pin), PinStoreResult::Stored);
    EXPECT_EQ(pin, "");

    ASSERT_EQ(store.Save("2468"), PinStoreResult::Stored);
    // A second store object reads the PIN back, so it cannot come from a member of the first.
    SecretPinStore other;
    EXPECT_EQ(other.Load(pin), PinStoreResult::Stored);
    EXPECT_EQ(pin, "2468");

    // A new PIN replaces the old one.
    ASSERT_EQ(store.Save("13579"), PinStoreResult::Stored);
    EXPECT_EQ(store.Load(pin), PinStoreResult::Stored);
    EXPECT_EQ(pin, "13579");

    ASSERT_EQ(store.Clear(), PinStoreResult::Stored);
    EXPECT_EQ(store.Load(pin), PinStoreResult::Stored);
    EXPECT_EQ(pin, "");
    // Clearing when nothing is left still succeeds.
    EXPECT_EQ(store.Clear(), PinStoreResult::Stored);
}

TEST_F(KeyringTest, SettingsKeepThePinOnlyInTheKeyring)
{
    testsupport::RecordingNotice notice;
    RegKey key;
    ASSERT_EQ(Registry::CreateKey(RegKey::CurrentUser(), kSettingsKey, key), platform::kRegSuccess);
    // The PIN starts as plain text in the registry while the keyring is empty after SetUp, so the
    // 4711 loaded below can only come from here.
    ASSERT_EQ(Registry::SetString(key, "CPIN_pin", "4711"), platform::kRegSuccess);

    SettingsRecord record;
    ASSERT_EQ(LoadSettingsFirstPhase(record, notice), SettingsResult::Loaded);
    ASSERT_EQ(LoadSettingsSecondPhase(record, notice, store), SettingsResult::Loaded);
    EXPECT_EQ(record.CPIN_pin, "4711");
    ASSERT_EQ(SaveSettings(record, notice, store), SaveResult::Saved);
    EXPECT_TRUE(notice.boxes.empty());

    const std::string hive = testsupport::ReadFile(Registry::HiveFile(platform::RegHive::CurrentUser));
    EXPECT_EQ(hive.find("4711"), std::string::npos);
    // The same PIN as hex character codes: '4' is 34, '7' is 37 and '1' is 31.
    EXPECT_EQ(hive.find("34,37,31,31"), std::string::npos);

    // A fresh record: the hive no longer shows the PIN, so this load has to get it from the
    // keyring.
    SettingsRecord next;
    ASSERT_EQ(LoadSettingsSecondPhase(next, notice, store), SettingsResult::Loaded);
    EXPECT_EQ(next.CPIN_pin, "4711");
}

// A locked keyring would ask for its password: it counts as absent, and nothing waits for a person.
TEST_F(KeyringTest, LockedKeyringKeepsNothingAndAsksNobody)
{
    // Saved while still unlocked, so the failing Load below is due to the lock and not to a
    // missing PIN.
    ASSERT_EQ(store.Save("8080"), PinStoreResult::Stored);

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    // The call returns how many objects it locked, here the one collection.
    EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1)
        << (error ? error->message : "");
    // This frees only the list nodes; the collection keeps its own reference, released next.
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);

    const std::size_t from = testsupport::LogSize();
    std::string pin = "left over";
    EXPECT_EQ(store.Load(pin), PinStoreResult::NotStored);
    EXPECT_EQ(pin, "");
    EXPECT_EQ(store.Save("9090"), PinStoreResult::NotStored);
    EXPECT_EQ(store.Clear(), PinStoreResult::NotStored);
    EXPECT_TRUE(testsupport::LogShows("SIM PIN not stored: the keyring is locked", from));
    EXPECT_TRUE(testsupport::LogShows("SIM PIN not read: the keyring is locked", from));
}

} // namespace
} // namespace pemro
