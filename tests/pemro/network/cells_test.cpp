/*
 * Checks the path from the raw text of an AT#MONI answer to the cells shown from it. For a table,
 * TableAnswerText strips the echo and the result code, and ParseGsmTable or ParseUmtsTable cuts
 * the rest into rows. For a single cell, ServingCellOfAnswer picks out the text and
 * ServingCellLine turns it into the line on show. These are tried on fixed strings, whole,
 * malformed or cut short. The last tests run the full queries over a scripted channel and check
 * which commands go out, what is echoed and what comes back.
 */
#include "pemro/network/cells.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/delivering_clock.h"

namespace {

using namespace std::chrono_literals;
using namespace pemro::network;

// What the module writes after "AT#MONI\r" with the full list switched on; the line-break series leave
// out the blank after a neighbour's C2.
std::string GsmTableRead(bool blankAfterNeighbour)
{
    const std::string blank = blankAfterNeighbour ? " " : "";
    // The double blanks in the header matter, as ParseGsmTable does not accept a header with
    // single ones. Power is written "dbm" here and expected as "dBm" in the parsed rows, so the
    // spelling is part of what is tested.
    return "AT#MONI\r\r\n"
           "#MONI: Cell  BSIC  LAC  CellId  ARFCN    Power  C1  C2  TA  RxQual  PLMN\r\n"
           "#MONI: S     30    D5BD 3A9A    20       -69dbm 47  47  0   0       Vorel Net\r\n"
           "#MONI: N1    26    D5BD 3A9B    18       -77dbm 37  37" +
           blank +
           "\r\n"
           "#MONI: N2    17    D5BD 3A9C    24       -85dbm 29  31" +
           blank + "\r\n\r\nOK\r\n";
}

// The second row is a neighbour without name, LAC, Id, PWR or DRX. These gaps must come out as
// empty strings and must not shift the fields after them.
const std::string kUmtsTableRead = "AT#MONI\r\r\n"
                                   "#MONI: Vorel Net PSC:48 RSCP:-86 LAC:D5BD Id:2A87A0F EcIo:-6.5 "
                                   "UARFCN:10588 PWR:-69dbm DRX:64 SCR:768\r\n"
                                   "#MONI: PSC:12 RSCP:-95 EcIo:-12.0 UARFCN:10588 SCR:192\r\n"
                                   "\r\nOK\r\n";

std::vector<std::string> Cells(const GsmCellRow& r)
{
    // Keep plmn last: the test that cuts answers at every byte leaves out the last element when it
    // checks the common field width.
    return {r.cell, r.bsic, r.lac, r.cellId, r.arfcn, r.power, r.c1, r.c2, r.ta, r.rxQual, r.plmn};
}

std::vector<std::string> Cells(const UmtsCellRow& r)
{
    // Keep netName first, since the same test starts at the second element to skip it.
    return {r.netName, r.psc, r.rscp, r.lac, r.id, r.ecIo, r.uarfcn, r.pwr, r.drx, r.scr};
}

using Row = std::vector<std::string>;

TEST(CellTables, GsmRowsOfEachSeries)
{
    const Row serving{"S", "30", "D5BD", "3A9A", "20", "-69dBm", "47", "47", "0", "0", "Vorel Net"};
    // Neighbour rows end at C2, which leaves TA, RxQual and PLMN empty.
    const Row n1{"N1", "26", "D5BD", "3A9B", "18", "-77dBm", "37", "37", "", "", ""};
    const Row n2{"N2", "17", "D5BD", "3A9C", "24", "-85dBm", "29", "31", "", "", ""};
    const struct {
        const char* model;
        bool blankAfterNeighbour;
    } cases[] = {
        {"VM910", true},       // C2 ends at its blank
        {"TROX462-EU", false}, // C2 runs to the line break; the last line to the blank put at the end
        {"QIOX452 rev2", false},
        {"xx ZYOX452 yy", true},
    };
    for (const auto& c : cases) {
        // The same flag has to reach both calls. With it set, TableAnswerText puts a blank at the
        // end of the text, and ParseGsmTable can then end the last neighbour's C2 there, although
        // the module wrote none.
        const bool lineBreak = IsLineBreakModel(c.model);
        const std::string answer =
            TableAnswerText(GsmTableRead(c.blankAfterNeighbour), "AT#MONI\r", TechnologyCode::Gsm, lineBreak);
        // The first "#MONI: " is already gone at this point, so the header opens the text. The
        // rows after it keep theirs.
        ASSERT_TRUE(answer.starts_with("Cell  BSIC  LAC")) << c.model;
        const auto rows = ParseGsmTable(answer, lineBreak);
        ASSERT_TRUE(rows) << c.model;
        ASSERT_EQ(rows->size(), 3u) << c.model;
        EXPECT_EQ(Cells((*rows)[0]), serving) << c.model;
        EXPECT_EQ(Cells((*rows)[1]), n1) << c.model;
        EXPECT_EQ(Cells((*rows)[2]), n2) << c.model;
    }
    EXPECT_TRUE(IsLineBreakModel("SYOX452"));
    EXPECT_TRUE(IsLineBreakModel("ZYOX462"));
    EXPECT_FALSE(IsLineBreakModel("TROX452J6-RD"));
}

TEST(CellTables, UmtsRowsAndMissingFieldNames)
{
    const std::string answer = TableAnswerText(kUmtsTableRead, "AT#MONI\r", TechnologyCode::Umts, false);
    EXPECT_TRUE(answer.starts_with("#MONI: Vorel Net PSC:48"));
    const auto rows = ParseUmtsTable(answer);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(Cells((*rows)[0]),
              (Row{"Vorel Net", "48", "-86", "D5BD", "2A87A0F", "-6.5", "10588", "-69dBm", "64", "768"}));
    EXPECT_EQ(Cells((*rows)[1]), (Row{"", "12", "-95", "", "", "-12.0", "10588", "", "", "192"}));

    // These four names are required of the answer as a whole, not of each row: the neighbour above
    // has no LAC: and still parses. Erasing a name throughout makes the parser return nothing at
    // all.
    for (const char* name : {"#MONI:", "PSC:", "RSCP:", "LAC:"}) {
        std::string without = answer;
        for (std::size_t at = without.find(name); at != std::string::npos; at = without.find(name))
            without.erase(at, std::string(name).size());
        EXPECT_FALSE(ParseUmtsTable(without)) << name;
    }
    // A serving line without " PWR:": UARFCN takes the rest of the line, cut to its width.
    const auto noPower =
        ParseUmtsTable("#MONI: Net PSC:48 RSCP:-86 LAC:D5BD Id:1 EcIo:-6.5 UARFCN:10588 DRX:64 SCR:768");
    ASSERT_TRUE(noPower);
    ASSERT_EQ(noPower->size(), 1u);
    // The cut falls after 15 characters: five digits, a blank, "DRX:64", another blank and "SC".
    // SCR is not picked up from the swallowed text, so it stays empty below.
    EXPECT_EQ((*noPower)[0].uarfcn, "10588 DRX:64 SC");
    EXPECT_EQ((*noPower)[0].pwr, "");
    EXPECT_EQ((*noPower)[0].scr, "");
}

TEST(CellTables, GsmFormsWithoutRows)
{
    // No value means that the header was not recognised. A header without rows is different: it
    // gives a list that is present but empty.
    EXPECT_FALSE(ParseGsmTable("", false));
    EXPECT_FALSE(ParseGsmTable("#MONI: S 30 D5BD", false));
    EXPECT_FALSE(ParseGsmTable("Cell BSIC LAC", false)); // single blanks: not the header
    const auto headerOnly = ParseGsmTable("Cell  BSIC  LAC  CellId", false);
    ASSERT_TRUE(headerOnly);
    EXPECT_TRUE(headerOnly->empty());
    // Rows stop at the first line that is not a "#MONI: " line.
    const auto stopped =
        ParseGsmTable("Cell  BSIC  LAC\r\n#MONI: S 1 2 3 4 5 6 7 8 9 P\r\nOK\r\n#MONI: N1 1", false);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->size(), 1u);
    // A serving row with fields missing at its end leaves them empty.
    const auto shortRow = ParseGsmTable("Cell  BSIC  LAC\r\n#MONI: S 30", false);
    ASSERT_TRUE(shortRow);
    EXPECT_EQ(Cells((*shortRow)[0]), (Row{"S", "30", "", "", "", "", "", "", "", "", ""}));
}

TEST(CellTables, FieldsAndTextsKeepTheirWidths)
{
    const std::string longField(40, 'F');
    const std::string longName(50, 'P');
    // The fields are 40 and 50 characters long, beyond both limits, and must be cut rather than
    // refused. The neighbour's C2 is the last thing in the text, with neither a blank nor a line
    // break after it, so the end of the text has to stop it too.
    const auto rows = ParseGsmTable("Cell  BSIC  LAC\r\n#MONI: " + longField + " 1 2 3 4 5 6 7 8 9 " +
                                        longName + "\r\n#MONI: N1 1 2 3 4 5 6 " + longField,
                                    true);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].cell, longField.substr(0, kCellFieldMax));
    EXPECT_EQ((*rows)[0].plmn, longName.substr(0, kCellNameMax));
    EXPECT_EQ((*rows)[1].c2, longField.substr(0, kCellFieldMax));

    const auto umts = ParseUmtsTable("#MONI: " + longName + " PSC:" + longField + " RSCP:1 LAC:2");
    ASSERT_TRUE(umts);
    EXPECT_EQ((*umts)[0].netName, longName.substr(0, kCellNameMax));
    EXPECT_EQ((*umts)[0].psc, longField.substr(0, kCellFieldMax));

    // The 3000 characters must come back at exactly the maximum length, so the result is neither
    // rejected nor allowed to grow with the input.
    const std::string hugeLine = "AT#MONI\r\r\n#MONI: " + std::string(3000, 'x') + "\r\n\r\nOK\r\n";
    EXPECT_EQ(ServingCellOfAnswer(hugeLine, "AT#MONI\r").size(), kWorkingCellMax);
    EXPECT_EQ(ServingCellLine(std::string(3000, 'x')).size(), kServingLineMax);
}

TEST(CellTables, ServingCellOfAnswers)
{
    // The working text keeps the blank that follows "#MONI:". That blank is also required:
    // "#MONI:ab" gives "- - -", just like an answer with nothing after the blank or no "#MONI:" at
    // all.
    const struct {
        std::string read;
        std::string working;
    } cases[] = {
        {"AT#MONI\r\r\n#MONI: Net BSIC:30 ARFCN:20 PWR:-69dbm\r\n\r\nOK\r\n",
         " Net BSIC:30 ARFCN:20 PWR:-69dbm"},
        {"AT#MONI\r#MONI: Net ARFCN:20\r\n0\r", " Net ARFCN:20"}, // numeric result codes
        {"\r\n#MONI: Net\r\n", " Net"},                           // no echo
        {"AT#MONI\r\r\n#MONI: \r\n\r\nOK\r\n", "- - -"},
        {"AT#MONI\r\r\n#MONI: ab\r\n", " ab"},
        {"AT#MONI\r\r\n#MONI:ab\r\n", "- - -"},
        {"AT#MONI\r\r\n#MONI: Net", " Net"}, // no line break yet
        {"AT#MONI\r", "- - -"},
        {"", "- - -"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServingCellOfAnswer(c.read, "AT#MONI\r"), c.working) << c.read;
    // Each "dbm" is rewritten, even two in a row. The two blanks after the colon are one from the
    // label and one kept in the working text.
    EXPECT_EQ(ServingCellLine(" Net PWR:-69dbm dbmdbm"), "Serving Cell:  Net PWR:-69dBm dBmdBm");
}

TEST(CellTables, TableAnswerTexts)
{
    // GSM text loses the "#MONI: " of its first line, while UMTS text keeps it for its parser. For
    // the bare "#MONI:" the flag adds a blank, making "#MONI: ", seven characters: GSM skips all
    // seven and is left with "", and UMTS keeps them. A text cut before its end gets no blank even
    // with the flag set.
    const struct {
        std::string read;
        TechnologyCode code;
        bool lineBreak;
        std::string answer;
    } cases[] = {
        {"AT#MONI\r\r\n#MONI: Cell  BSIC\r\n#MONI: S 1\r\n\r\nOK\r\n", TechnologyCode::Gsm, false,
         "Cell  BSIC\r\n#MONI: S 1"},
        {"AT#MONI\r\r\n#MONI: Cell  BSIC\r\n#MONI: S 1\r\n\r\nOK\r\n", TechnologyCode::Gsm, true,
         "Cell  BSIC\r\n#MONI: S 1 "},
        {"AT#MONI\r\r\n#MONI: Net PSC:1\r\n\r\nOK\r\n", TechnologyCode::Umts, false, "#MONI: Net PSC:1"},
        {"AT#MONI\r\r\n#MONI: Net PSC:1\r\n#MONI: PSC:2", TechnologyCode::Umts, true,
         "#MONI: Net PSC:1\r\n#MONI: PSC:2"}, // cut before its end: the rest as it is
        {"AT#MONI\r\r\n#MONI:\r\n\r\nOK\r\n", TechnologyCode::Gsm, true,
         ""}, // the blank put at the end is skipped
        {"AT#MONI\r\r\n#MONI:\r\n\r\nOK\r\n", TechnologyCode::Umts, true, "#MONI: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TableAnswerText(c.read, "AT#MONI\r", c.code, c.lineBreak), c.answer) << c.read;
}

// Every parse of every prefix of the module's answers stays inside them and inside its field widths.
TEST(CellTables, AnswersCutAtEveryByte)
{
    // Three tables and one single serving line. Each cut goes through both table parsers, so they
    // also meet text of the other technology and text that was never a table.
    const std::vector<std::string> reads{GsmTableRead(true), GsmTableRead(false), kUmtsTableRead,
                                         "AT#MONI\r\r\n#MONI: Net BSIC:30 RxQual:0 LAC:D5BD Id:3A9A ARFCN:20 "
                                         "PWR:-69dbm TA:0\r\n\r\nOK\r\n"};
    for (const std::string& read : reads) {
        for (std::size_t n = 0; n <= read.size(); ++n) {
            const std::string cut = read.substr(0, n);
            EXPECT_LE(ServingCellOfAnswer(cut, "AT#MONI\r").size(), kWorkingCellMax);
            // Both settings are tried whatever the answer looks like, because a wrong model text
            // could pair either flag with either form.
            for (const bool lineBreak : {false, true}) {
                const std::string gsm = TableAnswerText(cut, "AT#MONI\r", TechnologyCode::Gsm, lineBreak);
                // A cut may leave too little for a table, and returning nothing is then fine. The
                // limits apply to whatever rows do come back.
                if (const auto rows = ParseGsmTable(gsm, lineBreak)) {
                    for (const GsmCellRow& row : *rows) {
                        const Row cells = Cells(row);
                        // Stops one short of the end because the last element is plmn, which has
                        // the name limit checked below.
                        for (std::size_t i = 0; i + 1 < cells.size(); ++i)
                            EXPECT_LE(cells[i].size(), kCellFieldMax);
                        EXPECT_LE(row.plmn.size(), kCellNameMax);
                    }
                }
                const std::string umts = TableAnswerText(cut, "AT#MONI\r", TechnologyCode::Umts, lineBreak);
                if (const auto rows = ParseUmtsTable(umts)) {
                    for (const UmtsCellRow& row : *rows) {
                        const Row cells = Cells(row);
                        EXPECT_LE(row.netName.size(), kCellNameMax);
                        // Starts at 1 because element 0 is netName, already checked against its
                        // own limit.
                        for (std::size_t i = 1; i < cells.size(); ++i)
                            EXPECT_LE(cells[i].size(), kCellFieldMax);
                    }
                }
            }
        }
    }
}

TEST(CellTables, TechnologyCodes)
{
    EXPECT_EQ(GetTechnologyCode("2G"), TechnologyCode::Gsm);
    EXPECT_EQ(GetTechnologyCode("3G"), TechnologyCode::Umts);
    EXPECT_EQ(GetTechnologyCode("4G"), TechnologyCode::Lte);
    // The placeholder for an unknown value and the empty text both map to None, for which
    // QueryCellTable sends nothing.
    EXPECT_EQ(GetTechnologyCode("- - -"), TechnologyCode::None);
    EXPECT_EQ(GetTechnologyCode(""), TechnologyCode::None);
}

// ---- the exchanges, against a scripted module in virtual time ----

struct MoniBench : testsupport::ScriptedChannelBench {
    // Holds the texts handed to the echo callback, in the order they came.
    std::vector<std::string> shown;
    // The callback keeps a pointer to this bench, so it must not be called after the bench is
    // gone.
    CellsEcho Echo()
    {
        return [this](const std::string& text) { shown.push_back(text); };
    }
};

const std::string kOffAnswer = "AT#MONI=0\r\r\nOK\r\n";
const std::string kAllAnswer = "AT#MONI=7\r\r\nOK\r\n";

TEST(CellExchanges, ServingCellQuery)
{
    MoniBench bench;
    const std::string answer = "AT#MONI\r\r\n#MONI: Net ARFCN:20 PWR:-69dbm\r\n\r\nOK\r\n";
    // AT#MONI=0 has to go first: it takes the module out of the full list, so that the plain
    // AT#MONI answers with the serving cell alone.
    bench.device->Expect("AT#MONI=0\r").Answer(kOffAnswer).Expect("AT#MONI\r").Answer(answer);
    EXPECT_EQ(QueryServingCell(*bench.channel, *bench.clock, bench.Echo()), " Net ARFCN:20 PWR:-69dbm");
    // The echo gets the whole raw answers, command and result code included, while the return
    // value is the extracted cell text.
    EXPECT_EQ(bench.shown, (std::vector<std::string>{kOffAnswer, answer}));
    // Nothing may stay in the receive buffer, or the next command would find old bytes ahead of
    // its own answer.
    EXPECT_EQ(bench.channel->RxAvailable(), 0);
}

TEST(CellExchanges, ServingCellQueryUnanswered)
{
    {
        MoniBench bench; // AT#MONI=0 unanswered: AT#MONI is not sent
        bench.device->Expect("AT#MONI=0\r").Answer("AT#MONI=0\r\r\nERROR\r\n");
        // An ERROR counts as no answer. The result is std::nullopt, not the "- - -" that stands
        // for an answer without a cell.
        EXPECT_EQ(QueryServingCell(*bench.channel, *bench.clock, bench.Echo()), std::nullopt);
        EXPECT_EQ(bench.device->Received(), "AT#MONI=0\r");
    }
    {
        MoniBench bench; // AT#MONI unanswered: what came is dropped, not shown
        bench.device->Expect("AT#MONI=0\r")
            .Answer(kOffAnswer)
            .Expect("AT#MONI\r")
            .Answer("AT#MONI\r\r\nERROR\r\n");
        EXPECT_EQ(QueryServingCell(*bench.channel, *bench.clock, bench.Echo()), std::nullopt);
        EXPECT_EQ(bench.shown, std::vector<std::string>{kOffAnswer});
        EXPECT_EQ(bench.channel->RxAvailable(), 0);
    }
}

TEST(CellExchanges, TableQueries)
{
    const std::string gsm = GsmTableRead(true);
    // AT#MONI=0 follows whenever AT#MONI=7 was accepted, even if the table never came or had the
    // wrong form, so that the module does not stay in full list mode. If AT#MONI=7 is refused
    // there is nothing to undo, and it is the one command sent.
    const struct {
        const char* name;
        TechnologyCode code;
        std::string tableAnswer; // empty: silence
        bool allRefused;
        std::string sent;
        // False means that an answer came but was not a table of the wanted technology. Silence
        // and a refused full list leave it true.
        bool formOk;
        std::size_t gsmRows;
        std::size_t umtsRows;
    } cases[] = {
        {"gsm", TechnologyCode::Gsm, gsm, false, "AT#MONI=7\rAT#MONI\rAT#MONI=0\r", true, 3, 0},
        {"umts", TechnologyCode::Umts, kUmtsTableRead, false, "AT#MONI=7\rAT#MONI\rAT#MONI=0\r", true, 0, 2},
        {"gsm without header", TechnologyCode::Gsm, "AT#MONI\r\r\n#MONI: S 30 D5BD\r\n\r\nOK\r\n", false,
         "AT#MONI=7\rAT#MONI\rAT#MONI=0\r", false, 0, 0},
        {"umts answered as gsm", TechnologyCode::Umts, gsm, false, "AT#MONI=7\rAT#MONI\rAT#MONI=0\r", false,
         0, 0},
        {"table silent", TechnologyCode::Gsm, "", false, "AT#MONI=7\rAT#MONI\rAT#MONI=0\r", true, 0, 0},
        {"full list refused", TechnologyCode::Gsm, "", true, "AT#MONI=7\r", true, 0, 0},
    };
    for (const auto& c : cases) {
        MoniBench bench;
        bench.device->Expect("AT#MONI=7\r");
        if (c.allRefused) {
            bench.device->Answer("AT#MONI=7\r\r\nERROR\r\n");
        } else {
            bench.device->Answer(kAllAnswer).Expect("AT#MONI\r");
            // For a silent table no answer is scripted, so the query has to give up waiting by
            // itself before it sends AT#MONI=0.
            if (!c.tableAnswer.empty())
                bench.device->Answer(c.tableAnswer);
            bench.device->Expect("AT#MONI=0\r").Answer(kOffAnswer);
        }
        const CellTableResult result =
            QueryCellTable(*bench.channel, *bench.clock, c.code, false, bench.Echo());
        EXPECT_EQ(bench.device->Received(), c.sent) << c.name;
        EXPECT_EQ(result.formOk, c.formOk) << c.name;
        // Counts a missing table as zero rows, so this check alone does not tell a missing table
        // from an empty one.
        EXPECT_EQ(result.gsm ? result.gsm->size() : 0u, c.gsmRows) << c.name;
        EXPECT_EQ(result.umts ? result.umts->size() : 0u, c.umtsRows) << c.name;
        // The working cell depends on an answer having come, not on its form: the GSM answer
        // without a header still yields one.
        EXPECT_EQ(result.workingCell.has_value(), !c.tableAnswer.empty()) << c.name;
        if (!c.tableAnswer.empty()) {
            EXPECT_EQ(bench.shown, (std::vector<std::string>{kAllAnswer, c.tableAnswer, kOffAnswer}))
                << c.name;
        }
    }
}

TEST(CellExchanges, NoTableForOtherTechnologies)
{
    for (const TechnologyCode code : {TechnologyCode::Lte, TechnologyCode::None}) {
        MoniBench bench;
        const CellTableResult result =
            QueryCellTable(*bench.channel, *bench.clock, code, false, bench.Echo());
        // No table is asked for, which is not a fault in form, so the flag stays true while the
        // device receives nothing.
        EXPECT_TRUE(result.formOk);
        EXPECT_EQ(bench.device->Received(), "");
    }
}

} // namespace
