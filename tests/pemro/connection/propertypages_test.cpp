// The properties window's decisions: port items, saved port and speed, the sequence timer edit, the FTDI
// count and the copy of the pages into the settings record.
#include "pemro/connection/propertypages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pemro/connection/settings.h"
#include "support/linkrecorders.h"

using namespace pemro;

namespace {

// The two numbers after the name are the marks for a Vorel modem and for a USB serial port, taken
// from the description. An item that mentions FTDI keeps its whole text as the name even when it
// has a separator, and can still carry the USB serial mark, as the COM9 case shows.
TEST(ClassifyPort, NameIsTheTextBeforeTheSeparatorAndFtdiItemsAreWhole)
{
    struct Case {
        const char* item;
        PortChoice choice;
    };
    const Case cases[] = {
        {"COM3 --USB Serial Port", {"COM3", 0, 1}},
        {"COM12 --Vorel USB Modem", {"COM12", 1, 0}},
        {"COM4 --", {"COM4", 0, 0}},
        {"COM5", {"COM5", 0, 0}},
        {"FTDI(SPI)", {"FTDI(SPI)", 0, 0}},
        {"COM9 --FTDI USB Serial Port", {"COM9 --FTDI USB Serial Port", 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(ClassifyPort(c.item), c.choice);
    }
}

// The part of the item before the separator is compared as a whole and without regard to case.
// "COM1" therefore does not pick "COM10 --USB Serial Port", and a saved port that is no longer
// listed gives no selection instead of a wrong one.
TEST(FindPortItem, WholeNameDecidesSoAGonePortNeverSelectsALongerOne)
{
    const std::vector<std::string> items = {"COM10 --USB Serial Port", "COM2 --", "FTDI(SPI)"};
    EXPECT_EQ(FindPortItem(items, "COM1"), std::nullopt);
    EXPECT_EQ(FindPortItem(items, "com10"), 0u);
    EXPECT_EQ(FindPortItem(items, "COM2"), 1u);
    EXPECT_EQ(FindPortItem(items, "FTDI(SPI)"), 2u);
    EXPECT_EQ(FindPortItem({}, "COM2"), std::nullopt);
}

// The search begins past the first entry and comes back to it at the end. "1200" is found at 3 and
// "115200" at 12, while "110" matches only entry 0 and is reached after the wrap. A text that
// begins no entry, or an empty list, gives nothing.
TEST(SelectByPrefix, SpeedSearchStartsAfterTheFirstEntryAndWraps)
{
    const std::vector<std::string> speeds(kSpeedTexts.begin(), kSpeedTexts.end());
    EXPECT_EQ(SelectByPrefix(speeds, "115200", 1), 12u);
    EXPECT_EQ(SelectByPrefix(speeds, "110", 1), 0u); // only the first entry begins with it: found last
    EXPECT_EQ(SelectByPrefix(speeds, "1200", 1), 3u);
    EXPECT_EQ(SelectByPrefix(speeds, "3000000", 1), std::nullopt);
    EXPECT_EQ(SelectByPrefix({}, "9600", 1), std::nullopt);
}

// The first part of the result is the timer value, the second the text to put into the edit, which
// is absent when the typed text may stay. Values run from 1 to 180: "250" becomes 180 and is
// rewritten, and text that is no positive number becomes 1. An empty edit yields neither part, so
// a user can clear the field before typing a new number.
TEST(SequenceTimerEdit, OutOfRangeTextIsReplacedAndAnEmptyEditChangesNothing)
{
    struct Case {
        const char* text;
        TimerEdit edit;
    };
    // The last text has 20 digits, more than a 64-bit integer holds, and must still count as too
    // large, not as unreadable or wrapped round.
    const Case cases[] = {
        {"", {}},
        {"4", {4, std::nullopt}},
        {"180", {180, std::nullopt}},
        {"250", {180, "180"}},
        {"181", {180, "180"}},
        {"0", {1, "1"}},
        {"000", {1, "1"}},
        {"x", {1, "1"}},
        {"-5", {1, "1"}},
        {"99999999999999999999", {180, "180"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SequenceTimerEdit(c.text), c.edit);
    }
}

// An item is looked up in the port list by its whole name. A port that has left the list, like
// COM7, causes no reaction, and neither does an empty selection. The FTDI entry is not in the list
// and is recognised by its own text.
TEST(ReactToPortItem, ListedPortsShowTheirOwnDescriptionAndFtdiAsksTheLibrary)
{
    const hoz::PortList ports = {{"COM1", "Serial One"}, {"COM10", "Ten"}};
    struct Case {
        std::optional<std::string> item;
        PortReaction::Kind kind;
        const char* description;
    };
    const Case cases[] = {
        {std::nullopt, PortReaction::Kind::Nothing, ""},
        {"COM10 --Ten", PortReaction::Kind::ComPort, "Ten"}, // not COM1's, although it contains "COM1"
        {"COM1 --Serial One", PortReaction::Kind::ComPort, "Serial One"},
        {"COM7 --gone", PortReaction::Kind::Nothing, ""},
        {"FTDI(SPI)", PortReaction::Kind::Ftdi, "FTDI(SPI)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.value_or("(none)"));
        const PortReaction reaction = ReactToPortItem(c.item, ports);
        EXPECT_EQ(reaction.kind, c.kind);
        EXPECT_EQ(reaction.description, c.description);
    }
}

// The library version is read before the device count, and a failure at either step comes back as
// the text of a warning.
TEST(CountFtdiSpiDevices, FailuresGiveTheirWarningsAndTheSecondDeviceIsPreferred)
{
    testsupport::FakeFtdi ftdi;
    ftdi.versionStatus = 4;
    EXPECT_EQ(CountFtdiSpiDevices(ftdi).error, "Error reading FTDI library version");

    // The version has to succeed again first, otherwise its error would hide the one from the
    // count.
    ftdi.versionStatus = 0;
    ftdi.countStatus = 2;
    EXPECT_EQ(CountFtdiSpiDevices(ftdi).error, "SPI Can not get number of devices, err: 2\n");

    ftdi.countStatus = 0;
    for (std::size_t devices : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(devices);
        // Only the number of nodes matters here, so they are left at their defaults.
        ftdi.nodes.assign(devices, FtdiNode{});
        const FtdiCount counted = CountFtdiSpiDevices(ftdi);
        EXPECT_TRUE(counted.error.empty());
        EXPECT_EQ(counted.count, devices);
        // The selection is an index: none for no device, 0 for a single one, and 1 as soon as
        // there are two, so three devices still select the second.
        EXPECT_EQ(counted.selection, devices == 0   ? std::nullopt
                                     : devices == 1 ? std::optional<std::size_t>(0)
                                                    : std::optional<std::size_t>(1));
    }
}

// One record goes through three applies in a row, and each later step checks against what the
// earlier ones left in it.
TEST(ApplyPageValues, CopiesTheRangesItAcceptsAndKeepsWhatIsNotSelected)
{
    SettingsRecord settings;
    settings.ComPort = "COM4";
    settings.ComSpeed = "9600";
    // Set beforehand so that the check for 0 below fails if the mark of the former port is left
    // standing.
    settings.IsUSBSerialPort = 1;

    PageValues values;
    values.portItem = "COM12 --Vorel USB Modem";
    values.speed = "921600";
    values.parity = 4;
    values.dataBits = 1;
    values.stopBits = 1;
    values.flowControl = 2;
    values.autoEnterPin = 1;
    values.pin = "1234";
    values.autoEnterApn = 1;
    values.apn = "web.example";
    values.autoCheckMyPhoneNbr = 1;
    values.myPhoneNbr = "+391234";
    ApplyOutcome outcome = ApplyPageValues(values, settings);
    EXPECT_EQ(settings.ComPort, "COM12");
    EXPECT_EQ(settings.IsVorelUSBModem, 1);
    EXPECT_EQ(settings.IsUSBSerialPort, 0); // the kind of the port chosen now, not of the last one
    EXPECT_EQ(settings.ComSpeed, "921600");
    EXPECT_EQ(settings.ComParity, 4);
    EXPECT_EQ(settings.ComDataBits, 1);
    EXPECT_EQ(settings.ComStopBits, 1);
    EXPECT_EQ(settings.ComFlowControl, 2);
    EXPECT_EQ(settings.CPIN_pin, "1234");
    EXPECT_EQ(settings.CGDCONT_ip_apn, "web.example");
    EXPECT_EQ(settings.MyPhoneNbr, "+391234");
    EXPECT_EQ(outcome.portPane, "COM12");
    EXPECT_EQ(outcome.speedPane, "921600");
    EXPECT_EQ(outcome.spiDeviceNumber, std::nullopt);

    // Nothing selected, values out of range: the record keeps what it had.
    PageValues none;
    // Parity 5 and stop bits 2 lie one above the highest values accepted before, and data bits are
    // tried below zero. With no port or speed chosen, the outcome carries no pane texts either.
    none.parity = 5;
    none.dataBits = -1;
    none.stopBits = 2;
    none.flowControl = 1;
    outcome = ApplyPageValues(none, settings);
    EXPECT_EQ(settings.ComPort, "COM12");
    EXPECT_EQ(settings.ComSpeed, "921600");
    EXPECT_EQ(settings.ComParity, 4);
    EXPECT_EQ(settings.ComDataBits, 1);
    EXPECT_EQ(settings.ComStopBits, 1);
    EXPECT_FALSE(outcome.portPane);
    EXPECT_FALSE(outcome.speedPane);

    // FTDI: the SPI item's index plus one, or -1 without one.
    PageValues ftdi;
    ftdi.portItem = "FTDI(SPI)";
    ftdi.spiSelection = 1;
    // Index 1 gives device number 2. The COM port above left this number absent, which differs
    // from -1, the answer for an FTDI port without a chosen device.
    EXPECT_EQ(ApplyPageValues(ftdi, settings).spiDeviceNumber, 2);
    ftdi.spiSelection.reset();
    EXPECT_EQ(ApplyPageValues(ftdi, settings).spiDeviceNumber, -1);
    // The FTDI entry has no separator, so the whole text is saved as the port name and
    // FindPortItem can find it again.
    EXPECT_EQ(settings.ComPort, "FTDI(SPI)");
}

} // namespace
