/*
 * Runs the CModemInfo lookups against a scripted device source, with the modem settings written to
 * the registry. A lookup takes the modem keys from the source into ModemSubkeyList, reads a key's
 * record by its index there, and tests presence against the friendly names in
 * DeviceFriendlyNameCache. Both globals keep their first contents until they are reset, so the
 * fixture clears them before and after each test and puts the previous source back. Tests that
 * change the devices midway must reset them too, or they see the old picture.
 */
#include "hoz/ports/modeminfo.h"

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using modeminfo::ModemRecord;
using platform::Registry;
using platform::RegKey;

namespace {

// Three characters are skipped whatever they are, then digits are read up to the first other
// character: "COM7a" gives 7 and "COMx3" gives 0. Zero stands for no number. Eleven nines would
// not fit an int, so the result stops at 999999999.
TEST(ModemInfoText, PortNumberStartsAtTheFourthCharacter)
{
    struct Case {
        const char* name;
        int number;
    } cases[] = {{"COM12", 12},
                 {"COM1", 1},
                 {"COM", 0},
                 {"COMx3", 0},
                 {"COM7a", 7},
                 {"", 0},
                 {"COM99999999999", 999999999}};
    for (const auto& c : cases)
        EXPECT_EQ(modeminfo::PortNumberFromName(c.name), c.number) << c.name;
}

// The system as the lookups see it: modem keys with their records, and the present devices.
class FakeSource : public modeminfo::DeviceSource {
public:
    // Fills the list even when it reports failure, so a test with listable off shows that the
    // result decides and not the contents.
    bool ListModemKeys(std::vector<std::string>& out) override
    {
        out = keys;
        return listable;
    }
    // An unknown key fails and leaves the record untouched.
    bool ReadModem(const std::string& key, ModemRecord& record) override
    {
        auto it = modems.find(key);
        if (it == modems.end())
            return false;
        record = it->second;
        return true;
    }
    bool ListPresentDevices(std::vector<std::string>& names) override
    {
        names = present;
        return presentListable;
    }

    // Adds a present modem on COMn.
    void Add(const std::string& key, const std::string& model, int com)
    {
        // Zero stands for a modem without a COM name. With 65 the port is "COM65" and the friendly
        // name of "Vorel USB Modem" becomes "Vorel USB Modem (COM65)".
        std::string port = com > 0 ? "COM" + std::to_string(com) : "";
        ModemRecord record{model, modeminfo::FormatFriendlyName(model, port), port};
        keys.push_back(key);
        modems[key] = record;
        // Presence is decided by the friendly name, so the device list gets exactly the text
        // stored in the record.
        present.push_back(record.friendlyName);
    }

    // The order of the keys gives the modem indexes: the first one added is index 0.
    std::vector<std::string> keys;
    std::map<std::string, ModemRecord> modems;
    // Kept apart from the modems, so a test can take a device away while its key stays installed.
    std::vector<std::string> present;
    bool listable = true;
    bool presentListable = true;
};

class ModemInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset();
        // The source is shared, so what a test adds to source_ later is seen by the lookups
        // without setting it again.
        previous_ = modeminfo::SetDeviceSource(source_);
    }
    void TearDown() override
    {
        modeminfo::SetDeviceSource(previous_);
        Reset();
    }
    static void Reset()
    {
        // An empty list is the sign to read the keys again. For the names it is the flag: the old
        // ones stay in place but are replaced at the next presence check.
        ModemSubkeyList.clear();
        DeviceFriendlyNameCache.filled = false;
    }
    // A value of the machine registry below the modem key of `key`.
    static void SetModemValue(const std::string& key, const std::string& sub, const std::string& name,
                              uint32_t type, const std::string& data)
    {
        // A failed ASSERT leaves this helper, not the test that called it; the test goes on and is
        // reported as failed.
        RegKey k;
        std::string path =
            "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96D-E325-11CE-BFC1-08002BE10318}\\" + key;
        ASSERT_EQ(Registry::CreateKey(RegKey::LocalMachine(), sub.empty() ? path : path + "\\" + sub, k), 0);
        ASSERT_EQ(Registry::SetValue(k, name, type, data), 0);
    }
    static void SetSetting(const std::string& key, const std::string& name, const std::string& text)
    {
        // Registry strings are stored with their closing null. It is added as a counted string,
        // because "\0" as a literal would add nothing.
        SetModemValue(key, "Settings", name, platform::kRegSz, text + std::string(1, '\0'));
    }

    std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
    std::shared_ptr<modeminfo::DeviceSource> previous_;
    CModemInfo info_;
};

// Follows one modem by name and by index; both ways must lead to the same key, port and friendly
// name.
TEST_F(ModemInfoTest, ASingleModemIsCountedAndFound)
{
    source_->Add("ttyACM0", "Vorel USB Modem", 65);
    EXPECT_EQ(info_.CountModems(), 1); // the last (here the only) key counts too
    EXPECT_TRUE(info_.ModemExists("Vorel USB Modem"));
    EXPECT_EQ(info_.GetModemPort("Vorel USB Modem"), 65);
    EXPECT_EQ(info_.GetModemFriendlyName(0), "Vorel USB Modem (COM65)");
    EXPECT_EQ(info_.GetModemSubkeyName(0), "ttyACM0");
    EXPECT_EQ(info_.GetModemKeyPath(0),
              "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96D-E325-11CE-BFC1-08002BE10318}\\ttyACM0");
    EXPECT_EQ(info_.GetModemClassGuid(), "{4D36E96D-E325-11CE-BFC1-08002BE10318}");
}

// Counting leaves out "IP Virtual Modem" in exactly that spelling, while the scans leave it out in
// any case. FindModemIndex wants "modem" in the name, a COM port and a present device;
// FindModemsByName wants the name and a port. Six keys are added and k2 is not counted, hence 5,
// yet k4 is found at index 4: an excluded key keeps its place in the list.
TEST_F(ModemInfoTest, MatchingRules)
{
    source_->Add("k0", "Vorel Serial Diagnostics Interface", 34); // no "MODEM" in it
    source_->Add("k1", "ip virtual modem", 40);                   // counted, yet skipped by the scans
    source_->Add("k2", "IP Virtual Modem", 41);                   // neither counted nor scanned
    source_->Add("k3", "Vorel LTE USB Modem", 0);                 // no COM name
    source_->Add("k4", "Vorel LTE USB Modem", 36);
    source_->Add("k5", "Vorel TROX Family USB Modem", 37);
    // Takes off the friendly name that the last Add appended; the key and the record of k5 remain.
    source_->present.erase(source_->present.end() - 1); // k5 is installed but not present

    EXPECT_EQ(info_.CountModems(), 5);

    struct Case {
        const char* name;
        int index;       // FindModemIndex
        int byNameCount; // FindModemsByName
    } cases[] = {
        {"vorel lte usb modem", 4, 1},                 // case is ignored; the portless k3 is passed over
        {"Vorel Serial Diagnostics Interface", -1, 1}, // found by name, but only modems exist
        {"IP VIRTUAL MODEM", -1, 0},
        {"Vorel TROX Family USB Modem", -1, 1}, // not present, but its port is known
        {"Vorel LTE USB Modem #2", -1, 0},
        {"", -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(info_.FindModemIndex(c.name), c.index) << c.name;
        EXPECT_EQ(info_.ModemExists(c.name), c.index != -1) << c.name;
        // The 99 must be gone afterwards: this call empties the array first, whereas
        // FindModemIndexes appends to it.
        std::vector<int> indexes{99};
        EXPECT_EQ(info_.FindModemsByName(c.name, indexes), c.byNameCount) << c.name;
        EXPECT_EQ(indexes.size(), static_cast<size_t>(c.byNameCount)) << c.name;
    }
}

TEST_F(ModemInfoTest, TwoIdenticalModemsGiveBothIndexesAndPorts)
{
    source_->Add("ttyACM0", "Vorel USB Modem", 65);
    source_->Add("ttyACM1", "Vorel USB Modem", 66);
    source_->Add("ttyUSB0", "Other Modem", 33);

    EXPECT_EQ(info_.FindModemIndex("Vorel USB Modem"), 0);
    std::vector<unsigned> indexes{7};
    // The result is not the number of matches: two modems match and the call answers 1, and a name
    // without a match gives -1. FindModemsByName below does return the count.
    EXPECT_EQ(info_.FindModemIndexes("Vorel USB Modem", indexes), 1);
    EXPECT_EQ(indexes, (std::vector<unsigned>{7, 0, 1})); // appended
    std::vector<unsigned> ports;
    EXPECT_EQ(info_.GetModemPorts("Vorel USB Modem", ports), 1);
    EXPECT_EQ(ports, (std::vector<unsigned>{65, 66}));
    std::vector<int> byName;
    EXPECT_EQ(info_.FindModemsByName("Vorel USB Modem", byName), 2);
    EXPECT_EQ(byName, (std::vector<int>{0, 1}));

    ports.clear();
    EXPECT_EQ(info_.GetModemPorts("Missing Modem", ports), -1);
    EXPECT_TRUE(ports.empty());
}

// A device list that cannot be read counts as no device present, so the lookups that test presence
// fail while the search by name still finds the modem.
TEST_F(ModemInfoTest, WithoutTheDeviceListNothingIsPresent)
{
    source_->Add("ttyACM0", "Vorel USB Modem", 65);
    source_->presentListable = false;
    EXPECT_FALSE(info_.ModemExists("Vorel USB Modem"));
    std::vector<unsigned> indexes;
    EXPECT_EQ(info_.FindModemIndexes("Vorel USB Modem", indexes), -1);
    std::vector<int> byName;
    EXPECT_EQ(info_.FindModemsByName("Vorel USB Modem", byName), 1); // presence is not its test
    // Null means that the list could not be read; a system without devices gives a set with no
    // names.
    EXPECT_EQ(DeviceInfoSet::Present(), nullptr);
}

TEST_F(ModemInfoTest, CachesHoldUntilTheCallerResetsThem)
{
    source_->Add("ttyACM0", "Vorel USB Modem", 65);
    EXPECT_TRUE(info_.ModemExists("Vorel USB Modem"));
    EXPECT_TRUE(DeviceFriendlyNameCache.filled);
    EXPECT_EQ(DeviceFriendlyNameCache.count, 1);

    // A second modem arrives; until the reset the lookups keep the first picture.
    source_->Add("ttyACM1", "Vorel LTE USB Modem", 66);
    EXPECT_FALSE(info_.ModemExists("Vorel LTE USB Modem"));
    EXPECT_EQ(info_.CountModems(), 1); // two keys now, but the list still holds one

    // Both caches have to go: the key list lacks the new modem and the name cache lacks its
    // friendly name.
    Reset();
    EXPECT_TRUE(info_.ModemExists("Vorel LTE USB Modem"));
    EXPECT_EQ(info_.GetModemPort("Vorel LTE USB Modem"), 66);
    EXPECT_EQ(DeviceFriendlyNameCache.count, 2);
}

TEST_F(ModemInfoTest, PresenceUsesTheCacheFilledByTheFirstCheck)
{
    source_->Add("ttyACM0", "Vorel USB Modem", 65);
    std::string friendly = source_->present[0];
    // Fills the key list, so that index 0 below stands for a modem.
    EXPECT_EQ(info_.CountModems(), 1);
    // The first check stores this empty set, and an empty cache still counts as filled.
    DeviceInfoSet empty({}); // the modem was unplugged when the devices were first listed
    EXPECT_FALSE(info_.FindPortByFriendlyName(0, &empty));

    // A device without a name keeps its place as an empty entry and does not disturb the search.
    DeviceInfoSet now({"", friendly});
    EXPECT_FALSE(info_.FindPortByFriendlyName(0, &now)); // still the cached, empty picture
    DeviceFriendlyNameCache.filled = false;
    EXPECT_TRUE(info_.FindPortByFriendlyName(0, &now));
    EXPECT_EQ(DeviceFriendlyNameCache.names, (std::vector<std::string>{"", friendly}));
}

TEST_F(ModemInfoTest, IndexesPastTheListFindNothing)
{
    source_->Add("ttyACM0", "Vorel USB Modem", 65);
    ASSERT_EQ(info_.CountModems(), 1);
    // With one modem in the list, 1 is the first index past its end. The texts come back empty and
    // the port as 0, the same answers as for a modem without them.
    for (int index : {-1, 1, 5, 9998, 100000}) {
        EXPECT_EQ(info_.GetModemModel(index), "") << index;
        EXPECT_EQ(info_.GetModemFriendlyName(index), "") << index;
        EXPECT_EQ(info_.GetModemSubkeyName(index), "") << index;
        EXPECT_EQ(info_.GetModemKeyPath(index), "") << index;
        EXPECT_EQ(info_.GetModemPort(index), 0) << index;
        EXPECT_FALSE(info_.FindPortByFriendlyName(index, nullptr)) << index;
    }

    // A lower-case exclusion is counted but never scanned, so the scan's count never runs out: it must stop
    // at the end of the list and still answer.
    Reset();
    source_->Add("ttyACM1", "ip virtual modem", 66);
    EXPECT_EQ(info_.CountModems(), 2);
    EXPECT_EQ(info_.FindModemIndex("Missing Modem"), -1);
    EXPECT_EQ(info_.FindModemIndex("Vorel USB Modem"), 0);
}

TEST_F(ModemInfoTest, AListThatCannotBeReadLeavesEmptyEntries)
{
    // The list takes the size of the count, not of the keys given: one key and a count of 3 leave
    // two empty entries.
    FillModemSubkeyList({"a"}, 3);
    EXPECT_EQ(ModemSubkeyList, (std::vector<std::string>{"a", "", ""}));
    FillModemSubkeyList({"b"}, 1); // only an empty list is filled
    EXPECT_EQ(ModemSubkeyList.size(), 3u);

    Reset();
    source_->Add("ttyACM0", "Vorel USB Modem", 65);
    // The source still hands out its key, but reports failure, and that makes the count 0.
    source_->listable = false;
    EXPECT_EQ(info_.CountModems(), 0);
    EXPECT_FALSE(info_.ModemExists("Vorel USB Modem"));
}

TEST_F(ModemInfoTest, SpeedComesFromTheDeviceControlBlock)
{
    source_->Add("ttyACM0", "Vorel USB Modem", 65);
    // Puts the rate in bytes 4 to 7, lowest byte first: 115200 is 0x1C200, so they hold 00 C2 01
    // 00. The second bound of the loop stops a short block from being written past its end.
    auto dcb = [](uint32_t rate, size_t size) {
        std::string bytes(size, '\0');
        for (int i = 0; i < 4 && 4 + i < static_cast<int>(size); ++i)
            bytes[4 + i] = static_cast<char>((rate >> (8 * i)) & 0xFF);
        return bytes;
    };
    // A block of 8 bytes just holds the whole rate; 6 bytes cut it off and 256 are too many, so
    // both give 0. So do 921600 and 12345, although their blocks have the right size: the rate
    // must also be one that is accepted.
    struct Case {
        uint32_t rate;
        size_t size;
        unsigned expected;
    } cases[] = {{115200, 28, 115200}, {230400, 8, 230400}, {110, 28, 110},  {921600, 28, 0},
                 {12345, 28, 0},       {115200, 6, 0},      {115200, 256, 0}};
    EXPECT_EQ(info_.GetModemSpeed("Vorel USB Modem"), 0u); // no value
    for (const auto& c : cases) {
        SetModemValue("ttyACM0", "", "DCB", platform::kRegBinary, dcb(c.rate, c.size));
        EXPECT_EQ(info_.GetModemSpeed("Vorel USB Modem"), c.expected) << c.rate << " " << c.size;
    }
    EXPECT_EQ(info_.GetModemSpeed("Missing Modem"), 0u);
}

TEST_F(ModemInfoTest, InitStringIsBuiltFromTheSettings)
{
    source_->Add("ttyACM0", "Vorel USB Modem", 65);
    const std::string name = "Vorel USB Modem";
    // Without settings nothing stands between the opening AT and the closing <cr>.
    EXPECT_EQ(info_.GetModemInitString(name, 1), "AT<cr>");
    EXPECT_FALSE(info_.HasSpeakerModes(name));

    // Each <#> is replaced by a number: the first text becomes S7=60, and the two marks in S30 get
    // a 0 each, giving S30=00.
    SetSetting("ttyACM0", "CallSetupFailTimer", "S7=<#>");
    SetSetting("ttyACM0", "InactivityTimeout", "S30=<#><#>");
    SetSetting("ttyACM0", "SpeakerMode_Dial", "M1");
    SetSetting("ttyACM0", "SpeakerMode_OFF", "M0");
    SetSetting("ttyACM0", "ErrorControl_On", "\\N3");
    SetSetting("ttyACM0", "Compression_On", "%C1");
    SetSetting("ttyACM0", "FlowControl_Hard", "&K3");
    SetSetting("ttyACM0", "Modulation_CCITT", "B0");
    SetSetting("ttyACM0", "Blind_Off", "X4");
    // The parts come in a fixed order whatever the order of the writes. The speaker text sits
    // between head and tail, so it is the part that changes with the mode.
    const std::string head = "ATS7=60S30=00";
    const std::string tail = "\\N3%C1&K3B0X4<cr>";

    EXPECT_TRUE(info_.HasSpeakerModes(name));
    EXPECT_EQ(info_.CountSpeakerVolumes(name), 0);
    // Mode -1 adds no speaker text and 0 takes the OFF text. As long as no volume is stored, 1
    // gives the dial text and higher modes give nothing.
    struct Case {
        int mode;
        const char* speaker;
    } noVolumes[] = {{-1, ""}, {0, "M0"}, {1, "M1"}, {2, ""}, {3, ""}, {4, ""}};
    for (const auto& c : noVolumes)
        EXPECT_EQ(info_.GetModemInitString(name, c.mode), head + c.speaker + tail) << c.mode;

    SetSetting("ttyACM0", "SpeakerVolume_Low", "L1");
    SetSetting("ttyACM0", "SpeakerVolume_High", "L3");
    EXPECT_EQ(info_.CountSpeakerVolumes(name), 2);
    // The volume comes before the dial text, as in L1M1. High stays at mode 3 although two volumes
    // are stored: mode 2 has no volume of its own and gives M1 alone.
    Case volumes[] = {{-1, ""}, {0, "M0"}, {1, "L1M1"}, {2, "M1"}, {3, "L3M1"}};
    for (const auto& c : volumes)
        EXPECT_EQ(info_.GetModemInitString(name, c.mode), head + c.speaker + tail) << c.mode;

    EXPECT_EQ(info_.GetModemInitString("Missing Modem", 0), "");
    EXPECT_FALSE(info_.HasSpeakerModes("Missing Modem"));
    EXPECT_EQ(info_.CountSpeakerVolumes("Missing Modem"), 0);
}

// The whole text is compared without case, so "NONE " with its trailing space is an ordinary reset
// string.
TEST_F(ModemInfoTest, ResetStringNoneMeansNoReset)
{
    source_->Add("ttyACM0", "Vorel USB Modem", 65);
    struct Case {
        const char* stored;
        const char* expected;
    } cases[] = {{"ATZ<cr>", "ATZ<cr>"}, {"None", ""}, {"none", ""}, {"NONE", ""}, {"NONE ", "NONE "}};
    EXPECT_EQ(info_.GetModemResetString("Vorel USB Modem"), "");
    for (const auto& c : cases) {
        // The added null character closes the stored string; the result must come back without it.
        SetModemValue("ttyACM0", "", "Reset", platform::kRegSz, std::string(c.stored) + '\0');
        EXPECT_EQ(info_.GetModemResetString("Vorel USB Modem"), c.expected) << c.stored;
    }
    EXPECT_EQ(info_.GetModemResetString("Missing Modem"), "");
}

TEST_F(ModemInfoTest, RegistryReadsFallBackToTheDefault)
{
    RegKey key;
    ASSERT_EQ(Registry::CreateKey(RegKey::LocalMachine(), "Software\\Test\\A", key), 0);
    // The length is given because the text has a null inside. All 7 bytes are stored, and the read
    // stops at the null, leaving "abc".
    ASSERT_EQ(Registry::SetValue(key, "Text", platform::kRegSz, std::string("abc\0def", 7)), 0);
    // In memory the bytes are 43 42 41 00, lowest first, which read as text is "CBA".
    ASSERT_EQ(Registry::SetDword(key, "Number", 0x00414243), 0);
    const RegKey root = RegKey::LocalMachine();
    EXPECT_EQ(info_.ReadRegistryString(root, "Software\\Test\\A", "Text", "d"), "abc");
    EXPECT_EQ(info_.ReadRegistryString(root, "Software\\Test\\A", "Number", "d"), "CBA"); // read all the same
    EXPECT_EQ(info_.ReadRegistryString(root, "Software\\Test\\A", "Missing", "d"), "d");
    EXPECT_EQ(info_.ReadRegistryString(root, "Software\\Test\\B", "Text", "d"), "d");

    // An empty result does not tell a key without subkeys from a missing key.
    EXPECT_EQ(info_.GetFirstSubKey(root, "Software\\Test"), "A");
    EXPECT_EQ(info_.GetFirstSubKey(root, "Software\\Test\\A"), ""); // no subkeys
    EXPECT_EQ(info_.GetFirstSubKey(root, "Software\\Missing"), "");
}

class RecordingList : public IModemNameList {
public:
    // Answers with the number of items left, or -1 when the index holds none, so a caller that
    // deletes index 0 again and again can tell when to stop.
    int DeleteString(int index) override
    {
        if (index < 0 || static_cast<size_t>(index) >= items.size())
            return -1;
        items.erase(items.begin() + index);
        return static_cast<int>(items.size());
    }
    int AddString(const std::string& text) override
    {
        items.push_back(text);
        return static_cast<int>(items.size()) - 1;
    }
    // Two old items to begin with, so a fill that does not empty the list first fails the
    // comparison.
    std::vector<std::string> items{"old 1", "old 2"};
};

// The lists follow the rule of the count, not that of the scans: the lower-case "ip virtual modem"
// is shown, and so are a name without "modem" in it and a modem without a COM port.
TEST_F(ModemInfoTest, ListsShowTheCountedModels)
{
    EXPECT_EQ(info_.GetFirstModemName(), "");
    source_->Add("k0", "IP Virtual Modem", 1);
    source_->Add("k1", "ip virtual modem", 2);
    source_->Add("k2", "Vorel Serial Diagnostics Interface", 3);
    source_->Add("k3", "Vorel USB Modem", 0);
    // Drops whatever the lookup on the empty source left in the caches.
    Reset();
    EXPECT_EQ(info_.GetFirstModemName(), "ip virtual modem");

    RecordingList combo;
    info_.FillModemComboBox(combo);
    EXPECT_EQ(combo.items, (std::vector<std::string>{"ip virtual modem", "Vorel Serial Diagnostics Interface",
                                                     "Vorel USB Modem"}));
    RecordingList list;
    info_.FillModemListBox(list);
    EXPECT_EQ(list.items, combo.items);
}

} // namespace
