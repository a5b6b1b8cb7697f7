#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The LTE band texts of "AT#BND": the module's answers read into records, masks turned into band lists and
// back. Band n (1 to 128) is bit n - 1: `low` holds bands 1 to 64, `high` bands 65 to 128.
namespace pemro::scriptwait {

struct LteMask {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const LteMask&, const LteMask&) = default;
};

// What the range query's answer line says.
struct LteBandRange {
    bool listed = false;     // the line began with "#BND:"
    bool hexForm = false;    // the LTE group is one hexadecimal mask, not a decimal range
    bool secondMask = false; // the decimal form has a group for bands 65 to 128
    bool highRange = false;  // ... and that group is a range whose upper bound is listed
    LteMask available;
};

// What the current-setting answer line says; its fields as the module wrote them.
struct LteBandSetting {
    bool listed = false; // the line began with "#BND:"
    std::string gsm;
    std::string umts;
    std::string lte;    // without its quotes
    std::string second; // the fifth field, empty when the module has none
};

// The modules that carry band 66 at the position of band 52, and band 71 at that of band 60.
[[nodiscard]] bool IsBand66Model(std::string_view model);
[[nodiscard]] bool IsBand71Model(std::string_view model);

// The answer line after the echo of `command` ("\r\n" after the echo unless the module answers with
// numeric result codes), up to the next "\r\n"; empty when the text is shorter.
[[nodiscard]] std::string_view BndAnswerLine(std::string_view text, std::string_view command, bool numeric);

// A hexadecimal mask, most significant digit first; other characters skipped, bits above 128 dropped.
[[nodiscard]] LteMask ReadHexMask(std::string_view text);
// A decimal mask: leading blanks, then digits; no digits read 0, too many saturate.
[[nodiscard]] std::uint64_t ReadDecimalMask(std::string_view text);

// "B1, B3, B20" for the set bits from the least significant up, band numbers shifted by `offset`.
[[nodiscard]] std::string BandList(std::uint64_t mask, int offset = 0);
// The hexadecimal form's list of all 128 positions, with the model's renamed positions.
[[nodiscard]] std::string HexBandList(const LteMask& mask, std::string_view model);

[[nodiscard]] LteBandRange ParseLteBandRangeLine(std::string_view line);
// The lines the range query prints for its answer ("Available LTE Bands...").
[[nodiscard]] std::string AvailableBandsText(const LteBandRange& range, std::string_view model);

[[nodiscard]] LteBandSetting ParseLteBandSetting(std::string_view line);
// The lines the get command prints for the current setting ("Current LTE Bands...").
[[nodiscard]] std::string CurrentBandsText(const LteBandSetting& setting, const LteBandRange& range,
                                           std::string_view model);

// The band numbers of "B1, B5, B9, B12": split at commas, each piece trimmed and read after its first
// character; the list ends at the first empty piece.
[[nodiscard]] std::vector<int> ParseBandList(std::string_view text);
// The mask of the listed bands; bands outside 1 to 128 are left out. In the hexadecimal form the model's
// renamed bands go to their carried positions.
[[nodiscard]] LteMask BuildBandMask(const std::vector<int>& bands, bool hexForm, std::string_view model);
// "AT#BND=<gsm>,<umts>,<lte>[,0,<second>]\r" keeping the current GSM and UMTS values.
[[nodiscard]] std::string BandSetCommand(const LteBandSetting& current, const LteBandRange& range,
                                         const LteMask& mask);

} // namespace pemro::scriptwait
