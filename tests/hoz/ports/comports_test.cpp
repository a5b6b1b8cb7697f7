// The COM numbers of the port names, and how they join the listed ports.
#include "hoz/ports/comports.h"

#include <gtest/gtest.h>

#include "platform/portnames.h"
#include "support/comlink.h"
#include "support/tempdir.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Asks for one number at a time, so the test does not depend on what else the folder holds or on
// the order of the list.
bool Has(const std::vector<unsigned>& numbers, unsigned n)
{
    return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

TEST(ListDosComPorts, ListsTheLinkedNamesByNumberOnly)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "device", "");
    fs::create_directories(platform::DosDevicesFolder());
    // Names the folder may hold besides proper links; none of them is a COM port.
    for (const char* name : {"com0", "com", "comx", "COM181"})
        fs::create_symlink(dir / "device", platform::DosDevicesFolder() / name);
    // The target is a plain empty file: it has to exist, but need not be a serial device.
    testsupport::ComLink com180(180, dir / "device");
    testsupport::ComLink com182(182, dir / "missing"); // a link to nothing names no port

    std::vector<unsigned> numbers = {999};
    hoz::ListDosComPorts(numbers);
    EXPECT_FALSE(Has(numbers, 999)) << "the array is emptied first";
    EXPECT_TRUE(Has(numbers, 180));
    // Has would also pass on a number listed twice; the count shows that it comes once.
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 180u), 1);
    EXPECT_FALSE(Has(numbers, 0));
    EXPECT_FALSE(Has(numbers, 181)) << "links are looked up in lower case, so only those name ports";
    EXPECT_FALSE(Has(numbers, 182));
}

// A number counts as listed when an entry has its name, compared with case. For {7, 0, 7} the
// first 7 appends COM7 with an empty description, 0 is passed over, and the second 7 meets the
// entry just added. New entries go behind the old ones.
TEST(AddDosComPorts, AddsOnlyTheNumbersNotListedYet)
{
    struct Case {
        const char* name;
        hoz::PortList listed;
        std::vector<unsigned> numbers;
        hoz::PortList expected;
    } cases[] = {
        {"listed as an interface keeps its description",
         {{"COM3", "Vorel LTE"}},
         {3},
         {{"COM3", "Vorel LTE"}}},
        {"known only by its name", {{"COM3", "Vorel LTE"}}, {7, 3}, {{"COM3", "Vorel LTE"}, {"COM7", ""}}},
        {"a number twice, and 0", {}, {7, 0, 7}, {{"COM7", ""}}},
        {"case matters", {{"com7", "x"}}, {7}, {{"com7", "x"}, {"COM7", ""}}},
    };
    // The rows are not const because the call changes the list in place.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        hoz::AddDosComPorts(c.listed, c.numbers);
        EXPECT_EQ(c.listed, c.expected);
    }
}

TEST(IsStringInArray, ComparesWholeTextsWithCase)
{
    const std::vector<std::string> array = {"COM1", "COM12"};
    EXPECT_TRUE(hoz::IsStringInArray(array, "COM12"));
    EXPECT_FALSE(hoz::IsStringInArray(array, "COM2"));
    EXPECT_FALSE(hoz::IsStringInArray(array, "com1"));
    // An empty array holds nothing, not even the empty text.
    EXPECT_FALSE(hoz::IsStringInArray({}, ""));
}

} // namespace
