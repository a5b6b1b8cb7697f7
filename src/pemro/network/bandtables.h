#pragma once

#include <optional>
#include <string>
#include <string_view>

// Which band a serving cell's channel number belongs to, as the cells page's two band lines show it.
namespace pemro::network {

// The GSM band of an ARFCN. bandPair is the first character of the module's band setting (its answer to
// AT#BND?): the 512-810 channels are DCS 1800 for '0' and '2', PCS 1900 for '1' and '3'. None: no band.
[[nodiscard]] std::optional<std::string> GsmBandText(long long arfcn, char bandPair);

// The UMTS band of a UARFCN; none when no band holds it.
[[nodiscard]] std::optional<std::string> UmtsBandText(long long uarfcn);

struct BandLine {
    std::string text;
    bool enabled = false;
};

struct BandLines {
    BandLine gsm;  // static 1339
    BandLine umts; // static 1340
};

// What the two lines show for the "Serving Cell: ..." line; none: they keep what they show (a channel
// number that no band holds).
[[nodiscard]] std::optional<BandLines> BandLinesForServingCell(std::string_view servingLine, char bandPair);

} // namespace pemro::network
