// Which FTDI device Connect opens for the SPI device number the properties page chose.
#include "pemro/connection/ftdilist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds nodes with nothing but a description set, in the order given; the selection counts by
// that order.
std::vector<pemro::FtdiNode> Nodes(std::vector<std::string> descriptions)
{
    std::vector<pemro::FtdiNode> nodes;
    for (std::string& description : descriptions) {
        pemro::FtdiNode node;
        node.Description = std::move(description);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// Numbers count from 1, and -1 means the last node. With two nodes, 2 and -1 both give "Dual
// RS232-HS B", while 0, 3 and -2 are errors. An empty list has its own error, which comes before
// any check of the number.
TEST(SelectSpiDevice, PicksTheNumberedOrLastDeviceAndRefusesNumbersThatNameNone)
{
    const auto two = Nodes({"Dual RS232-HS A", "Dual RS232-HS B"});
    const auto one = Nodes({"Single RS232-HS"});
    struct Case {
        const char* name;
        std::vector<pemro::FtdiNode> nodes;
        int number;
        bool ok;
        std::string text; // the description when ok, else the error
    } cases[] = {
        {"first", two, 1, true, "Dual RS232-HS A"},
        {"second", two, 2, true, "Dual RS232-HS B"},
        {"-1 is the last", two, -1, true, "Dual RS232-HS B"},
        {"-1 of one", one, -1, true, "Single RS232-HS"},
        {"above the count", two, 3, false, "SPI device 3 not found: 2 FTDI devices listed"},
        {"zero", two, 0, false, "SPI device 0 not found: 2 FTDI devices listed"},
        {"other negatives", one, -2, false, "SPI device -2 not found: 1 FTDI device listed"},
        {"nothing listed", {}, 2, false, "No FTDI device found"},
        {"nothing listed, the last", {}, -1, false, "No FTDI device found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pemro::SpiSelection selection = pemro::SelectSpiDevice(c.nodes, c.number);
        EXPECT_EQ(selection.ok, c.ok);
        EXPECT_EQ(c.ok ? selection.description : selection.error, c.text);
        // The text that does not apply has to stay empty, so a caller never finds a description
        // beside an error.
        EXPECT_TRUE(c.ok ? selection.error.empty() : selection.description.empty());
    }
}

// Runs against the real library, so the number of devices depends on the machine; the checks
// compare its answers with each other and hold for zero devices too. A status of 0 is success.
TEST(FtdiLibrary, ListsWhatItCountedWithinTheCallersRoom)
{
    auto library = pemro::MakeFtdiLibrary();
    unsigned version = 0;
    EXPECT_EQ(library->GetLibraryVersion(version), 0);
    EXPECT_NE(version, 0u);

    unsigned count = 0;
    if (library->CreateDeviceInfoList(count) != 0)
        GTEST_SKIP() << "USB cannot be listed here";
    // Three entries at the start make the call prove that it resizes the vector, whether fewer or
    // more devices are attached.
    std::vector<pemro::FtdiNode> nodes(3);
    // `room` goes in as the number of nodes wanted and comes back as the number filled.
    unsigned room = count;
    ASSERT_EQ(library->GetDeviceInfoList(nodes, room), 0);
    EXPECT_EQ(room, count);
    EXPECT_EQ(nodes.size(), count);
    for (const pemro::FtdiNode& node : nodes) {
        EXPECT_FALSE(node.Description.empty());
        // A 64-byte text field with its terminating NUL holds at most 63 characters.
        EXPECT_LE(node.Description.size(), 63u);
    }
    // No room is still a success, but the nodes left from the call before must be gone.
    room = 0;
    ASSERT_EQ(library->GetDeviceInfoList(nodes, room), 0);
    EXPECT_EQ(room, 0u);
    EXPECT_TRUE(nodes.empty());
}

} // namespace
