/*
 * Runs the loading and saving of the program's settings against a registry kept in a hive file,
 * with recorders in place of the message boxes and the keyring. Loading fills a record in two
 * phases: a missing value is created with its default, a usable one is read, and a failed creation
 * shows its message and ends the load. Saving writes the record back, but hands the PIN to the pin
 * store and leaves an empty binary value in the hive. The fixture's helpers look at the stored
 * values directly and provoke failures by blocking the hive's lock file.
 */
#include "pemro/connection/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/fake_pinstore.h"
#include "support/linkrecorders.h"
#include "support/tempdir.h"

namespace pemro {
namespace {

namespace fs = std::filesystem;
using platform::Registry;
using platform::RegKey;
using platform::RegValue;
using testsupport::FakePinStore;
using testsupport::RecordingNotice;
using Box = RecordingNotice::Box;

enum class Kind { Number, Text, Pin };

// The values of the second loading phase in the order they are created, with the message of a failed
// creation.
struct Stored {
    const char* name;
    Kind kind;
    const char* createMessage;
};
// The order is part of the test. The first run compares it with the order of names in the
// registry, and the failure test takes the rows before the missing one as read and the rest as
// default. A new setting needs its row at the right place here, and an entry in Changed and Fields
// as well.
const std::vector<Stored> kSecondPhase = {
    {"ComPort", Kind::Text, "failed to set port registry value"},
    {"ComSpeed", Kind::Text, "failed to set port registry value"},
    {"ComParity", Kind::Number, "failed to create port registry value"},
    {"ComDataBits", Kind::Number, "failed to create port registry value"},
    {"ComStopBits", Kind::Number, "failed to create port registry value"},
    {"ComFlowControl", Kind::Number, "failed to create port registry value"},
    {"IsUSBSerialPort", Kind::Number, "failed to create port registry value"},
    {"IsVorelUSBModem", Kind::Number, "failed to create port registry value"},
    {"AutoEnterPIN", Kind::Number, "failed to create port registry value"},
    {"CPIN_pin", Kind::Pin, "failed to set port registry value"},
    {"AutoEnterAPN", Kind::Number, "failed to create port registry value"},
    {"CGDCONT_ip_apn", Kind::Text, "failed to set port registry value"},
    {"AutoCheckMyPhoneNbr", Kind::Number, "failed to create port registry value"},
    {"MyPhoneNbr", Kind::Text, "failed to set port registry value"},
    {"SendInitialATCommands", Kind::Number, "failed to set SendInitialATCommands registry value"},
    {"ByPass", Kind::Number, "failed to set Bypass registry value"},
    {"DTRLowHighAfterReboot", Kind::Number, "failed to set DTRLowHighAfterReboot registry value"},
    {"showAlways", Kind::Number, "failed to set showAlways registry value"},
    {"TimerSeq", Kind::Number, "failed to set port registry value"},
    {"EnableHexTabLog", Kind::Number, "failed to create Enable Hex Tab Log value"},
    {"TimeInMainTab", Kind::Number, "failed to create Time In Main Tab value"},
    {"TimeInMainTabOUT", Kind::Number, "failed to create Time In Main Tab OUT value"},
    {"Show_Chk_Text_Vs_Hex", Kind::Number, "failed to create Enable Hex Input value"},
    {"Hide_Unhide_0", Kind::Number, "failed to set Hide_Unhide_0 registry value"},
    {"Hide_Unhide_1", Kind::Number, "failed to set Hide_Unhide_1 registry value"},
    {"Hide_Unhide_2", Kind::Number, "failed to set Hide_Unhide_2 registry value"},
    {"ServerAllowsProgramCommands", Kind::Number, "failed to set ServerAllowsProgramCommands registry value"},
    {"ServerListenAddress", Kind::Text, "failed to set ServerListenAddress registry value"},
    {"ServerMaxFileSize", Kind::Number, "failed to set ServerMaxFileSize registry value"},
};

// A record whose every value differs from its default.
SettingsRecord Changed()
{
    // Begins with the defaults, so each field has to be set to something else below.
    SettingsRecord r;
    r.ItsAGirl = 1;
    r.ComPort = "COM12";
    r.ComSpeed = "921600";
    r.ComParity = 2;
    r.ComDataBits = 1;
    r.ComStopBits = 1;
    r.ComFlowControl = 2;
    r.IsUSBSerialPort = 1;
    r.IsVorelUSBModem = 1;
    r.AutoEnterPIN = 1;
    r.CPIN_pin = "8642";
    r.AutoEnterAPN = 1;
    r.CGDCONT_ip_apn = "internet.example";
    r.AutoCheckMyPhoneNbr = 1;
    r.MyPhoneNbr = "+491701234567";
    r.SendInitialATCommands = 0;
    r.ByPass = 1;
    r.DTRLowHighAfterReboot = 1;
    r.showAlways = 1;
    r.TimerSeq = 9;
    r.EnableHexTabLog = 1;
    r.TimeInMainTab = 1;
    r.TimeInMainTabOUT = 1;
    r.Show_Chk_Text_Vs_Hex = 1;
    r.Hide_Unhide_0 = 1;
    r.Hide_Unhide_1 = 1;
    r.Hide_Unhide_2 = 1;
    r.ServerAllowsProgramCommands = 1;
    r.ServerListenAddress = "0.0.0.0";
    r.ServerMaxFileSize = 1024;
    return r;
}

// Every persisted value of the record, by name, as text, for whole-record comparisons.
std::vector<std::pair<std::string, std::string>> Fields(const SettingsRecord& r)
{
    const auto n = [](int v) { return std::to_string(v); };
    return {{"ItsAGirl", n(r.ItsAGirl)},
            {"ComPort", r.ComPort},
            {"ComSpeed", r.ComSpeed},
            {"ComParity", n(r.ComParity)},
            {"ComDataBits", n(r.ComDataBits)},
            {"ComStopBits", n(r.ComStopBits)},
            {"ComFlowControl", n(r.ComFlowControl)},
            {"IsUSBSerialPort", n(r.IsUSBSerialPort)},
            {"IsVorelUSBModem", n(r.IsVorelUSBModem)},
            {"AutoEnterPIN", n(r.AutoEnterPIN)},
            {"CPIN_pin", r.CPIN_pin},
            {"AutoEnterAPN", n(r.AutoEnterAPN)},
            {"CGDCONT_ip_apn", r.CGDCONT_ip_apn},
            {"AutoCheckMyPhoneNbr", n(r.AutoCheckMyPhoneNbr)},
            {"MyPhoneNbr", r.MyPhoneNbr},
            {"SendInitialATCommands", n(r.SendInitialATCommands)},
            {"ByPass", n(r.ByPass)},
            {"DTRLowHighAfterReboot", n(r.DTRLowHighAfterReboot)},
            {"showAlways", n(r.showAlways)},
            {"TimerSeq", n(r.TimerSeq)},
            {"EnableHexTabLog", n(r.EnableHexTabLog)},
            {"TimeInMainTab", n(r.TimeInMainTab)},
            {"TimeInMainTabOUT", n(r.TimeInMainTabOUT)},
            {"Show_Chk_Text_Vs_Hex", n(r.Show_Chk_Text_Vs_Hex)},
            {"Hide_Unhide_0", n(r.Hide_Unhide_0)},
            {"Hide_Unhide_1", n(r.Hide_Unhide_1)},
            {"Hide_Unhide_2", n(r.Hide_Unhide_2)},
            {"ServerAllowsProgramCommands", n(r.ServerAllowsProgramCommands)},
            {"ServerListenAddress", r.ServerListenAddress},
            {"ServerMaxFileSize", n(r.ServerMaxFileSize)}};
}

// Lets the failure test look a value up by the name in its table. An unknown name is recorded as a
// failure and gives an empty text, since a function that returns a value cannot use the fatal
// assertions.
std::string FieldOf(const SettingsRecord& r, const std::string& name)
{
    for (const auto& [field, value] : Fields(r)) {
        if (field == name)
            return value;
    }
    ADD_FAILURE() << "no field " << name;
    return {};
}

// Each test begins and ends without a registry folder. Clearing it at both ends also removes what
// an aborted run left behind.
class PemroSettingsTest : public ::testing::Test {
protected:
    // Takes away the whole folder, with the hive, its lock file and anything that BlockWrites put
    // there.
    void SetUp() override { fs::remove_all(Registry::Folder()); }
    void TearDown() override { fs::remove_all(Registry::Folder()); }

    // Creates the key if it is missing, so a test can store values before the first load. Value
    // and Names go through it too and may therefore create the key themselves.
    static RegKey Key()
    {
        RegKey key;
        EXPECT_EQ(Registry::CreateKey(RegKey::CurrentUser(), kSettingsKey, key), platform::kRegSuccess);
        return key;
    }
    // Gives the stored type and raw bytes, past the conversions of the loading code. A missing
    // value fails the test and comes back empty.
    static RegValue Value(const std::string& name)
    {
        RegValue value;
        EXPECT_EQ(Registry::QueryValue(Key(), name, value), platform::kRegSuccess) << name;
        return value;
    }
    // The names come in the order in which the values were created, which the first-run test
    // relies on.
    static std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        EXPECT_EQ(Registry::EnumValues(Key(), names), platform::kRegSuccess);
        return names;
    }
    // The text of the hive file itself, to look for a PIN in any form and to see that a failed
    // save changed nothing.
    static std::string Hive()
    {
        return testsupport::ReadFile(Registry::HiveFile(platform::RegHive::CurrentUser));
    }

    // Every later change of the hive fails while reading still works: the lock file cannot be opened.
    static void BlockWrites()
    {
        fs::path lock = Registry::HiveFile(platform::RegHive::CurrentUser);
        // A directory under the lock file's name cannot be opened for writing, not even by root,
        // whom file permissions would not stop. It stays until the folder is removed, so whatever
        // a test needs to store has to be written before.
        lock += ".lock";
        fs::remove(lock);
        fs::create_directories(lock);
    }

    // Both loading phases, as the main window runs them.
    SettingsResult Load(SettingsRecord& record)
    {
        SettingsResult first = LoadSettingsFirstPhase(record, notice);
        // A first phase that did not load ends the start here, and its result is passed on
        // unchanged.
        if (first != SettingsResult::Loaded)
            return first;
        return LoadSettingsSecondPhase(record, notice, pins);
    }

    // Collects the message boxes in order. It is not emptied between calls, so a test that expects
    // a fresh list clears it first.
    RecordingNotice notice;
    // Stands for the keyring. It outlives the single loads and saves of a test, as a keyring
    // outlives the runs of the program, and counts the calls it gets.
    FakePinStore pins;
};

TEST_F(PemroSettingsTest, FirstRunCreatesEveryValueWithItsDefault)
{
    SettingsRecord record;
    ASSERT_EQ(Load(record), SettingsResult::Loaded);
    EXPECT_TRUE(notice.boxes.empty());
    // On the first run the record keeps the defaults it was constructed with, and the same values
    // go into the registry.
    EXPECT_EQ(Fields(record), Fields(SettingsRecord{}));
    EXPECT_EQ(record.ComFlowControl, 1);
    EXPECT_EQ(record.TimerSeq, 4);

    // The first phase creates this one value, the second the whole table after it.
    std::vector<std::string> expected = {"ItsAGirl"};
    for (const Stored& s : kSecondPhase)
        expected.push_back(s.name);
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(Value("ComPort").type, platform::kRegSz);
    // Five bytes: the four characters and the terminating zero, which is stored with the text. The
    // length has to be given here because the constructor would otherwise stop before that zero.
    EXPECT_EQ(Value("ComPort").data, std::string("COM1", 5));
    EXPECT_EQ(Value("ComFlowControl").type, platform::kRegDword);
    // Numbers are stored as four bytes with the lowest first, so 1 is 01 00 00 00.
    EXPECT_EQ(Value("ComFlowControl").data, std::string("\1\0\0\0", 4));
    EXPECT_EQ(Value("TimerSeq").data, std::string("\4\0\0\0", 4));
    // The control interface may not run program commands until the user allows it.
    EXPECT_EQ(record.ServerAllowsProgramCommands, 0);
    EXPECT_EQ(Value("ServerAllowsProgramCommands").data, std::string("\0\0\0\0", 4));
    // The servers listen on loopback only until the user names another address.
    EXPECT_EQ(record.ServerListenAddress, "127.0.0.1");
    // Again lowest byte first: 4 in the highest place is 4 * 16777216 = 67108864 bytes, or 64 MiB.
    EXPECT_EQ(Value("ServerMaxFileSize").data, std::string("\0\0\0\4", 4));
    // An empty text still has its terminating zero and so takes one byte, while the binary value
    // of the PIN below has none.
    EXPECT_EQ(Value("CGDCONT_ip_apn").data, std::string(1, '\0'));
    EXPECT_EQ(Value("CPIN_pin").type, platform::kRegBinary);
    EXPECT_EQ(Value("CPIN_pin").data, "");
}

TEST_F(PemroSettingsTest, SavedRecordComesBackWhole)
{
    SettingsRecord loaded;
    ASSERT_EQ(Load(loaded), SettingsResult::Loaded);
    // Saved after a load, as in a real run, when the values already exist and are replaced.
    const SettingsRecord changed = Changed();
    ASSERT_EQ(SaveSettings(changed, notice, pins), SaveResult::Saved);
    EXPECT_TRUE(notice.boxes.empty());
    // AutoEnterPIN among them: a choice made during the run is kept for the next.
    EXPECT_EQ(Value("AutoEnterPIN").data, std::string("\1\0\0\0", 4));

    // A new record, so that whatever matches afterwards must have come from the registry and the
    // pin store.
    SettingsRecord again;
    ASSERT_EQ(Load(again), SettingsResult::Loaded);
    EXPECT_EQ(Fields(again), Fields(changed));
    EXPECT_TRUE(notice.boxes.empty());
}

// A value is taken only when its type and its size fit. One that does not is no error: no message
// appears, the default is used and the load goes on.
TEST_F(PemroSettingsTest, ValuesOfAnotherTypeOrTooLongKeepTheirDefaults)
{
    const RegKey key = Key();
    // The longest text that is accepted. MyPhoneNbr gets these 255 characters and keeps them,
    // ComPort gets 256 and falls back to COM1.
    const std::string longest(255, 'a');
    ASSERT_EQ(Registry::SetString(key, "ComParity", "2"), platform::kRegSuccess);
    // Four bytes that would make a number, but under the binary type, so the type alone rules them
    // out.
    ASSERT_EQ(Registry::SetValue(key, "ComFlowControl", platform::kRegBinary, std::string("\2\0\0\0", 4)),
              platform::kRegSuccess);
    // The right type with two bytes instead of four; reading it as a number would need bytes that
    // are not there.
    ASSERT_EQ(Registry::SetValue(key, "TimerSeq", platform::kRegDword, std::string("\7\0", 2)),
              platform::kRegSuccess);
    ASSERT_EQ(Registry::SetString(key, "ComPort", std::string(256, 'p')), platform::kRegSuccess);
    // The speed is kept as text, so a number is refused here even though 9600 would be a usable
    // speed.
    ASSERT_EQ(Registry::SetDword(key, "ComSpeed", 9600), platform::kRegSuccess);
    ASSERT_EQ(Registry::SetString(key, "MyPhoneNbr", longest), platform::kRegSuccess);
    // The expandable kind of text is accepted like the plain one.
    ASSERT_EQ(Registry::SetValue(key, "CGDCONT_ip_apn", platform::kRegExpandSz, std::string("apn\0", 4)),
              platform::kRegSuccess);
    ASSERT_EQ(Registry::SetString(key, "ItsAGirl", "1"), platform::kRegSuccess);

    SettingsRecord record;
    ASSERT_EQ(Load(record), SettingsResult::Loaded);
    EXPECT_TRUE(notice.boxes.empty());
    EXPECT_EQ(record.ComParity, 0);
    EXPECT_EQ(record.ComFlowControl, 1);
    EXPECT_EQ(record.TimerSeq, 4);
    EXPECT_EQ(record.ComPort, "COM1");
    EXPECT_EQ(record.ComSpeed, "115200");
    EXPECT_EQ(record.ItsAGirl, 0);
    EXPECT_EQ(record.MyPhoneNbr, longest);
    EXPECT_EQ(record.CGDCONT_ip_apn, "apn");
    // The user's values are left as they are, not overwritten with the defaults.
    EXPECT_EQ(Value("ComParity").type, platform::kRegSz);
    // The 256 characters and the terminating zero are still there: the refused text was neither
    // shortened nor replaced.
    EXPECT_EQ(Value("ComPort").data.size(), 257u);
}

TEST_F(PemroSettingsTest, FailedCreationShowsItsMessageAndStopsTheLoad)
{
    // The first phase.
    {
        SettingsRecord record;
        (void)Key();
        // The key was created just above, since otherwise the missing key would be reported and
        // not the value.
        BlockWrites();
        EXPECT_EQ(LoadSettingsFirstPhase(record, notice), SettingsResult::SkipStartUp);
        EXPECT_EQ(notice.boxes,
                  (std::vector<Box>{{"failed to set ItsAGirl registry value", NoticeIcon::Warning}}));
    }
    // Each value of the second: the ones before it are read, the ones after keep their defaults.
    fs::remove_all(Registry::Folder());
    // The complete hive is made once by a load and a save of the changed record. Each round puts
    // it back and takes one value out, so a single creation is left to fail.
    const SettingsRecord changed = Changed();
    SettingsRecord first;
    ASSERT_EQ(Load(first), SettingsResult::Loaded);
    ASSERT_EQ(SaveSettings(changed, notice, pins), SaveResult::Saved);
    const std::string complete = Hive();
    for (std::size_t i = 0; i < kSecondPhase.size(); ++i) {
        const Stored& missing = kSecondPhase[i];
        SCOPED_TRACE(missing.name);
        // Also removes the lock directory of the round before, without which the value could not
        // be deleted below.
        fs::remove_all(Registry::Folder());
        fs::create_directories(Registry::Folder());
        testsupport::WriteFile(Registry::HiveFile(platform::RegHive::CurrentUser), complete);
        ASSERT_EQ(Registry::DeleteValue(Key(), missing.name), platform::kRegSuccess);
        // Comes after the deletion, which has to write to the hive itself.
        BlockWrites();

        notice.boxes.clear();
        SettingsRecord record;
        // The second phase is called alone, because the first has its own check above. The pin
        // store still holds the PIN saved before the loop, so rounds for values after CPIN_pin can
        // read it.
        EXPECT_EQ(LoadSettingsSecondPhase(record, notice, pins), SettingsResult::SkipStartUp);
        EXPECT_EQ(notice.boxes, (std::vector<Box>{{missing.createMessage, NoticeIcon::Warning}}));
        for (std::size_t j = 0; j < kSecondPhase.size(); ++j) {
            const std::string name = kSecondPhase[j].name;
            // With ComParity missing, i is 2: ComPort and ComSpeed must have the changed values,
            // while ComParity and all later rows must have their defaults.
            EXPECT_EQ(FieldOf(record, name), FieldOf(j < i ? changed : SettingsRecord{}, name)) << name;
        }
    }
}

TEST_F(PemroSettingsTest, KeyThatCannotBeCreatedStopsBothPhases)
{
    // A damaged hive is reported and left as it is; a folder that cannot hold the hive is the same.
    const std::string damaged = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\r\n\"x\"=dword:zz\r\n";
    fs::create_directories(Registry::Folder());
    testsupport::WriteFile(Registry::HiveFile(platform::RegHive::CurrentUser), damaged);
    // Round 0 works on the damaged hive, round 1 on a path where the folder cannot be made.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        notice.boxes.clear();
        SettingsRecord record;
        EXPECT_EQ(LoadSettingsFirstPhase(record, notice), SettingsResult::SkipStartUp);
        EXPECT_EQ(LoadSettingsSecondPhase(record, notice, pins), SettingsResult::SkipStartUp);
        EXPECT_EQ(SaveSettings(Changed(), notice, pins), SaveResult::Stopped);
        // One message from each call, in the order of the calls. Each stops at the key and does
        // not go on to report single values.
        EXPECT_EQ(notice.boxes, (std::vector<Box>{{"failed to create port registry", NoticeIcon::Warning},
                                                  {"failed to create port registry", NoticeIcon::Warning},
                                                  {"failed to open the registry", NoticeIcon::Warning}}));
        EXPECT_EQ(Fields(record), Fields(SettingsRecord{}));
        // The keyring is left alone as well: without the key, no PIN is read, stored or cleared.
        EXPECT_EQ(pins.loads + pins.saves + pins.clears, 0);
        if (round == 0) {
            // The save must not replace the damaged hive with a new one, as the user's other
            // values may still be in it.
            EXPECT_EQ(Hive(), damaged);
            fs::remove_all(Registry::Folder().parent_path());
            // A plain file now stands where the folder's parent should be, so neither the folder
            // nor the hive can be created.
            testsupport::WriteFile(Registry::Folder().parent_path(), "not a folder");
        }
    }
    // Makes room again for the tests that follow.
    fs::remove(Registry::Folder().parent_path());
}

TEST_F(PemroSettingsTest, SaveStopsAtTheFirstFailure)
{
    SettingsRecord record;
    ASSERT_EQ(Load(record), SettingsResult::Loaded);
    // The hive after the load holds the defaults; comparing the whole text shows that no part of
    // the changed record got in.
    const std::string before = Hive();
    BlockWrites();
    EXPECT_EQ(SaveSettings(Changed(), notice, pins), SaveResult::Stopped);
    // A single message although every value would fail: the save ends at the first one and does
    // not repeat itself for the rest.
    EXPECT_EQ(notice.boxes,
              (std::vector<Box>{{"failed to set COM port registry value", NoticeIcon::Warning}}));
    EXPECT_EQ(Hive(), before);
    // The pin store is not reached either, so registry and keyring stay at the same state.
    EXPECT_EQ(pins.saves, 0);
}

TEST_F(PemroSettingsTest, CommandLineValuesReplaceTheStoredOnesAndAreSavedAtClose)
{
    SettingsRecord record;
    ASSERT_EQ(Load(record), SettingsResult::Loaded);
    // The port of the server is not part of the record but a text of the caller, which is changed
    // only when the command line names one.
    std::string serverPort = "unchanged";

    // Nothing given: the stored values stay.
    const SettingsRecord stored = record;
    ApplyCommandLineOverrides(record, CommandLineValues{}, serverPort);
    EXPECT_EQ(Fields(record), Fields(stored));
    EXPECT_EQ(serverPort, "unchanged");

    CommandLineValues values;
    // The last argument carries two options joined by a slash, and both have to be recognised for
    // the port to arrive.
    ASSERT_EQ(ParseCommandLine({"com9", "57600", "PARITY:EVEN", "DATABITS:7", "STOPBITS:2", "FLOWCONTROL:OFF",
                                "CONNECT_NO_AT/SERVERPORT:6000"},
                               values, notice, nullptr),
              CommandLineResult::GoOn);
    ApplyCommandLineOverrides(record, values, serverPort);
    // The name is taken as typed and not turned into capitals.
    EXPECT_EQ(record.ComPort, "com9");
    EXPECT_EQ(record.ComSpeed, "57600");
    EXPECT_EQ(record.ComParity, 1);
    // The record holds choices and not the numbers themselves: DATABITS:7 and STOPBITS:2 both
    // become 1, FLOWCONTROL:OFF becomes 0.
    EXPECT_EQ(record.ComDataBits, 1);
    EXPECT_EQ(record.ComStopBits, 1);
    EXPECT_EQ(record.ComFlowControl, 0);
    EXPECT_EQ(serverPort, "6000");

    ASSERT_EQ(SaveSettings(record, notice, pins), SaveResult::Saved);
    SettingsRecord next;
    ASSERT_EQ(Load(next), SettingsResult::Loaded);
    EXPECT_EQ(Fields(next), Fields(record));
    EXPECT_TRUE(notice.boxes.empty());
}

TEST_F(PemroSettingsTest, PinLivesInTheKeyringNeverInTheHive)
{
    SettingsRecord record;
    ASSERT_EQ(Load(record), SettingsResult::Loaded);
    record.CPIN_pin = "8642";
    ASSERT_EQ(SaveSettings(record, notice, pins), SaveResult::Saved);
    EXPECT_EQ(pins.stored, "8642");
    // The value stays in the registry, empty, and so marks a PIN that has to be asked from the
    // keyring.
    EXPECT_EQ(Value("CPIN_pin").type, platform::kRegBinary);
    EXPECT_EQ(Value("CPIN_pin").data, "");
    const std::string hive = Hive();
    EXPECT_EQ(hive.find("8642"), std::string::npos);
    // The same four digits as a binary value would be written, by their character codes: 8 is 38,
    // 6 is 36, 4 is 34 and 2 is 32 in hexadecimal.
    EXPECT_EQ(hive.find("38,36,34,32"), std::string::npos);

    SettingsRecord next;
    ASSERT_EQ(Load(next), SettingsResult::Loaded);
    EXPECT_EQ(next.CPIN_pin, "8642");

    // Emptied during the run: cleared in the keyring too.
    next.CPIN_pin.clear();
    ASSERT_EQ(SaveSettings(next, notice, pins), SaveResult::Saved);
    EXPECT_EQ(pins.stored, std::nullopt);
    EXPECT_TRUE(notice.boxes.empty());
}

TEST_F(PemroSettingsTest, ClearPinOfAnEarlierVersionMovesToTheKeyring)
{
    for (const bool keyring : {true, false}) {
        SCOPED_TRACE(keyring ? "keyring" : "no keyring");
        fs::remove_all(Registry::Folder());
        // A new store for each round, so its counters and contents start over.
        pins = FakePinStore{};
        pins.available = keyring;
        ASSERT_EQ(Registry::SetString(Key(), "CPIN_pin", "4711"), platform::kRegSuccess);

        SettingsRecord record;
        ASSERT_EQ(Load(record), SettingsResult::Loaded);
        EXPECT_EQ(record.CPIN_pin, "4711");
        // The PIN found in the registry is used directly, and the keyring is not asked for
        // another.
        EXPECT_EQ(pins.loads, 0);
        ASSERT_EQ(SaveSettings(record, notice, pins), SaveResult::Saved);
        EXPECT_TRUE(notice.boxes.empty());

        // Without a keyring the PIN is lost rather than left in clear text.
        EXPECT_EQ(pins.stored, keyring ? std::optional<std::string>("4711") : std::nullopt);
        // The old text is replaced in both rounds, whether or not the keyring took the PIN.
        EXPECT_EQ(Value("CPIN_pin").type, platform::kRegBinary);
        EXPECT_EQ(Value("CPIN_pin").data, "");
        EXPECT_EQ(Hive().find("4711"), std::string::npos);
    }
}

// An empty PIN in the record can mean that the user removed it or that it was not read. Only the
// first may clear the keyring; otherwise one start with a locked keyring would cost the stored
// PIN.
TEST_F(PemroSettingsTest, KeyringThatWasNotReadIsNotClearedAtClose)
{
    pins.stored = "1357";
    // Opened once; each case then replaces the PIN value that the save of the case before left
    // behind.
    const RegKey key = Key();
    struct Case {
        const char* label;
        bool availableAtStart;
        RegValue value;
    };
    const Case cases[] = {
        {"keyring locked at start", false, {platform::kRegBinary, ""}},
        {"foreign protected data", true, {platform::kRegBinary, std::string("\1\0\0\0\xd0\x8c", 6)}},
        {"a number", true, {platform::kRegDword, std::string("\1\0\0\0", 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(Registry::SetValue(key, "CPIN_pin", c.value.type, c.value.data), platform::kRegSuccess);
        pins.available = c.availableAtStart;
        SettingsRecord record;
        ASSERT_EQ(Load(record), SettingsResult::Loaded);
        // In the last two cases the keyring is available and holds a PIN, yet the record stays
        // empty: a registry value of this kind does not lead to it.
        EXPECT_EQ(record.CPIN_pin, "");

        // The keyring can be used again at the end of the run, so it is not its state that
        // prevents the clearing.
        pins.available = true;
        ASSERT_EQ(SaveSettings(record, notice, pins), SaveResult::Saved);
        EXPECT_EQ(pins.stored, "1357");
        EXPECT_EQ(pins.clears, 0);
        EXPECT_EQ(Value("CPIN_pin").type, platform::kRegBinary);
        EXPECT_EQ(Value("CPIN_pin").data, "");
    }
    EXPECT_TRUE(notice.boxes.empty());
}

// A PIN that cannot be stored gives a message but does not count as a failed save, unlike a
// registry value that cannot be written.
TEST_F(PemroSettingsTest, KeyringThatRefusesIsReportedAndTheRestIsSaved)
{
    SettingsRecord record;
    ASSERT_EQ(Load(record), SettingsResult::Loaded);
    SettingsRecord changed = Changed();
    pins.failing = true;
    EXPECT_EQ(SaveSettings(changed, notice, pins), SaveResult::Saved);
    EXPECT_EQ(notice.boxes,
              (std::vector<Box>{{"failed to store the SIM PIN in the keyring", NoticeIcon::Warning}}));
    // A value from the changed record, to show that the settings apart from the PIN were written.
    EXPECT_EQ(Value("Hide_Unhide_2").data, std::string("\1\0\0\0", 4));
    // The refused PIN must not end up in the registry as a substitute.
    EXPECT_EQ(Hive().find("8642"), std::string::npos);
}

} // namespace
} // namespace pemro
