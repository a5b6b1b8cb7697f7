/*
 * Checks the conversion of a command between a single row, with its fields separated by "~", and a
 * multi-row block, where a keyword item is followed by one labelled item per field.
 * FindRowFormRule picks a rule from the text; the rule tells which form was found, which keyword
 * the other form has and which labels its fields carry. That rule then goes to UnfoldSingleRow or
 * FoldMultiRow, according to the form found. Refusals come back as a null rule or an empty
 * optional, so both are checked before use. The last tests send lines both ways and cover the
 * looser tests used for the menu.
 */
#include "pemro/commandtree/rowforms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pemro {
namespace {

using Items = std::vector<std::string>;

// When converts is false no rule is expected, and the fields after it are fillers that are never
// compared.
struct RuleCase {
    std::string text;
    bool converts;
    RowForm found;
    std::string becomes;
    std::string firstLabel;
    std::size_t fieldCount;
};

TEST(RowFormRules, TheTextChoosesTheFormAndTheFields)
{
    // The rows come in pairs, each one's becomes being the keyword of the other. The single-row
    // keywords may be followed by fields. Neither leading blanks nor other letter case are
    // accepted, so " VH##IF" and "vh##iif" find nothing.
    const std::vector<RuleCase> cases = {
        {"VH##IIF \"AT\"~1", true, RowForm::SingleRow, "VH##IF", "ATCommand:", 9},
        {"VH##IF", true, RowForm::MultiRow, "VH##IIF", "ATCommand:", 9},
        {"VH##WAIT&COUNT_FOR_URC \"RING\"", true, RowForm::SingleRow, "VH##WAIT&COUNT_4_URC", "URC:", 4},
        {"VH##WAIT_FOR_URC \"RING\"", true, RowForm::SingleRow, "VH##WAIT_4_URC", "URC:", 4},
        {"VH##WAIT&COUNT_4_URC", true, RowForm::MultiRow, "VH##WAIT&COUNT_FOR_URC", "URC:", 4},
        {"VH##WAIT_4_URC", true, RowForm::MultiRow, "VH##WAIT_FOR_URC", "URC:", 4},
        {"VH##WAIT_FOR_OK \"AT\"", true, RowForm::SingleRow, "VH##WAIT_4_OK", "ATCommand:", 4},
        {"VH##WAIT_4_OK", true, RowForm::MultiRow, "VH##WAIT_FOR_OK", "ATCommand:", 4},
        {"VH##WAIT_FOR_STRING \"AT\"", true, RowForm::SingleRow, "VH##WAIT_4_STRING", "ATCommand:", 9},
        {"VH##WAIT_4_STRING", true, RowForm::MultiRow, "VH##WAIT_FOR_STRING", "ATCommand:", 9},
        // Only the exact keyword is a multi-row WAIT_4_OK; the menu's trimmed test still offers these.
        {"VH##WAIT_4_OK ", false, {}, "", "", 0},
        {" VH##IF", false, {}, "", "", 0},
        {"VH##WAIT_FOR_CONNECT \"AT\"", false, {}, "", "", 0},
        {"vh##iif \"AT\"", false, {}, "", "", 0},
        {"AT+CSQ", false, {}, "", "", 0},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.text);
        const RowFormRule* rule = FindRowFormRule(c.text);
        // Compares in both directions: a missing rule fails, and so does a rule for a text that
        // should have none. After this a null pointer is the expected result, and the row is done.
        ASSERT_EQ(rule != nullptr, c.converts);
        if (rule == nullptr)
            continue;
        EXPECT_EQ(rule->found, c.found);
        EXPECT_EQ(rule->becomes, c.becomes);
        EXPECT_EQ(rule->labels.front(), c.firstLabel);
        // IF and WAIT_4_STRING have nine fields, the OK and URC forms four. This count also
        // decides how many fields are read from a single row.
        EXPECT_EQ(rule->labels.size(), c.fieldCount);
    }
}

TEST(RowFormRules, TheLabelsOfEachFormInOrder)
{
    // The labels are copied into a list so that their order is compared too, since a field is
    // known by its position in the single row. The spelling counts as well: the nine-field forms
    // say "OnTIMEOUT:", the others "OnTimeout:".
    EXPECT_EQ(Items(FindRowFormRule("VH##IF")->labels.begin(), FindRowFormRule("VH##IF")->labels.end()),
              (Items{"ATCommand:", "Timeout:", "Prefix:", "HowManyValues:", "Condition:", "OnTRUE:",
                     "OnFALSE:", "OnERROR:", "OnTIMEOUT:"}));
    const auto* urc = FindRowFormRule("VH##WAIT_4_URC");
    EXPECT_EQ(Items(urc->labels.begin(), urc->labels.end()),
              (Items{"URC:", "Timeout:", "OnURC:", "OnTimeout:"}));
    const auto* ok = FindRowFormRule("VH##WAIT_4_OK");
    EXPECT_EQ(Items(ok->labels.begin(), ok->labels.end()),
              (Items{"ATCommand:", "Timeout:", "OnOK:", "OnTimeout:"}));
    const auto* str = FindRowFormRule("VH##WAIT_4_STRING");
    EXPECT_EQ(Items(str->labels.begin(), str->labels.end()),
              (Items{"ATCommand:", "Timeout:", "Prefix:", "HowManyValues:", "Condition:", "OnStringFound:",
                     "OnStringNotFound:", "OnERROR:", "OnTIMEOUT:"}));
}

TEST(TildeFields, LeadingAndRepeatedSeparatorsAndMissingFields)
{
    // Leading "~" are skipped, a run of "~" separates only once, and blanks and tabs around a
    // field are dropped. An empty field between two others therefore cannot be written as "~~"; it
    // needs something in its place, such as a pair of quotes.
    EXPECT_EQ(SplitTildeFields("~~ a ~~b~\tc ", 3), (Items{"a", "b", "c"}));
    // The result has as many entries as asked for, with empty ones for what the line lacks.
    EXPECT_EQ(SplitTildeFields("\"AT\"~5s", 4), (Items{"\"AT\"", "5s", "", ""}));
    // Surplus fields are dropped, not joined to the last one: "c~d~e" is gone.
    EXPECT_EQ(SplitTildeFields("a~b~c~d~e", 2), (Items{"a", "b"}));
    EXPECT_EQ(SplitTildeFields("~~~", 2), (Items{"", ""}));
    EXPECT_EQ(SplitTildeFields("", 1), (Items{""}));
}

struct UnfoldCase {
    std::string line;
    std::string keyword; // after the conversion
    Items items;
};

TEST(SingleRowToMultiRow, FieldsBecomeLabelledItems)
{
    // Blanks around "~" disappear, so "~ 5s ~" gives "Timeout:5s", while quotes belong to the
    // value and keep the blank in "+CSCS: ". The number of items is that of the labels, however
    // short the line is.
    const std::vector<UnfoldCase> cases = {
        {"VH##WAIT_FOR_OK \"AT+CSQ\" ~ 5s ~\"VH##NEXT\"~\"VH##NEXT+2\"",
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT+CSQ\"", "Timeout:5s", "OnOK:\"VH##NEXT\"", "OnTimeout:\"VH##NEXT+2\""}},
        {"VH##IIF \"AT+CSCS?\"~2000~\"+CSCS: "
         "\"~1~\"(V1=\"IRA\")\"~\"AT+CGMM\"~\"AT+CGMR\"~\"AT+CMEE=2;#BND?\"~"
         "\"AT+CSCS?\"",
         "VH##IF",
         {"ATCommand:\"AT+CSCS?\"", "Timeout:2000", "Prefix:\"+CSCS: \"", "HowManyValues:1",
          "Condition:\"(V1=\"IRA\")\"", "OnTRUE:\"AT+CGMM\"", "OnFALSE:\"AT+CGMR\"",
          "OnERROR:\"AT+CMEE=2;#BND?\"", "OnTIMEOUT:\"AT+CSCS?\""}},
        // The character after the keyword is the separator, whatever it is.
        {"VH##IIFX~\"AT\"~1~\"P\"~2~\"C\"~\"T\"~\"F\"~\"E\"~\"O\"",
         "VH##IF",
         {"ATCommand:\"AT\"", "Timeout:1", "Prefix:\"P\"", "HowManyValues:2", "Condition:\"C\"",
          "OnTRUE:\"T\"", "OnFALSE:\"F\"", "OnERROR:\"E\"", "OnTIMEOUT:\"O\""}},
        // Short lines: the missing fields give bare labels.
        {"VH##WAIT_FOR_OK \"AT\"~5s~\"VH##NEXT\"",
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT\"", "Timeout:5s", "OnOK:\"VH##NEXT\"", "OnTimeout:"}},
        // Leading "~" are skipped, so the first field is the first one written.
        {"VH##WAIT_FOR_OK ~~\"AT\"~5s",
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT\"", "Timeout:5s", "OnOK:", "OnTimeout:"}},
        {"VH##WAIT_FOR_URC \"RING\"", "VH##WAIT_4_URC", {"URC:\"RING\"", "Timeout:", "OnURC:", "OnTimeout:"}},
        {"VH##WAIT&COUNT_FOR_URC \"+CREG\"~10s~\"A\"~\"B\"",
         "VH##WAIT&COUNT_4_URC",
         {"URC:\"+CREG\"", "Timeout:10s", "OnURC:\"A\"", "OnTimeout:\"B\""}},
        {"VH##WAIT_FOR_STRING \"AT+CGSN\"~2s~\"\"~1",
         "VH##WAIT_4_STRING",
         {"ATCommand:\"AT+CGSN\"", "Timeout:2s", "Prefix:\"\"", "HowManyValues:1",
          "Condition:", "OnStringFound:", "OnStringNotFound:", "OnERROR:", "OnTIMEOUT:"}},
    };
    for (const UnfoldCase& c : cases) {
        SCOPED_TRACE(c.line);
        const RowFormRule* rule = FindRowFormRule(c.line);
        ASSERT_NE(rule, nullptr);
        // Unfolding is meant for rules found from a single row, so a wrong match must stop the
        // test before the call.
        ASSERT_EQ(rule->found, RowForm::SingleRow);
        EXPECT_EQ(rule->becomes, c.keyword);
        const auto items = UnfoldSingleRow(*rule, c.line);
        ASSERT_TRUE(items.has_value());
        EXPECT_EQ(*items, c.items);
    }
}

TEST(SingleRowToMultiRow, AnEmptyFirstFieldRefuses)
{
    // The first character after the keyword is the separator and is passed over. In the third line
    // blanks remain before the first "~", so there is a first field, but it is empty once trimmed.
    // In "VH##IIF ~" the "~" is skipped as a leading one and nothing is left. Without a first
    // field there is no command to wait for or test.
    for (const std::string line : {"VH##WAIT_FOR_OK", "VH##WAIT_FOR_OK ", "VH##WAIT_FOR_OK  \t ~5s~\"X\"",
                                   "VH##WAIT_FOR_URC  ~ 5s", "VH##IIF ~"}) {
        SCOPED_TRACE(line);
        // The keyword alone is enough for a rule, so finding one does not yet mean that the line
        // can be converted; the result of unfolding has to be checked as well.
        const RowFormRule* rule = FindRowFormRule(line);
        ASSERT_NE(rule, nullptr);
        EXPECT_FALSE(UnfoldSingleRow(*rule, line).has_value());
    }
}

// A row without a line expects a refusal.
struct FoldCase {
    std::string name;
    std::string keyword;
    Items following; // the items after the command item
    std::optional<std::string> line;
    // The items beyond this count are not part of the block and must stay in the tree. Refused
    // rows leave it at 0, as it is not compared for them.
    std::size_t fieldItems = 0; // how many of them the block took
};

TEST(MultiRowToSingleRow, OnlyTheLabelledItemsInOrderFold)
{
    const std::string okLine = "VH##WAIT_FOR_OK \"AT+CSQ\"~5s~\"VH##NEXT\"~\"VH##NEXT+2\"";
    // Reading goes label by label and stops at the first item that does not carry the expected
    // one. If that item is a later label, the block is refused: "OnOK:" straight after
    // "ATCommand:" skips the timeout. If it is no label at all, the block ends there and the
    // remaining fields count as empty. That is why "edited label" folds with one item although an
    // "OnOK:" line follows it, and "if without its last lines" takes three and fills six.
    const std::vector<FoldCase> cases = {
        {"whole block",
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT+CSQ\"", "Timeout:5s", "OnOK:\"VH##NEXT\"", "OnTimeout:\"VH##NEXT+2\"", "AT"},
         okLine,
         4},
        // No filling for WAIT_4_OK and the URC forms: an empty last field leaves the line ending in "~".
        {"bare last label",
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT\"", "Timeout:5s", "OnOK:\"VH##NEXT\"", "OnTimeout:"},
         "VH##WAIT_FOR_OK \"AT\"~5s~\"VH##NEXT\"~",
         4},
        {"bare labels",
         "VH##WAIT_4_URC",
         {"URC:\"RING\"", "Timeout:", "OnURC:", "OnTimeout:"},
         "VH##WAIT_FOR_URC \"RING\"~~~",
         4},
        // IF and WAIT_4_STRING fill empty fields: "0" for the numbers, "\"\"" for the rest.
        {"if fills",
         "VH##IF",
         {"ATCommand:\"AT\"", "Timeout:", "Prefix:", "HowManyValues:", "Condition:", "OnTRUE:", "OnFALSE:",
          "OnERROR:", "OnTIMEOUT:"},
         "VH##IIF \"AT\"~0~\"\"~0~\"\"~\"\"~\"\"~\"\"~\"\"",
         9},
        {"string fills",
         "VH##WAIT_4_STRING",
         {"ATCommand:\"AT\"", "Timeout:2s", "Prefix:", "HowManyValues:", "Condition:\"x\"",
          "OnStringFound:", "OnStringNotFound:", "OnERROR:", "OnTIMEOUT:"},
         "VH##WAIT_FOR_STRING \"AT\"~2s~\"\"~0~\"x\"~\"\"~\"\"~\"\"~\"\"",
         9},
        // Values are neither trimmed nor checked.
        {"values as written",
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT\"", "Timeout: 5s ", "OnOK:", "OnTimeout:x"},
         "VH##WAIT_FOR_OK \"AT\"~ 5s ~~x",
         4},
        // The optional last line left out: the commands after the block are no fields of it.
        {"missing last line",
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT\"", "Timeout:5s", "AT+CSQ", "AT+CGMM", "AT+CGMR"},
         "VH##WAIT_FOR_OK \"AT\"~5s~~",
         2},
        {"block at the end of its root",
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT\"", "Timeout:5s", "OnOK:\"X\""},
         "VH##WAIT_FOR_OK \"AT\"~5s~\"X\"~",
         3},
        {"if without its last lines",
         "VH##IF",
         {"ATCommand:\"AT\"", "Timeout:1", "Prefix:\"+X: \"", "AT+NEXT"},
         "VH##IIF \"AT\"~1~\"+X: \"~0~\"\"~\"\"~\"\"~\"\"~\"\"",
         3},
        // Labels are read, not cut by length: an edited line is no field line and stays where it is.
        {"edited label ends the block",
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT\"", "xxxx:\"A\"", "OnOK:\"B\""},
         "VH##WAIT_FOR_OK \"AT\"~~~",
         1},
        // Refused: no command field, or a field line out of its place.
        {"no field lines", "VH##WAIT_4_OK", {"AT+CSQ", "AT+CGMM", "AT+CGMR", "AT+COPS?"}, std::nullopt},
        {"nothing follows", "VH##WAIT_4_OK", {}, std::nullopt},
        {"first field missing", "VH##WAIT_4_URC", {"Timeout:5s", "OnURC:\"A\"", "OnTimeout:"}, std::nullopt},
        {"gap before a later field",
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT\"", "OnOK:\"X\"", "OnTimeout:\"Y\""},
         std::nullopt},
        {"fields out of order",
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT\"", "Timeout:5s", "OnTimeout:\"Y\"", "OnOK:\"X\""},
         std::nullopt},
        {"case differs", "VH##WAIT_4_OK", {"atcommand:\"AT\"", "Timeout:5s"}, std::nullopt},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RowFormRule* rule = FindRowFormRule(c.keyword);
        ASSERT_NE(rule, nullptr);
        // Mirrors the check before unfolding: only a rule found from a multi-row keyword may be
        // folded.
        ASSERT_EQ(rule->found, RowForm::MultiRow);
        // Only the items after the keyword go in. The start of the line comes from the rule, so
        // "VH##WAIT_4_OK" yields a line beginning with "VH##WAIT_FOR_OK".
        const auto block = FoldMultiRow(*rule, c.following);
        // Comparing the two states catches a refusal that should not happen as well as a fold that
        // should have been refused.
        ASSERT_EQ(block.has_value(), c.line.has_value());
        if (!block)
            continue;
        EXPECT_EQ(block->line, *c.line);
        EXPECT_EQ(block->fieldItems, c.fieldItems);
    }
}

TEST(RowForms, RoundTripGivesTheLineBack)
{
    // None of these lines leaves a field out; the empty prefix in the last one is written as a
    // pair of quotes. With "~~" in its place the later fields would move up by one.
    const std::vector<std::string> lines = {
        "VH##IIF \"AT+CSCS?\"~2000~\"+CSCS: "
        "\"~1~\"(V1=\"IRA\")\"~\"AT+CGMM\"~\"AT+CGMR\"~\"AT+CMEE=2;#BND?\"~"
        "\"AT+CSCS?\"",
        "VH##WAIT&COUNT_FOR_URC \"+CREG: 1\"~30s~\"VH##NEXT\"~\"VH##NEXT+2\"",
        "VH##WAIT_FOR_URC \"RING\"~1m~\"ATA\"~\"VH##COMMENT none\"",
        "VH##WAIT_FOR_OK \"AT+CSQ\"~5s~\"VH##NEXT\"~\"VH##NEXT+2\"",
        "VH##WAIT_FOR_STRING \"AT+CGSN\"~2s~\"\"~1~\"(V1=\"3\")\"~\"A\"~\"B\"~\"C\"~\"D\"",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const RowFormRule* single = FindRowFormRule(line);
        ASSERT_NE(single, nullptr);
        const auto items = UnfoldSingleRow(*single, line);
        ASSERT_TRUE(items.has_value());
        // The way back starts from the keyword the first rule produced, so this also proves that
        // each becomes is itself found as a multi-row keyword.
        const RowFormRule* multi = FindRowFormRule(single->becomes);
        ASSERT_NE(multi, nullptr);
        ASSERT_EQ(multi->found, RowForm::MultiRow);
        const auto back = FoldMultiRow(*multi, *items);
        ASSERT_TRUE(back.has_value());
        // The texts can be equal only because the lines have one blank after the keyword and none
        // around "~". A line written with " ~ 5s ~" would come back as "~5s~".
        EXPECT_EQ(back->line, line);
        // Unfolding yields one item for each label, and folding must take them all, leaving none
        // behind as a stray command.
        EXPECT_EQ(back->fieldItems, items->size());
    }
}

TEST(RowForms, MenuKeywordAndFieldLabelTests)
{
    // This test trims its text, while FindRowFormRule does not: a keyword with blanks around it
    // passes here and still finds no rule. A true result is therefore no promise that the
    // conversion will work.
    EXPECT_TRUE(BeginsWithMultiRowKeyword("  VH##WAIT_4_OK  "));
    // Despite the name, a single-row keyword passes too.
    EXPECT_TRUE(BeginsWithMultiRowKeyword("VH##IIF \"AT\""));
    EXPECT_FALSE(BeginsWithMultiRowKeyword("VH##WAIT_4_CONNECT"));
    EXPECT_FALSE(BeginsWithMultiRowKeyword("vh##if"));
    EXPECT_TRUE(BeginsWithFieldLabel("Timeout:5s"));
    // A label with nothing behind it is enough, as in a block whose field is still empty.
    EXPECT_TRUE(BeginsWithFieldLabel("OnStringNotFound:"));
    // Nothing is trimmed here, unlike in the keyword test above, and letter case counts.
    EXPECT_FALSE(BeginsWithFieldLabel(" Timeout:5s"));
    EXPECT_FALSE(BeginsWithFieldLabel("timeout:5s"));
    // OnOK: lines are not among the labels that pin an item in place.
    EXPECT_FALSE(BeginsWithFieldLabel("OnOK:\"X\""));
}

} // namespace
} // namespace pemro
