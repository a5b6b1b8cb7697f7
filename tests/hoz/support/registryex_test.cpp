/*
 * Checks CRegistryEx against hive files kept by platform::Registry. The fixture clears the hive
 * folder, creates one test key and diverts error boxes into a list, so each fixture test begins
 * from the same state. Some tests write through CRegistryEx and inspect the stored bytes through
 * Registry; others plant bytes through Registry and read them through CRegistryEx. Many checks
 * look at the record of last result, type and size, so the order of calls matters: a later call
 * can replace what an earlier one recorded.
 */
#include "hoz/support/registryex.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using platform::Registry;
using platform::RegKey;
using platform::RegValue;

namespace {

// Takes ints so that rows can mix values such as 0xff with letters. The string keeps zero bytes,
// which a plain text literal would end at.
std::string Bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list)
        out.push_back(static_cast<char>(b));
    return out;
}

// key_ is a direct way to the test key beside the CRegistryEx object that a test opens, so stored
// data can be planted or inspected without the class being tested.
class RegistryExTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removes the hives on disk, so values and keys of an earlier test cannot be found by this
        // one.
        std::filesystem::remove_all(Registry::Folder());
        ASSERT_EQ(Registry::CreateKey(RegKey::LocalMachine(), kPath, key_), platform::kRegSuccess);
        // The handler holds this, so it must not outlive the fixture. TearDown puts the previous
        // one back for that reason.
        previousBox_ = SetRegistryErrorBox([this](const std::string& caption, const std::string& text) {
            boxes_.push_back(caption + "|" + text);
        });
    }
    void TearDown() override { SetRegistryErrorBox(previousBox_); }

    void Put(const std::string& name, uint32_t type, const std::string& data)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The failure is
        // still reported.
        ASSERT_EQ(Registry::SetValue(key_, name, type, data), platform::kRegSuccess);
    }
    std::string Stored(const std::string& name)
    {
        RegValue value;
        // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns void.
        EXPECT_EQ(Registry::QueryValue(key_, name, value), platform::kRegSuccess);
        return value.data;
    }

    static constexpr const char* kPath = "Software\\Vorel\\Test";
    RegKey key_;
    std::vector<std::string> boxes_;
    RegistryErrorBox previousBox_;
};

TEST_F(RegistryExTest, WritesStoreTheArchivedFormAndRecordTypeAndSize)
{
    CRegistryEx reg(RegKey::LocalMachine());
    ASSERT_TRUE(reg.Open(RegKey::LocalMachine(), kPath));
    EXPECT_EQ(reg.GetKeyPath(), kPath);

    // lastType is what the object records after the write, and stored is the exact content of the
    // value. The recorded size must equal the length of stored.
    struct Case {
        const char* name;
        std::function<bool(CRegistryEx&)> write;
        uint32_t lastType;
        std::string stored;
    };
    const Case cases[] = {
        {"S", [](CRegistryEx& r) { return r.WriteString("S", "abc"); }, 1, std::string("abc\0", 4)},
        {"D", [](CRegistryEx& r) { return r.WriteDword("D", 0x01020304); }, 4, Bytes({4, 3, 2, 1})},
        {"P",
         [](CRegistryEx& r) {
             // Archived as an array of two numbers: count 2 in two bytes, then -1 as four ff bytes
             // and 7 with its low byte first, ten bytes in all.
             return r.WritePoint("P", {-1, 7});
         },
         2, Bytes({2, 0, 0xff, 0xff, 0xff, 0xff, 7, 0, 0, 0})},
        {"R",
         [](CRegistryEx& r) {
             // The count is 5 although a rectangle has four sides; the fifth number is stored as
             // zero. That makes 2 + 5 * 4 = 22 bytes.
             return r.WriteRect("R", {1, 2, 3, 4});
         },
         1, Bytes({5, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0})},
        {"B",
         [](CRegistryEx& r) {
             return r.WriteByteArray("B", {9, 8});
         },
         3, Bytes({2, 0, 9, 8})},
        {"W", [](CRegistryEx& r) { return r.WriteWordArray("W", {0x1234}); }, 3, Bytes({1, 0, 0x34, 0x12})},
        {"A", [](CRegistryEx& r) { return r.WriteDWordArray("A", {}); }, 3, Bytes({0, 0})},
        {"T",
         [](CRegistryEx& r) {
             // After the count 2 comes length 2 with "ab", then length 0 for the empty string,
             // which takes no more than its length byte.
             return r.WriteStringArray("T", {"ab", ""});
         },
         3, Bytes({2, 0, 2, 'a', 'b', 0})},
        {"L", [](CRegistryEx& r) { return r.WriteStringList("L", {std::string(300, 'x')}); }, 3,
         Bytes({1, 0, 0xff, 0x2c, 0x01}) + std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.write(reg));
        EXPECT_EQ(reg.GetLastResult(), 0);
        EXPECT_EQ(reg.GetLastType(), c.lastType);
        EXPECT_EQ(reg.GetLastSize(), c.stored.size());
        // Reads the value through Registry, so a mistake made alike in writing and reading cannot
        // hide.
        EXPECT_EQ(Stored(c.name), c.stored);
    }
}

TEST_F(RegistryExTest, ReadsGiveBackWhatWasWritten)
{
    CRegistryEx reg(RegKey::LocalMachine());
    ASSERT_TRUE(reg.Open(RegKey::LocalMachine(), kPath));
    ASSERT_TRUE(reg.WriteString("S", "text"));
    // The top bit is set, so the same four bytes must read as 0xFFFFFFFE unsigned and as -2
    // signed.
    ASSERT_TRUE(reg.WriteDword("D", 0xFFFFFFFE));
    ASSERT_TRUE(reg.WritePoint("P", {10, -20}));
    ASSERT_TRUE(reg.WriteRect("R", {1, 2, 3, 4}));
    ASSERT_TRUE(reg.WriteStringArray("T", {"one", "two"}));
    ASSERT_TRUE(reg.WriteStringList("L", {"x", "y", "z"}));
    ASSERT_TRUE(reg.WriteWordArray("W", {1, 2}));
    ASSERT_TRUE(reg.WriteByteArray("B", {5, 6, 7}));

    std::string s;
    ASSERT_TRUE(reg.ReadString("S", s));
    EXPECT_EQ(s, "text");
    EXPECT_EQ(reg.GetLastType(), platform::kRegSz);
    // Four letters and the closing zero, which is counted in the size but not returned in the
    // string.
    EXPECT_EQ(reg.GetLastSize(), 5u);

    uint32_t d = 0;
    int32_t signedD = 0;
    ASSERT_TRUE(reg.ReadDword("D", d));
    ASSERT_TRUE(reg.ReadDword("D", signedD));
    EXPECT_EQ(d, 0xFFFFFFFEu);
    EXPECT_EQ(signedD, -2);

    CRegistryEx::Point p;
    ASSERT_TRUE(reg.ReadPoint("P", p));
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, -20);
    EXPECT_EQ(reg.GetLastType(), CRegistryEx::kTypePoint);
    // After a read the size is that of the two coordinates, 8 bytes, not of the ten archived bytes
    // that a write records.
    EXPECT_EQ(reg.GetLastSize(), 8u);

    CRegistryEx::Rect r;
    ASSERT_TRUE(reg.ReadRect("R", r));
    // The order of the members is top, bottom, left, right, and this is also the order of the
    // stored numbers.
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.bottom, 2);
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.right, 4);
    EXPECT_EQ(reg.GetLastType(), CRegistryEx::kTypeRect);
    EXPECT_EQ(reg.GetLastSize(), 16u);

    // The vector is sized beforehand because a read fills the elements that are there and does not
    // grow it.
    std::vector<std::string> t(2);
    ASSERT_TRUE(reg.ReadStringArray("T", t));
    EXPECT_EQ(t, (std::vector<std::string>{"one", "two"}));
    // A list behaves differently from a vector: its old content is replaced and it takes the size
    // of the stored list.
    std::list<std::string> l{"old"};
    ASSERT_TRUE(reg.ReadStringList("L", l));
    EXPECT_EQ(l, (std::list<std::string>{"x", "y", "z"}));
    std::vector<uint16_t> w(2);
    ASSERT_TRUE(reg.ReadWordArray("W", w));
    EXPECT_EQ(w, (std::vector<uint16_t>{1, 2}));

    unsigned char raw[8] = {};
    ASSERT_TRUE(reg.ReadBinary("B", raw, sizeof raw));
    // ReadBinary does not unpack the archive, so the count 3 comes first, in raw[0] and raw[1],
    // and the first element 5 follows in raw[2].
    EXPECT_EQ(raw[0], 3);
    EXPECT_EQ(raw[2], 5);
    EXPECT_EQ(reg.GetLastSize(), 5u);
}

TEST_F(RegistryExTest, CollectionReadsKeepTheCallersSize)
{
    CRegistryEx reg(RegKey::LocalMachine());
    ASSERT_TRUE(reg.Open(RegKey::LocalMachine(), kPath));
    ASSERT_TRUE(reg.WriteDWordArray("A", {7, 8, 9}));
    ASSERT_TRUE(reg.WriteStringArray("T", {"a", "b"}));
    struct Case {
        size_t size;
        std::vector<uint32_t> expected;
    };
    for (const Case& c : {Case{0, {}}, Case{2, {7, 8}}, Case{5, {7, 8, 9, 0, 0}}}) {
        // Filled with 55 so that untouched elements would show. Three numbers are stored: size 2
        // gets the first two, and size 5 gets all three with the last two set to zero.
        std::vector<uint32_t> a(c.size, 55);
        ASSERT_TRUE(reg.ReadDWordArray("A", a));
        EXPECT_EQ(a, c.expected);
    }
    std::vector<std::string> t(3, "old");
    ASSERT_TRUE(reg.ReadStringArray("T", t));
    EXPECT_EQ(t, (std::vector<std::string>{"a", "b", ""}));
    // A value of another type counts as read but leaves the collection alone.
    ASSERT_TRUE(reg.WriteDword("D", 1));
    // Holds one element more than the DWORD could be mistaken for, and neither element may change.
    std::vector<uint8_t> b{1, 2};
    EXPECT_TRUE(reg.ReadByteArray("D", b));
    EXPECT_EQ(b, (std::vector<uint8_t>{1, 2}));
}

TEST_F(RegistryExTest, SizeLimitsOfTheReads)
{
    // The string read has room for 200 bytes including the closing zero. 199 letters just fit; 200
    // letters need 201 bytes and fail.
    Put("S199", platform::kRegSz, std::string(199, 'a') + '\0');
    Put("S200", platform::kRegSz, std::string(200, 'a') + '\0');
    Put("Str", platform::kRegSz, std::string("abc\0", 4));
    Put("Bin4", platform::kRegBinary, Bytes({1, 2, 3, 4}));
    Put("Bin5", platform::kRegBinary, Bytes({1, 2, 3, 4, 5}));
    Put("Bin2", platform::kRegBinary, Bytes({1, 2}));
    Put("OldPoint", platform::kRegBinary, Bytes({5, 0}) + std::string(20, '\0')); // five elements: 22 bytes

    CRegistryEx reg(RegKey::LocalMachine());
    ASSERT_TRUE(reg.Open(RegKey::LocalMachine(), kPath));
    // result, type and size are the record expected after the read, whether it succeeded or not.
    struct Case {
        const char* what;
        std::function<bool(CRegistryEx&)> read;
        bool ok;
        long result;
        uint32_t type;
        uint32_t size;
    };
    uint32_t d = 0;
    std::string s;
    CRegistryEx::Point p;
    unsigned char raw[4];
    // A read that fails for size (234) still records the real type and size, such as 201 or 5, so
    // a caller can tell how much is needed. A missing value records 0 for both. Point reads
    // differ: they record type 2 and size 8 even when they fail.
    const Case cases[] = {
        {"199 characters", [&](CRegistryEx& r) { return r.ReadString("S199", s); }, true, 0, 1, 200},
        {"200 characters", [&](CRegistryEx& r) { return r.ReadString("S200", s); }, false, 234, 1, 201},
        {"dword of a string", [&](CRegistryEx& r) { return r.ReadDword("Str", d); }, true, 0, 1, 4},
        {"dword of 4 bytes", [&](CRegistryEx& r) { return r.ReadDword("Bin4", d); }, true, 0, 3, 4},
        {"dword of 5 bytes", [&](CRegistryEx& r) { return r.ReadDword("Bin5", d); }, false, 234, 3, 5},
        {"dword of 2 bytes", [&](CRegistryEx& r) { return r.ReadDword("Bin2", d); }, true, 0, 3, 2},
        {"binary too big", [&](CRegistryEx& r) { return r.ReadBinary("Bin5", raw, 4); }, false, 234, 3, 5},
        {"missing", [&](CRegistryEx& r) { return r.ReadString("Nope", s); }, false, 2, 0, 0},
        {"22-byte point", [&](CRegistryEx& r) { return r.ReadPoint("OldPoint", p); }, false, 234, 2, 8},
        {"missing point", [&](CRegistryEx& r) { return r.ReadPoint("Nope", p); }, false, 2, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.read(reg), c.ok);
        EXPECT_EQ(reg.GetLastResult(), c.result);
        EXPECT_EQ(reg.GetLastType(), c.type);
        EXPECT_EQ(reg.GetLastSize(), c.size);
    }
    // The bytes of "abc" and its zero are taken as a number with the low byte first: 61, 62, 63,
    // 00 give 0x00636261.
    ASSERT_TRUE(reg.ReadDword("Str", d));
    EXPECT_EQ(d, 0x00636261u);
    // d still holds 0x00636261 here, so the result 0x0201 shows that the two upper bytes are
    // cleared and do not keep their old content.
    ASSERT_TRUE(reg.ReadDword("Bin2", d));
    EXPECT_EQ(d, 0x0201u);
}

TEST_F(RegistryExTest, ArchivedNonsenseFailsWithoutTouchingTheCollection)
{
    // The wide-string row is valid as numbers: a count of 1 needs four bytes and six follow. In
    // the row "string past the end" only two follow the count, so it fails both ways.
    struct Case {
        const char* what;
        std::string bytes;
        bool badForNumbers; // the same bytes may still hold a valid number array
    };
    const Case cases[] = {
        {"count beyond the bytes", Bytes({100, 0, 1, 2}), true},
        {"no count", Bytes({1}), true},
        {"string past the end", Bytes({1, 0, 50, 'a'}), true},
        {"wide string marker", Bytes({1, 0, 0xff, 0xfe, 0xff, 1, 'a', 0}), false},
        {"escaped count cut", Bytes({0xff, 0xff, 1}), true},
    };
    CRegistryEx reg(RegKey::LocalMachine());
    ASSERT_TRUE(reg.Open(RegKey::LocalMachine(), kPath));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("Bad", platform::kRegBinary, c.bytes);
        std::vector<std::string> strings{"keep"};
        EXPECT_FALSE(reg.ReadStringArray("Bad", strings));
        // The value itself was found and read; the error comes from unpacking it and is recorded
        // as invalid data.
        EXPECT_EQ(reg.GetLastResult(), platform::kRegInvalidData);
        EXPECT_EQ(strings, std::vector<std::string>{"keep"});
        std::list<std::string> list{"keep"};
        EXPECT_FALSE(reg.ReadStringList("Bad", list));
        EXPECT_EQ(list, std::list<std::string>{"keep"});
        if (c.badForNumbers) {
            std::vector<uint32_t> numbers{42};
            EXPECT_FALSE(reg.ReadDWordArray("Bad", numbers));
            EXPECT_EQ(numbers, std::vector<uint32_t>{42});
        }
    }
    // Too few elements for the shape.
    Put("Short", platform::kRegBinary, Bytes({1, 0, 5, 0, 0, 0}));
    // Starts with known coordinates. The stored array has a single number, too few for a point,
    // and it must not end up in x.
    CRegistryEx::Point p{3, 4};
    EXPECT_FALSE(reg.ReadPoint("Short", p));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegInvalidData);
    EXPECT_EQ(p.x, 3);
    CRegistryEx::Rect r;
    EXPECT_FALSE(reg.ReadRect("Short", r));
}

TEST_F(RegistryExTest, OversizedArchivedWritesAreRefused)
{
    CRegistryEx reg(RegKey::LocalMachine());
    ASSERT_TRUE(reg.Open(RegKey::LocalMachine(), kPath));
    // The two count bytes are part of the size: 4094 + 2 = 4096 is refused, while 4093 + 2 = 4095
    // below is accepted.
    EXPECT_FALSE(reg.WriteByteArray("Big", std::vector<uint8_t>(4094)));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegInvalidParameter);
    EXPECT_EQ(reg.GetLastType(), CRegistryEx::kTypeCollection);
    // Type and size are recorded although nothing is stored, so the size shows what was refused.
    EXPECT_EQ(reg.GetLastSize(), 4096u);
    EXPECT_FALSE(reg.ValueExists("Big"));
    EXPECT_TRUE(reg.WriteByteArray("Big", std::vector<uint8_t>(4093)));
    // Filled with ones, so that the zeros compared below must come from the stored value.
    std::vector<uint8_t> back(4093, 1);
    EXPECT_TRUE(reg.ReadByteArray("Big", back));
    EXPECT_EQ(back, std::vector<uint8_t>(4093));
}

TEST_F(RegistryExTest, KeysAndValues)
{
    CRegistryEx reg(RegKey::LocalMachine());
    // A failed Open leaves no key open but does store the path, which the last check of this test
    // relies on.
    EXPECT_FALSE(reg.Open(RegKey::LocalMachine(), "Software\\Missing"));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegFileNotFound);
    EXPECT_FALSE(reg.GetKey().IsOpen());

    // CreateKey also makes the new key the current one, so the value below is written into Sub.
    ASSERT_TRUE(reg.CreateKey(RegKey::LocalMachine(), "Software\\Vorel\\Test\\Sub"));
    ASSERT_TRUE(reg.WriteDword("InSub", 1));
    // Value names match without regard to case. The check records no type, so GetLastType is 0
    // although the value is a DWORD.
    EXPECT_TRUE(reg.ValueExists("insub"));
    EXPECT_EQ(reg.GetLastType(), 0u);
    ASSERT_TRUE(reg.DeleteValue("InSub"));
    EXPECT_FALSE(reg.ValueExists("InSub"));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegFileNotFound);
    EXPECT_FALSE(reg.DeleteValue("InSub"));

    // SetDwordValue hands back the code and leaves the record alone.
    EXPECT_EQ(reg.SetDwordValue("Plain", 3), 0);
    // This code still comes from the second DeleteValue. A call that kept the record up to date
    // would have replaced it with success.
    EXPECT_EQ(reg.GetLastResult(), platform::kRegFileNotFound);
    reg.Close();
    EXPECT_FALSE(reg.GetKey().IsOpen());
    EXPECT_EQ(reg.SetDwordValue("Plain", 3), platform::kRegInvalidHandle);

    // A key that still has subkeys cannot be deleted. Sub has to go first.
    EXPECT_FALSE(reg.DeleteKey(RegKey::LocalMachine(), "Software\\Vorel\\Test"));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegAccessDenied);
    EXPECT_TRUE(reg.DeleteKey(RegKey::LocalMachine(), "Software\\Vorel\\Test\\Sub"));

    // OpenKey leaves the record untouched on success.
    std::string unused;
    // No key is open at this point, so the read records an invalid handle. That code must survive
    // the successful OpenKey below.
    EXPECT_FALSE(reg.ReadString("nothing", unused));
    ASSERT_TRUE(reg.OpenKey(RegKey::LocalMachine(), kPath));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegInvalidHandle);
    EXPECT_EQ(reg.GetKeyPath(), "Software\\Missing"); // only Open stores the path
}

TEST_F(RegistryExTest, OpenSubKeyMovesToTheSubKey)
{
    // Parent and child both get a value named Where with different data, so reading it tells which
    // key is current.
    RegKey sub;
    ASSERT_EQ(Registry::CreateKey(key_, "Child", sub), platform::kRegSuccess);
    ASSERT_EQ(Registry::SetString(sub, "Where", "child"), platform::kRegSuccess);
    Put("Where", platform::kRegSz, std::string("parent\0", 7));

    CRegistryEx reg(RegKey::LocalMachine());
    ASSERT_TRUE(reg.Open(RegKey::LocalMachine(), kPath));
    // A failed move must keep the parent open; the read below still finds "parent".
    EXPECT_FALSE(reg.OpenSubKey("Missing"));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegFileNotFound);
    std::string where;
    ASSERT_TRUE(reg.ReadString("Where", where));
    EXPECT_EQ(where, "parent");
    ASSERT_TRUE(reg.OpenSubKey("child"));
    ASSERT_TRUE(reg.ReadString("Where", where));
    EXPECT_EQ(where, "child");
    // The path shows the name as it was created, Child, and not the spelling "child" used to open
    // it.
    EXPECT_EQ(reg.GetKey().Path(), "Software\\Vorel\\Test\\Child");
}

TEST_F(RegistryExTest, ListingsAndTheirErrorBox)
{
    RegKey child;
    // Created out of order and in mixed case, so the expected A, b, c shows a sorted listing that
    // ignores case.
    for (const char* name : {"b", "A", "c"})
        ASSERT_EQ(Registry::CreateKey(key_, name, child), platform::kRegSuccess);
    Put("v1", platform::kRegDword, Bytes({0, 0, 0, 0}));
    Put("v2", platform::kRegSz, std::string("\0", 1));

    // No Open here: the listings take a path relative to the root key passed to the constructor.
    CRegistryEx reg(RegKey::LocalMachine());
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(reg.EnumSubKeys(kPath, names));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
    ASSERT_TRUE(reg.EnumValues(kPath, names));
    EXPECT_EQ(names, (std::vector<std::string>{"v1", "v2"}));
    ASSERT_TRUE(reg.EnumSubKeys(std::string(kPath) + "\\A", names));
    EXPECT_TRUE(names.empty());

    // When the key cannot be opened, the list stays untouched and no box appears. When a listing
    // breaks off later, as below, the list holds the names found until then.
    names = {"kept"};
    EXPECT_FALSE(reg.EnumSubKeys("Software\\Nowhere", names));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegFileNotFound);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_TRUE(boxes_.empty());

    // Names that do not fit the listing's 200-character buffer end the listing with a box.
    ASSERT_EQ(Registry::CreateKey(key_, std::string(200, 'k'), child), platform::kRegSuccess);
    Put(std::string(200, 'v'), platform::kRegDword, Bytes({0, 0, 0, 0}));
    EXPECT_FALSE(reg.EnumSubKeys(kPath, names));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegMoreData);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_FALSE(reg.EnumValues(kPath, names));
    ASSERT_EQ(boxes_.size(), 2u);
    // rfind with position 0 only matches at the very start, so this tests the beginning of the
    // text. The file name is searched for separately, because a folder may stand before it.
    EXPECT_EQ(boxes_[0].rfind("More data is available.|234 RegEnumKeyEx\n", 0), 0u);
    EXPECT_NE(boxes_[0].find("registryex.cpp 1006"), std::string::npos);
    EXPECT_EQ(boxes_[1].rfind("More data is available.|234 RegEnumValue\n", 0), 0u);
    EXPECT_NE(boxes_[1].find("registryex.cpp 1081"), std::string::npos);
}

TEST_F(RegistryExTest, FindKeyWithValueSearchesDepthFirst)
{
    struct Entry {
        const char* path;
        const char* driver;
    };
    // Creating a path also creates the keys on the way, such as Enum\USB and Enum\PCI\X. These
    // have no Driver value, so the search must go on through keys that lack it.
    const Entry entries[] = {
        {"Enum\\USB\\A", "Modem\\0001"}, {"Enum\\USB\\A\\Deep", "modem\\0002"},
        {"Enum\\USB\\B", "modem\\0002"}, {"Enum\\PCI\\X\\Y", "Modem\\0003"},
        {"Enum\\Self", "Other"},
    };
    for (const Entry& e : entries) {
        RegKey k;
        ASSERT_EQ(Registry::CreateKey(RegKey::LocalMachine(), e.path, k), platform::kRegSuccess);
        ASSERT_EQ(Registry::SetString(k, "Driver", e.driver), platform::kRegSuccess);
    }
    // Gives the starting key its own Driver value, for the row that expects the search to test
    // that key before its subkeys.
    RegKey enumKey;
    ASSERT_EQ(Registry::OpenKey(RegKey::LocalMachine(), "Enum", platform::RegAccess::ReadWrite, enumKey), 0);
    ASSERT_EQ(Registry::SetString(enumKey, "Driver", "AtTheTop"), platform::kRegSuccess);

    CRegistryEx reg(RegKey::LocalMachine());
    // An empty path opens the root key itself; the search then starts from "Enum" below it.
    ASSERT_TRUE(reg.Open(RegKey::LocalMachine(), ""));
    const std::pair<const char*, const char*> cases[] = {
        {"MODEM\\0002", "Enum\\USB\\A\\Deep"}, // a deeper match under A comes before B
        {"modem\\0003", "Enum\\PCI\\X\\Y"},
        {"attHETOP", "Enum"}, // the key itself before its subkeys
        {"Modem\\9999", ""},
    };
    for (const auto& [wanted, expected] : cases)
        EXPECT_EQ(reg.FindKeyWithValue("Enum", "Driver", wanted), expected) << wanted;
    // A missing starting key gives the same empty result as a value that is not found, and neither
    // shows a box.
    EXPECT_EQ(reg.FindKeyWithValue("Missing", "Driver", "x"), "");
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(RegistryExTest, DamagedHiveFailsCleanly)
{
    CRegistryEx reg(RegKey::LocalMachine());
    // The key is opened while the hive is still sound. The failures below therefore show that
    // later calls look at the file again.
    ASSERT_TRUE(reg.Open(RegKey::LocalMachine(), kPath));
    std::filesystem::path file = Registry::HiveFile(platform::RegHive::LocalMachine);
    // "zz" is not a pair of hex digits, so the hive cannot be parsed although its header and key
    // line are well formed.
    const std::string nonsense = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n\"x\"=hex:zz\r\n";
    testsupport::WriteFile(file, nonsense);

    std::string s;
    std::vector<std::string> names;
    EXPECT_FALSE(reg.ReadString("x", s));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegBadDb);
    EXPECT_FALSE(reg.WriteString("x", "y"));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegBadDb);
    EXPECT_FALSE(reg.EnumSubKeys("", names));
    EXPECT_EQ(reg.FindKeyWithValue("Software", "x", "y"), "");
    EXPECT_FALSE(reg.Open(RegKey::LocalMachine(), kPath));
    // The refused write must not replace the damaged hive with a new one, which would lose
    // whatever could still be recovered from it.
    EXPECT_EQ(testsupport::ReadFile(file), nonsense);
}

TEST_F(RegistryExTest, NormalUserReadsAMachineHiveItCannotWrite)
{
    // Permission bits do not stop root, so the write below would succeed and the test would prove
    // nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    Put("WorkingPath", platform::kRegSz, std::string("D:\\Bench\\\0", 10));
    // Read permission for the owner only. Open and ReadString must manage without write access,
    // and only WriteString may fail.
    ASSERT_EQ(chmod(Registry::HiveFile(platform::RegHive::LocalMachine).c_str(), 0400), 0);

    CRegistryEx reg(RegKey::LocalMachine());
    ASSERT_TRUE(reg.Open(RegKey::LocalMachine(), kPath));
    std::string path;
    ASSERT_TRUE(reg.ReadString("WorkingPath", path));
    EXPECT_EQ(path, "D:\\Bench\\");
    EXPECT_FALSE(reg.WriteString("WorkingPath", "elsewhere"));
    EXPECT_EQ(reg.GetLastResult(), platform::kRegAccessDenied);
    // Makes the hive writable again once the checks are done.
    chmod(Registry::HiveFile(platform::RegHive::LocalMachine).c_str(), 0600);
}

TEST(RegistryExErrorBox, MessageFormat)
{
    std::vector<std::pair<std::string, std::string>> shown;
    // The handler refers to the local list, so the previous one is put back before the list goes
    // out of scope.
    RegistryErrorBox previous = SetRegistryErrorBox(
        [&](const std::string& caption, const std::string& text) { shown.emplace_back(caption, text); });
    ShowError(5, "RegEnumKeyEx", "registryex.cpp", 1006);
    // The full text would have 309 characters: "1009 ", 300 letters, a line break and "f 1". It is
    // cut to 255.
    ShowError(1009, std::string(300, 'x'), "f", 1);
    SetRegistryErrorBox(previous);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "Access is denied.");
    EXPECT_EQ(shown[0].second, "5 RegEnumKeyEx\nregistryex.cpp 1006");
    EXPECT_EQ(shown[1].first, "The configuration registry database is corrupt.");
    EXPECT_EQ(shown[1].second.size(), 255u);
}

} // namespace
