/*
 * Checks how channel numbers turn into the band texts shown for a serving cell. The first two
 * tests give single numbers to the GSM and UMTS lookups, mostly at the ends of a range and just
 * beyond. The other two hand serving cell lines to BandLinesForServingCell, which finds the
 * channel in the text and returns a GSM and a UMTS line, or nothing if the lines on show should
 * stay. On the GSM side a pair character settles whether a channel shared by DCS and PCS means one
 * or the other.
 */
#include "pemro/network/bandtables.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using pemro::network::BandLinesForServingCell;
using pemro::network::GsmBandText;
using pemro::network::UmtsBandText;

const std::string kGsm900 = "Current selected GSM Band: GSM 900MHz";
const std::string kGsm850 = "Current selected GSM Band: GSM 850MHz";
const std::string kDcs = "Current selected GSM Band: DCS 1800MHz";
const std::string kPcs = "Current selected GSM Band: PCS 1900MHz";

TEST(BandTables, GsmChannelsAtAndBeyondEveryBandEdge)
{
    // An empty {} means no band, not an empty text. The pair character counts from 512 to 810: for
    // channel 600, '0' and '2' give DCS, '1' gives PCS, and '4' or '\0' give no band. Above that
    // it has no say, so 811 with '1' is still DCS. A negative number reads as GSM 900, whereas the
    // UMTS lookup finds no band for one.
    const struct {
        long long arfcn;
        char pair;
        std::optional<std::string> band;
    } cases[] = {
        {-5, '0', kGsm900}, {0, '0', kGsm900},   {20, '0', kGsm900},   {124, '0', kGsm900}, {125, '0', {}},
        {127, '0', {}},     {128, '0', kGsm850}, {251, '0', kGsm850},  {252, '0', {}},      {511, '0', {}},
        {512, '0', kDcs},   {600, '0', kDcs},    {600, '1', kPcs},     {600, '2', kDcs},    {810, '3', kPcs},
        {600, '4', {}},     {600, '\0', {}},     {811, '1', kDcs},     {885, '\0', kDcs},   {886, '0', {}},
        {954, '0', {}},     {955, '0', kGsm900}, {1023, '0', kGsm900}, {1024, '0', {}},
    };
    // The pair is printed as a number because '\0' would not be visible in a failure message; '0'
    // appears as 48.
    for (const auto& c : cases)
        EXPECT_EQ(GsmBandText(c.arfcn, c.pair), c.band) << c.arfcn << " pair " << int(c.pair);
}

TEST(BandTables, UmtsChannelsAtAndBeyondEveryBandEdge)
{
    const std::string p = "Current Selected UMTS Band: ";
    // Some channels stand alone instead of lying in a range: 412 has a band while 411 and 413 have
    // none. A band can also own separate stretches, as FDD V does with 1007, 1087 and 4357 to
    // 4458. The last number does not fit in 32 bits and must find no band.
    const struct {
        long long uarfcn;
        std::optional<std::string> band;
    } cases[] = {
        {0, {}},
        {-1, {}},
        {411, {}},
        {412, p + "1900 MHz (FDD II)"},
        {413, {}},
        {687, p + "1900 MHz (FDD II)"},
        {1007, p + "850 MHz (FDD V)"},
        {1087, p + "850 MHz (FDD V)"},
        {1161, {}},
        {1162, p + "1800 MHz (FDD III)"},
        {1513, p + "1800 MHz (FDD III)"},
        {1514, {}},
        {1537, p + "1700 MHz (FDD IV)"},
        {1738, p + "1700 MHz (FDD IV)"},
        {1887, p + "1700 MHz (FDD IV)"},
        {1888, {}},
        {2087, p + "1700 MHz (FDD IV)"},
        {2237, p + "2600 MHz (FDD VII)"},
        {2912, p + "2600 MHz (FDD VII)"},
        {2913, {}},
        {2937, p + "900 MHz (FDD VIII)"},
        {3088, p + "900 MHz (FDD VIII)"},
        {3112, p + "1700 MHz (FDD X)"},
        {3687, p + "1700 MHz (FDD X)"},
        {3712, p + "1500 MHz (FDD XI)"},
        {3812, p + "1500 MHz (FDD XI)"},
        {3837, p + "700 MHz (FDD XII)"},
        {3992, p + "700 MHz (FDD XII)"},
        {4017, p + "700 MHz (FDD XIII)"},
        {4092, p + "700 MHz (FDD XIII)"},
        {4117, p + "700 MHz (FDD XIV)"},
        {4192, p + "700 MHz (FDD XIV)"},
        {4356, {}},
        {4357, p + "850 MHz (FDD V)"},
        {4400, p + "850 MHz (FDD V)"},
        {4458, p + "850 MHz (FDD V)"},
        {4459, {}},
        {9237, p + "1800 MHz (FDD IX)"},
        {9387, p + "1800 MHz (FDD IX)"},
        {9662, p + "1900 MHz (FDD II)"},
        {9938, p + "1900 MHz (FDD II)"},
        {10561, {}},
        {10562, p + "2100 MHz (FDD I)"},
        {10700, p + "2100 MHz (FDD I)"},
        {10838, p + "2100 MHz (FDD I)"},
        {10839, {}},
        {99999999999LL, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UmtsBandText(c.uarfcn), c.band) << c.uarfcn;
}

TEST(BandTables, BandLinesOfServingCellLines)
{
    struct Lines {
        std::string gsm;
        bool gsmOn;
        std::string umts;
        bool umtsOn;
    };
    // Both lines off is a result of its own, which replaces what was shown; std::nullopt leaves it
    // alone. The labels remain even when no band follows them.
    const Lines off{"GSM Band:", false, "UMTS Band:", false};
    // "ARFCN:" is also the tail of "UARFCN:" and "EARFCN:", so the longer names have to be told
    // apart: EARFCN:1650 turns both lines off instead of being looked up as a GSM channel. Leaving
    // out PWR: turns both off as well, even with a good channel such as 20. A channel that is read
    // but belongs to no band, such as 300 or 5000, gives std::nullopt.
    const struct {
        std::string line;
        char pair;
        std::optional<Lines> lines; // none: the lines keep what they show
    } cases[] = {
        {"Serving Cell:  Net BSIC:30 RxQual:0 LAC:D5BD Id:3A9A ARFCN:20 PWR:-69dBm TA:0", '0',
         Lines{kGsm900, true, "UMTS Band:", false}},
        {"Serving Cell:  Net ARFCN:600 PWR:-69dBm", '1', Lines{kPcs, true, "UMTS Band:", false}},
        {"Serving Cell:  Net ARFCN:600 PWR:-69dBm", '0', Lines{kDcs, true, "UMTS Band:", false}},
        {"Serving Cell:  Net ARFCN:600 PWR:-69dBm", '9', std::nullopt},
        {"Serving Cell:  Net ARFCN:300 PWR:-69dBm", '0', std::nullopt},
        {"Serving Cell:  Net ARFCN:20", '0', off},
        {"Serving Cell:  Net PSC:48 UARFCN:10700 PWR:-69dBm DRX:64", '0',
         Lines{"GSM Band:", false, "Current Selected UMTS Band: 2100 MHz (FDD I)", true}},
        {"Serving Cell:  Net UARFCN:4400 PWR:-69dBm", '0',
         Lines{"GSM Band:", false, "Current Selected UMTS Band: 850 MHz (FDD V)", true}},
        {"Serving Cell:  Net UARFCN:5000 PWR:-69dBm", '0', std::nullopt},
        {"Serving Cell:  Net UARFCN:10700 DRX:64", '0', off},
        {"Serving Cell:  Net RSRP:-99 TAC:D5BD EARFCN:1650 PWR:-71dBm", '0', off},
        {"Serving Cell: - - -", '0', off},
        {"", '0', off},
        {"Serving Cell:  ARFCN: PWR:", '0', Lines{kGsm900, true, "UMTS Band:", false}}, // no digits read as 0
    };
    for (const auto& c : cases) {
        const auto lines = BandLinesForServingCell(c.line, c.pair);
        // Stops the test unless both sides agree on having lines, because the comparisons below
        // dereference both.
        ASSERT_EQ(lines.has_value(), c.lines.has_value()) << c.line;
        if (!lines)
            continue;
        EXPECT_EQ(lines->gsm.text, c.lines->gsm) << c.line;
        EXPECT_EQ(lines->gsm.enabled, c.lines->gsmOn) << c.line;
        EXPECT_EQ(lines->umts.text, c.lines->umts) << c.line;
        EXPECT_EQ(lines->umts.enabled, c.lines->umtsOn) << c.line;
    }
}

TEST(BandTables, ServingLinesCutAtEveryByte)
{
    for (const std::string line :
         {"Serving Cell:  Net UARFCN:10700 PWR:-69dBm DRX:64", "Serving Cell:  Net ARFCN:600 PWR:-69dBm TA:0",
          "Serving Cell:  Net EARFCN:1650 PWR:-71dBm"}) {
        // The bound includes the full size, so the empty text and the whole line are tried along
        // with the cuts between them.
        for (std::size_t n = 0; n <= line.size(); ++n) {
            const std::string cut = line.substr(0, n); // its own allocation: a read past it is caught
            const auto lines = BandLinesForServingCell(cut, '0');
            if (lines) {
                // A cut line may lose its band but not its label, so an empty text is wrong even
                // when the line is off.
                EXPECT_FALSE(lines->gsm.text.empty());
                EXPECT_FALSE(lines->umts.text.empty());
            }
        }
    }
}

} // namespace
