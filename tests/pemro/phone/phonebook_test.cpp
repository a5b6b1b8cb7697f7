/*
 * Runs the phonebook functions against a scripted modem and checks the commands sent, the entries
 * parsed and the result codes. Reading a list takes three steps in a fixed order: select the
 * storage, ask for its index range, then read that range, since AT+CPBR works on whichever storage
 * is selected. Parsing is tested on plain strings first, and the channel tests then rely on it.
 * Writing, deleting and saving the preferred storages follow, with refusals made locally kept
 * apart from those of the module.
 */
#include "pemro/phone/phonebook.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/delivering_clock.h"

namespace {

using namespace std::chrono_literals;
using pemro::phone::EntryList;
using pemro::phone::PhonebookEntry;

// Adds an echo collector and elapsed time to the scripted channel. Time is read from the bench's
// manual clock, so the limits in the tests measure simulated waiting and not how fast the machine
// is.
struct BookBench : testsupport::ScriptedChannelBench {
    std::vector<std::string> echoed;
    pemro::phone::EchoFn Echo()
    {
        // The returned function refers to this bench and must not be called after the bench is
        // gone.
        return [this](const std::string& text) { echoed.push_back(text); };
    }
    platform::Clock::Duration Elapsed(platform::Clock::TimePoint since) const { return manual.Now() - since; }
};

// Flattens the entries into one string, so that a single comparison covers count, order and
// fields. The type is not included, which is why it has a test of its own.
std::string EntriesText(const std::vector<PhonebookEntry>& entries)
{
    std::string text;
    for (const auto& e : entries)
        text += "[" + e.index + "|" + e.number + "|" + e.name + "]";
    return text;
}

TEST(PhonebookParse, EntryLinesOfEveryShape)
{
    // A line that starts like an entry but does not parse goes to unparsed without its line end,
    // so nothing is lost silently. The closing quote of a name is neither simply the first nor the
    // last one: in the case of index 7 the name is Bo "B" Lee although quoted fields follow it.
    // Types 145 (0x91) and 144 (0x90) both carry the international number type, so bare digits
    // gain a '+', while 129 and 161 do not and *31# stays as it is. The NUL case gives explicit
    // lengths, 24 and 9, because a plain literal would end at the NUL.
    const struct {
        const char* what;
        std::string reply;
        std::string entries;
        std::vector<std::string> unparsed;
    } cases[] = {
        {"plain", "+CPBR: 1,\"+39123\",145,\"Ann\"\r\n", "[1|+39123|Ann]", {}},
        {"empty name", "+CPBR: 2,\"555\",129,\"\"\r\n", "[2|555|]", {}},
        {"three-digit index kept whole", "+CPBR: 123,\"5\",129,\"x\"\r\n", "[123|5|x]", {}},
        {"index of four digits", "+CPBR: 1000,\"5\",129,\"x\"\r\n", "[1000|5|x]", {}},
        {"dots, dashes, accents",
         "+CPBR: 3,\"*31#\",129,\"Dr. J-P \xe9t\xe9\"\r\n",
         "[3|*31#|Dr. J-P \xe9t\xe9]",
         {}},
        {"quotes inside the name", "+CPBR: 4,\"1\",129,\"say \"hi\"\"\r\n", "[4|1|say \"hi\"]", {}},
        {"NUL and high bytes",
         std::string("+CPBR: 5,\"1\",129,\"a\0\xff\"\r\n", 24),
         std::string("[5|1|a\0\xff]", 9),
         {}},
        {"type of other length", "+CPBR: 6,\"1\",7,\"t\"\r\n", "[6|1|t]", {}},
        {"further fields after the text", "+CPBR: 8,\"1\",129,\"t\",0\r\n", "[8|1|t]", {}},
        {"the extended form of 27.007",
         "+CPBR: 124,\"800820\",129,\"abc/h\",1,\"FSF\",\"800821\",145\r\n",
         "[124|800820|abc/h]",
         {}},
        {"extended, with quotes and commas inside the fields after the text",
         "+CPBR: 7,\"1\",129,\"Bo \"B\" Lee\",0,\"a\",\"x\"\r\n+CPBR: 9,\"2\",129,\"Z\"  \r\n",
         "[7|1|Bo \"B\" Lee][9|2|Z]",
         {}},
        // An international number listed as bare digits keeps its type: it is shown with its '+'.
        {"international type without +",
         "+CPBR: 2,\"4930111\",145,\"Berlin\"\r\n",
         "[2|+4930111|Berlin]",
         {}},
        {"international, unknown plan", "+CPBR: 2,\"4930111\",144,\"B\"\r\n", "[2|+4930111|B]", {}},
        {"international with its +", "+CPBR: 2,\"+4930111\",145,\"B\"\r\n", "[2|+4930111|B]", {}},
        {"international service code", "+CPBR: 2,\"*31#\",145,\"S\"\r\n", "[2|*31#|S]", {}},
        {"national and unknown types stay",
         "+CPBR: 2,\"4930111\",129,\"B\"\r\n+CPBR: 3,\"0301\",161,\"C\"\r\n",
         "[2|4930111|B][3|0301|C]",
         {}},
        {"cut mid-line", "+CPBR: 1,\"1\",129,\"A\"\r\n+CPBR: 2,\"22\",12", "[1|1|A]", {"+CPBR: 2,\"22\",12"}},
        {"no closing quote", "+CPBR: 9,\"1\",129,\"open\r\n", "", {"+CPBR: 9,\"1\",129,\"open"}},
        {"index too long", "+CPBR: 123456,\"1\",129,\"x\"\r\n", "", {"+CPBR: 123456,\"1\",129,\"x\""}},
        {"echo, range and result are no entries",
         "AT+CPBR=1,2\r\r\n+CPBR: (1-250),40,14\r\n\r\nOK\r\n",
         "",
         {}},
    };
    for (const auto& c : cases) {
        // Each reply is parsed as both lists, as the outcome must not depend on which list was
        // asked for.
        for (const EntryList list : {EntryList::LastCalls, EntryList::Phonebook}) {
            const auto parsed = pemro::phone::ParseCpbrEntries(c.reply, list);
            EXPECT_EQ(EntriesText(parsed.entries), c.entries) << c.what;
            EXPECT_EQ(parsed.unparsed, c.unparsed) << c.what;
        }
    }
}

// The type is kept as the text the module gave, even an unusual one such as 7, and not reduced to
// whether the number is international.
TEST(PhonebookParse, TheTypeStaysWithTheEntry)
{
    const auto parsed = pemro::phone::ParseCpbrEntries(
        "+CPBR: 1,\"4930111\",145,\"A\"\r\n+CPBR: 2,\"0301\",129,\"B\"\r\n+CPBR: 3,\"1\",7,\"C\"\r\n",
        EntryList::Phonebook);
    ASSERT_EQ(parsed.entries.size(), 3u);
    EXPECT_EQ(parsed.entries[0].type, "145");
    EXPECT_EQ(parsed.entries[1].type, "129");
    EXPECT_EQ(parsed.entries[2].type, "7");
}

TEST(PhonebookParse, AThousandEntriesInOrder)
{
    // Indexes grow from one digit to four, and the numbers run from 1000001 to 1001000. Checking
    // the size with the first and last entry shows that a long reply is neither cut nor reversed.
    std::string reply = "AT+CPBR=1,1000\r\r\n";
    for (int i = 1; i <= 1000; ++i)
        reply += "+CPBR: " + std::to_string(i) + ",\"" + std::to_string(1000000 + i) + "\",129,\"N" +
                 std::to_string(i) + "\"\r\n";
    reply += "\r\nOK\r\n";
    const auto parsed = pemro::phone::ParseCpbrEntries(reply, EntryList::Phonebook);
    ASSERT_EQ(parsed.entries.size(), 1000u);
    EXPECT_TRUE(parsed.unparsed.empty());
    EXPECT_EQ(parsed.entries.front().index, "1");
    EXPECT_EQ(parsed.entries.back().index, "1000");
    EXPECT_EQ(parsed.entries.back().name, "N1000");
}

// The last calls are read from storage LD and the phonebook from SM; the constants hold the whole
// command with its closing CR, as the device expects it.
const std::string kSelectLd = "AT+CPBS=\"LD\"\r";
const std::string kSelectSm = "AT+CPBS=\"SM\"\r";

TEST(PhonebookRead, ReadsTheWholeRangeOfTheChosenStorage)
{
    BookBench bench;
    bench.device->Expect(kSelectLd).Answer(kSelectLd + "\r\nOK\r\n");
    // The range in this answer decides the next command: (1-250) becomes AT+CPBR=1,250. The 40 and
    // 14 after it play no part in that.
    bench.device->Expect("AT+CPBR=?\r").Answer("AT+CPBR=?\r\r\n+CPBR: (1-250),40,14\r\n\r\nOK\r\n");
    // The third entry is cut after its number begins. It must turn up in unparsed while the other
    // two are returned and the read still counts as successful.
    const std::string entries =
        "AT+CPBR=1,250\r\r\n+CPBR: 1,\"+391\",145,\"A\"\r\n+CPBR: 101,\"2\",129,\"B.\"\r\n"
        "+CPBR: 3,\"3\r\n\r\nOK\r\n";
    bench.device->Expect("AT+CPBR=1,250\r").Answer(entries);
    const auto read =
        pemro::phone::ReadEntryList(bench.channel.get(), *bench.clock, EntryList::LastCalls, bench.Echo());
    EXPECT_EQ(read.code, pemro::phone::kListRead);
    EXPECT_EQ(read.message, "");
    EXPECT_EQ(EntriesText(read.entries), "[1|+391|A][101|2|B.]");
    EXPECT_EQ(read.unparsed, std::vector<std::string>{"+CPBR: 3,\"3"});
    EXPECT_TRUE(bench.device->ScriptDone()) << bench.device->Mismatch();
    // One echo per step: selection, range and entries. The last one is the raw reply, including
    // the line that could not be parsed.
    ASSERT_EQ(bench.echoed.size(), 3u);
    EXPECT_EQ(bench.echoed[2], entries);
}

TEST(PhonebookRead, FailuresGiveTheStepsCodeAndMessageWithoutWaitingOutAnError)
{
    const std::string range = "AT+CPBR=?\r\r\n+CPBR: (1-5),40,14\r\n\r\nOK\r\n";
    // The codes follow the step that failed: -3 for selecting the storage, -4 for the range query,
    // -5 for a range without numbers or for the entries themselves. As -5 has several causes, only
    // the message tells them apart. An error answer has to end the step within 1 second, whereas
    // silence may use up the step's own wait, under 4 seconds for the selection and under 19 for
    // the entries. ERROR inside a quoted name is not a result line, and +CME ERROR: 22 means an
    // empty list, not a failure.
    const struct {
        const char* what;
        EntryList list;
        std::vector<std::pair<std::string, std::string>> script; // sent, answered ("" silent)
        int code;
        const char* message;
        std::chrono::milliseconds within;
    } cases[] = {
        {"storage refused",
         EntryList::LastCalls,
         {{kSelectLd, kSelectLd + "\r\n+CME ERROR: 3\r\n"}},
         -3,
         "Error setting last call",
         1s},
        {"storage silent",
         EntryList::Phonebook,
         {{kSelectSm, ""}},
         -3,
         "Error setting SIM phonebook storage",
         4s},
        {"range refused",
         EntryList::Phonebook,
         {{kSelectSm, kSelectSm + "\r\nOK\r\n"}, {"AT+CPBR=?\r", "AT+CPBR=?\r\r\nERROR\r\n"}},
         -4,
         "Error getting test phonebook entries",
         1s},
        {"no range in the answer",
         EntryList::LastCalls,
         {{kSelectLd, kSelectLd + "\r\nOK\r\n"},
          {"AT+CPBR=?\r", "AT+CPBR=?\r\r\n+CPBR: (),40,14\r\n\r\nOK\r\n"}},
         -5,
         "Error getting values in last calls",
         1s},
        {"entries refused",
         EntryList::Phonebook,
         {{kSelectSm, kSelectSm + "\r\nOK\r\n"},
          {"AT+CPBR=?\r", range},
          {"AT+CPBR=1,5\r", "AT+CPBR=1,5\r\r\nERROR\r\n"}},
         -5,
         "Error getting phonebook entries",
         1s},
        {"entries silent",
         EntryList::LastCalls,
         {{kSelectLd, kSelectLd + "\r\nOK\r\n"}, {"AT+CPBR=?\r", range}, {"AT+CPBR=1,5\r", ""}},
         -5,
         "Error getting ,last calls entries",
         19s},
        {"a name ERROR is no error",
         EntryList::Phonebook,
         {{kSelectSm, kSelectSm + "\r\nOK\r\n"},
          {"AT+CPBR=?\r", range},
          {"AT+CPBR=1,5\r", "AT+CPBR=1,5\r\r\n+CPBR: 1,\"1\",129,\"ERROR\"\r\n\r\nOK\r\n"}},
         1,
         "",
         1s},
        {"empty storage answered not found",
         EntryList::Phonebook,
         {{kSelectSm, kSelectSm + "\r\nOK\r\n"},
          {"AT+CPBR=?\r", range},
          {"AT+CPBR=1,5\r", "AT+CPBR=1,5\r\r\n+CME ERROR: 22\r\n"}},
         1,
         "",
         1s},
    };
    for (const auto& c : cases) {
        BookBench bench;
        for (const auto& [sent, answer] : c.script) {
            bench.device->Expect(sent);
            // Silence is scripted by leaving the answer out, so that the step runs into its time
            // limit.
            if (!answer.empty())
                bench.device->Answer(answer);
        }
        const auto start = bench.manual.Now();
        const auto read = pemro::phone::ReadEntryList(bench.channel.get(), *bench.clock, c.list);
        EXPECT_EQ(read.code, c.code) << c.what;
        EXPECT_EQ(read.message, c.message) << c.what;
        EXPECT_LT(bench.Elapsed(start), c.within) << c.what;
        // Checks both directions: every scripted command was sent, and nothing was sent that the
        // script does not hold. After a failed step the remaining commands must therefore stay
        // unsent.
        EXPECT_TRUE(bench.device->ScriptDone() && bench.device->Mismatch().empty())
            << c.what << ": " << bench.device->Mismatch();
    }
}

TEST(PhonebookRead, NoChannelAndAStaleResult)
{
    platform::ManualClock clock;
    // A null channel is reported by code and message before any command could be tried.
    const auto none = pemro::phone::ReadEntryList(nullptr, clock, EntryList::Phonebook);
    EXPECT_EQ(none.code, -1);
    EXPECT_EQ(none.message, "Error serial null");

    // An OK left over from before must not pass for the storage selection's.
    BookBench bench;
    // Answered before any command is expected, so these bytes already wait in the channel when the
    // read begins. The selection itself gets no answer, so -3 shows that the old OK was discarded;
    // had it been taken, the read would have gone on to the range query.
    bench.device->Answer("\r\nOK\r\n");
    bench.device->Expect(kSelectSm);
    const auto read = pemro::phone::ReadEntryList(bench.channel.get(), *bench.clock, EntryList::Phonebook);
    EXPECT_EQ(read.code, -3);
}

TEST(PhonebookWrite, CommandsAsTheModuleStoresThem)
{
    // Index "0" and an empty index both leave the location out, and the module then picks a free
    // place; "17" is passed on. A leading '+' selects type 145, other numbers get 129. The name
    // goes out byte for byte, so \xe9 is not converted.
    const struct {
        std::string index;
        std::string number;
        std::string name;
        std::string command;
    } cases[] = {
        {"0", "+39021234", "Ann", "AT+CPBW=,\"+39021234\",145,\"Ann\"\r"},
        {"", "021234", "", "AT+CPBW=,\"021234\",129,\"\"\r"},
        {"17", "*3112", "Dr. \xe9", "AT+CPBW=17,\"*3112\",129,\"Dr. \xe9\"\r"},
    };
    for (const auto& c : cases) {
        BookBench bench;
        bench.device->Expect(c.command).Answer(c.command + "\r\nOK\r\n");
        EXPECT_EQ(pemro::phone::WriteEntry(bench.channel.get(), *bench.clock, c.index, c.number, c.name,
                                           bench.Echo()),
                  0)
            << c.command;
        EXPECT_TRUE(bench.device->ScriptDone()) << bench.device->Mismatch();
        EXPECT_EQ(bench.echoed, std::vector<std::string>{c.command + "\r\nOK\r\n"});
    }
    BookBench bench;
    // Deleting is the same command with an index and nothing after it.
    bench.device->Expect("AT+CPBW=4\r").Answer("AT+CPBW=4\r\r\nOK\r\n");
    EXPECT_EQ(pemro::phone::DeleteEntry(bench.channel.get(), *bench.clock, "4"), 0);
    EXPECT_TRUE(bench.device->ScriptDone()) << bench.device->Mismatch();
}

TEST(PhonebookWrite, RefusedTextsSendNothing)
{
    // A quote, a backslash, a line end or 0x1A would break the quoted field or the command line.
    // This check comes before the one for digits: 12"3 is reported as unquotable, not as a bad
    // number. A lone '+' has no digits and is a bad number.
    const struct {
        std::string index;
        std::string number;
        std::string name;
        int code;
    } cases[] = {
        {"0", "123", "say \"hi\"", pemro::phone::kEntryUnquotable},
        {"0", "123", "back\\slash", pemro::phone::kEntryUnquotable},
        {"0", "123", "two\rlines", pemro::phone::kEntryUnquotable},
        {"0", "123", "two\nlines", pemro::phone::kEntryUnquotable},
        {"0", "123", "end\x1A", pemro::phone::kEntryUnquotable},
        {"0", "12\"3", "x", pemro::phone::kEntryUnquotable},
        {"0", "", "x", pemro::phone::kEntryEmptyNumber},
        {"0", "12a4", "x", pemro::phone::kEntryBadNumber},
        {"0", "+", "x", pemro::phone::kEntryBadNumber},
        {"1a", "123", "x", pemro::phone::kEntryBadIndex},
    };
    for (const auto& c : cases) {
        BookBench bench;
        EXPECT_EQ(pemro::phone::WriteEntry(bench.channel.get(), *bench.clock, c.index, c.number, c.name),
                  c.code)
            << c.name;
        // Each refusal code used here must have a message, since the caller has nothing from the
        // module to show.
        EXPECT_NE(pemro::phone::EntryRefusalMessage(c.code), nullptr);
        // The refusal has to come before the first byte is written, or the module would be left
        // with half a command.
        EXPECT_EQ(bench.device->Received(), "") << c.name;
    }
    BookBench bench;
    // Unlike a write, a delete needs an index, so the empty one is refused. The text 4,"1" matters
    // most: pasted into AT+CPBW= it would store a number at place 4 and not clear it.
    for (const std::string index : {"", "4,\"1\"", "-1"})
        EXPECT_EQ(pemro::phone::DeleteEntry(bench.channel.get(), *bench.clock, index),
                  pemro::phone::kEntryBadIndex);
    EXPECT_EQ(bench.device->Received(), "");
}

TEST(PhonebookWrite, ModuleRefusalsEndAtOnce)
{
    const struct {
        const char* what;
        std::string answer; // after the echo; empty: silence
        int code;
        std::chrono::milliseconds within;
    } cases[] = {
        {"too long", "\r\n+CME ERROR: 26\r\n", -3, 1s},
        {"error", "\r\nERROR\r\n", -3, 1s},
        {"silence", "", -3, 6s},
    };
    for (const auto& c : cases) {
        BookBench bench;
        // 100 digits pass the local checks, because how long a number may be is left to the
        // module, whose +CME ERROR then gives -3.
        const std::string number(100, '7');
        const std::string command = "AT+CPBW=,\"" + number + "\",129,\"x\"\r";
        bench.device->Expect(command);
        if (!c.answer.empty())
            bench.device->Answer(command + c.answer);
        const auto start = bench.manual.Now();
        EXPECT_EQ(pemro::phone::WriteEntry(bench.channel.get(), *bench.clock, "0", number, "x"), c.code)
            << c.what;
        // Refusal and silence share the code -3, so only the elapsed time shows that an error
        // answer is not waited out.
        EXPECT_LT(bench.Elapsed(start), c.within) << c.what;
    }
}

TEST(PhonebookStorages, SavesTheQuotedNamesOrSaysWhichStepFailed)
{
    const std::string book = "AT+CPBS?\r";
    const std::string messages = "AT+CPMS?\r";
    // Two queries run in order, with codes -3 and -4 for the phonebook storage and -5 and -6 for
    // the message storage; the first of each pair means no good answer, the second an answer
    // without a quoted name. A name already read is kept when the later query fails. AT+CPMS?
    // lists three storages and the first is saved, so "ME" is the result in the first case. The
    // quotes are part of the saved text.
    const struct {
        const char* what;
        std::string bookAnswer;
        std::string messagesAnswer; // "-": not asked; "": silence
        int code;
        std::string savedBook;
        std::string savedMessages;
    } cases[] = {
        {"both", "\r\n+CPBS: \"SM\",3,250\r\n\r\nOK\r\n",
         "\r\n+CPMS: \"ME\",1,99,\"SM\",0,30,\"SM\",0,30\r\n\r\nOK\r\n", 0, "\"SM\"", "\"ME\""},
        {"book refused", "\r\nERROR\r\n", "-", -3, "", ""},
        {"book unnamed", "\r\n+CPBS: 3,250\r\n\r\nOK\r\n", "-", -4, "", ""},
        {"messages silent", "\r\n+CPBS: \"LD\",3,10\r\n\r\nOK\r\n", "", -5, "\"LD\"", ""},
        {"messages unnamed", "\r\n+CPBS: \"SM\",3,250\r\n\r\nOK\r\n", "\r\n+CPMS: sm\r\n\r\nOK\r\n", -6,
         "\"SM\"", ""},
    };
    for (const auto& c : cases) {
        BookBench bench;
        bench.device->Expect(book).Answer(book + c.bookAnswer);
        // With "-" no second command is expected, while an empty answer expects it and then stays
        // silent.
        if (c.messagesAnswer != "-") {
            bench.device->Expect(messages);
            if (!c.messagesAnswer.empty())
                bench.device->Answer(messages + c.messagesAnswer);
        }
        const auto saved = pemro::phone::SavePreferredStorage(bench.channel.get(), *bench.clock);
        EXPECT_EQ(saved.code, c.code) << c.what;
        EXPECT_EQ(saved.phonebookStorage, c.savedBook) << c.what;
        EXPECT_EQ(saved.messageStorage, c.savedMessages) << c.what;
        EXPECT_TRUE(bench.device->ScriptDone()) << c.what << bench.device->Mismatch();
    }
    platform::ManualClock clock;
    EXPECT_EQ(pemro::phone::SavePreferredStorage(nullptr, clock).code, -1);
}

} // namespace
