/*
 * Checks the reading and writing of the #ENACONSUME and #CONSUMECFG settings in three stages: as
 * plain functions on strings, as exchanges with a scripted device in virtual time, and against the
 * simulator's own monitor. The rule tests share one generator of ten well-formed lines, so a case
 * has to state just the line it spoils. Tests of refused input start from records holding a
 * recognisable value, which shows whether a failed parse wrote into them. In the exchange tests
 * the expected command and its answer are queued on the bench first, and the function under test
 * is called afterwards, because the script has to be in place when the command goes out.
 */
#include "pemro/network/consume.h"
#include "pemro/network/consumerules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/atrig.h"
#include "support/delivering_clock.h"

namespace {

using namespace std::chrono_literals;
using namespace pemro::network;

// Ten rule lines as a module lists them; rule n monitors item n, every other one enabled.
std::string ConsumeRuleLines(int count = 10)
{
    std::string lines;
    for (int n = 1; n <= count; ++n)
        lines += "#CONSUMECFG: " + std::to_string(n) + "," + std::to_string(n) + "," + std::to_string(n % 2) +
                 "," + std::to_string(10 * n) + "," + std::to_string(100 * n) + "," +
                 std::to_string((n - 1) % 6) + "\r\n";
    return lines;
}

// Swaps the line of one rule for another text and leaves the other nine alone. The rule must be
// from 1 to 10: for another number the marker is not found and replace throws std::out_of_range.
std::string ConsumeWithLine(int rule, const std::string& line)
{
    std::string lines = ConsumeRuleLines();
    // The comma ends the number, so the marker of rule 1 does not also fit the line of rule 10.
    const std::string marker = "#CONSUMECFG: " + std::to_string(rule) + ",";
    const std::size_t at = lines.find(marker);
    // The old line end is cut out as well. A replacement therefore brings its own \r\n, and an
    // empty one removes the rule without leaving a blank line.
    const std::size_t end = lines.find("\r\n", at) + 2;
    return lines.replace(at, end - at, line);
}

ConsumeRules ConsumeSentinel()
{
    // The generated lines cannot give 77 in all six fields, so a record that still equals this one
    // was not written by a parse.
    ConsumeRules rules{};
    for (ConsumeRule& r : rules)
        r = {77, 77, 77, 77, 77, 77};
    return rules;
}

bool SameConsumeRule(const ConsumeRule& a, const ConsumeRule& b)
{
    // The answer is a plain yes or no and does not tell which field differs, so the callers add
    // the rule number or case name to the failure text.
    return a.rule == b.rule && a.item == b.item && a.enabled == b.enabled && a.duration == b.duration &&
           a.value == b.value && a.action == b.action;
}

TEST(ConsumeSettings, EnaConsumeAnswers)
{
    // The number columns count only where result is 1; in the failing rows they are fillers. The
    // period is expected twice, as a number and as the text received: 99999999999 is held at
    // 2147483647, the largest int, while periodText keeps all eleven digits.
    const struct {
        std::string answer;
        int result;
        int mode, storing, period;
        std::string periodText;
    } cases[] = {
        {"AT#ENACONSUME?\r\r\n#ENACONSUME: 2,1,12\r\n\r\nOK\r\n", 1, 2, 1, 12, "12"},
        {"AT#ENACONSUME?\r#ENACONSUME: 0,0,0\r\n0\r", 1, 0, 0, 0, "0"}, // numeric result codes
        {"#ENACONSUME: 5,0,8\r\n", 1, 5, 0, 8, "8"},                    // a mode the radios do not know
        {"#ENACONSUME: x,-,?z\r\n", 1, 0, 0, 0, "?z"},                  // garbage reads as 0
        {"#ENACONSUME: 2,1,99999999999\r\n", 1, 2, 1, 2147483647, "99999999999"},
        {"\r\nOK\r\n", kEnaConsumeNoMarker, 0, 0, 0, ""},
        {"#ENACONSUME: 2\r\n", kEnaConsumeNoModeEnd, 0, 0, 0, ""},
        {"#ENACONSUME:", kEnaConsumeNoModeEnd, 0, 0, 0, ""},
        {"#ENACONSUME: 2,1\r\n", kEnaConsumeNoStoringEnd, 0, 0, 0, ""},
        {"#ENACONSUME: 2,1,12", kEnaConsumeNoLineEnd, 0, 0, 0, ""}, // cut before its line end
        {"#ENACONSUME: 2,1,\r\n", kEnaConsumeEmptyField, 0, 0, 0, ""},
        {"#ENACONSUME: 2,1\r\n,5", kEnaConsumeEmptyField, 0, 0, 0, ""}, // the line ends before the period
        {"#ENACONSUME: 123,1,5\r\n", kEnaConsumeEmptyField, 0, 0, 0,
         ""}, // the storing end found at the mode's
    };
    for (const auto& c : cases) {
        // No row expects a 9 or the text "old", so a field the parser forgot to fill shows up in
        // the comparison.
        EnaConsumeSettings out{.mode = 9, .storing = 9, .period = 9, .periodText = "old"};
        EXPECT_EQ(ParseEnaConsume(c.answer, out), c.result) << c.answer;
        if (c.result == 1) {
            EXPECT_EQ(out.mode, c.mode) << c.answer;
            EXPECT_EQ(out.storing, c.storing) << c.answer;
            EXPECT_EQ(out.period, c.period) << c.answer;
            EXPECT_EQ(out.periodText, c.periodText) << c.answer;
        } else {
            // A refused answer must not be taken over in part. In "#ENACONSUME: 2,1" the mode 2 is
            // readable, yet out.mode has to stay 9 because the period is missing.
            EXPECT_EQ(out.mode, 9) << c.answer;
            EXPECT_EQ(out.periodText, "old") << c.answer;
        }
    }
}

TEST(ConsumeRulesParse, TenRulesAreReadInLineOrder)
{
    ConsumeRules rules{};
    // The echoed query in front also contains #CONSUMECFG, and the parser must pass over it to the
    // first rule line.
    const ConsumeCfgParse parse =
        ParseConsumeCfg("AT#CONSUMECFG?\r\r\n" + ConsumeRuleLines() + "\r\nOK\r\n", rules);
    ASSERT_EQ(parse.error, ConsumeCfgError::None);
    for (int n = 1; n <= 10; ++n) {
        // Rule n belongs in record n - 1. For n = 8 the expected record is {8, 8, 0, 80, 800, 1},
        // the last value being (8 - 1) % 6.
        const ConsumeRule want{n, n, n % 2, 10 * n, 100 * n, (n - 1) % 6};
        EXPECT_TRUE(SameConsumeRule(rules[n - 1], want)) << n;
    }
}

TEST(ConsumeRulesParse, AnswersOfEveryShape)
{
    // The rule column names the rule at which the parse gave up, or 0 when it succeeded. Without
    // rule 7 nothing starts with "#CONSUMECFG: 7", which counts as missing. Without rule 1 the
    // line of rule 10 still starts with "#CONSUMECFG: 1", and that case is expected as a rejected
    // line instead.
    const struct {
        const char* name;
        std::string answer;
        ConsumeCfgError error;
        int rule;
    } cases[] = {
        {"eleven rules", ConsumeRuleLines(11) + "\r\nOK\r\n", ConsumeCfgError::None, 0},
        {"no rule 7", ConsumeWithLine(7, "") + "OK\r\n", ConsumeCfgError::MissingRule, 7},
        {"no rule 1 but a rule 10", ConsumeWithLine(1, "") + "OK\r\n", ConsumeCfgError::RejectedLine, 1},
        {"rule 7 lacks a field", ConsumeWithLine(7, "#CONSUMECFG: 7,1,1,0,0\r\n"),
         ConsumeCfgError::RejectedLine, 7},
        {"rule 3's item empty", ConsumeWithLine(3, "#CONSUMECFG: 3,,1,0,0,0\r\n"),
         ConsumeCfgError::RejectedLine, 3},
        {"cut inside rule 10", ConsumeRuleLines(9) + "#CONSUMECFG: 10,3,1", ConsumeCfgError::RejectedLine,
         10},
        {"rule 10 without its line end", ConsumeRuleLines(9) + "#CONSUMECFG: 10,3,1,4,5,2",
         ConsumeCfgError::None, 0},
        {"lines out of order", ConsumeWithLine(4, "") + "#CONSUMECFG: 4,1,1,1,1,1\r\n",
         ConsumeCfgError::RejectedLine, 4},
        {"garbage codes", ConsumeWithLine(2, "#CONSUMECFG: 2,abc,yes,-5,9999999999999,99\r\n"),
         ConsumeCfgError::None, 0},
        {"nothing but OK", "\r\nOK\r\n", ConsumeCfgError::MissingRule, 1},
    };
    for (const auto& c : cases) {
        // Each case gets fresh records, otherwise the values of an accepted answer would still be
        // there when the next refused one is checked.
        ConsumeRules rules = ConsumeSentinel();
        const ConsumeCfgParse parse = ParseConsumeCfg(c.answer, rules);
        EXPECT_EQ(parse.error, c.error) << c.name;
        EXPECT_EQ(parse.rule, c.rule) << c.name;
        if (c.error != ConsumeCfgError::None) {
            // All ten or none: a refused line leaves even the rules before it as they were.
            for (const ConsumeRule& r : rules)
                EXPECT_TRUE(SameConsumeRule(r, ConsumeSentinel()[0])) << c.name;
        }
    }

    // The table above compares just the error for accepted answers. These three parses look at the
    // values that the unusual but accepted shapes leave behind.
    ConsumeRules rules{};
    ASSERT_EQ(ParseConsumeCfg(ConsumeRuleLines(9) + "#CONSUMECFG: 10,3,1,4,5,2", rules).error,
              ConsumeCfgError::None);
    EXPECT_TRUE(SameConsumeRule(rules[9], {10, 3, 1, 4, 5, 2}));
    ASSERT_EQ(
        ParseConsumeCfg(ConsumeWithLine(2, "#CONSUMECFG: 2,abc,yes,-5,9999999999999,99\r\n"), rules).error,
        ConsumeCfgError::None);
    // Words read as 0, a minus sign is kept and a number too large for an int becomes 2147483647.
    // The action 99 is stored as it came, so the parser does not check ranges and users of the
    // records have to expect such codes.
    EXPECT_TRUE(SameConsumeRule(rules[1], {2, 0, 0, -5, 2147483647, 99}));
    ASSERT_EQ(ParseConsumeCfg(ConsumeRuleLines(11), rules).error, ConsumeCfgError::None);
    // The extra line would give {11, 11, 1, 110, 1100, 4}. The last record must still be that of
    // rule 10, with action (10 - 1) % 6 = 3.
    EXPECT_TRUE(SameConsumeRule(rules[9], {10, 10, 0, 100, 1000, 3}));
}

TEST(ConsumeRulesParse, ItemCodesBothWays)
{
    // The expected codes follow (service - 1) * 3 + item, plus 3 for service 3 with the header:
    // service 3, item 1 is 7 without it and 10 with it. For services 1 and 2 the header flag
    // changes nothing, so (2, 3, true) is still 6.
    const struct {
        int service, item;
        bool header;
        int code;
    } codes[] = {
        {1, 1, false, 1}, {1, 3, true, 3},  {2, 2, false, 5}, {2, 3, true, 6},
        {3, 1, false, 7}, {3, 3, false, 9}, {3, 1, true, 10}, {3, 3, true, 12},
    };
    for (const auto& c : codes)
        EXPECT_EQ(ConsumeItemCode(c.service, c.item, c.header), c.code) << c.code;

    // The way back: 11 lies in the header range, and 11 - 3 = 8 gives service 3, item 2. Codes
    // outside 1 to 12, here 0, 13 and -4, give the same choice as code 1, so the caller cannot
    // tell them from a real 1.
    const struct {
        int code;
        int service, item;
        bool ipCode, header;
    } choices[] = {
        {2, 1, 2, false, false}, {6, 2, 3, false, false}, {8, 3, 2, true, false},   {11, 3, 2, true, true},
        {1, 1, 1, false, false}, {0, 1, 1, false, false}, {13, 1, 1, false, false}, {-4, 1, 1, false, false},
    };
    for (const auto& c : choices) {
        const ConsumeItemChoice choice = ConsumeItemOfCode(c.code);
        EXPECT_EQ(choice.service, c.service) << c.code;
        EXPECT_EQ(choice.item, c.item) << c.code;
        EXPECT_EQ(choice.ipCode, c.ipCode) << c.code;
        EXPECT_EQ(choice.ipWithHeader, c.header) << c.code;
    }
}

TEST(ConsumeRulesParse, MatrixMarksByRuleNumber)
{
    // A cell is found from the rule and action numbers inside a record, not from the record's
    // place in the array, which is why the records are filled in a deliberately mixed order.
    ConsumeRules rules{};
    rules[0] = {3, 1, 1, 0, 0, 4}; // rule 3 -> action 4, enabled
    rules[1] = {5, 1, 0, 0, 0, 2}; // rule 5 -> action 2, disabled
    rules[2] = {6, 1, 1, 0, 0, 1}; // the same cell twice: the later record decides
    rules[3] = {6, 1, 0, 0, 0, 1};
    rules[4] = {11, 1, 1, 0, 0, 1}; // no such rule
    rules[5] = {2, 1, 1, 0, 0, 6};  // no such action
    rules[6] = {1, 1, 1, 0, 0, 0};  // no action
    const ConsumeMatrix m = RuleActionMatrix(rules);
    // Counting the marked cells of the whole matrix catches strays that the three checks below
    // would miss, such as action 6 running over into another cell. The three are rule 3 with
    // action 4, rule 5 with action 2, and rule 6 with action 1.
    int marked = 0;
    for (int r = 0; r < 10; ++r)
        for (int a = 0; a < 5; ++a)
            marked += m[r][a] != MatrixMark::Clear ? 1 : 0;
    EXPECT_EQ(marked, 3);
    // Both indexes are one less than the numbers, so rule 3 with action 4 is m[2][3]. A disabled
    // rule gives Indeterminate and not Clear, which keeps it apart from a rule that names no
    // action.
    EXPECT_EQ(m[2][3], MatrixMark::Ticked);
    EXPECT_EQ(m[4][1], MatrixMark::Indeterminate);
    EXPECT_EQ(m[5][0], MatrixMark::Indeterminate);
}

TEST(ConsumeCommands, WriteStrings)
{
    // Duration and value are passed as text, so an empty one can leave its place between the
    // commas empty. The simulator test below shows that a module keeps the old value for such a
    // parameter.
    EXPECT_EQ(ConsumeCfgCommand(2, 5, 1, "60", "100", 3), "AT#CONSUMECFG=2,5,1,60,100,3\r");
    EXPECT_EQ(ConsumeCfgCommand(1, 1, 0, "", "5", 0), "AT#CONSUMECFG=1,1,0,,5,0\r");
    // Only digits go inside the command.
    EXPECT_EQ(ConsumeCfgCommand(1, 1, 0, "5\r", "5", 0), "");
    // A semicolon would begin a further command on the same line. The empty string is the sign of
    // refusal.
    EXPECT_EQ(ConsumeCfgCommand(1, 1, 0, "1", "5;+CFUN=0", 0), "");

    // The command is kept as short as the change allows. Storing is added when it differs from the
    // held value. Parameters go by position, so a new period brings storing along even if that is
    // unchanged: period 9 against the held 12 gives 1,1,9.
    const struct {
        EnaConsumeChange change;
        const char* command;
    } cases[] = {
        {{.mode = 2, .storing = 1, .heldStoring = 1, .period = 12, .heldPeriod = 12}, "AT#ENACONSUME=2\r"},
        {{.mode = 0, .storing = 1, .heldStoring = 0, .period = 12, .heldPeriod = 12}, "AT#ENACONSUME=0,1\r"},
        {{.mode = 1, .storing = 1, .heldStoring = 1, .period = 9, .heldPeriod = 12}, "AT#ENACONSUME=1,1,9\r"},
        {{.mode = 5, .storing = 0, .heldStoring = 1, .period = 0, .heldPeriod = 8}, "AT#ENACONSUME=5,0,0\r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnaConsumeCommand(c.change), c.command);
}

// ---------------------------------------------------------------------------------------------------------
// Exchanges with a scripted module in virtual time

struct RulesBench : testsupport::ScriptedChannelBench {
    std::vector<std::string> echoed;
    // The callback holds the address of this bench, so a copied bench would still write into the
    // echoed list of the first one.
    ConsumeEcho echo = [this](const std::string& text) { echoed.push_back(text); };
};

const std::string kConsumeEnaQuery = "AT#ENACONSUME?\r";
const std::string kConsumeIpQuery = "AT#IPCONSUMECFG?\r";
// The answers begin with the query because the module echoes it. They are built from the query
// constants and have to stay below them, as these strings are initialised in the order of their
// definition.
const std::string kConsumeEnaAnswer = kConsumeEnaQuery + "\r\n#ENACONSUME: 2,1,12\r\n\r\nOK\r\n";
const std::string kConsumeIpAnswer =
    kConsumeIpQuery + "\r\n#IPCONSUMECFG: 1,0,\"10.0.0.1\",5000\r\n\r\nOK\r\n";

TEST(ConsumeExchange, SupportProbe)
{
    const std::string error = kConsumeEnaQuery + "\r\nERROR\r\n";
    // Where the module answers, previousIp is the opposite of the expected ip, so a value merely
    // passed through would be noticed. Two silent queries decide nothing about the IP settings,
    // and there the previous 1 has to survive.
    const struct {
        const char* name;
        std::vector<std::string> answers; // to the first query, the second query or the IP query; "" silence
        int previousIp;
        int supported, ip;
    } cases[] = {
        {"supported with IP settings", {kConsumeEnaAnswer, kConsumeIpAnswer}, 0, 1, 1},
        {"supported without IP settings", {kConsumeEnaAnswer, kConsumeIpQuery + "\r\nERROR\r\n"}, 1, 1, 0},
        {"not supported", {error}, 1, 0, 0},
        {"silent, then OK", {"", kConsumeEnaAnswer, kConsumeIpAnswer}, 0, 1, 1},
        {"silent, then ERROR", {"", error}, 1, 0, 0},
        {"silent twice", {"", ""}, 1, 0, 1},
    };
    for (const auto& c : cases) {
        RulesBench bench;
        // A stale OK must not answer the first query.
        bench.device->Answer("\r\nOK\r\n");
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            // The IP query follows only once the module has proved to know the monitor, so it is
            // the last query of the supported cases. With {"", OK, IP answer} the first two turns
            // are the settings query and the third is the IP query.
            const bool ip = c.supported == 1 && i + 1 == c.answers.size();
            bench.device->Expect(ip ? kConsumeIpQuery : kConsumeEnaQuery);
            if (!c.answers[i].empty())
                bench.device->Answer(c.answers[i]);
        }
        const ConsumeSupport support = ProbeConsumeSupport(*bench.channel, *bench.clock, c.previousIp);
        EXPECT_EQ(support.supported, c.supported) << c.name;
        EXPECT_EQ(support.ipSettings, c.ip) << c.name;
        EXPECT_TRUE(bench.device->ScriptDone()) << c.name << bench.device->Mismatch();
        // Nothing of the probe is left for the terminal.
        EXPECT_EQ(bench.channel->RxAvailable(), 0) << c.name;
    }
}

TEST(ConsumeExchange, SettingsRead)
{
    {
        RulesBench bench;
        bench.device->Answer("\r\nOK\r\n"); // stale
        bench.device->Expect(kConsumeEnaQuery).AnswerLate(200ms, kConsumeEnaAnswer);
        EnaConsumeSettings out;
        EXPECT_EQ(ReadEnaConsumeSettings(*bench.channel, *bench.clock, bench.echo, out), 1);
        EXPECT_EQ(out.mode, 2);
        EXPECT_EQ(out.periodText, "12");
        // There is exactly one echoed text and it lacks the stale OK, so leftovers from before the
        // query do not reach the echo.
        EXPECT_EQ(bench.echoed, std::vector<std::string>{kConsumeEnaAnswer});
    }
    // An error result and silence are reported alike as no answer. A bare OK does complete the
    // exchange, so that failure comes from the parser, which finds no marker.
    const struct {
        const char* name;
        std::string answer;
        int result;
    } failures[] = {
        {"ERROR", kConsumeEnaQuery + "\r\n+CME ERROR: 4\r\n", kEnaConsumeNoAnswer},
        {"silence", "", kEnaConsumeNoAnswer},
        {"no marker", kConsumeEnaQuery + "\r\nOK\r\n", kEnaConsumeNoMarker},
    };
    for (const auto& c : failures) {
        RulesBench bench;
        bench.device->Expect(kConsumeEnaQuery);
        if (!c.answer.empty())
            bench.device->Answer(c.answer);
        EnaConsumeSettings out;
        EXPECT_EQ(ReadEnaConsumeSettings(*bench.channel, *bench.clock, bench.echo, out), c.result) << c.name;
    }
}

TEST(ConsumeExchange, RuleRead)
{
    const std::string query = "AT#CONSUMECFG?\r";
    {
        RulesBench bench;
        bench.device->Expect(query).AnswerSplit(query + "\r\n" + ConsumeRuleLines() + "\r\nOK\r\n", 120,
                                                300ms);
        ConsumeRules rules{};
        const ConsumeCfgRead read = ReadConsumeRules(*bench.channel, *bench.clock, bench.echo, rules);
        EXPECT_TRUE(read.Ok());
        EXPECT_TRUE(SameConsumeRule(rules[6], {7, 7, 1, 70, 700, 0}));
        // Although the answer is handed over split, the echo gets it once and whole.
        ASSERT_EQ(bench.echoed.size(), 1U);
        EXPECT_EQ(bench.echoed[0], query + "\r\n" + ConsumeRuleLines() + "\r\nOK\r\n");
    }
    {
        // The final result never comes within 4500 ms.
        RulesBench bench;
        // The text itself is well formed, so the delay alone makes this read fail, and the late
        // answer is neither echoed nor stored.
        bench.device->Expect(query).AnswerLate(5000ms, query + "\r\n" + ConsumeRuleLines() + "\r\nOK\r\n");
        ConsumeRules rules = ConsumeSentinel();
        const ConsumeCfgRead read = ReadConsumeRules(*bench.channel, *bench.clock, bench.echo, rules);
        EXPECT_FALSE(read.answered);
        EXPECT_TRUE(SameConsumeRule(rules[0], ConsumeSentinel()[0]));
        EXPECT_TRUE(bench.echoed.empty());
    }
    {
        RulesBench bench;
        bench.device->Expect(query).Answer(query + "\r\n" + ConsumeWithLine(7, "#CONSUMECFG: 7,1\r\n") +
                                           "\r\nOK\r\n");
        ConsumeRules rules = ConsumeSentinel();
        const ConsumeCfgRead read = ReadConsumeRules(*bench.channel, *bench.clock, bench.echo, rules);
        // A malformed list still counts as answered. The caller can so tell a silent module from
        // one whose line was rejected, with the reason in read.parse.
        EXPECT_TRUE(read.answered);
        EXPECT_EQ(read.parse.error, ConsumeCfgError::RejectedLine);
        EXPECT_TRUE(SameConsumeRule(rules[0], ConsumeSentinel()[0]));
    }
}

TEST(ConsumeExchange, WritesWaitForTheirOwnResult)
{
    const std::string command = "AT#ENACONSUME=2\r";
    const struct {
        const char* name;
        std::string answer;
        bool ok;
    } cases[] = {
        {"OK", command + "\r\nOK\r\n", true},
        {"ERROR", command + "\r\nERROR\r\n", false},
        {"CME ERROR", command + "\r\n+CME ERROR: 4\r\n", false},
        {"silence", "", false},
    };
    for (const auto& c : cases) {
        RulesBench bench;
        // An OK left by an earlier exchange must not pass for this write's.
        bench.device->Answer("\r\nOK\r\n");
        bench.device->Expect(command);
        if (!c.answer.empty())
            bench.device->AnswerLate(100ms, c.answer);
        // An error result and silence both come back as false; the caller learns only that the
        // write was not confirmed.
        EXPECT_EQ(SendConsumeWrite(*bench.channel, *bench.clock, command), c.ok) << c.name;
        EXPECT_TRUE(bench.device->ScriptDone()) << c.name << bench.device->Mismatch();
    }
    // An empty command is what ConsumeCfgCommand returns for refused fields. It must end here as a
    // failure with nothing sent.
    RulesBench bench;
    EXPECT_FALSE(SendConsumeWrite(*bench.channel, *bench.clock, ""));
    EXPECT_EQ(bench.device->Received(), "");
}

// ---------------------------------------------------------------------------------------------------------
// The simulator's monitor, as a host on its line sees it

TEST(ConsumeSimulator, SettingsAndRulesAsTheModuleKeepsThem)
{
    modemsim::AtOptions options;
    options.pace = false;
    testsupport::AtRig rig(options);
    const std::string ok = "\r\nOK\r\n";
    const std::string refused = "\r\n+CME ERROR: 4\r\n";
    std::string ten;
    // The list as it must stand after the steps below. Rule 2 is first written as 5,1,60,100,3,
    // and then "2,,0" changes its enabled flag to 0 and leaves the rest.
    for (int n = 1; n <= 10; ++n)
        ten += "#CONSUMECFG: " + std::to_string(n) + (n == 2 ? ",5,0,60,100,3" : ",1,0,0,0,0") + "\r\n";
    // The steps run in order on one simulator and build on each other. The final list also proves
    // that refused writes store nothing: "1,1,1,x" would have enabled rule 1 if taken in part, yet
    // rule 1 still reads 1,0,0,0,0.
    const std::pair<std::string, std::string> steps[] = {
        {"AT#ENACONSUME=?\r", "\r\n#ENACONSUME: (0-2),(0,1),(0,8-24)\r\n" + ok},
        {"AT#ENACONSUME?\r", "\r\n#ENACONSUME: 0,0,0\r\n" + ok},
        {"AT#ENACONSUME=2,1,12\r", ok},
        {"AT#ENACONSUME=1\r", ok}, // the storing mode and period stay
        {"AT#ENACONSUME?\r", "\r\n#ENACONSUME: 1,1,12\r\n" + ok},
        {"AT#ENACONSUME=3\r", refused},
        {"AT#ENACONSUME=1,1,5\r", refused},
        {"AT#ENACONSUME=1,1,12,0\r", refused},
        {"AT#CONSUMECFG=?\r",
         "\r\n#CONSUMECFG: (1-10),(1-12),(0,1),(0-2147483647),(0-2147483647),(0-5)\r\n" + ok},
        {"AT#CONSUMECFG=2,5,1,60,100,3\r", ok},
        {"AT#CONSUMECFG=2,,0\r", ok}, // empty and missing parameters keep their values
        {"AT#CONSUMECFG=11,1,1,1,1,1\r", refused},
        {"AT#CONSUMECFG=1,13\r", refused},
        {"AT#CONSUMECFG=1,1,1,x\r", refused},
        {"AT#CONSUMECFG?\r", "\r\n" + ten + ok},
    };
    for (const auto& [line, answer] : steps) {
        const std::string expected = line + answer;
        EXPECT_EQ(rig.Exchange(line, expected), expected);
    }
    const modemsim::ConsumeRecord record = rig.sim.Module().Consume().Record();
    // The record holds accepted writes only, in the order they came and as the parameters were
    // typed: "1" is not completed to "1,1,12", and the refused "3" and "1,1,5" are absent.
    EXPECT_EQ(record.settings, (std::vector<std::string>{"2,1,12", "1"}));
    EXPECT_EQ(record.ruleWrites, (std::vector<std::string>{"2,5,1,60,100,3", "2,,0"}));
    EXPECT_EQ(record.rules.size(), 10U);
}

TEST(ConsumeSimulator, ModuleWithoutTheMonitorAndSilentReads)
{
    {
        modemsim::AtOptions options;
        options.pace = false;
        options.consume.supported = false;
        testsupport::AtRig rig(options);
        // A module without the monitor answers plain ERROR, to reads and writes alike, whereas one
        // that has it refuses bad parameters with +CME ERROR: 4.
        for (const std::string line : {"AT#ENACONSUME?\r", "AT#CONSUMECFG?\r", "AT#CONSUMECFG=1,1,1,1,1,1\r"})
            EXPECT_EQ(rig.Exchange(line, line + "\r\nERROR\r\n"), line + "\r\nERROR\r\n");
    }
    modemsim::AtOptions options;
    options.pace = false;
    // One silent read followed by a normal one is the situation for which ProbeConsumeSupport
    // sends its query a second time.
    options.consume.silentReads = 1;
    testsupport::AtRig rig(options);
    const std::string query = "AT#ENACONSUME?\r";
    // The first read is only echoed; the second is answered.
    const std::string second = query + "\r\n#ENACONSUME: 0,0,0\r\n\r\nOK\r\n";
    EXPECT_EQ(rig.Exchange(query, query), query);
    EXPECT_EQ(rig.Exchange(query, second), second);
}

} // namespace
