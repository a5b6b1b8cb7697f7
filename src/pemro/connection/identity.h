#pragma once

#include <optional>
#include <string>

// What Connect learns about the module: how it answers and who it is.
namespace pemro {

// Decided by the first command of every identification; kept until the next one.
struct ModeFlags {
    bool noEcho = false;        // answered "ATE1" with ERROR and without echoing it
    bool numericResult = false; // answers "0"/"4" instead of OK/ERROR
};

// The identity fields of the main window. Each is bounded by its field width (the text without the
// terminating NUL the module's own field had); Disconnect leaves them as they are.
struct IdentityFields {
    static constexpr std::size_t kImeiMax = 15;
    static constexpr std::size_t kImsiMax = 15;
    static constexpr std::size_t kHomeNetworkMax = 6;
    static constexpr std::size_t kIccidMax = 22;
    static constexpr std::size_t kBandReplyMax = 255;
    static constexpr std::size_t kFirmwareMax = 99;

    std::string Imei;
    std::string Imsi;
    std::string HomeNetwork; // MCC and MNC, from the IMSI
    std::string Iccid;
    std::string BandTestReply;    // empty when the module has no band command
    std::string CurrentBandReply;
    std::string FirmwareRelease;
};

// The texts for the main window's identity labels; absent when the command failed or gave nothing.
struct LabelTexts {
    std::optional<std::string> Imei;
    std::optional<std::string> Manufacturer;
    std::optional<std::string> Model;
    std::optional<std::string> Firmware;
};

} // namespace pemro
