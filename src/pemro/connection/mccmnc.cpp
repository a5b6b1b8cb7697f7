/*
 * Decides by two constant tables how many leading characters of an IMSI name its network. The
 * first lists MCCs that settle the answer alone; the second lists single MNCs and ranges for
 * countries that mix both lengths. HomeNetwork cuts the text by that answer, and nothing here
 * keeps state between calls.
 */
#include "pemro/connection/mccmnc.h"

#include <algorithm>
#include <array>

namespace pemro {

namespace {

constexpr std::array<std::string_view, 21> kThreeDigitMccs = {
    "365", "344", "722", "342", "348", "302", "346", "732", "366", "636", "352",
    "310", "338", "354", "330", "356", "358", "360", "376", "311", "312",
};

// Networks whose MCC otherwise uses two-digit MNCs: the MNC digits as a range (all three digits, so a
// text comparison is a numeric one).
struct MncRange {
    std::string_view mcc;
    std::string_view low;
    std::string_view high;
};

constexpr std::array<MncRange, 27> kThreeDigitMncs = {{
    {"257", "501", "501"}, {"338", "050", "050"}, {"724", "055", "055"}, {"712", "017", "017"},
    {"630", "992", "992"}, {"262", "901", "901"}, {"708", "001", "001"}, {"405", "025", "039"},
    {"405", "041", "047"}, {"405", "750", "756"}, {"405", "799", "812"}, {"405", "818", "822"},
    {"405", "824", "824"}, {"405", "827", "827"}, {"405", "834", "834"}, {"405", "840", "840"},
    {"405", "844", "875"}, {"405", "880", "881"}, {"405", "908", "914"}, {"405", "917", "917"},
    {"405", "927", "927"}, {"405", "929", "929"}, {"510", "995", "996"}, {"467", "193", "193"},
    {"502", "152", "152"}, {"502", "156", "156"}, {"374", "130", "130"},
}};

bool AllDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool HasThreeDigitMnc(std::string_view imsi)
{
    if (imsi.size() < 3)
        return false;
    const std::string_view mcc = imsi.substr(0, 3);
    if (std::find(kThreeDigitMccs.begin(), kThreeDigitMccs.end(), mcc) != kThreeDigitMccs.end())
        return true;
    // Three to five characters can match only the MCC table; the ranges need a full three-digit
    // MNC.
    if (imsi.size() < 6)
        return false;
    const std::string_view mnc = imsi.substr(3, 3);
    // A non-digit could still sort inside a range: "79:" lies between "799" and "812".
    if (!AllDigits(mnc))
        return false;
    // "405803" falls in 799 to 812, so HomeNetwork keeps six characters; "405826" is in no range
    // and gives "40582".
    return std::any_of(kThreeDigitMncs.begin(), kThreeDigitMncs.end(), [&](const MncRange& range) {
        return range.mcc == mcc && mnc >= range.low && mnc <= range.high;
    });
}

std::string HomeNetwork(std::string_view imsi)
{
    return std::string(imsi.substr(0, HasThreeDigitMnc(imsi) ? 6 : 5));
}

} // namespace pemro
