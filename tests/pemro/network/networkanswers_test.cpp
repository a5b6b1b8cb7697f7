/*
 * Checks the functions that turn a modem's raw answers about registration, operators and network
 * modes into values and display texts, and those that build the commands to select an operator or
 * mode. Most tests run a table of literal answers through one parser and print the failing input.
 * Some parsers expect the echo already removed, others take the whole read together with the
 * command. Answers are also cut at every byte, since a read can end anywhere and a partial answer
 * must not yield a wrong value. No state is shared between the tests.
 */
#include "pemro/network/networkanswers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pemro::network;

// The echo and the line ends before the answer are dropped, and the rest is kept to its last byte.
// Text that holds only part of the echo comes back unchanged, so a caller can't take a non-empty
// result as proof that an answer has arrived.
TEST(NetworkAnswers, AnswerStartsAfterTheEchoInEveryResultForm)
{
    const struct {
        std::string read;
        std::string answer;
    } cases[] = {
        {"AT+CREG?\r\r\n+CREG: 0,1\r\n\r\nOK\r\n", "+CREG: 0,1\r\n\r\nOK\r\n"}, // verbose
        {"AT+CREG?\r+CREG: 0,1\r\n0\r", "+CREG: 0,1\r\n0\r"},                   // numeric result codes
        {"\r\n+CREG: 0,1\r\n\r\nOK\r\n", "+CREG: 0,1\r\n\r\nOK\r\n"},           // echo off
        {"AT+CREG", "AT+CREG"},                                                 // part of the echo
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnswerAfterEcho(c.read, "AT+CREG?\r"), c.answer) << c.read;
}

// The answer must begin with "+CREG:", which is the form AnswerAfterEcho leaves; a leading "\r\n"
// already makes it unreadable. State 100 means that no state could be read, while a digit without
// a text of its own, such as 4 or 9, keeps its number and gets "- - -".
TEST(NetworkAnswers, RegistrationStates)
{
    const struct {
        std::string answer;
        int state;
        std::string text;
    } cases[] = {
        {"+CREG: 0,0\r\n\r\nOK\r\n", 0, "Not Registered Not Searching"},
        {"+CREG: 0,1\r\n\r\nOK\r\n", 1, "Registered, Home Network"},
        {"+CREG: 2,2,\"1A2B\",\"00C0FFEE\",7\r\n\r\nOK\r\n", 2, "Not Registered, Searching"},
        {"+CREG: 0,3\r\n", 3, "Registration Denied"},
        {"+CREG: 0,4\r\n", 4, "- - -"},
        {"+CREG: 0,5", 5, "Registered, Roaming"},
        {"+CREG: 0,9\r\n", 9, "- - -"},
        {"+CREG: 0\r\n", 100, "- - -"},  // no stat
        {"+CREG: 0,\r\n", 100, "- - -"}, // empty stat
        {"+CME ERROR: 10\r\n", 100, "- - -"},
        {"\r\n+CREG: 0,1\r\n", 100, "- - -"}, // not where the answer starts
        {"", 100, "- - -"},
    };
    for (const auto& c : cases) {
        const Registration r = ParseRegistration(c.answer);
        EXPECT_EQ(r.state, c.state) << c.answer;
        EXPECT_EQ(r.text, c.text) << c.answer;
    }
}

TEST(NetworkAnswers, CurrentOperator)
{
    const struct {
        std::string answer; // after "AT+COPS?\r"
        // The access technology known before this read. It is handed back when an operator is
        // named with a code that has no generation, so 8 after 7 yields 7. Without an operator it
        // is dropped for -1, and when the answer names an operator but no code the result is 0.
        int previousAct;
        // An answer can be recognised and still name no operator: "+COPS: 0" gives answered
        // without hasOperator, while ERROR gives neither.
        bool answered, manual, hasOperator;
        std::string name, generation, technology;
        int act;
    } cases[] = {
        {"\r\n+COPS: 1,0,\"Vorel Net\",7\r\n\r\nOK\r\n", -1, true, true, true, "Vorel Net", "4G", "E-UTRAN",
         7},
        {"\r\n+COPS: 0,0,\"Hollin\",2\r\n\r\nOK\r\n", -1, true, false, true, "Hollin", "3G", "UTRAN", 2},
        {"\r\n+COPS: 0,0,\"Hollin\",6\r\n", -1, true, false, true, "Hollin", "3G", "UTRAN w/HSDPA and HSUPA",
         6},
        {"\r\n+COPS: 0,0,\"Old\",1\r\n", 7, true, false, true, "Old", "2G", "GSM Compact", 1},
        // Without access technology: a GSM-only module.
        {"\r\n+COPS: 0,0,\"Barrow\"\r\n\r\nOK\r\n", 7, true, false, true, "Barrow", "2G", "GSM", 0},
        // CAT M1 and NB IoT, and a code of two digits, have no generation; the previous code stays.
        {"\r\n+COPS: 0,0,\"Iot\",8\r\n", 7, true, false, true, "Iot", "- - -", "- - -", 7},
        {"\r\n+COPS: 0,0,\"Iot\",9\r\n", -1, true, false, true, "Iot", "- - -", "- - -", -1},
        {"\r\n+COPS: 0,0,\"Iot\",13\r\n", 2, true, false, true, "Iot", "- - -", "- - -", 2},
        {"\r\n+COPS: 0,0,\"Iot\",7x\r\n", 2, true, false, true, "Iot", "- - -", "- - -", 2},
        {"\r\n+COPS: 0,0,\"\",7\r\n", -1, true, false, true, "", "4G", "E-UTRAN", 7}, // empty name
        // Only the mode: no operator.
        {"\r\n+COPS: 0\r\n\r\nOK\r\n", 7, true, false, false, "No Operator Selected", "- - -", "- - -", -1},
        {"\r\n+COPS: 1\r\n\r\nOK\r\n", 7, true, true, false, "No Operator Selected", "- - -", "- - -", -1},
        {"\r\n+COPS: 2,0\r\n", 7, true, false, false, "No Operator Selected", "- - -", "- - -", -1},
        {"\r\n+COPS: 0,0,\"Unclosed\r\n\r\nOK\r\n", 7, true, false, false, "No Operator Selected", "- - -",
         "- - -", -1},
        {"\r\nERROR\r\n", 7, false, false, false, "No Operator Selected", "- - -", "- - -", -1},
        {"+COPS: 0,0,\"Numeric\",0\r\n0\r", -1, true, false, true, "Numeric", "2G", "GSM", 0}, // ATV0
        // A line before the answer: the answer is found behind it.
        {"\r\n+CREG: 1\r\n\r\n+COPS: 0,0,\"Late\",3\r\n", -1, true, false, true, "Late", "3G", "GSM w/EGPRS",
         3},
    };
    for (const auto& c : cases) {
        // The echo is put in front here and the same command is passed along, so the table needs
        // to hold only what follows it.
        const CurrentOperator op = ParseCurrentOperator("AT+COPS?\r" + c.answer, "AT+COPS?\r", c.previousAct);
        EXPECT_EQ(op.answered, c.answered) << c.answer;
        EXPECT_EQ(op.manual, c.manual) << c.answer;
        EXPECT_EQ(op.hasOperator, c.hasOperator) << c.answer;
        EXPECT_EQ(op.name, c.name) << c.answer;
        EXPECT_EQ(op.generation, c.generation) << c.answer;
        EXPECT_EQ(op.technology, c.technology) << c.answer;
        EXPECT_EQ(op.accessTechnology, c.act) << c.answer;
    }
}

TEST(NetworkAnswers, OperatorNamesOfTheSimList)
{
    const std::string command = "AT+COPN\r";
    // The list mixes two good entries with awkward ones: a code that begins with another code,
    // quotes inside a name, an entry without a name and a name that is never closed.
    const std::string read =
        command + "\r\n+COPN: \"22201\",\"Vorel Net\"\r\n+COPN: \"222010\",\"Longer Code\"\r\n"
                  "+COPN: \"22210\",\"Say \"Hi\"\"\r\n+COPN: \"22288\"\r\n+COPN: \"22299\",\"Open\r\n"
                  "\r\nOK\r\n";
    const std::optional<std::string> names = CompleteOperatorNames(read, command);
    ASSERT_TRUE(names);
    // Those last bytes number 8. The echo stays at the front of the kept text, and the line end of
    // the last entry goes with the tail.
    EXPECT_EQ(*names, read.substr(0, read.size() - 8)); // up to the final "\r\n\r\nOK\r\n"
    const struct {
        std::string numeric;
        std::string name;
    } cases[] = {
        {"22201", "Vorel Net"},  {"222010", "Longer Code"}, // the quotes keep "22201" from matching it
        {"22210", "Say \"Hi\""},                            // a quote inside the name
        {"22288", "- - -"},                                 // no name
        {"22299", "- - -"},                                 // the name's quote is missing
        {"99999", "- - -"},      {"", "- - -"},
    };
    // An unknown or empty code gives the same "- - -" as an entry without a usable name, so the
    // text alone doesn't tell the two apart.
    for (const auto& c : cases)
        EXPECT_EQ(FindOperatorName(*names, c.numeric), c.name) << c.numeric;

    // Without the final OK nothing is kept; a cut list is never searched.
    for (std::size_t cut = 0; cut < read.size(); ++cut)
        EXPECT_FALSE(CompleteOperatorNames(read.substr(0, cut), command)) << cut;
    // The echo of a command is no final OK.
    EXPECT_FALSE(CompleteOperatorNames(command + "\r\nERROR\r\n", command));
    // At most 65526 bytes are kept.
    std::string big = command + "\r\n";
    // The text starts at 10 bytes and grows by 25 a line, so the loop stops at 70010. The final OK
    // then lies well past the limit, which shows that completeness is judged on the whole read and
    // the cut to 65526 comes after.
    while (big.size() < 70000)
        big += "+COPN: \"00101\",\"Filler\"\r\n";
    big += "\r\nOK\r\n";
    ASSERT_TRUE(CompleteOperatorNames(big, command));
    EXPECT_EQ(CompleteOperatorNames(big, command)->size(), 65526u);
}

TEST(NetworkAnswers, OperatorListEntries)
{
    // The empty place in ",,(0-4),(0-2)" ends the operators; the two groups behind it are ranges
    // of supported values and must not become entries.
    const std::string line =
        "+COPS: (2,\"Vorel Net\",\"VNet\",\"22201\",7),(1,\"Hollin Mobile\",\"\",\"22210\",2),"
        "(3,\"Quent\",,\"22299\"),(2,\"Other Tech\",\"OT\",\"22277\",2),,(0-4),(0-2)\r\n"
        "\r\nOK\r\n";
    // The second argument is the registered access technology. Entries 0 and 3 both arrive with
    // availability 2, but only entry 0 is on technology 7 and stays current.
    const std::vector<OperatorEntry> entries = ParseOperatorList(line, 7);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].availability, 2);
    EXPECT_EQ(entries[0].longName, "Vorel Net");
    EXPECT_EQ(entries[0].shortName, "VNet");
    EXPECT_EQ(entries[0].numeric, "22201");
    EXPECT_EQ(entries[0].accessTechnology, 7);
    EXPECT_EQ(entries[1].shortName, "");
    EXPECT_EQ(entries[2].shortName, "");        // left out altogether
    EXPECT_EQ(entries[2].accessTechnology, -1); // none given
    EXPECT_EQ(entries[2].availability, 3);
    // Current, but on another technology than the registered one: listed as available.
    EXPECT_EQ(entries[3].availability, 1);
    // With -1 no registered technology is known, so nothing is lowered and the 2 from the answer
    // stands.
    EXPECT_EQ(ParseOperatorList(line, -1)[3].availability, 2);

    // The short name goes in parentheses behind the long one; when it is empty the parentheses go
    // too.
    EXPECT_EQ(OperatorColumnText(entries[0]), "Vorel Net (VNet)");
    EXPECT_EQ(OperatorColumnText(entries[1]), "Hollin Mobile");
    EXPECT_EQ(AvailabilityText(entries[2].availability), "forbidden");
    EXPECT_EQ(AccessTechnologyName(entries[0].accessTechnology), "E-UTRAN");
    // Only an available operator can be chosen: the current one (2) and a forbidden one (3) are
    // both ruled out.
    EXPECT_FALSE(Selectable(entries[0]));
    EXPECT_TRUE(Selectable(entries[1]));
    EXPECT_FALSE(Selectable(entries[2]));
    // The long name is sent rather than the numeric code, and the technology follows only if the
    // entry had one. Entry 2 has -1, so its command ends after the name.
    EXPECT_EQ(SelectOperatorCommand(entries[1]), "AT+COPS=1,0,\"Hollin Mobile\",2\r");
    EXPECT_EQ(SelectOperatorCommand(entries[2]), "AT+COPS=1,0,\"Quent\"\r");
}

TEST(NetworkAnswers, ColumnTextsAndCommandsOfOddEntries)
{
    const struct {
        int availability;
        int act;
        std::string availabilityText, actText;
    } columns[] = {
        {0, 0, "unknown", "GSM"},      {1, 3, "available", "GSM w/EGPRS"}, {2, 8, "current", "CAT M1"},
        {3, 9, "forbidden", "NB IoT"}, {4, 10, "- - -", "- - -"},          {-1, -1, "- - -", "- - -"},
    };
    for (const auto& c : columns) {
        EXPECT_EQ(AvailabilityText(c.availability), c.availabilityText);
        EXPECT_EQ(AccessTechnologyName(c.act), c.actText);
    }
    // Uncut, the column text would be 80 + 2 + 40 + 1 = 123 characters, counting " (" and ")".
    OperatorEntry longOne{1, std::string(80, 'L'), std::string(40, 'S'), "22201", -1};
    EXPECT_EQ(OperatorColumnText(longOne).size(), kOperatorColumnMax);
    // The cut falls somewhere in the short name or behind it, so the long name survives whole.
    EXPECT_EQ(OperatorColumnText(longOne).substr(0, 82), std::string(80, 'L') + " (");
    // A name that would end or rewrite the quoted parameter is never sent.
    for (const std::string name : {"Bad\"Name", "Back\\slash", "Line\rEnd", "Line\nFeed", "Ctrl\x1AZ"})
        EXPECT_FALSE(SelectOperatorCommand({1, name, "", "22201", 2})) << name;
}

TEST(NetworkAnswers, OperatorListsCutAtEveryByteNeverReadPastTheEnd)
{
    const std::string line = "+COPS: (2,\"Vorel Net\",\"VNet\",\"22201\",7),(1,\"Hollin\",,\"22210\"),"
                             "(0,\"Orbel\",\"\",\"22250\",9),,(0-4),(0-2)\r\n";
    const std::vector<OperatorEntry> whole = ParseOperatorList(line, -1);
    // Stops the test here if the full list is misread, because the loop below indexes into it.
    ASSERT_EQ(whole.size(), 3u);
    // A cut list keeps the entries that are complete and nothing of a cut one.
    const std::size_t firstEnd = line.find(')') + 1;
    // Each end is one past a closing parenthesis, so a cut of exactly that length still contains
    // it and the entry counts as complete. The search for the next one starts there.
    const std::size_t secondEnd = line.find(')', firstEnd) + 1;
    const std::size_t thirdEnd = line.find(')', secondEnd) + 1;
    for (std::size_t cut = 0; cut <= line.size(); ++cut) {
        const std::string part = line.substr(0, cut);
        const std::vector<OperatorEntry> entries = ParseOperatorList(part, -1);
        // The parentheses of (0-4) and (0-2) lie behind thirdEnd, and the count must stay at 3 as
        // they come into view.
        const std::size_t expected = cut >= thirdEnd ? 3 : cut >= secondEnd ? 2 : cut >= firstEnd ? 1 : 0;
        ASSERT_EQ(entries.size(), expected) << cut;
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i].longName, whole[i].longName) << cut;
    }
    // Entries missing a piece end the list where they stand.
    const struct {
        // A broken entry doesn't undo the ones before it: the first two rows still give 1. The
        // others fail in their first entry, have no operator at all or aren't an operator list.
        std::string line;
        std::size_t count;
    } broken[] = {
        {"+COPS: (2,\"A\",\"a\",\"1\",7),(x,\"B\",\"b\",\"2\")", 1}, // availability not a digit
        {"+COPS: (2,\"A\",\"a\",\"1\",7)(1,\"B\",\"b\",\"2\")", 1},  // no comma between entries
        {"+COPS: (2,A,\"a\",\"1\",7)", 0},                           // unquoted name
        {"+COPS: (2,\"A\",\"a\",\"1\",)", 0},                        // empty access technology
        {"+COPS: (2,\"A\",\"a\",\"1\",7", 0},                        // no closing parenthesis
        {"+COPS: (2,\"A\"\"a\",\"1\",7)", 0},                        // no comma after the name
        {"+COPS: ,,(0-4),(0-2)", 0},                                 // no operator at all
        {"+CME ERROR: 30", 0},
        {"", 0},
    };
    for (const auto& b : broken)
        EXPECT_EQ(ParseOperatorList(b.line, -1).size(), b.count) << b.line;
}

TEST(NetworkAnswers, ShortAnswersCutAtEveryByte)
{
    const std::string creg = "+CREG: 0,5\r\n\r\nOK\r\n";
    // The state is a single digit and needs no line end behind it: a cut one byte past this
    // position already gives 5, any shorter one 100.
    const std::size_t statAt = creg.find('5');
    for (std::size_t cut = 0; cut <= creg.size(); ++cut)
        EXPECT_EQ(ParseRegistration(creg.substr(0, cut)).state, cut > statAt ? 5 : 100) << cut;

    const std::string cops = "AT+COPS?\r\r\n+COPS: 1,0,\"Vorel Net\",7\r\n\r\nOK\r\n";
    // This is the quote that closes the name, the last one in the answer. From the byte after it
    // on there is an operator.
    const std::size_t closeAt = cops.rfind('"');
    for (std::size_t cut = 0; cut <= cops.size(); ++cut) {
        // Three cuts behind the name differ. Ending at the quote looks like an answer without a
        // technology and gives "2G"; ending at the comma leaves the code empty and gives "- - -";
        // one byte more brings the 7 and "4G".
        const CurrentOperator op = ParseCurrentOperator(cops.substr(0, cut), "AT+COPS?\r", -1);
        EXPECT_EQ(op.hasOperator, cut > closeAt) << cut;
        if (op.hasOperator) {
            EXPECT_EQ(op.name, "Vorel Net") << cut;
        }
        // The access technology counts only once it is whole.
        EXPECT_EQ(op.generation, cut > closeAt + 2 ? "4G" : cut == closeAt + 1 ? "2G" : "- - -") << cut;
    }

    const std::string offers = "+WS46: (12,22,25,28,29,30,31)\r\n";
    std::size_t last = 0;
    for (std::size_t cut = 0; cut <= offers.size(); ++cut) {
        const std::size_t count = NetworkModeOffers(offers.substr(0, cut)).entries.size();
        // More bytes must never take an offer away. A value cut to one digit, such as the 2 of 22,
        // isn't in the table and so adds nothing that would have to vanish again.
        EXPECT_GE(count, last) << cut;
        last = count;
    }
    EXPECT_EQ(last, 7u);
}

TEST(NetworkAnswers, TwoHundredOperators)
{
    std::string line = "+COPS: ";
    // The fields are derived from the index so that a shifted or lost entry shows: 199 gives
    // availability 199 % 4 = 3, technology 199 % 10 = 9 and code 20199.
    for (int i = 0; i < 200; ++i)
        line += "(" + std::to_string(i % 4) + ",\"Operator " + std::to_string(i) + "\",\"Op" +
                std::to_string(i) + "\",\"" + std::to_string(20000 + i) + "\"," + std::to_string(i % 10) +
                "),";
    // The last entry already ended in a comma, so this one makes the double comma that closes the
    // operators.
    line += ",(0-4),(0-2)\r\n";
    // Passing -1 keeps the availabilities as written; a registered technology would turn some of
    // the 2s into 1s.
    const std::vector<OperatorEntry> entries = ParseOperatorList(line, -1);
    ASSERT_EQ(entries.size(), 200u);
    EXPECT_EQ(entries[199].longName, "Operator 199");
    EXPECT_EQ(entries[199].numeric, "20199");
    EXPECT_EQ(entries[199].accessTechnology, 9);
    EXPECT_EQ(entries[199].availability, 3);
}

TEST(NetworkAnswers, OffersOfNetworkModesAndIotTechnologies)
{
    const struct {
        std::string answer;
        std::vector<std::string> entries;
        // One slot for each of 12, 22, 25, 28, 29, 30 and 31, in that order. It holds the place of
        // that mode in entries, or -1 if it isn't offered. For (28-30) the slots of 28, 29 and 30
        // hold 0, 1 and 2.
        std::array<int, 7> positions;
    } modes[] = {
        {"+WS46: (12,22,25,28,29,30,31)\r\n\r\nOK\r\n",
         {"12 - GERAN only", "22 - UTRAN only", "25 - GERAN / UTRAN / E-UTRAN", "28 - E-UTRAN only",
          "29 - GERAN / UTRAN", "30 - GERAN / E-UTRAN", "31 - UTRAN / E-UTRAN"},
         {0, 1, 2, 3, 4, 5, 6}},
        {"+WS46: (28-30)\r\n",
         {"28 - E-UTRAN only", "29 - GERAN / UTRAN", "30 - GERAN / E-UTRAN"},
         {-1, -1, -1, 0, 1, 2, -1}},
        {"+WS46: (12, 31)\r\n", {"12 - GERAN only", "31 - UTRAN / E-UTRAN"}, {0, -1, -1, -1, -1, -1, 1}},
        // Values that merely contain the digits of an offered one are not it.
        {"+WS46: (112,228)\r\n", {}, {-1, -1, -1, -1, -1, -1, -1}},
        {"+WS46: (12,2", {"12 - GERAN only"}, {0, -1, -1, -1, -1, -1, -1}}, // cut answer
        {"ERROR\r\n", {}, {-1, -1, -1, -1, -1, -1, -1}},
        {"", {}, {-1, -1, -1, -1, -1, -1, -1}},
    };
    for (const auto& m : modes) {
        const Offers<7> offers = NetworkModeOffers(m.answer);
        EXPECT_EQ(offers.entries, m.entries) << m.answer;
        EXPECT_EQ(offers.positions, m.positions) << m.answer;
    }
    const struct {
        std::string answer;
        std::vector<std::string> entries;
        // Here the slot number is the value itself: (0,2) puts 0 at place 0 and 2 at place 1, and
        // leaves slot 1 at -1.
        std::array<int, 3> positions;
    } iot[] = {
        {"#WS46: (0-2)\r\n", {"0 - CAT-M1", "1 - NB-IoT", "2 - CAT-M1 / NB-IoT"}, {0, 1, 2}},
        {"#WS46: (0,2)\r\n", {"0 - CAT-M1", "2 - CAT-M1 / NB-IoT"}, {0, -1, 1}},
        {"#WS46: (1)\r\n", {"1 - NB-IoT"}, {-1, 0, -1}},
        {"+WS46: (0-2)\r\n", {}, {-1, -1, -1}}, // the other command's answer
    };
    for (const auto& t : iot) {
        const Offers<3> offers = IotTechnologyOffers(t.answer);
        EXPECT_EQ(offers.entries, t.entries) << t.answer;
        EXPECT_EQ(offers.positions, t.positions) << t.answer;
    }
    // A range cannot make more than a bounded number of values.
    EXPECT_EQ(ParseValueList("(0-999999)").size(), 0u);
    // The range includes both ends, hence 1000 values. The larger range above is dropped as a
    // whole, not shortened to the bound.
    EXPECT_EQ(ParseValueList("(0-999)").size(), 1000u);
}

TEST(NetworkAnswers, CurrentPositionsAndTheirCommands)
{
    const std::array<int, 7> someModes{-1, -1, 0, 1, -1, -1, -1}; // 25 and 28 offered
    const struct {
        std::string answer;
        // No value means that the answer couldn't be read as this setting, and -1 that it was read
        // but names no known mode. A caller has to treat the two differently.
        std::optional<int> position;
    } modes[] = {
        {"+WS46: 28\r\n\r\nOK\r\n", 1},
        {"+WS46: 25\r\n", 0},
        {"+WS46: 12\r\n", 0},  // in the table, not offered: the first entry
        {"+WS46: 27\r\n", -1}, // outside the table: none
        {"+WS46: 281\r\n", -1},
        {"+WS46:28\r\n", 1},
        {"+WS46: \r\n", -1},
        {"+CME ERROR: 4\r\n", std::nullopt}, // another form: the combo stays as it was
        {"", std::nullopt},
    };
    for (const auto& m : modes)
        EXPECT_EQ(CurrentNetworkModePosition(m.answer, someModes), m.position) << m.answer;
    const std::array<int, 3> iot{0, -1, 1};
    EXPECT_EQ(CurrentIotTechnologyPosition("#WS46: 2\r\n", iot), 1);
    // The value 1 is in the table but not offered here, so the first entry is taken; 3 in the next
    // check is outside the table and gives -1.
    EXPECT_EQ(CurrentIotTechnologyPosition("#WS46: 1\r\n", iot), 0);
    EXPECT_EQ(CurrentIotTechnologyPosition("#WS46: 3\r\n", iot), -1);

    // The way back from a place in the list to a mode: place 1 is found in the fourth slot, which
    // stands for 28.
    EXPECT_EQ(NetworkModeCommand(1, someModes), "AT+WS46=28\r");
    EXPECT_EQ(NetworkModeCommand(0, someModes), "AT+WS46=25\r");
    EXPECT_EQ(NetworkModeCommand(2, someModes), "");
    // The slots of modes not offered hold -1 as well, so a bare search for -1 would hit the first
    // slot and ask for mode 12. No selection has to give no command.
    EXPECT_EQ(NetworkModeCommand(-1, someModes), "");
    EXPECT_EQ(IotTechnologyCommand(1, iot), "AT#WS46=2\r");
    EXPECT_EQ(IotTechnologyCommand(0, iot), "AT#WS46=0\r");
}

} // namespace
