/*
 * Checks SMS listing, deletion and sending against a scripted module. Pure functions, such as the
 * list parser and the text check, run over tables of inputs. The functions that talk to the module
 * get a fresh bench for nearly every case: the script is laid down first as expected commands and
 * their answers, then one call under test runs on the bench's channel and clock. Afterwards the
 * tests compare the result code, what was echoed to the user and what the device received. A
 * refusal must leave the device with nothing received, and an exchange must use up its whole
 * script.
 */
#include "pemro/phone/smslist.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/delivering_clock.h"

namespace {

using namespace pemro::phone;
using Strings = std::vector<std::string>;

// Adds a record of what the code under test shows the user to the scripted channel. The echo
// callback captures this, so a copied bench would still append to the strings of the first one;
// use a bench where it was built.
struct SmsBench : testsupport::ScriptedChannelBench {
    Strings echoed;
    SmsEcho echo = [this](const std::string& text) { echoed.push_back(text); };

    // The module takes `command` and answers its echo, the information text (when any) and `result`.
    void Reply(const std::string& command, const std::string& info, const std::string& result = "OK")
    {
        // With an information text a blank line separates it from the result, since both bring
        // their own line ends: command, CR LF, info, CR LF, CR LF, OK, CR LF. Without one the
        // result follows the command at once.
        device->Expect(command).Answer(command + (info.empty() ? "" : "\r\n" + info + "\r\n") + "\r\n" +
                                       result + "\r\n");
    }
};

// Keeps the order of the records, so comparing the result checks order and duplicates as well as
// presence.
std::vector<int> Indexes(const CmglList& list)
{
    std::vector<int> indexes;
    for (const SmsRecord& record : list.records)
        indexes.push_back(record.index);
    return indexes;
}

// The PDU has 38 octets, 30 of them after the service centre field, while the headers put before
// it say 23. Entries are still expected to be listed, so the parser must not demand that the two
// agree.
const std::string kPdu = "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07";

// A header that cannot be read must turn up in unparsed instead of vanishing, so both lists are
// compared for every row. A PDU cut short still counts as an entry, but a header with no PDU line
// after it does not. A prefix that does not start its line belongs to neither list.
TEST(CmglList, EntriesAndTheLinesNotListed)
{
    // The count is needed: built from the bare literal, the string would end at the NUL and be
    // empty.
    const std::string nul("\0", 1);
    const struct {
        const char* name;
        std::string response;
        // Selects which alpha forms are accepted. False takes quoted, empty and absent ones and
        // rejects unquoted text; true takes unquoted, empty and absent ones and rejects quoted
        // text, even an empty pair of quotes.
        bool otherBrand;
        // The index may have up to three digits, the status one and the length three, so 1000, 10
        // and 1234 in those places each reject their entry. The entry after them must still be
        // found.
        std::vector<int> indexes;
        // Holds the header line without its PDU, cut to 512 characters. In the overlong case the
        // part up to the opening quote takes 12 of these, which leaves 500 of the 5000 letters.
        Strings unparsed;
    } cases[] = {
        {"empty storage", "AT+CMGL=4\r\r\nOK\r\n", false, {}, {}},
        {"quoted alphas of any text",
         "AT+CMGL=4\r\r\n+CMGL: 1,1,\"\",23\r\n" + kPdu + "\r\n+CMGL: 22,0,\"Bob-1 (\xE4)\",23\r\n" + kPdu +
             "\r\n+CMGL: 333,1,\"say \"hi\"\",23\r\n" + kPdu + "\r\n\r\nOK\r\n",
         false,
         {1, 22, 333},
         {}},
        {"NUL and high bytes in the alpha",
         "+CMGL: 5,1,\"a" + nul + "\xFF\x80\",23\r\n" + kPdu + "\r\n",
         false,
         {5},
         {}},
        // 27.005 lets the alphabetic field be empty, or left out with its comma.
        {"empty and absent alphas for our modules",
         "+CMGL: 1,1,,23\r\n" + kPdu + "\r\n+CMGL: 2,1,\"\",23\r\n" + kPdu + "\r\n+CMGL: 3,1,23\r\n" + kPdu,
         false,
         {1, 2, 3},
         {}},
        {"an unquoted text for our modules",
         "+CMGL: 1,1,Bob,23\r\n" + kPdu + "\r\n+CMGL: 2,1,\"\",23\r\n" + kPdu,
         false,
         {2},
         {"+CMGL: 1,1,Bob,23"}},
        {"empty and absent alphas for the other brand, quoted not",
         "+CMGL: 1,1,,23\r\n" + kPdu + "\r\n+CMGL: 2,1,\"\",23\r\n" + kPdu + "\r\n+CMGL: 3,1,23\r\n" + kPdu +
             "\r\n+CMGL: 4,1,Bob,23\r\n" + kPdu,
         true,
         {1, 3, 4},
         {"+CMGL: 2,1,\"\",23"}},
        {"numbers out of their widths",
         "+CMGL: 1000,1,\"\",23\r\n" + kPdu + "\r\n+CMGL: 7,10,\"\",23\r\n" + kPdu +
             "\r\n+CMGL: 8,1,\"\",1234\r\n" + kPdu + "\r\n+CMGL: 9,1,\"\",23\r\n" + kPdu,
         false,
         {9},
         {"+CMGL: 1000,1,\"\",23", "+CMGL: 7,10,\"\",23", "+CMGL: 8,1,\"\",1234"}},
        {"cut in the header",
         "+CMGL: 1,1,\"\",23\r\n" + kPdu + "\r\n+CMGL: 2,1,\"",
         false,
         {1},
         {"+CMGL: 2,1,\""}},
        {"cut before the PDU", "+CMGL: 3,1,\"\",23\r\n", false, {}, {"+CMGL: 3,1,\"\",23"}},
        {"cut inside the PDU", "+CMGL: 4,1,\"\",23\r\n0791132", false, {4}, {}},
        {"prefix inside a line is no entry", "x+CMGL: 1,1,\"\",23\r\n" + kPdu, false, {}, {}},
        {"an overlong header",
         "+CMGL: 1,1,\"" + std::string(5000, 'a') + "\",23\r\n" + kPdu,
         false,
         {},
         {"+CMGL: 1,1,\"" + std::string(512 - 12, 'a')}},
    };
    for (const auto& c : cases) {
        const CmglList list = ParseCmglList(c.response, c.otherBrand);
        EXPECT_EQ(Indexes(list), c.indexes) << c.name;
        EXPECT_EQ(list.unparsed, c.unparsed) << c.name;
    }
}

// Runs the three-digit limit of the index on a long answer: 1 to 999 are listed, and 1000 must be
// reported as unparsed, not dropped or shortened to 100.
TEST(CmglList, AThousandEntries)
{
    // Ends in a bare CR because each entry added below starts with its own CR LF.
    std::string response = "AT+CMGL=4\r";
    for (int i = 1; i <= 1000; ++i)
        response += "\r\n+CMGL: " + std::to_string(i) + ",1,\"\",23\r\n" + kPdu;
    response += "\r\n\r\nOK\r\n";
    const CmglList list = ParseCmglList(response, false);
    // Must be an ASSERT, since front() and back() on an empty vector are undefined.
    ASSERT_EQ(list.records.size(), 999u);
    EXPECT_EQ(list.records.front().index, 1);
    EXPECT_EQ(list.records.back().index, 999);
    EXPECT_EQ(list.unparsed, Strings{"+CMGL: 1000,1,\"\",23"});
}

TEST(CmglList, RecordsTakeWhatTheCodecRead)
{
    // "Käse" in the GSM alphabet, a UCS2 text beyond the first plane, and a PDU cut after its sender.
    const std::string gsm = "0791933395066900040C9193331332547600004250710111218004CBFDBC0C";
    // The last four octets, D83D DE00, are the surrogate pair of U+1F600. They must arrive as two
    // UTF-16 units, not as one replaced or dropped character.
    const std::string ucs2 =
        "0791933395066900040C9193337356341200084250810111218012041F044004380432043504420020D83DDE00";
    const std::string cut = "0791933395066900040C91933313325476";
    const CmglList list = ParseCmglList("+CMGL: 1,1,\"\",23\r\n" + gsm + "\r\n+CMGL: 2,1,\"\",30\r\n" + ucs2 +
                                            "\r\n+CMGL: 3,1,\"\",9\r\n" + cut + "\r\n",
                                        false);
    // Stops the test here when a row is absent, because the checks below index records 0 to 2
    // directly.
    ASSERT_EQ(Indexes(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.records[0].number, "+393331234567");
    // Time stamps hold their digits swapped: 42 50 71 reads as 24-05-17. The zone 80 reads as 08,
    // eight quarter hours, hence +2.
    EXPECT_EQ(list.records[0].date, "17-05-2024,10:11:12 +2");
    // wideText is filled for 7-bit messages too, so a caller can show either kind from the same
    // field.
    EXPECT_EQ(list.records[0].wideText, u"K\u00E4se");
    EXPECT_EQ(list.records[1].number, "+393337654321");
    EXPECT_EQ(list.records[1].wideText, u"\u041F\u0440\u0438\u0432\u0435\u0442 \U0001F600");
    // A PDU the codec refuses still gives its row.
    EXPECT_EQ(list.records[2].wideText, u"");
}

// The script fixes the order of the commands. PDU mode has to be set before the list is asked for,
// because the numeric status 4 and the hex lines in the answer belong to that mode.
TEST(SmsInbox, ReadsTheListAfterItsSettings)
{
    SmsBench bench;
    bench.Reply("AT+CPMS=\"SM\"\r", "+CPMS: 2,30,2,30,2,30");
    bench.Reply("AT+CSCA?\r", "+CSCA: \"+393359609600\",145");
    bench.Reply("AT+CMGF=0\r", "");
    const std::string list = "+CMGL: 3,1,\"\",23\r\n" + kPdu + "\r\n+CMGL: 12,0,\"\",23\r\n" + kPdu;
    bench.Reply("AT+CMGL=4\r", list);
    const InboxRead read = ReadInbox(*bench.channel, *bench.clock, false, bench.echo);
    EXPECT_EQ(read.error, InboxError::None);
    EXPECT_EQ(Indexes(read.list), (std::vector<int>{3, 12}));
    // Catches a command that was skipped, which the result alone might not show.
    EXPECT_TRUE(bench.device->ScriptDone()) << bench.device->Mismatch();
    // The service centre's answer and the list are shown, nothing else.
    EXPECT_EQ(bench.echoed, (Strings{"AT+CSCA?\r\r\n+CSCA: \"+393359609600\",145\r\n\r\nOK\r\n",
                                     "AT+CMGL=4\r\r\n" + list + "\r\n\r\nOK\r\n"}));
}

// Lets each of the four steps fail in turn, once by silence and once by an error result. With
// failing = 2, the first two commands get OK, AT+CMGF=0 fails, and the read must report PduMode
// without asking for the list.
TEST(SmsInbox, EachStepThatFailsEndsTheRead)
{
    const Strings commands = {"AT+CPMS=\"SM\"\r", "AT+CSCA?\r", "AT+CMGF=0\r", "AT+CMGL=4\r"};
    // Runs parallel to commands: the error at an index belongs to the command at the same index,
    // so a new step needs an entry in both.
    const InboxError errors[] = {InboxError::StorageSetting, InboxError::ServiceCentre, InboxError::PduMode,
                                 InboxError::List};
    for (std::size_t failing = 0; failing < commands.size(); ++failing) {
        for (const bool silent : {true, false}) {
            SmsBench bench;
            // The earlier steps answer a plain OK without information text, so the read must not
            // insist on one before it goes on.
            for (std::size_t i = 0; i < failing; ++i)
                bench.Reply(commands[i], "");
            // The module repeats the command but gives no result, so just the time limit can end
            // the step. The echo alone must not pass for an answer.
            if (silent)
                bench.device->Expect(commands[failing]).Answer(commands[failing]);
            else
                bench.device->Expect(commands[failing]).Answer(commands[failing] + "\r\n+CMS ERROR: 302\r\n");
            // The empty braces stand for no echo callback, which the read has to accept. The short
            // limits keep the silent cases brief.
            const InboxRead read =
                ReadInbox(*bench.channel, *bench.clock, false, {}, {.answerMs = 300, .listMs = 600});
            EXPECT_EQ(read.error, errors[failing]) << commands[failing] << silent;
            EXPECT_TRUE(read.list.records.empty());
            EXPECT_TRUE(bench.device->ScriptDone()) << bench.device->Mismatch();
            // Bytes left unread here could be taken for the answer to the next command on this
            // channel.
            EXPECT_EQ(bench.channel->RxAvailable(), 0);
        }
    }
    EXPECT_STREQ(InboxErrorMessage(InboxError::PduMode), "Error setting sms text mode");
}

TEST(SmsInbox, AStaleOkDoesNotEndAStep)
{
    SmsBench bench;
    // An earlier exchange's result is still unread when the read starts.
    bench.device->Answer("\r\nOK\r\n");
    // No answer is scripted, so the old OK is the sole result around. If the read counted it, the
    // first step would pass and the failure would be reported for a later one, not as
    // StorageSetting.
    bench.device->Expect("AT+CPMS=\"SM\"\r");
    const InboxRead read =
        ReadInbox(*bench.channel, *bench.clock, false, {}, {.answerMs = 200, .listMs = 200});
    EXPECT_EQ(read.error, InboxError::StorageSetting);
}

// Separates a refusal from silence, and checks that the answer is echoed just for a successful
// delete.
TEST(SmsDelete, ResultsOfTheDelete)
{
    const struct {
        std::string answer;
        DeleteResult result;
        // Null means there is no error to show; EXPECT_STREQ treats two null pointers as equal.
        const char* message;
    } cases[] = {
        {"\r\nOK\r\n", DeleteResult::Deleted, nullptr},
        {"\r\n+CMS ERROR: 321\r\n", DeleteResult::Refused, "Error deleting the message"},
        {"", DeleteResult::NoAnswer, "Error serial no response to message delete"},
    };
    for (const auto& c : cases) {
        SmsBench bench;
        // The command echo comes in every case, so NoAnswer means that no result line followed,
        // not that the line was dead.
        bench.device->Expect("AT+CMGD=17\r").Answer("AT+CMGD=17\r" + c.answer);
        EXPECT_EQ(DeleteMessage(*bench.channel, *bench.clock, 17, bench.echo, 500), c.result) << c.answer;
        EXPECT_STREQ(DeleteErrorMessage(c.result), c.message);
        EXPECT_EQ(bench.echoed.size(), c.result == DeleteResult::Deleted ? 1u : 0u);
    }
}

// Spaces, hyphens and underscores are dropped from the typed number. A leading plus stays and
// selects address type 145; without it the type is 129.
TEST(SmsSend, TextModeNumbersAndTheirTypes)
{
    const struct {
        std::string typed;
        std::string command;
    } cases[] = {
        {"+12 34-5_6", "AT+CMGS=\"+123456\",145\r"},
        {"0123 45", "AT+CMGS=\"012345\",129\r"},
    };
    for (const auto& c : cases) {
        SmsBench bench;
        bench.Reply("AT+CMGF=1\r", "");
        // The text may go out after this prompt and not before. This step ends without OK, which
        // is why Reply does not fit here.
        bench.device->Expect(c.command).Answer(c.command + "\r\n> ");
        // Ctrl-Z ends the text and makes the module send it. The CR inside the text must reach the
        // module unchanged.
        bench.Reply("two\rlines\x1A", "+CMGS: 7");
        SendRefusal refusal;
        // Success is 1 here, whereas SendUcs2Text returns 0 for it.
        EXPECT_EQ(SendGsmText(bench.channel.get(), *bench.clock, false, c.typed, "two\rlines", refusal,
                              bench.echo,
                              {.answerMs = 300, .promptMs = 300, .sentTextMs = 300, .sentPduMs = 300}),
                  1)
            << c.typed;
        EXPECT_TRUE(bench.device->ScriptDone()) << bench.device->Mismatch();
        EXPECT_EQ(refusal.message, "");
    }
}

// A number of separators alone counts as empty, and a plus is allowed just in front. A quote would
// close the quoted number in the command. Within the text, Ctrl-Z would send the message early and
// ESC would abandon it.
TEST(SmsSend, RefusedBeforeAnythingIsSent)
{
    const struct {
        std::string number;
        std::string text;
        int result;
        const char* message;
    } cases[] = {
        {"", "hi", -6, "there is no telephone number"},
        {" -_", "hi", -6, "there is no telephone number"},
        {"a123", "hi", -6, "The telephone number must not have letters"},
        {"12+3", "hi", -6, "The telephone number must not have letters"},
        {"12\"3", "hi", -6, "The telephone number must not have letters"},
        {"123", "end\x1A early", kSendTextRefused, "The text must not hold Ctrl-Z or ESC"},
        {"123", "drop\x1B", kSendTextRefused, "The text must not hold Ctrl-Z or ESC"},
    };
    // The two brands are sent to in different ways, text mode and PDU, and both must make the same
    // checks first.
    for (const bool otherBrand : {false, true}) {
        for (const auto& c : cases) {
            SmsBench bench;
            SendRefusal refusal;
            EXPECT_EQ(SendGsmText(bench.channel.get(), *bench.clock, otherBrand, c.number, c.text, refusal),
                      c.result)
                << c.number;
            EXPECT_EQ(refusal.message, c.message);
            // Not even the mode command may have gone out, so a refusal leaves the module's
            // settings as they were.
            EXPECT_EQ(bench.device->Received(), "");
        }
    }
    SmsBench bench;
    SendRefusal refusal;
    // The UCS2 sender shares the wording of the refusal but has its own result code.
    EXPECT_EQ(SendUcs2Text(bench.channel.get(), *bench.clock, "", u"x", refusal), kSendUcs2NumberRefused);
    EXPECT_EQ(refusal.message, "there is no telephone number");
    EXPECT_EQ(bench.device->Received(), "");
    // Number and text are acceptable here, so the null channel is the one reason left for the
    // refusal.
    EXPECT_EQ(SendGsmText(nullptr, *bench.clock, false, "1", "x", refusal), kSendNoChannel);
}

// Positions in the messages count from 1: after "ok " the first Cyrillic letter stands at 4. A
// surrogate pair is named as one character, U+1F600, but a lone surrogate under its own value.
TEST(SmsSend, TextsThatCannotGoWholeAreRefused)
{
    const std::u16string cyrillic = u"\u0416\u0443\u043A";
    constexpr auto kLatin1 = SmsTextCoding::Latin1;
    constexpr auto kGsm7 = SmsTextCoding::Gsm7Pdu;
    constexpr auto kUcs2 = SmsTextCoding::Ucs2;
    const struct {
        const char* what;
        // The UCS2 limit of 70 counts UTF-16 units: 68 letters and two pairs make 68 + 4 = 72. The
        // note about characters that count as two is expected just when the text holds such pairs.
        std::u16string text;
        // Latin1 and Gsm7Pdu share the limit of 160 and the name shown to the user, but not their
        // letters: the euro sign passes for Gsm7Pdu and is refused for Latin1.
        SmsTextCoding coding;
        const char* message; // empty: accepted
    } cases[] = {
        {"160 in GSM", std::u16string(160, u'x'), kGsm7, ""},
        {"161 in GSM", std::u16string(161, u'x'), kGsm7,
         "The text is too long for one message\nGSM (7 Bit) takes at most 160 characters; this one has 161"},
        {"8-bit letters in GSM", u"K\u00E4se \u20AC5 \u00A3", kGsm7, ""},
        {"Cyrillic in GSM", u"ok " + cyrillic, kGsm7,
         "The character U+0416 at position 4 cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the text page "
         "can send it"},
        {"beyond the first plane in GSM", u"a\U0001F600", kGsm7,
         "The character U+1F600 at position 2 cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the text page "
         "can send it"},
        {"a lone surrogate in GSM", std::u16string(1, char16_t(0xD83D)), kGsm7,
         "The character U+D83D at position 1 cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the text page "
         "can send it"},
        {"Ctrl-Z in GSM", u"a\x1A", kGsm7, "The text must not hold Ctrl-Z or ESC"},
        // The text mode's 8859-1 has the Latin-1 letters but none of the Windows-1252 additions.
        {"8-bit letters in 8859-1", u"K\u00E4se \u00E0 5\u00A3 \u00FF\u00A0\r\n", kLatin1, ""},
        {"160 in 8859-1", std::u16string(160, u'\u00E9'), kLatin1, ""},
        {"161 in 8859-1", std::u16string(161, u'x'), kLatin1,
         "The text is too long for one message\nGSM (7 Bit) takes at most 160 characters; this one has 161"},
        {"a typographic apostrophe in 8859-1", u"it\u2019s ok", kLatin1,
         "The character U+2019 at position 3 cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the text page "
         "can send it"},
        {"the euro sign in 8859-1", u"5\u20AC ok", kLatin1,
         "The character U+20AC at position 2 cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the text page "
         "can send it"},
        {"a C1 control in 8859-1", u"ab\u0085", kLatin1,
         "The character U+0085 at position 3 cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the text page "
         "can send it"},
        {"Cyrillic in 8859-1", cyrillic, kLatin1,
         "The character U+0416 at position 1 cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the text page "
         "can send it"},
        {"Ctrl-Z in 8859-1", u"a\x1A", kLatin1, "The text must not hold Ctrl-Z or ESC"},
        {"Cyrillic in UCS2", cyrillic, kUcs2, ""},
        {"70 in UCS2", std::u16string(70, u'\u0436'), kUcs2, ""},
        {"71 in UCS2", std::u16string(71, u'\u0436'), kUcs2,
         "The text is too long for one message\nUCS2 (16 Bit) takes at most 70 characters; this one has 71"},
        {"pairs in UCS2", std::u16string(68, u'x') + u"\U0001F600\U0001F600", kUcs2,
         "The text is too long for one message\nUCS2 (16 Bit) takes at most 70 characters; this one has 72\n"
         "(a character outside the basic plane counts as two)"},
    };
    for (const auto& c : cases) {
        SendRefusal refusal;
        // An empty expected message stands for acceptance, so this one column also gives the
        // expected return value and result code.
        EXPECT_EQ(CheckSmsText(c.text, c.coding, refusal), *c.message == '\0') << c.what;
        EXPECT_EQ(refusal.message, c.message) << c.what;
        EXPECT_EQ(refusal.result, *c.message == '\0' ? 0 : kSendTextRefused) << c.what;
    }
    // The second flag matters just when the first is true, where it chooses between text mode's
    // Latin-1 and the 7-bit PDU. With the first false the coding is UCS2 either way.
    EXPECT_EQ(TextPageCoding(true, false), kLatin1);
    EXPECT_EQ(TextPageCoding(true, true), kGsm7);
    EXPECT_EQ(TextPageCoding(false, false), kUcs2);
    EXPECT_EQ(TextPageCoding(false, true), kUcs2);
}

// Windows-1252 bytes that 8859-1 reads as control codes never reach a module told AT+CSCS="8859-1"; the
// other brand's PDU takes them through its own alphabet.
TEST(SmsSend, TextModeSendsNoWindows1252Additions)
{
    const struct {
        // Bytes as the text page holds them. 0x92 is the typographic apostrophe in Windows-1252
        // and 0x80 the euro sign; the refusal must name these characters, not the control codes
        // U+0092 and U+0080.
        std::string text;
        const char* message;
    } cases[] = {
        {"it\x92s ok",
         "The character U+2019 at position 3 cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the "
         "text page can send it"},
        {"5\x80 ok", "The character U+20AC at position 2 cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the "
                     "text page can send it"},
    };
    for (const auto& c : cases) {
        SmsBench bench;
        SendRefusal refusal;
        EXPECT_EQ(SendGsmText(bench.channel.get(), *bench.clock, false, "123", c.text, refusal),
                  kSendTextRefused);
        EXPECT_EQ(refusal.message, c.message);
        EXPECT_EQ(bench.device->Received(), "");
    }
}

// Makes sure the senders really apply the length check themselves and do not cut the text to fit,
// whichever way the brand sends it.
TEST(SmsSend, TheSendersRefuseWhatOneMessageCannotHoldAndSendNothing)
{
    for (const bool otherBrand : {false, true}) {
        SmsBench bench;
        SendRefusal refusal;
        EXPECT_EQ(
            SendGsmText(bench.channel.get(), *bench.clock, otherBrand, "123", std::string(161, 'x'), refusal),
            kSendTextRefused);
        // Looks for the part with the numbers; the full wording is compared in the CheckSmsText
        // cases.
        EXPECT_NE(refusal.message.find("at most 160 characters; this one has 161"), std::string::npos);
        EXPECT_EQ(bench.device->Received(), "");
    }
    SmsBench bench;
    SendRefusal refusal;
    EXPECT_EQ(SendUcs2Text(bench.channel.get(), *bench.clock, "123", std::u16string(71, u'A'), refusal),
              kSendTextRefused);
    EXPECT_NE(refusal.message.find("at most 70 characters; this one has 71"), std::string::npos);
    EXPECT_EQ(bench.device->Received(), "");
}

// The result tells which step failed: -3 the mode command, -4 the prompt, -5 the result after the
// text. An error and silence at the same step give the same code.
TEST(SmsSend, TextModeFailuresByStep)
{
    const struct {
        std::string format;
        // Empty means silence when the step is reached, and is unused when an earlier step has
        // already failed. The field for the final result works the same way.
        std::string prompt;
        std::string sent;
        int result;
    } cases[] = {
        {"ERROR", "", "", -3},    {"OK", "\r\n+CMS ERROR: 305\r\n", "", -4},
        {"OK", "", "", -4},       {"OK", "\r\n> ", "\r\n+CMS ERROR: 500\r\n", -5},
        {"OK", "\r\n> ", "", -5},
    };
    const SendTimes quick{.answerMs = 200, .promptMs = 200, .sentTextMs = 200, .sentPduMs = 200};
    for (const auto& c : cases) {
        SmsBench bench;
        bench.device->Expect("AT+CMGF=1\r").Answer("AT+CMGF=1\r\r\n" + c.format + "\r\n");
        // Later commands are scripted just when the earlier steps succeed. Expecting them
        // regardless would leave the script unfinished and fail the ScriptDone check.
        if (c.format == "OK") {
            bench.device->Expect("AT+CMGS=\"123\",129\r").Answer("AT+CMGS=\"123\",129\r" + c.prompt);
            if (c.prompt == "\r\n> ")
                bench.device->Expect("hi\x1A").Answer("hi" + c.sent);
        }
        SendRefusal refusal;
        EXPECT_EQ(SendGsmText(bench.channel.get(), *bench.clock, false, "123", "hi", refusal, {}, quick),
                  c.result)
            << c.prompt << c.sent;
        EXPECT_TRUE(bench.device->ScriptDone()) << bench.device->Mismatch();
    }
}

TEST(SmsSend, PduSendsCountTheOctetsAfterTheServiceCentre)
{
    const SendTimes quick{.answerMs = 200, .promptMs = 200, .sentTextMs = 200, .sentPduMs = 200};
    {
        // A UCS2 "A" travels as the user data 0041.
        SmsBench bench;
        bench.Reply("AT+CMGF=0\r", "");
        // The PDU is not spelled out in advance, so a rule answers by the shape of the input
        // instead of a fixed script: a prompt after the AT+CMGS command's CR, the final result
        // after Ctrl-Z, and nothing while input is incomplete.
        bench.device->SetRule([](const std::string& received) -> std::string {
            if (received.ends_with("\r") && received.find("AT+CMGS=") != std::string::npos &&
                received.find('\x1A') == std::string::npos)
                return "\r\n> ";
            if (received.ends_with("\x1A"))
                return "\r\n+CMGS: 3\r\n\r\nOK\r\n";
            return {};
        });
        SendRefusal refusal;
        EXPECT_EQ(SendUcs2Text(bench.channel.get(), *bench.clock, "0123 45", u"A", refusal, {}, quick), 0);
        const std::string sent = bench.device->Received();
        const std::size_t command = sent.find("AT+CMGS=");
        // Without this stop, the search below would start from npos and the substr calls would
        // work on meaningless positions.
        ASSERT_NE(command, std::string::npos);
        const std::size_t end = sent.find('\r', command);
        // Cuts out what lies between the command's CR and the closing Ctrl-Z; the 2 takes off
        // these two characters.
        const std::string pdu = sent.substr(end + 1, sent.size() - end - 2);
        EXPECT_TRUE(pdu.starts_with("00")) << pdu;
        EXPECT_TRUE(pdu.ends_with("0041")) << pdu;
        // The command gives octets, not hex digits, and leaves out the service centre field. Here
        // that field is the single octet 00, hence two digits less before halving.
        EXPECT_EQ(sent.substr(command, end - command), "AT+CMGS=" + std::to_string((pdu.size() - 2) / 2));
        EXPECT_NE(pdu.find("06811032540008"), std::string::npos) << pdu; // 012345 in semi-octets, UCS2
    }
    {
        // The other brand's GSM text goes as a PDU too.
        SmsBench bench;
        bench.Reply("AT+CMGF=0\r", "");
        bench.device->SetRule([](const std::string& received) -> std::string {
            if (received.ends_with("\x1A"))
                return "\r\n+CMGS: 4\r\n\r\nOK\r\n";
            if (received.ends_with("\r") && received.rfind("AT+CMGS=") != std::string::npos)
                return "\r\n> ";
            return {};
        });
        SendRefusal refusal;
        // The 12 leaves out the leading 00: six octets from 11 to F3, three between the number and
        // the text length, then 02, E8 and 34. The digits 123 are swapped in pairs and filled with
        // F, giving 21 F3.
        EXPECT_EQ(SendGsmText(bench.channel.get(), *bench.clock, true, "+123", "hi", refusal, {}, quick), 1);
        const std::string sent = bench.device->Received();
        // Two octets of the submit hold the validity period the codec writes.
        EXPECT_NE(sent.find("AT+CMGS=12\r001100039121F3"), std::string::npos) << sent;
        // 02 counts septets, not octets. Packed, h (68) takes the low bit of i (69) as its top bit
        // and becomes E8, and the rest of i is 34.
        EXPECT_TRUE(sent.ends_with("02E834\x1A")) << sent;
    }
}

// Every UTF-16 unit gives four upper-case digits, high octet first, so a character beyond the
// first plane gives eight.
TEST(SmsSend, Ucs2Hex)
{
    EXPECT_EQ(ToUcs2Hex(u""), "");
    EXPECT_EQ(ToUcs2Hex(u"A"), "0041");
    EXPECT_EQ(ToUcs2Hex(u"\u00E4\u20AC\U0001F600"), "00E420ACD83DDE00");
}

// The charset has to match how texts are sent to the brand: text mode to our modules passes 8-bit
// letters as 8859-1, the same set that the Latin1 check allows.
TEST(SmsCharset, ByBrand)
{
    for (const bool otherBrand : {false, true}) {
        SmsBench bench;
        const std::string command = otherBrand ? "AT+CSCS=\"GSM\"\r" : "AT+CSCS=\"8859-1\"\r";
        bench.Reply(command, "");
        EXPECT_TRUE(SelectSmsCharset(*bench.channel, *bench.clock, otherBrand));
        // The same command is refused the second time, on the same bench, so the result must come
        // from the new answer and not from the earlier success.
        bench.device->Expect(command).Answer(command + "\r\nERROR\r\n");
        EXPECT_FALSE(SelectSmsCharset(*bench.channel, *bench.clock, otherBrand));
    }
}

} // namespace
