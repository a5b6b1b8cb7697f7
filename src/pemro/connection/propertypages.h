#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hoz/ports/comports.h"

// What the connection properties window decides, apart from its widgets: which list item a saved port
// or speed selects, what a port item names, how the sequence timer edit is corrected, and how the pages
// are copied into the settings record.
namespace pemro {

class IFtdiLibrary;
struct SettingsRecord;

inline constexpr std::array<const char*, 16> kSpeedTexts = {
    "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",   "14400",
    "19200", "28800", "38400", "57600", "115200", "230400", "460800", "921600"};

inline constexpr int kTimerSeqMin = 1;
inline constexpr int kTimerSeqMax = 180;

inline constexpr const char* kConnectNotEnabledText = "Connect button not enabled";
inline constexpr const char* kDisconnectNotEnabledText = "Disconnect button not enabled";
inline constexpr const char* kFtdiVersionErrorText = "Error reading FTDI library version";

// What a port item of the list stands for.
struct PortChoice {
    std::string name; // the whole item for an FTDI item, else the text before " --"
    int isVorelUSBModem = 0;
    int isUSBSerialPort = 0;
    bool operator==(const PortChoice&) const = default;
};
[[nodiscard]] PortChoice ClassifyPort(std::string_view item);

// The item whose port name is `port` (case ignored). A whole name is compared, so a saved COM1 never
// selects COM10 when COM1 has gone.
[[nodiscard]] std::optional<std::size_t> FindPortItem(const std::vector<std::string>& items,
                                                      std::string_view port);

// A drop-down list's select-by-prefix: the first item from `start` on (wrapping round to the top) that
// begins with `text`, case ignored.
[[nodiscard]] std::optional<std::size_t> SelectByPrefix(const std::vector<std::string>& items,
                                                        std::string_view text, std::size_t start);

// "Last Saved COM Port was: ...\n\n... is currently NOT AVAILABLE!"
[[nodiscard]] std::string PortNotAvailableText(const std::string& port);

// The sequence timer edit after a change: the setting to take and the text that must replace the edit's.
struct TimerEdit {
    std::optional<int> timerSeq;            // none: the edit is empty and nothing changes
    std::optional<std::string> replaceText; // the clamped value, when the typed one was out of range
    bool operator==(const TimerEdit&) const = default;
};
[[nodiscard]] TimerEdit SequenceTimerEdit(std::string_view text);

// The port page's reaction to a port item being chosen.
struct PortReaction {
    enum class Kind {
        Nothing, // no item, or an item that is neither a listed port nor FTDI: empty description
        ComPort, // a listed port: SPI list emptied and disabled, the port's description shown
        Ftdi,    // the SPI list enabled and filled from the FTDI library
    };
    Kind kind = Kind::Nothing;
    std::string description;
};
[[nodiscard]] PortReaction ReactToPortItem(const std::optional<std::string>& item,
                                           const hoz::PortList& ports);

// Counting the FTDI devices behind "FTDI(SPI)".
struct FtdiCount {
    std::string error; // the warning to show; empty when counted
    unsigned count = 0;
    std::optional<std::size_t> selection; // the second device when there are two or more, else the first
};
[[nodiscard]] FtdiCount CountFtdiSpiDevices(IFtdiLibrary& ftdi);

// What the pages hold when they are copied into the settings record.
struct PageValues {
    std::optional<std::string> portItem; // the selected item of the port list
    std::optional<std::string> speed;    // the selected speed
    int parity = 0;
    int dataBits = 0;
    int stopBits = 0;
    int flowControl = 0;
    std::optional<std::size_t> spiSelection; // the selected SPI device item
    int autoEnterPin = 0;
    std::string pin;
    int autoEnterApn = 0;
    std::string apn;
    int autoCheckMyPhoneNbr = 0;
    std::string myPhoneNbr;
};

// What the copy changed beyond the record.
struct ApplyOutcome {
    std::optional<std::string> portPane;  // the new port, for pane 1 of the terminal's status bar
    std::optional<std::string> speedPane; // the new speed, for pane 2
    std::optional<int> spiDeviceNumber;   // from 1; -1 when no SPI device is selected
};
[[nodiscard]] ApplyOutcome ApplyPageValues(const PageValues& values, SettingsRecord& settings);

} // namespace pemro
