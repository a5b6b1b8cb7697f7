/*
 * Turns what the user picks or types on the property pages into settings, without touching a
 * widget. ClassifyPort is the base: finding a saved port, reacting to a choice and applying the
 * pages all take the port name from it, so they agree on what an item is called. ApplyPageValues
 * comes last and writes into the caller's record, returning only what must be shown or passed on
 * besides.
 */
#include "pemro/connection/propertypages.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "pemro/connection/ftdilist.h"
#include "pemro/connection/portdiscovery.h"
#include "pemro/connection/settings.h"

namespace pemro {

namespace {

constexpr std::string_view kEntrySeparator = " --";

char Lower(char c)
{
    // The cast is needed because tolower is undefined for a negative char, which any non-ASCII
    // byte may be.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

} // namespace

PortChoice ClassifyPort(std::string_view item)
{
    PortChoice choice;
    if (Contains(item, "FTDI")) {
        choice.name = std::string(item);
    } else {
        // "COM5 --USB Serial Port" gives "COM5". Without a separator find returns npos and substr
        // keeps the whole item.
        choice.name = std::string(item.substr(0, item.find(kEntrySeparator)));
    }
    choice.isVorelUSBModem = Contains(item, "Vorel USB Modem") ? 1 : 0;
    choice.isUSBSerialPort = Contains(item, "USB Serial Port") ? 1 : 0;
    return choice;
}

std::optional<std::size_t> FindPortItem(const std::vector<std::string>& items, std::string_view port)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (EqualIgnoringCase(ClassifyPort(items[i]).name, port))
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> SelectByPrefix(const std::vector<std::string>& items, std::string_view text,
                                          std::size_t start)
{
    for (std::size_t n = 0; n < items.size(); ++n) {
        // With 4 items and start 3 the order is 3, 0, 1, 2. An empty list never reaches the
        // modulo, and an empty text matches the item at start.
        const std::size_t i = (start + n) % items.size();
        const std::string_view item = items[i];
        if (item.size() >= text.size() && EqualIgnoringCase(item.substr(0, text.size()), text))
            return i;
    }
    return std::nullopt;
}

std::string PortNotAvailableText(const std::string& port)
{
    return "Last Saved COM Port was: " + port + "\n\n" + port + " is currently NOT AVAILABLE!";
}

TimerEdit SequenceTimerEdit(std::string_view text)
{
    if (text.empty())
        return {};
    // The edit takes digits only, at most three, but a paste may bring anything: no number counts as 0.
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range)
        value = text.front() == '-' ? 0 : kTimerSeqMax + 1;
    else if (ec != std::errc{} || end == text.data())
        value = 0;
    if (value > kTimerSeqMax)
        return {kTimerSeqMax, std::to_string(kTimerSeqMax)};
    if (value < kTimerSeqMin)
        return {kTimerSeqMin, std::to_string(kTimerSeqMin)};
    return {value, std::nullopt};
}

PortReaction ReactToPortItem(const std::optional<std::string>& item, const hoz::PortList& ports)
{
    if (!item)
        return {};
    // The item's own port name, compared whole: COM1 must not take the description of COM10's item.
    const std::string name = ClassifyPort(*item).name;
    // Listed ports are tried before the FTDI test, so an exact name match decides first.
    for (const hoz::PortEntry& port : ports) {
        if (port.name == name)
            return {PortReaction::Kind::ComPort, port.description};
    }
    if (!Contains(*item, "FTDI"))
        return {};
    return {PortReaction::Kind::Ftdi, kFtdiSpiEntry};
}

FtdiCount CountFtdiSpiDevices(IFtdiLibrary& ftdi)
{
    FtdiCount result;
    unsigned version = 0;
    if (ftdi.GetLibraryVersion(version) != 0) {
        result.error = kFtdiVersionErrorText;
        return result;
    }
    unsigned count = 0;
    // The status is not zero on failure, and count is then left unused.
    if (const int status = ftdi.CreateDeviceInfoList(count); status != 0) {
        result.error = "SPI Can not get number of devices, err: " + std::to_string(status) + "\n";
        return result;
    }
    result.count = count;
    // The selection is a list index from 0: three devices give 1, one device gives 0, and none
    // leaves it unset.
    if (count >= 2)
        result.selection = 1;
    else if (count == 1)
        result.selection = 0;
    return result;
}

ApplyOutcome ApplyPageValues(const PageValues& values, SettingsRecord& settings)
{
    ApplyOutcome outcome;
    if (values.portItem) {
        const PortChoice choice = ClassifyPort(*values.portItem);
        settings.ComPort = choice.name;
        settings.IsVorelUSBModem = choice.isVorelUSBModem;
        settings.IsUSBSerialPort = choice.isUSBSerialPort;
        outcome.portPane = choice.name;
    }
    // Tests the record after the update above, so with no item selected the port saved earlier
    // decides. Index 0 becomes device number 1.
    if (Contains(settings.ComPort, "FTDI"))
        outcome.spiDeviceNumber = values.spiSelection ? static_cast<int>(*values.spiSelection) + 1 : -1;
    if (values.speed) {
        settings.ComSpeed = *values.speed;
        outcome.speedPane = *values.speed;
    }
    // A value outside the range, such as -1 for no selection, keeps the earlier setting; the same
    // holds for data and stop bits.
    if (values.parity >= 0 && values.parity <= 4)
        settings.ComParity = values.parity;
    if (values.dataBits == 0 || values.dataBits == 1)
        settings.ComDataBits = values.dataBits;
    if (values.stopBits == 0 || values.stopBits == 1)
        settings.ComStopBits = values.stopBits;
    settings.ComFlowControl = values.flowControl;
    settings.AutoEnterPIN = values.autoEnterPin;
    settings.CPIN_pin = values.pin;
    settings.AutoEnterAPN = values.autoEnterApn;
    settings.CGDCONT_ip_apn = values.apn;
    settings.AutoCheckMyPhoneNbr = values.autoCheckMyPhoneNbr;
    settings.MyPhoneNbr = values.myPhoneNbr;
    return outcome;
}

} // namespace pemro
