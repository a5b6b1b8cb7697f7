/*
 * Turns the channel number in a serving-cell line into the texts of the GSM and UMTS band lines.
 * The line's label decides the technology, the text between that label and " PWR:" is read as a
 * number, and the number is looked up in the GSM ranges or the UMTS table. A result enables one
 * line at most; a line without a usable label switches both off, while a number outside the known
 * bands gives no result at all. Nothing is kept between calls, as the table is constant.
 */
#include "pemro/network/bandtables.h"

#include <array>
#include <initializer_list>

namespace pemro::network {

namespace {

// A band is the inclusive range first to last plus single channels outside it: 1887 belongs to FDD
// IV although its range ends at 1738. The list only refers to its numbers and does not own them,
// so entries belong in the static table.
struct UmtsBand {
    const char* text;
    int first;
    int last;
    std::initializer_list<int> extra; // the additional channels of the band
};

// Tested in this order; the first band that holds the channel wins.
const std::array<UmtsBand, 13> kUmtsBands{{
    {"Current Selected UMTS Band: 1800 MHz (FDD III)", 1162, 1513, {}},
    {"Current Selected UMTS Band: 1700 MHz (FDD IV)",
     1537,
     1738,
     {1887, 1912, 1937, 1962, 1987, 2012, 2037, 2062, 2087}},
    {"Current Selected UMTS Band: 2600 MHz (FDD VII)",
     2237,
     2563,
     {2587, 2612, 2637, 2662, 2687, 2712, 2737, 2762, 2787, 2812, 2837, 2862, 2887, 2912}},
    {"Current Selected UMTS Band: 900 MHz (FDD VIII)", 2937, 3088, {}},
    {"Current Selected UMTS Band: 1700 MHz (FDD X)",
     3112,
     3388,
     {3412, 3437, 3462, 3487, 3512, 3537, 3562, 3587, 3612, 3637, 3662, 3687}},
    {"Current Selected UMTS Band: 1500 MHz (FDD XI)", 3712, 3812, {}},
    {"Current Selected UMTS Band: 700 MHz (FDD XII)", 3837, 3903, {3927, 3932, 3957, 3962, 3987, 3992}},
    {"Current Selected UMTS Band: 700 MHz (FDD XIII)", 4017, 4043, {4067, 4092}},
    {"Current Selected UMTS Band: 700 MHz (FDD XIV)", 4117, 4143, {4167, 4192}},
    {"Current Selected UMTS Band: 850 MHz (FDD V)", 4357, 4458, {1007, 1012, 1032, 1037, 1062, 1087}},
    {"Current Selected UMTS Band: 1800 MHz (FDD IX)", 9237, 9387, {}},
    {"Current Selected UMTS Band: 1900 MHz (FDD II)",
     9662,
     9938,
     {412, 437, 462, 487, 512, 537, 562, 587, 612, 637, 662, 687}},
    {"Current Selected UMTS Band: 2100 MHz (FDD I)", 10562, 10838, {}},
}};

// A band line without a band shows just its heading. It also stands beside the found band of the
// other technology, so the two lines are replaced together.
constexpr std::string_view kGsmOff = "GSM Band:";
constexpr std::string_view kUmtsOff = "UMTS Band:";

BandLines BothOff()
{
    return {{std::string(kGsmOff), false}, {std::string(kUmtsOff), false}};
}

// A decimal number as the C library reads it: blanks, a sign, digits; 0 when there are none. Saturates
// instead of overflowing on a long run of digits.
long long ChannelNumberOf(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    // The increment steps past the sign in either case; only '-' sets the flag.
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once the value reaches 10^12 further digits are still passed over but no longer added,
        // so it stays below 10^13, far inside long long and far above the band ranges.
        if (value < 1'000'000'000'000LL)
            value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// The text between a channel label and the " PWR:" that follows it; none when no " PWR:" follows.
std::optional<std::string_view> ChannelText(std::string_view line, std::size_t label, std::size_t labelSize)
{
    const std::size_t start = label + labelSize;
    // The search starts behind the label, so a " PWR:" earlier in the line cannot give an end
    // before the start.
    const std::size_t power = line.find(" PWR:", start);
    if (power == std::string_view::npos)
        return std::nullopt;
    return line.substr(start, power - start);
}

} // namespace

std::optional<std::string> GsmBandText(long long arfcn, char bandPair)
{
    // There is no lower bound: 0, negative numbers and a text without digits, which reads as 0,
    // land here too. 124 is the last channel of this part; 125 to 127 match no range and end as
    // none.
    if (arfcn < 125 || (arfcn >= 955 && arfcn <= 1023))
        return "Current selected GSM Band: GSM 900MHz";
    if (arfcn >= 128 && arfcn <= 251)
        return "Current selected GSM Band: GSM 850MHz";
    // These numbers are used by two bands, so the channel alone cannot decide. Channel 600 is DCS
    // with '0' and PCS with '1'; any other character gives none instead of a guess.
    if (arfcn >= 512 && arfcn <= 810) {
        if (bandPair == '0' || bandPair == '2')
            return "Current selected GSM Band: DCS 1800MHz";
        if (bandPair == '1' || bandPair == '3')
            return "Current selected GSM Band: PCS 1900MHz";
        return std::nullopt;
    }
    if (arfcn >= 811 && arfcn <= 885)
        return "Current selected GSM Band: DCS 1800MHz";
    return std::nullopt;
}

std::optional<std::string> UmtsBandText(long long uarfcn)
{
    for (const UmtsBand& band : kUmtsBands) {
        // Both ends belong to the band. No channel stands in two entries of the table, so its
        // order starts to matter only when an overlapping entry is added.
        if (uarfcn >= band.first && uarfcn <= band.last)
            return band.text;
        for (int channel : band.extra) {
            if (uarfcn == channel)
                return band.text;
        }
    }
    return std::nullopt;
}

std::optional<BandLines> BandLinesForServingCell(std::string_view servingLine, char bandPair)
{
    // "UARFCN:" and "EARFCN:" both contain "ARFCN:", so the plain label must be tested last or
    // UMTS and LTE cells would be looked up as GSM. For example, "UARFCN:10737 PWR:" yields 10737,
    // which lies in 10562 to 10838 and enables the UMTS line with FDD I.
    if (const std::size_t label = servingLine.find("UARFCN:"); label != std::string_view::npos) {
        const auto channel = ChannelText(servingLine, label, 7);
        if (!channel)
            return BothOff();
        const auto band = UmtsBandText(ChannelNumberOf(*channel));
        if (!band)
            return std::nullopt;
        return BandLines{{std::string(kGsmOff), false}, {*band, true}};
    }
    // An LTE cell belongs to neither line, so its channel number is not read.
    if (servingLine.find("EARFCN:") != std::string_view::npos)
        return BothOff();
    if (const std::size_t label = servingLine.find("ARFCN:"); label != std::string_view::npos) {
        const auto channel = ChannelText(servingLine, label, 6);
        if (!channel)
            return BothOff();
        const auto band = GsmBandText(ChannelNumberOf(*channel), bandPair);
        if (!band)
            return std::nullopt;
        return BandLines{{*band, true}, {std::string(kUmtsOff), false}};
    }
    return BothOff();
}

} // namespace pemro::network
