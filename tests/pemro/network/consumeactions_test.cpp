/*
 * Checks how the five CONSUME entries of #EVMONI are read into records and how a form is checked,
 * turned into commands and sent. Reading goes from the parsers of single entries through
 * ParseEvMoniAnswer to ReadEvMoni on the channel. Writing goes from CheckConsumeActionForm through
 * the command builders to WriteConsumeAction, and StoredConsumeAction then gives the record to
 * keep. The kind selects the command in both directions: 1 blocks a service, 2 sends an SMS, 3
 * sends a text over TCP, and 0 stands for a command that is none of these. A list is taken whole
 * or not at all, while a write stops at the first command that gets no OK of its own.
 */
#include "pemro/network/consumeactions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/delivering_clock.h"

namespace {

using namespace std::chrono_literals;
using pemro::network::ConsumeAction;
using pemro::network::ConsumeActionForm;
using pemro::network::ConsumeActions;
using pemro::network::ConsumeIpSettings;

// A scripted channel that also collects, in order, the texts passed to the echo callback, so a
// test can check what a terminal would be shown.
struct ActBench : testsupport::ScriptedChannelBench {
    std::vector<std::string> echoed;
    pemro::network::ConsumeEcho Echo()
    {
        // The callback keeps the address of this bench and must not be used after the bench is
        // gone.
        return [this](const std::string& text) { echoed.push_back(text); };
    }
};

// The five entries as the module lists them, each a command line inside quotes.
std::string ActEntries(const std::array<std::string, 5>& entries)
{
    // Labels count from 1 and the array from 0, so entries[0] becomes "CONSUME1". The closing OK
    // is left to the caller, because some tests need a list without it.
    std::string text;
    for (int n = 0; n < 5; ++n)
        text += "#EVMONI: \"CONSUME" + std::to_string(n + 1) + "\"," + entries[n] + "\r\n";
    return text;
}

// Two block entries, one SMS, one TCP text and a command that belongs to no kind. The first field
// is the enabled flag. Quotes inside a listed command stand bare, whereas EvMoniWriteCommand has
// to write them as \22.
const std::array<std::string, 5> kActMixedEntries{
    "1,0,\"AT#BLOCKCONSUME=1,1\"",
    "1,0,\"AT#BLOCKCONSUME=3,1\"",
    "0,0,\"AT+CMGF=1;#CMGS=+39123,\"limit reached\"\"",
    "1,0,\"AT#SGACT=1,1;#SSENDLINE=\"tcp alert\"\"",
    "0,0,\"AT+CFUN=1\"",
};

ConsumeAction ActRecord(int action, int enabled, int kind)
{
    // The remaining fields keep the defaults of a new record, so a test names only the ones its
    // entry is expected to fill.
    ConsumeAction a;
    a.action = action;
    a.enabled = enabled;
    a.kind = kind;
    return a;
}

ConsumeActionForm ActBlockForm(int action, bool enabled, bool block, int serviceIndex)
{
    ConsumeActionForm f;
    f.action = action;
    f.enabled = enabled;
    f.kind = 1;
    f.block = block;
    // The form counts services from 0, but the command and the record count from 1: index 6 is
    // written and stored as service 7.
    f.serviceIndex = serviceIndex;
    return f;
}

ConsumeActionForm ActSmsForm(int action, bool enabled, std::string number, std::string text)
{
    ConsumeActionForm f;
    f.action = action;
    f.enabled = enabled;
    f.kind = 2;
    f.phoneNumber = std::move(number);
    // The form has a single text for both alert kinds; in the record it ends up in smsText or
    // tcpText, depending on the kind.
    f.text = std::move(text);
    return f;
}

ConsumeActionForm ActTcpForm(int action, bool enabled, std::string text, std::string ip, std::string port)
{
    ConsumeActionForm f;
    f.action = action;
    f.enabled = enabled;
    f.kind = 3;
    f.text = std::move(text);
    f.ipAddress = std::move(ip);
    f.port = std::move(port);
    return f;
}

TEST(ConsumeActions, EntryParsers)
{
    // Each line begins with the quote that closes the label, which is the part of an entry behind
    // its name. The parsers look only at the command: the lines say enabled 1, yet the expected
    // records keep action and enabled at 0, since ParseEvMoniAnswer is the one that fills those.
    const struct {
        const char* line;
        int (*parse)(std::string_view, ConsumeAction&);
        int result;
        ConsumeAction expected; // from a new record
    } cases[] = {
        {"\",1,0,\"AT#BLOCKCONSUME=3,1\"", pemro::network::ParseBlockConsume, 1,
         [] {
             auto a = ActRecord(0, 0, 1);
             a.service = 3;
             a.block = 1;
             return a;
         }()},
        {"\",1,0,\"AT#BLOCKCONSUME=7,0\"", pemro::network::ParseBlockConsume, 1,
         [] {
             // The block flag is expected as 0, which is also the value of a new record, so what
             // this row really shows is the service number 7 and the result 1.
             auto a = ActRecord(0, 0, 1);
             a.service = 7;
             return a;
         }()},
        // Nothing behind the '=': the kind is set before the parser gives up.
        {"\",1,0,\"AT#BLOCKCONSUME=", pemro::network::ParseBlockConsume, 0, ActRecord(0, 0, 1)},
        {"\",1,0,\"AT#BLOCKCONSUME=3\"", pemro::network::ParseBlockConsume, 0, ActRecord(0, 0, 1)},
        {"\",1,0,\"AT+CFUN=1\"", pemro::network::ParseBlockConsume, 0, ActRecord(0, 0, 0)},
        {"\",1,0,\"AT+CMGF=1;#CMGS=+39123,\"limit reached\"\"", pemro::network::ParseCmgsAlert, 1,
         [] {
             // The number ends at the comma. The text is what stands between the inner quotes,
             // without the two quotes that close it and the command.
             auto a = ActRecord(0, 0, 2);
             a.phoneNumber = "+39123";
             a.smsText = "limit reached";
             return a;
         }()},
        // Without the doubled quote the whole text part is taken.
        {"\",1,0,AT+CMGF=1;#CMGS=123,plain", pemro::network::ParseCmgsAlert, 1,
         [] {
             auto a = ActRecord(0, 0, 2);
             a.phoneNumber = "123";
             a.smsText = "plain";
             return a;
         }()},
        // An empty text part keeps the number read.
        {"\",1,0,\"AT+CMGF=1;#CMGS=123,", pemro::network::ParseCmgsAlert, 0,
         [] {
             // A result of 0 does not mean an untouched record: kind and number are already set
             // here. An empty number, in the next row, fails before the kind is set.
             auto a = ActRecord(0, 0, 2);
             a.phoneNumber = "123";
             return a;
         }()},
        {"\",1,0,\"AT+CMGF=1;#CMGS=,\"x\"\"", pemro::network::ParseCmgsAlert, 0, ActRecord(0, 0, 0)},
        {"\",1,0,\"AT+CMGF=1;#CMGS=123\"", pemro::network::ParseCmgsAlert, 0, ActRecord(0, 0, 0)},
        {"\",1,0,\"AT#SGACT=1,1;#SSENDLINE=\"tcp alert\"\"", pemro::network::ParseSsendLineAlert, 1,
         [] {
             auto a = ActRecord(0, 0, 3);
             a.tcpText = "tcp alert";
             return a;
         }()},
        {"\",1,0,\"AT#SGACT=1,1;#SSENDLINE=bare", pemro::network::ParseSsendLineAlert, 1,
         [] {
             auto a = ActRecord(0, 0, 3);
             a.tcpText = "bare";
             return a;
         }()},
        {"\",1,0,\"AT#SGACT=1,1;#SSENDLINE=\"open to the end", pemro::network::ParseSsendLineAlert, 1,
         [] {
             // If the closing quote is missing, the text runs to the end of the line. In the last
             // two rows #SSENDLINE= is missing altogether: the parser fails, but the kind is
             // already 3.
             auto a = ActRecord(0, 0, 3);
             a.tcpText = "open to the end";
             return a;
         }()},
        {"\",1,0,\"AT#SGACT=1,1;", pemro::network::ParseSsendLineAlert, 0, ActRecord(0, 0, 3)},
        {"\",1,0,\"AT#SGACT=1,1;#SSEND=\"x\"\"", pemro::network::ParseSsendLineAlert, 0, ActRecord(0, 0, 3)},
    };
    for (const auto& c : cases) {
        ConsumeAction record;
        EXPECT_EQ(c.parse(c.line, record), c.result) << c.line;
        // Whole records are compared, so a parser that writes a field belonging to another kind
        // fails here as well.
        EXPECT_EQ(record, c.expected) << c.line;
    }
}

TEST(ConsumeActions, EvMoniAnswerFillsTheFiveRecords)
{
    ConsumeActions actions;
    actions[4].phoneNumber = "kept"; // not touched by an entry that is recognised as nothing
    const std::string answer = "AT#EVMONI?\r\r\n" + ActEntries(kActMixedEntries) + "\r\nOK\r\n";
    ASSERT_EQ(pemro::network::ParseEvMoniAnswer(answer, actions), 1);

    // The action comes from the label, the enabled flag from the first field behind it, and
    // service and block from the command.
    auto block1 = ActRecord(1, 1, 1);
    block1.service = 1;
    block1.block = 1;
    auto block2 = ActRecord(2, 1, 1); // blocks "SMS All"
    block2.service = 3;
    block2.block = 1;
    auto sms = ActRecord(3, 0, 2);
    sms.phoneNumber = "+39123";
    sms.smsText = "limit reached";
    auto tcp = ActRecord(4, 1, 3);
    tcp.tcpText = "tcp alert";
    // The entry AT+CFUN=1 still gets its action number, but kind 0. An unknown command therefore
    // does not make the whole list fail.
    auto other = ActRecord(5, 0, 0);
    other.phoneNumber = "kept";
    EXPECT_EQ(actions, (ConsumeActions{block1, block2, sms, tcp, other}));
    // Services count from 1 and the table of texts from 0, hence the - 1: service 3 is found at
    // index 2.
    EXPECT_STREQ(pemro::network::kConsumeServiceTexts[actions[1].service - 1], "SMS All");
}

// An alert text may name another kind's command or an entry's label: the entry's own command decides its
// kind, and only the module's labels count.
TEST(ConsumeActions, AlertTextsThatNameOtherCommands)
{
    // The text of the third entry is "CONSUME4" with its quotes, exactly as in the label of the
    // entry behind it. A search for the quoted word alone would stop inside the third entry and
    // cut it short. The first entry would turn into an SMS to number 1 if CMGS= were looked for
    // throughout the line.
    const std::array<std::string, 5> entries{
        "1,0,\"AT#SGACT=1,1;#SSENDLINE=\"CMGS=1,x\"\"",
        "1,0,\"AT#SGACT=1,1;#SSENDLINE=\"BLOCKCONSUME=1,1\"\"",
        "1,0,\"AT+CMGF=1;#CMGS=12,\"CONSUME4\"\"",
        "1,0,\"AT#BLOCKCONSUME=2,0\"",
        "1,0,\"AT#SGACT=1,1;#SSENDLINE=\"CONSUME5\"\"",
    };
    ConsumeActions actions;
    ASSERT_EQ(pemro::network::ParseEvMoniAnswer(ActEntries(entries) + "\r\nOK\r\n", actions), 1);
    EXPECT_EQ(actions[0].kind, 3);
    EXPECT_EQ(actions[0].tcpText, "CMGS=1,x");
    EXPECT_EQ(actions[1].kind, 3);
    EXPECT_EQ(actions[1].tcpText, "BLOCKCONSUME=1,1");
    EXPECT_EQ(actions[2].kind, 2);
    EXPECT_EQ(actions[2].smsText, "CONSUME4");
    EXPECT_EQ(actions[3].kind, 1);
    // Service 2 can come only from the real fourth entry, which proves that the label was not
    // found in the text before it.
    EXPECT_EQ(actions[3].service, 2);
    EXPECT_EQ(actions[4].kind, 3);
    EXPECT_EQ(actions[4].tcpText, "CONSUME5");
}

TEST(ConsumeActions, EvMoniAnswersThatChangeNothing)
{
    std::string noLineEnd = "\r\n" + ActEntries(kActMixedEntries) + "\r\nOK\r\n";
    // Removes the two characters in front of the third entry, so the second one runs straight into
    // it.
    noLineEnd.erase(noLineEnd.find("\r\n#EVMONI: \"CONSUME3\""), 2);
    std::string swapped = ActEntries(kActMixedEntries) + "\r\nOK\r\n";
    // Both places are looked up before either digit is changed. After the first change the first
    // label would read CONSUME2 too, and the second search would find it again. The digit stands 7
    // characters in, behind the word CONSUME.
    const std::size_t one = swapped.find("CONSUME1");
    const std::size_t two = swapped.find("CONSUME2");
    swapped[one + 7] = '2';
    swapped[two + 7] = '1';
    const std::string cases[] = {
        // "CONSUME4" missing
        "\r\n#EVMONI: \"CONSUME1\",1,0,\"AT#BLOCKCONSUME=1,1\"\r\n#EVMONI: \"CONSUME2\",1,0,\"x\"\r\n"
        "#EVMONI: \"CONSUME3\",1,0,\"x\"\r\n#EVMONI: \"CONSUME5\",1,0,\"x\"\r\n\r\nOK\r\n",
        // no final OK behind the last entry
        ActEntries(kActMixedEntries),
        // an entry running into the next without a line end
        noLineEnd,
        // entries out of order
        swapped,
        // a label inside another entry's text does not count without its quotes
        "\r\n#EVMONI: \"CONSUME1\",1,0,\"AT+CMGF=1;#CMGS=1,\"CONSUME2 CONSUME3 CONSUME4 "
        "CONSUME5\"\"\r\n\r\nOK\r\n",
    };
    for (const std::string& answer : cases) {
        ConsumeActions actions;
        // The record starts with recognisable values, so a parser that cleared the records before
        // failing would be noticed, not just one that filled them.
        actions[0] = ActRecord(1, 1, 2);
        actions[0].phoneNumber = "555";
        const ConsumeActions before = actions;
        EXPECT_EQ(pemro::network::ParseEvMoniAnswer(answer, actions), 0) << answer;
        EXPECT_EQ(actions, before) << answer;
    }
}

TEST(ConsumeActions, IpSettingsAnswers)
{
    // The address may be empty as long as its quotes are there, but the port needs a comma behind
    // it: 5000 followed directly by the line end is refused. A refused answer leaves both old
    // values, and the port stays text throughout.
    const struct {
        const char* answer;
        int result;
        ConsumeIpSettings settings;
    } cases[] = {
        {"\r\n#IPCONSUMECFG: 1,0,\"10.1.2.3\",5000,0\r\n\r\nOK\r\n", 1, {"10.1.2.3", "5000"}},
        {"\r\n#IPCONSUMECFG: 1,0,\"\",0,0\r\n\r\nOK\r\n", 1, {"", "0"}},
        {"\r\n#IPCONSUMECFG: 1,0,10.1.2.3,5000,0\r\n\r\nOK\r\n", 0, {"old", "1"}},   // no quote
        {"\r\n#IPCONSUMECFG: 1,0,\"10.1.2.3\"\r\n\r\nOK\r\n", 0, {"old", "1"}},      // no comma behind
        {"\r\n#IPCONSUMECFG: 1,0,\"10.1.2.3\",5000\r\n\r\nOK\r\n", 0, {"old", "1"}}, // port not closed
        {"\r\n+IPCONSUMECFG: 1,0,\"10.1.2.3\",5000,0\r\n\r\nOK\r\n", 0, {"old", "1"}},
    };
    for (const auto& c : cases) {
        ConsumeIpSettings settings{"old", "1"};
        EXPECT_EQ(pemro::network::ParseIpConsumeCfgAnswer(c.answer, settings), c.result) << c.answer;
        EXPECT_EQ(settings, c.settings) << c.answer;
    }
}

TEST(ConsumeActions, ReadsOverTheChannel)
{
    {
        ActBench bench;
        const std::string answer = "AT#EVMONI?\r\r\n" + ActEntries(kActMixedEntries) + "\r\nOK\r\n";
        bench.device->Answer("\r\nstale\r\n").Expect("AT#EVMONI?\r").Answer(answer);
        ConsumeActions actions;
        EXPECT_EQ(pemro::network::ReadEvMoni(*bench.channel, *bench.clock, actions, bench.Echo()), 1);
        EXPECT_EQ(actions[3].tcpText, "tcp alert");
        // The text that was waiting before the query is not part of the echo.
        EXPECT_EQ(bench.echoed, std::vector<std::string>{answer});
    }
    {
        // The final OK of the list arrives late; an "OK" inside an alert text does not end the wait.
        ActBench bench;
        const std::string all = ActEntries(kActMixedEntries);
        // The first entry is sent on its own in head, so the rest has to begin at the second entry
        // to make a complete list of five.
        const std::string kRest = all.substr(all.find("#EVMONI: \"CONSUME2"));
        const std::string head = "AT#EVMONI?\r\r\n#EVMONI: \"CONSUME1\",1,0,\"AT+CMGF=1;#CMGS=1,\"OK\"\"\r\n";
        bench.device->Expect("AT#EVMONI?\r").Answer(head).AnswerLate(1s, kRest + "\r\nOK\r\n");
        ConsumeActions actions;
        // If the quoted OK ended the wait, only the first entry would be there and the parse would
        // return 0. A result of 1 shows that the reader waited for the part that comes a second
        // later.
        EXPECT_EQ(pemro::network::ReadEvMoni(*bench.channel, *bench.clock, actions, bench.Echo()), 1);
        EXPECT_EQ(actions[0].smsText, "OK");
        EXPECT_EQ(actions[1].service, 3);
    }
    {
        ActBench bench; // silence
        bench.device->Expect("AT#EVMONI?\r");
        ConsumeActions actions;
        // Silence ends in 0 as well, and the records stay as they were created.
        EXPECT_EQ(pemro::network::ReadEvMoni(*bench.channel, *bench.clock, actions, bench.Echo()), 0);
        EXPECT_EQ(actions, ConsumeActions{});
    }
    {
        ActBench bench;
        bench.device->Expect("AT#IPCONSUMECFG?\r")
            .Answer("AT#IPCONSUMECFG?\r\r\n#IPCONSUMECFG: 1,0,\"1.2.3.4\",80,0\r\n\r\nOK\r\n");
        ConsumeIpSettings settings;
        EXPECT_EQ(pemro::network::ReadIpConsumeCfg(*bench.channel, *bench.clock, settings, bench.Echo()), 1);
        EXPECT_EQ(settings, (ConsumeIpSettings{"1.2.3.4", "80"}));
    }
    {
        ActBench bench;
        bench.device->Expect("AT#IPCONSUMECFG?\r").Answer("AT#IPCONSUMECFG?\r\r\nERROR\r\n");
        ConsumeIpSettings settings{"x", "y"};
        // The time is taken from the bench's manual clock, so the check measures the wait in
        // virtual time and does not depend on the speed of the machine.
        const auto start = bench.manual.Now();
        EXPECT_EQ(pemro::network::ReadIpConsumeCfg(*bench.channel, *bench.clock, settings, bench.Echo()), 0);
        EXPECT_LT(bench.manual.Now() - start, 4000ms); // ERROR ends the wait
        EXPECT_EQ(settings, (ConsumeIpSettings{"x", "y"}));
    }
}

TEST(ConsumeActions, FormChecks)
{
    // Three forms that pass the check. The cases below change one field at a time, so a refusal
    // can be traced to that field.
    const ConsumeActionForm block = ActBlockForm(2, true, true, 2);
    const ConsumeActionForm sms = ActSmsForm(3, false, "+39123", "limit");
    const ConsumeActionForm tcp = ActTcpForm(4, false, "alert", "10.0.0.1", "5000");
    // The form is taken by value, so a change stays within its own case and the three base forms
    // remain valid.
    const auto with = [](ConsumeActionForm form, auto change) {
        change(form);
        return form;
    };
    const char* const kNotQuotable =
        "The alerting text must not contain quotes, backslashes, line ends or Ctrl-Z";
    const char* const kBadIp = "The IP address must be four numbers from 0 to 255 separated by dots";
    const char* const kBadPort = "The port must be a number from 1 to 65535";
    // A null refusal means that the form is accepted. Service indexes run from 0 to 6, so -1 and 7
    // are the nearest wrong values. A plus sign is accepted in front of the number but not inside
    // it, while * and - may occur. Backslashes are refused in texts because \22 is the written
    // form of a quote.
    const struct {
        ConsumeActionForm form;
        const char* refusal;
    } cases[] = {
        {block, nullptr},
        {with(block, [](auto& f) { f.serviceIndex = -1; }), "Error blockconsume"},
        {with(block, [](auto& f) { f.serviceIndex = 7; }), "Error blockconsume"},
        {sms, nullptr},
        {with(sms, [](auto& f) { f.phoneNumber = "*31-0"; }), nullptr},
        {with(sms, [](auto& f) { f.phoneNumber = ""; }), "Error zero length for tel nbr"},
        {with(sms, [](auto& f) { f.phoneNumber = "39+123"; }), "The telephone number must not have letters"},
        {with(sms, [](auto& f) { f.phoneNumber = "a39123"; }), "The telephone number must not have letters"},
        {with(sms, [](auto& f) { f.phoneNumber = "123\""; }), "The telephone number must not have letters"},
        {with(sms, [](auto& f) { f.text = ""; }), "No text for the SMS"},
        {with(sms, [](auto& f) { f.text = "a\"b"; }), kNotQuotable},
        {with(sms, [](auto& f) { f.text = "a\\22b"; }), kNotQuotable},
        {with(sms, [](auto& f) { f.text = "a\rb"; }), kNotQuotable},
        {with(sms, [](auto& f) { f.text = "a\nb"; }), kNotQuotable},
        {with(sms, [](auto& f) { f.text = "a\x1a"; }), kNotQuotable},
        {tcp, nullptr},
        {with(tcp, [](auto& f) { f.text = ""; }), "No text for the TCP"},
        {with(tcp, [](auto& f) { f.text = "x\";AT+CFUN=0;\""; }), kNotQuotable},
        {with(tcp, [](auto& f) { f.ipAddress = "255.255.255.255"; }), nullptr},
        {with(tcp, [](auto& f) { f.ipAddress = ""; }), kBadIp},
        {with(tcp, [](auto& f) { f.ipAddress = "10.0.0"; }), kBadIp},
        {with(tcp, [](auto& f) { f.ipAddress = "10.0.0.256"; }), kBadIp},
        {with(tcp, [](auto& f) { f.ipAddress = "10.0..1"; }), kBadIp},
        {with(tcp, [](auto& f) { f.ipAddress = "10.0.0.1.2"; }), kBadIp},
        {with(tcp, [](auto& f) { f.ipAddress = "10.0.0.1\",9"; }), kBadIp},
        {with(tcp, [](auto& f) { f.port = "65535"; }), nullptr},
        {with(tcp, [](auto& f) { f.port = ""; }), kBadPort},
        {with(tcp, [](auto& f) { f.port = "0"; }), kBadPort},
        {with(tcp, [](auto& f) { f.port = "65536"; }), kBadPort},
        {with(tcp, [](auto& f) { f.port = "80\r"; }), kBadPort},
        {with(block, [](auto& f) { f.kind = 0; }), "Error evmoni"},
    };
    for (const auto& c : cases) {
        const char* refusal = pemro::network::CheckConsumeActionForm(c.form);
        // EXPECT_STREQ treats a null pointer as equal only to another null pointer, so an accepted
        // form is not confused with one refused by an empty message.
        EXPECT_STREQ(refusal, c.refusal) << c.form.kind << " " << c.form.phoneNumber << " " << c.form.text
                                         << " " << c.form.ipAddress << " " << c.form.port;
    }
}

TEST(ConsumeActions, WriteCommands)
{
    // The first number behind the label is the enabled flag and the last one in BLOCKCONSUME is
    // the block flag. The TCP row has no address or port on purpose: this command does not carry
    // them, since they travel in #IPCONSUMECFG.
    const struct {
        ConsumeActionForm form;
        const char* command;
    } cases[] = {
        {ActBlockForm(5, true, false, 6), "AT#EVMONI=\"CONSUME5\",1,0,\"AT#BLOCKCONSUME=7,0\"\r"},
        {ActBlockForm(1, false, true, 0), "AT#EVMONI=\"CONSUME1\",0,0,\"AT#BLOCKCONSUME=1,1\"\r"},
        {ActSmsForm(3, true, "+39123", "limit reached"),
         "AT#EVMONI=\"CONSUME3\",1,0,\"AT+CMGF=1;#CMGS=+39123,\\22limit reached\\22\"\r"},
        {ActTcpForm(4, false, "over", "", ""),
         "AT#EVMONI=\"CONSUME4\",0,0,\"AT#SGACT=1,1;#SSENDLINE=\\22over\\22\"\r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pemro::network::EvMoniWriteCommand(c.form), c.command);
    EXPECT_EQ(pemro::network::IpConsumeCfgWriteCommand(ActTcpForm(1, true, "t", "10.0.0.1", "5000")),
              "AT#IPCONSUMECFG=1,0,\"10.0.0.1\",5000\r");
}

// The module's answer to one command: its echo and a final result; silence when result is empty.
std::string ActReply(const std::string& command, const std::string& result)
{
    // The command already ends with \r, so the echo and the line break together read \r\r\n, as in
    // the answers written out above.
    return result.empty() ? std::string{} : command + "\r\n" + result + "\r\n";
}

TEST(ConsumeActions, WriteSequenceStopsAtTheFirstCommandWithoutItsOwnOk)
{
    const ConsumeActionForm tcp = ActTcpForm(4, true, "over", "10.0.0.1", "5000");
    // The expected commands come from the same builders that WriteConsumeAction is checked with,
    // so this test is about order and stopping; the exact spelling is fixed in the test above.
    const std::string ip = pemro::network::IpConsumeCfgWriteCommand(tcp);
    const std::string entry = pemro::network::EvMoniWriteCommand(tcp);
    const std::string enable(pemro::network::kEnaEvMoniCommand);
    // An empty result means silence. The sent column lists the commands that must have gone out,
    // and nothing may follow the first one that failed.
    const struct {
        const char* ipResult;
        const char* entryResult;
        const char* enableResult;
        bool ok;
        std::string sent;
    } cases[] = {
        {"OK", "OK", "OK", true, ip + entry + enable},
        {"ERROR", "", "", false, ip},
        {"", "", "", false, ip},
        {"+CME ERROR: 4", "", "", false, ip},
        // A later command whose answer is missing cannot borrow the OK of the one before.
        {"OK", "", "", false, ip + entry},
        {"OK", "ERROR", "", false, ip + entry},
        {"OK", "OK", "", false, ip + entry + enable},
        {"OK", "OK", "ERROR", false, ip + entry + enable},
    };
    for (const auto& c : cases) {
        ActBench bench;
        bench.device->Expect(ip).Answer(ActReply(ip, c.ipResult));
        // The next command is put into the script only if the one before it is answered with OK.
        // With OK and then ERROR the enabling command is not expected, so sending it anyway would
        // show in Received.
        if (std::string(c.ipResult) == "OK")
            bench.device->Expect(entry).Answer(ActReply(entry, c.entryResult));
        if (std::string(c.entryResult) == "OK")
            bench.device->Expect(enable).Answer(ActReply(enable, c.enableResult));
        const auto result =
            pemro::network::WriteConsumeAction(*bench.channel, *bench.clock, tcp, bench.Echo());
        const std::string label = std::string(c.ipResult) + "/" + c.entryResult + "/" + c.enableResult;
        EXPECT_EQ(result.ok, c.ok) << label;
        // A null refusal with ok false says that the form was fine and the module did not confirm;
        // a refused form is reported before a command is sent.
        EXPECT_EQ(result.refusal, nullptr) << label;
        EXPECT_EQ(bench.device->Received(), c.sent) << label;
        EXPECT_EQ(bench.device->Mismatch(), "") << label;
        if (c.ok) {
            // There is one echoed text for each command, in sending order: address first, then the
            // entry, then the switch that enables the monitor.
            EXPECT_EQ(bench.echoed, (std::vector<std::string>{ActReply(ip, "OK"), ActReply(entry, "OK"),
                                                              ActReply(enable, "OK")}));
        }
    }
}

TEST(ConsumeActions, WriteSendsNothingForARefusedForm)
{
    const ConsumeActionForm forms[] = {
        // The text would close the quoted command and append one of its own.
        ActTcpForm(4, true, "x\\22;AT+CFUN=4", "10.0.0.1", "5000"),
        ActTcpForm(4, true, "", "10.0.0.1", "5000"),
        ActTcpForm(4, true, "x", "10.0.0.1\";", "5000"),
        ActSmsForm(2, true, "", "x"),
        // No record shown yet: there is no label to write.
        ActBlockForm(0, true, true, 0),
    };
    for (const auto& form : forms) {
        ActBench bench;
        // An OK is already waiting in the channel, and it must not turn a refused form into a
        // success.
        bench.device->Answer("\r\nOK\r\n");
        const auto result =
            pemro::network::WriteConsumeAction(*bench.channel, *bench.clock, form, bench.Echo());
        EXPECT_FALSE(result.ok) << form.text;
        // The whole form is checked before the first command. The second form has a good address
        // and port but no text, and even its #IPCONSUMECFG command must not go out, or the module
        // would be left with half a change.
        EXPECT_EQ(bench.device->Received(), "") << form.text;
    }
}

TEST(ConsumeActions, BlockWriteAndWhatIsStored)
{
    ActBench bench;
    // A block action needs no address, so two commands are expected here instead of the three of a
    // TCP action.
    const ConsumeActionForm form = ActBlockForm(5, true, false, 6);
    const std::string entry = "AT#EVMONI=\"CONSUME5\",1,0,\"AT#BLOCKCONSUME=7,0\"\r";
    bench.device->Expect(entry)
        .Answer(ActReply(entry, "OK"))
        .Expect("AT#ENAEVMONI=1\r")
        .Answer(ActReply("AT#ENAEVMONI=1\r", "OK"));
    EXPECT_TRUE(pemro::network::WriteConsumeAction(*bench.channel, *bench.clock, form, bench.Echo()).ok);
    EXPECT_TRUE(bench.device->ScriptDone());

    // The earlier record is a TCP one with its own text and address, which makes it visible what a
    // write of another kind leaves alone.
    ConsumeAction before = ActRecord(5, 0, 3);
    before.tcpText = "old";
    before.ipAddress = "1.1.1.1";
    // Kind, enabled flag and service come from the form, with index 6 becoming service 7. The
    // block flag is 0 because the form has block false.
    ConsumeAction stored = pemro::network::StoredConsumeAction(before, form);
    ConsumeAction expected = ActRecord(5, 1, 1);
    expected.service = 7;
    expected.tcpText = "old"; // only a TCP write changes the TCP fields
    expected.ipAddress = "1.1.1.1";
    EXPECT_EQ(stored, expected);

    const ConsumeActionForm tcp = ActTcpForm(2, false, "t", "2.2.2.2", "9");
    stored = pemro::network::StoredConsumeAction(before, tcp);
    EXPECT_EQ(stored.kind, 3);
    EXPECT_EQ(stored.tcpText, "t");
    EXPECT_EQ(stored.ipAddress, "2.2.2.2");
    EXPECT_EQ(stored.port, "9");
}

} // namespace
