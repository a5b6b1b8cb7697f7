/*
 * Turns a module's answers about LTE bands into 128-bit masks and band lists, and band lists back
 * into set commands, first on plain strings and then against a scripted device. A mask is a pair
 * of 64-bit halves, with bands 1 to 64 in the first and 65 to 128 in the second. The range answer
 * to "AT#BND=?" decides whether masks are hexadecimal or decimal and whether a second decimal
 * group exists, and the set command is written in that same form. The command tests share one
 * order: query the range, query the current setting, then send the new setting with the GSM and
 * UMTS fields copied from the current one. They also compare the printed output and the holds on
 * the receive thread.
 */
#include "pemro/scriptwait/bands.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/waitbench.h"

using namespace std::chrono_literals;

namespace {

using namespace pemro::scriptwait;

// Gives the bit of a band within one 64-bit half: band 1 is bit 0 and band 64 is bit 63. The
// argument must stay in 1 to 64, as other shift counts are undefined. Bands of the upper half are
// therefore written as Bit(71 - 64), which is bit 6 of the second half.
constexpr std::uint64_t Bit(int band)
{
    return std::uint64_t{1} << (band - 1);
}

// In the decimal form the third group is a range whose upper bound is itself the mask: (1-15)
// gives 15, which is B1 to B4. A third group without a dash, such as (80800C5), is taken as
// hexadecimal. The second decimal mask comes from the fifth group, so four groups leave secondMask
// false, while a fifth group of just (0) sets secondMask but not highRange.
TEST(LteBands, RangeAnswerLines)
{
    const struct {
        const char* line;
        bool listed;
        bool hexForm;
        bool secondMask;
        bool highRange;
        // Low half first, then high half. The 30-digit hexadecimal case has its leading 8 at bit
        // 119, which is bit 55 of the high half, hence Bit(56), or band 120.
        LteMask available;
    } cases[] = {
        {"#BND: (0-5),(0-22),(1-15)", true, false, false, false, {15, 0}},
        // Decimal bounds past 32 bits: bands 32 to 64 survive.
        {"#BND: (0-5),(0-22),(1-18446744073709551615)", true, false, false, false, {~std::uint64_t{0}, 0}},
        {"#BND: (0-5),(0-22),(1-9223372041149743104),(0-2),(0-9223372036854775809)",
         true,
         false,
         true,
         true,
         {Bit(64) | Bit(33), Bit(64) | Bit(1)}},
        {"#BND: (0-5),(0-22),(1-15),(0-2),(0)", true, false, true, false, {15, 0}},
        {"#BND: (0-5),(0-22),(1-15),(0-2)", true, false, false, false, {15, 0}},
        {"#BND: (0-5),(0-22),(80800C5)", true, true, false, false, {0x80800C5, 0}},
        {"#BND: \"(0-5),(0-22),(8000000000000000000000080800c5)\"",
         true,
         true,
         false,
         false,
         {0x80800C5, Bit(56)}},
        {"#BND:(0-5),(0-22),(1-3)", true, false, false, false, {3, 0}},
        {"OK", false, false, false, false, {}},
        {"", false, false, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const LteBandRange range = ParseLteBandRangeLine(c.line);
        EXPECT_EQ(range.listed, c.listed);
        EXPECT_EQ(range.hexForm, c.hexForm);
        EXPECT_EQ(range.secondMask, c.secondMask);
        EXPECT_EQ(range.highRange, c.highRange);
        EXPECT_EQ(range.available, c.available);
    }
}

// Covers the conversions that the parsing and printing rest on: mask to text, and hexadecimal or
// decimal text to mask.
TEST(LteBands, MasksAndLists)
{
    // The second argument of BandList is added to each band number, so the high half prints with
    // 64: its bits 0 and 63 become B65 and B128. In 0x80800C5 the bits 0, 2, 6, 7, 19 and 27 are
    // set, which gives the six names below.
    EXPECT_EQ(BandList(0), "");
    EXPECT_EQ(BandList(0x80800C5), "B1, B3, B7, B8, B20, B28");
    EXPECT_EQ(BandList(Bit(32) | Bit(64)), "B32, B64");
    EXPECT_EQ(BandList(Bit(1) | Bit(64), 64), "B65, B128");

    // Characters that are not hexadecimal digits are skipped, so "8 08-0x0zC5" still reads as
    // 80800C5. Digits fill the low half from the right, and the seventeenth digit from the right
    // is the first one in the high half.
    const struct {
        const char* text;
        LteMask mask;
    } hex[] = {
        {"", {}},
        {"80800C5", {0x80800C5, 0}},
        {"8 08-0x0zC5", {0x80800C5, 0}},
        {"80000000000000000000000000000001", {1, Bit(64)}},
        {"10000000000000000", {0, 1}},
        // More than 128 bits: the top ones fall off.
        {"F80000000000000000000000000000001", {1, Bit(64)}},
    };
    for (const auto& c : hex)
        EXPECT_EQ(ReadHexMask(c.text), c.mask) << c.text;

    // Reading skips leading blanks and stops at the first character that is not a digit, so "12)"
    // is 12 and text without digits is 0. A value past 64 bits is held at the maximum instead of
    // wrapping: 2^64 would otherwise become 0, which means no bands.
    const struct {
        const char* text;
        std::uint64_t value;
    } decimal[] = {
        {"15", 15},
        {"  2147483648", Bit(32)},
        {"9223372036854775808", Bit(64)},
        {"18446744073709551616", ~std::uint64_t{0}},
        {"abc", 0},
        {"12)", 12},
        {"", 0},
    };
    for (const auto& c : decimal)
        EXPECT_EQ(ReadDecimalMask(c.text), c.value) << c.text;
}

// Some models report B66 at the position of band 52 and B71 at the position of band 60 in their
// hexadecimal mask. Reading and building must agree on this, so both directions run with the same
// model name.
TEST(LteBands, ModelPositionsInTheHexadecimalForm)
{
    // Positions 52, 60 and 1 are set, so a model without renaming lists B52 and B60. The list
    // follows bit positions and not band numbers, which is why a model with only B66 renamed
    // prints "B1, B66, B60".
    const LteMask mask{Bit(52) | Bit(60) | Bit(1), 0};
    const struct {
        const char* model;
        bool band66;
        bool band71;
        const char* list;
        // A renamed band goes into the low half at its substitute position, and one that is not
        // renamed goes to its ordinary place in the high half. For the "-KI" model that means B66
        // becomes Bit(52) while B71 becomes bit 6 of the high half. A trailing blank or lower case
        // in the model name is enough to lose the renaming.
        LteMask built; // of B1, B66, B71
    } cases[] = {
        {"TROX452J6-RD", true, true, "B1, B66, B71", {Bit(1) | Bit(52) | Bit(60), 0}},
        {"TROX452J3-RD", true, true, "B1, B66, B71", {Bit(1) | Bit(52) | Bit(60), 0}},
        {"TROX452J6-KP", true, true, "B1, B66, B71", {Bit(1) | Bit(52) | Bit(60), 0}},
        {"TROX452J6-KI", true, false, "B1, B66, B60", {Bit(1) | Bit(52), Bit(71 - 64)}},
        {"TROX452J6-KIZ", true, false, "B1, B66, B60", {Bit(1) | Bit(52), Bit(71 - 64)}},
        {"TROX452J6-KI ", false, false, "B1, B52, B60", {Bit(1), Bit(66 - 64) | Bit(71 - 64)}},
        {"trox452j6-rd", false, false, "B1, B52, B60", {Bit(1), Bit(66 - 64) | Bit(71 - 64)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(IsBand66Model(c.model), c.band66);
        EXPECT_EQ(IsBand71Model(c.model), c.band71);
        EXPECT_EQ(HexBandList(mask, c.model), c.list);
        EXPECT_EQ(BuildBandMask({1, 66, 71}, true, c.model), c.built);
    }
    // The decimal form knows no renamed positions.
    EXPECT_EQ(BuildBandMask({66}, false, "TROX452J6-RD"), (LteMask{0, Bit(2)}));
}

// Covers the two inputs of a set command: the module's current setting line and the band list
// typed after the command name.
TEST(LteBands, SettingLinesAndBandLists)
{
    // The fields are GSM, UMTS, LTE mask, one value that is passed over, and the second LTE mask.
    // Quotes are removed, but a comma inside them does not split, so "8,0" in quotes stays one
    // field. The fields remain text, which lets two-digit values such as 10 and 11 go back to the
    // module unchanged.
    const struct {
        const char* line;
        LteBandSetting setting;
    } settings[] = {
        {"#BND: 0,5,80800C5", {true, "0", "5", "80800C5", ""}},
        {"#BND: 10,11,\"80800C5\"", {true, "10", "11", "80800C5", ""}},
        {"#BND: 0,5,\"8,0\",0,3", {true, "0", "5", "8,0", "3"}},
        {"#BND: 3,12,15,0,7", {true, "3", "12", "15", "7"}},
        {"ERROR", {}},
    };
    for (const auto& c : settings) {
        SCOPED_TRACE(c.line);
        const LteBandSetting got = ParseLteBandSetting(c.line);
        EXPECT_EQ(got.listed, c.setting.listed);
        EXPECT_EQ(got.gsm, c.setting.gsm);
        EXPECT_EQ(got.umts, c.setting.umts);
        EXPECT_EQ(got.lte, c.setting.lte);
        EXPECT_EQ(got.second, c.setting.second);
    }

    // Empty pieces between commas are skipped, but a piece holding only a blank ends the list, so
    // "B1, , B3" yields just band 1. A piece without digits after its letter yields 0, a number
    // that the mask building then drops as out of range.
    const struct {
        const char* text;
        std::vector<int> bands;
    } lists[] = {
        {"B1, B5, B9, B12", {1, 5, 9, 12}},
        {"B1,,,B3", {1, 3}},
        {"B1, , B3", {1}},
        {" B128 ", {128}},
        {"", {}},
        {"Bx", {0}},
    };
    for (const auto& c : lists)
        EXPECT_EQ(ParseBandList(c.text), c.bands) << c.text;
}

// The GSM and UMTS fields come from the current setting, while its LTE fields are replaced and not
// merged: the old mask 15 appears in none of the commands.
TEST(LteBands, SetCommands)
{
    // The GSM value 10 and the UMTS value 5 explain the "10,5" at the start of the commands below.
    const LteBandSetting current{true, "10", "5", "15", "0"};
    LteBandRange hex;
    hex.hexForm = true;
    LteBandRange decimal;
    LteBandRange twoMasks;
    twoMasks.secondMask = true;
    const struct {
        const char* name;
        LteBandRange range;
        std::vector<int> bands;
        const char* model;
        // In the hexadecimal form an empty mask leaves the field empty, and B66 at position 52 is
        // 1 << 51, an 8 followed by twelve zeros. In the decimal form with a second group the
        // command gains a 0 and the high half: bands 65 and 128 give 2^63 + 1. Without that group
        // band 65 has no field and is left out.
        const char* command;
    } cases[] = {
        {"hex B66 on a band-66 model", hex, {66}, "TROX452J6-KI", "AT#BND=10,5,8000000000000\r"},
        {"hex no band", hex, {}, "X", "AT#BND=10,5,\r"},
        {"hex band 128", hex, {128, 1}, "X", "AT#BND=10,5,80000000000000000000000000000001\r"},
        {"decimal B3, second group", twoMasks, {3}, "X", "AT#BND=10,5,4,0,0\r"},
        {"decimal past 32 bits",
         twoMasks,
         {32, 64, 65, 128},
         "X",
         "AT#BND=10,5,9223372039002259456,0,9223372036854775809\r"},
        {"decimal without second group", decimal, {1, 65}, "X", "AT#BND=10,5,1\r"},
        {"bands out of range", decimal, {0, 129, -3, 2}, "X", "AT#BND=10,5,2\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The form and the model shape the mask first, then the range shapes the text, so both
        // steps must be given the same hexForm.
        EXPECT_EQ(BandSetCommand(current, c.range, BuildBandMask(c.bands, c.range.hexForm, c.model)),
                  c.command);
    }
}

// ---- the commands against a scripted module ----

const std::string kDecimalRange = "AT#BND=?\r\r\n#BND: (0-5),(0-22),(1-15)\r\n\r\nOK\r\n";
// The first bound is 2^31 + 8, so B4 and B32, and the upper bound 5 of the last group gives B65
// and B67.
const std::string kTwoMaskRange = "AT#BND=?\r\r\n#BND: (0-5),(0-22),(1-2147483656),(0-2),(0-5)\r\n\r\nOK\r\n";
const std::string kHexRange = "AT#BND=?\r\r\n#BND: (0-5),(0-22),(80800C5)\r\n\r\nOK\r\n";

// Bench with one added check: a command takes a single hold that spans all its exchanges.
// Releasing and taking it again between two queries would add a second entry to holdsSeen.
struct BandBench : testsupport::WaitBench {
    // Every exchange ends with the receive thread let go again.
    void ExpectHeldOnce() { EXPECT_EQ(host.holdsSeen, (std::vector<std::string>{"a script wait"})); }
};

// The output must interleave in a fixed order: the raw range answer, the available bands, the raw
// setting answer, the current bands. The decimal form names its band ranges, in round brackets for
// available and square ones for current, while the hexadecimal form prints a single line without a
// range.
TEST(LteBandCommands, GetListsAvailableAndCurrentBands)
{
    const struct {
        const char* name;
        std::string range;
        std::string current;
        bool numeric;
        std::string printed;
    } cases[] = {
        {"decimal", kDecimalRange, "AT#BND?\r\r\n#BND: 0,5,15\r\n\r\nOK\r\n", false,
         "Available LTE Bands (1-64): B1, B2, B3, B4\r\n"},
        {"decimal with bands 65-128", kTwoMaskRange, "AT#BND?\r\r\n#BND: 0,5,2147483652,0,17\r\n\r\nOK\r\n",
         false, "Available LTE Bands (1-64): B4, B32\r\nAvailable LTE Bands (65-128): B65, B67\r\n"},
        {"hexadecimal", kHexRange, "AT#BND?\r\r\n#BND: 0,0,80800C5\r\n\r\nOK\r\n", false,
         "Available LTE Bands: B1, B3, B7, B8, B20, B28\r\n"},
        {"numeric result codes", "AT#BND=?\r#BND: (0-5),(0-22),(1-15)\r\n0\r", "AT#BND?\r#BND: 0,5,6\r\n0\r",
         true, "Available LTE Bands (1-64): B1, B2, B3, B4\r\n"},
    };
    // Runs parallel to the cases above and is read by index, so a case that is added or moved
    // needs the same change here. In the second entry, 2147483652 is 2^31 + 4, which gives B3 and
    // B32, and 17 gives B65 and B69.
    const char* current[] = {"Current LTE Bands [1-64]: B1, B2, B3, B4\r\n",
                             "Current LTE Bands [1-64]: B3, B32\r\nCurrent LTE Bands [65-128]: B65, B69\r\n",
                             "Current LTE Bands: B1, B3, B7, B8, B20, B28\r\n",
                             "Current LTE Bands [1-64]: B2, B3\r\n"};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BandBench bench;
        // With numeric result codes the answer ends in "0" and a carriage return instead of "OK",
        // and the wait has to recognise that as the end.
        bench.host.numericResultCodes = c.numeric;
        bench.host.device->Expect("AT#BND=?\r").Answer(c.range).Expect("AT#BND?\r").Answer(c.current);
        bench.waits.VhBndGetLteBands("VH##BND_GET_LTE_BANDS");
        EXPECT_EQ(bench.host.output, c.range + c.printed + c.current + current[index++]);
        EXPECT_TRUE(bench.host.device->ScriptDone());
        EXPECT_TRUE(bench.host.warnings.empty());
        bench.ExpectHeldOnce();
        // Nothing may stay unread in the channel, or the next command would find the rest of this
        // answer.
        EXPECT_EQ(bench.host.channel->RxAvailable(), 0);
    }
}

// Silence on the second query ends the command after the available bands are already printed, so
// the output stops there. The wait must last at least 2200 ms, and the hold must be released on
// this path too.
TEST(LteBandCommands, GetGivesUpWhenTheSettingNeverComes)
{
    BandBench bench;
    bench.host.device->Expect("AT#BND=?\r").Answer(kDecimalRange).Expect("AT#BND?\r").Silence();
    const std::int64_t before = bench.host.ElapsedMs();
    bench.waits.VhBndGetLteBands("VH##BND_GET_LTE_BANDS");
    EXPECT_EQ(bench.host.output, kDecimalRange + "Available LTE Bands (1-64): B1, B2, B3, B4\r\n");
    EXPECT_GE(bench.host.ElapsedMs() - before, 2200);
    bench.ExpectHeldOnce();
}

// The requested bands are sent without comparing them with the available ones: B40 and B66 are
// absent from the two-mask range and still reach the command. For that case B3 and B40 give 4 +
// 2^39 = 549755813892, and B66 is 2 in the high half.
TEST(LteBandCommands, SetSendsTheListedBandsKeepingGsmAndUmts)
{
    const struct {
        const char* name;
        std::string model;
        std::string range;
        std::string current;
        std::string list;
        std::string command;
    } cases[] = {
        {"hexadecimal band 66", "TROX452J6-KI", kHexRange, "AT#BND?\r\r\n#BND: 0,5,80800C5\r\n\r\nOK\r\n",
         "VH##BND_SET_LTE_BANDS B66", "AT#BND=0,5,8000000000000\r"},
        {"hexadecimal no band", "X", kHexRange, "AT#BND?\r\r\n#BND: 0,5,1\r\n\r\nOK\r\n",
         "VH##BND_SET_LTE_BANDS", "AT#BND=0,5,\r"},
        {"two-digit GSM and decimal masks", "X", kTwoMaskRange,
         "AT#BND?\r\r\n#BND: 12,226,1,0,0\r\n\r\nOK\r\n", "VH##BND_SET_LTE_BANDS B3, B40, B66",
         "AT#BND=12,226,549755813892,0,2\r"},
        {"decimal without the second group", "X", kDecimalRange, "AT#BND?\r\r\n#BND: 0,5,1\r\n\r\nOK\r\n",
         "VH##BND_SET_LTE_BANDS B1, B5, B9, B12", "AT#BND=0,5,2321\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BandBench bench;
        bench.host.model = c.model;
        // The device's echo of the command followed by "OK". Just the tail of the output is
        // compared with it, as the query answers are printed before it.
        const std::string reply = c.command + "\r\nOK\r\n";
        bench.host.device->Expect("AT#BND=?\r")
            .Answer(c.range)
            .Expect("AT#BND?\r")
            .Answer(c.current)
            .Expect(c.command)
            .Answer(reply);
        bench.waits.VhBndSetLteBands(c.list);
        // Checked before ScriptDone, so that a wrongly built command shows up as text and not just
        // as an unfinished script.
        EXPECT_EQ(bench.host.device->Mismatch(), "");
        EXPECT_TRUE(bench.host.device->ScriptDone());
        EXPECT_EQ(bench.host.output.substr(bench.host.output.size() - reply.size()), reply);
        bench.ExpectHeldOnce();
    }
}

TEST(LteBandCommands, SetTakesOnlyItsOwnFinalResult)
{
    // The query's "OK" comes late and the set command fails: the late "OK" must not count for it.
    BandBench bench;
    const std::string current = "AT#BND?\r\r\n#BND: 0,5,1\r\n\r\nOK\r\n";
    // The split leaves the last six characters, the blank line end and the "OK", for 300 ms later,
    // so the setting line itself is already complete. The "ERROR" comes 1000 ms late, which puts
    // the stale "OK" ahead of it.
    bench.host.device->Expect("AT#BND=?\r")
        .Answer(kHexRange)
        .Expect("AT#BND?\r")
        .AnswerSplit(current, current.size() - 6, 300ms)
        .Expect("AT#BND=0,5,4\r")
        .AnswerLate(1000ms, "AT#BND=0,5,4\r\r\nERROR\r\n");
    bench.waits.VhBndSetLteBands("VH##BND_SET_LTE_BANDS B3");
    EXPECT_EQ(bench.host.device->Mismatch(), "");
    EXPECT_TRUE(bench.host.device->ScriptDone());
    // After the failure the output still ends with the available bands: neither the setting answer
    // nor the failed command's answer is printed.
    EXPECT_EQ(bench.host.output, kHexRange + "Available LTE Bands: B1, B3, B7, B8, B20, B28\r\n");
    bench.ExpectHeldOnce();
}

// Without a setting answer there are no GSM and UMTS values to carry over, so after an "ERROR" the
// command must end with just the two queries sent.
TEST(LteBandCommands, SetSendsNothingWithoutACurrentSetting)
{
    BandBench bench;
    bench.host.device->Expect("AT#BND=?\r")
        .Answer(kHexRange)
        .Expect("AT#BND?\r")
        .Answer("AT#BND?\r\r\nERROR\r\n");
    bench.waits.VhBndSetLteBands("VH##BND_SET_LTE_BANDS B3");
    EXPECT_EQ(bench.host.Received(), "AT#BND=?\rAT#BND?\r");
    bench.ExpectHeldOnce();
}

// Walks through the reasons to stop before any bands are printed or a window opens. Connection,
// sequencing, brand and series are checked before the receive thread is held, whereas a missing
// channel or range answer shows up only after it. A missing connection warns for the button but
// leaves the get command silent.
TEST(LteBandCommands, Refusals)
{
    enum class Call { Get, Set, Button };
    const struct {
        const char* name;
        Call call;
        // A plain function pointer is enough because the lambdas capture nothing. Those that
        // script the device must do so here, before the call starts.
        void (*setup)(testsupport::FakeWaitHost&);
        std::vector<std::string> warnings;
        std::string sent;
        // Tells whether the refusal comes after the hold, which must then have been taken once.
        // Otherwise no hold may have been seen at all.
        bool paused;
    } cases[] = {
        {"get not connected", Call::Get, [](auto& h) { h.connected = false; }, {}, "", false},
        {"button not connected",
         Call::Button,
         [](auto& h) { h.connected = false; },
         {"Module Not Connected"},
         "",
         false},
        {"button while sequencing",
         Call::Button,
         [](auto& h) { h.sequencing = true; },
         {"Not possible to push this button while sequencing/looping"},
         "",
         false},
        {"other brand",
         Call::Set,
         [](auto& h) { h.otherBrand = true; },
         {"Functionality currently not available\nfor Pellgrave modules"},
         "",
         false},
        {"series",
         Call::Get,
         [](auto& h) { h.model = "XTRAK472-EU"; },
         {"Functionality currently not available\nfor module of TRAK472 Series"},
         "",
         false},
        {"no channel",
         Call::Get,
         [](auto& h) { h.channelPresent = false; },
         {"Band Selection command not defined"},
         "",
         true},
        {"range ERROR",
         Call::Set,
         [](auto& h) { h.device->Expect("AT#BND=?\r").Answer("AT#BND=?\r\r\nERROR\r\n"); },
         {"Band Selection command not defined"},
         "AT#BND=?\r",
         true},
        {"range silent",
         Call::Button,
         [](auto& h) { h.device->Expect("AT#BND=?\r").Silence(); },
         {"Band Selection command not defined"},
         "AT#BND=?\r",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BandBench bench;
        c.setup(bench.host);
        switch (c.call) {
        case Call::Get:
            bench.waits.VhBndGetLteBands("VH##BND_GET_LTE_BANDS");
            break;
        case Call::Set:
            bench.waits.VhBndSetLteBands("VH##BND_SET_LTE_BANDS B1");
            break;
        case Call::Button:
            bench.waits.ShowBandSelection();
            break;
        }
        EXPECT_EQ(bench.host.warnings, c.warnings);
        EXPECT_EQ(bench.host.Received(), c.sent);
        EXPECT_EQ(bench.host.output, "");
        EXPECT_TRUE(bench.host.bandSelections.empty());
        if (c.paused)
            bench.ExpectHeldOnce();
        else
            EXPECT_TRUE(bench.host.holdsSeen.empty());
    }
}

// The button needs just the range answer to choose its window, so the current setting is not
// queried.
TEST(LteBandCommands, ButtonOpensTheWindowForTheModulesForm)
{
    const struct {
        std::string range;
        // The first flag is true for the hexadecimal answer, the second for the decimal answer
        // with a second mask. Both false means plain decimal.
        std::pair<bool, bool> opened;
    } cases[] = {{kHexRange, {true, false}}, {kTwoMaskRange, {false, true}}, {kDecimalRange, {false, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        BandBench bench;
        bench.host.device->Expect("AT#BND=?\r").Answer(c.range);
        bench.waits.ShowBandSelection();
        EXPECT_EQ(bench.host.bandSelections, (std::vector<std::pair<bool, bool>>{c.opened}));
        EXPECT_EQ(bench.host.Received(), "AT#BND=?\r");
        EXPECT_TRUE(bench.host.warnings.empty());
        bench.ExpectHeldOnce();
    }
}

} // namespace
