/*
 * Checks script commands that send a line to the module and wait for its answer, by posting each
 * one to a scripted module and comparing everything it leaves behind. An exchange takes the
 * module, drops old input, sends, waits in virtual time, writes the answer or a notice, and lets
 * go. Some commands then run an action chosen by the outcome; the quick ones stop there. Table
 * tests build a fresh bench per case, because output, actions, holds and elapsed time add up on
 * one bench. The module's answer has to be scripted before the command is posted.
 */
#include "pemro/scriptwait/exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "pemro/connection/moduleport.h"
#include "pemro/script/keywords.h"
#include "support/foreignhold.h"
#include "support/wait.h"
#include "support/waitbench.h"

namespace {

using namespace pemro::script;
using pemro::SendOrigin;
using Action = testsupport::FakeWaitHost::Action;
using namespace std::chrono_literals;

// Puts the marker in front of a remark. The caller supplies the line end, so the module's output
// can follow directly.
std::string Remark(const std::string& text)
{
    return std::string(pemro::scriptwait::kRemarkMarker) + text;
}

// The notice that follows the sent command when time runs out. The number is passed as text
// because the cases check what is printed, for instance 1.5s printed as 1000.
std::string Expired(const std::string& ms)
{
    return "\r\n\r\n" + ms + "ms Timer Expired\r\nStill waiting for final result code\r\n";
}

// Gives each test its own bench and a short name for its host. The release check reads that bench,
// so tests that build further benches have to repeat the checks they need.
class ScriptWaitExchange : public ::testing::Test {
protected:
    // What every finished exchange leaves: the module held once and let go, no wait cursor, input cleared.
    void ExpectReleased()
    {
        EXPECT_EQ(host.holdsSeen, (std::vector<std::string>{"a script wait"}));
        EXPECT_EQ(host.cursor, 0);
        EXPECT_EQ(host.holds.HeldBy(), "");
        // Input left in the channel would be picked up later as if it were new, so an answer that
        // was cut for output must still be read to its end.
        EXPECT_EQ(host.channel->RxAvailable(), 0);
    }

    testsupport::WaitBench bench;
    // Must stay declared after bench: members are initialised in order of declaration, and this
    // reference is bound to a part of it.
    testsupport::FakeWaitHost& host = bench.host;
};

// ---- the common wait step ----

TEST_F(ScriptWaitExchange, OutcomesOfTheThreeCommands)
{
    // WAIT_FOR_OK and WAIT_OK_ERROR print the same remark, so the output does not tell which of
    // the two ran.
    const std::string okRemark = Remark("Call to WAIT_FOR_OK\r\n");
    const std::string connectRemark = Remark("Calling WAIT-FOR-CONNECT Result Code\r\n");
    const std::string ok = "AT+CSQ\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n";
    const std::string error = "AT+CSQ\r\r\nERROR\r\n";
    const std::string cme = "AT+CSQ\r\r\n+CME ERROR: 10\r\n";
    const std::string both = "AT+CSQ\r\r\nERROR\r\n\r\nOK\r\n"; // ERROR first, OK still wins
    const std::string connect = "ATD*99#\r\r\nCONNECT\r\n";
    // Five fields, with the error action between OnOK and the time-out action. The two commands
    // below have four, so their time-out action is the fourth field.
    const std::string okError = "VH##WAIT_OK_ERROR \"AT+CSQ\"~2s~\"A-OK\"~\"A-ERR\"~\"A-TO\"";
    const std::string forOk = "VH##WAIT_FOR_OK \"AT+CSQ\"~2s~\"A-OK\"~\"A-TO\"";
    const std::string forConnect = "VH##WAIT_FOR_CONNECT \"ATD*99#\"~2s~\"A-CON\"~\"A-TO\"";
    // An ERROR ends each of the three waits early. WAIT_FOR_OK and WAIT_FOR_CONNECT have no field
    // for it and then run nothing, which differs from a time-out, where their last field runs. In
    // "connect/ok" the wait goes on to its end, and the command is printed in place of the OK that
    // came.
    const struct {
        const char* name;
        int id;
        std::string text;
        std::string answer; // empty: the module stays silent
        std::string output;
        std::vector<std::string> actions;
    } cases[] = {
        {"ok/ok", ID_VH_WAIT_FOR_OK, forOk, ok, okRemark + ok, {"A-OK"}},
        {"ok/error", ID_VH_WAIT_FOR_OK, forOk, error, okRemark + error, {}},
        {"ok/cme", ID_VH_WAIT_FOR_OK, forOk, cme, okRemark + cme, {}},
        {"ok/both", ID_VH_WAIT_FOR_OK, forOk, both, okRemark + both, {"A-OK"}},
        {"ok/timeout", ID_VH_WAIT_FOR_OK, forOk, "", okRemark + "AT+CSQ\r" + Expired("2000"), {"A-TO"}},
        {"okerror/ok", ID_VH_WAIT_OK_ERROR, okError, ok, okRemark + ok, {"A-OK"}},
        {"okerror/error", ID_VH_WAIT_OK_ERROR, okError, error, okRemark + error, {"A-ERR"}},
        {"okerror/cme", ID_VH_WAIT_OK_ERROR, okError, cme, okRemark + cme, {"A-ERR"}},
        {"okerror/both", ID_VH_WAIT_OK_ERROR, okError, both, okRemark + both, {"A-OK"}},
        {"okerror/timeout",
         ID_VH_WAIT_OK_ERROR,
         okError,
         "",
         okRemark + "AT+CSQ\r" + Expired("2000"),
         {"A-TO"}},
        {"connect/connect", ID_VH_WAIT_FOR_CONNECT, forConnect, connect, connectRemark + connect, {"A-CON"}},
        {"connect/error",
         ID_VH_WAIT_FOR_CONNECT,
         forConnect,
         "ATD*99#\r\r\nERROR\r\n",
         connectRemark + "ATD*99#\r\r\nERROR\r\n",
         {}},
        // OK is not what VH##WAIT_FOR_CONNECT waits for.
        {"connect/ok",
         ID_VH_WAIT_FOR_CONNECT,
         forConnect,
         "ATD*99#\r\r\nOK\r\n",
         connectRemark + "ATD*99#\r" + Expired("2000"),
         {"A-TO"}},
        {"connect/timeout",
         ID_VH_WAIT_FOR_CONNECT,
         forConnect,
         "",
         connectRemark + "ATD*99#\r" + Expired("2000"),
         {"A-TO"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WaitBench fresh;
        // The connect cases dial while the others ask for the signal, so the expected bytes follow
        // from the command id.
        const std::string sent = c.id == ID_VH_WAIT_FOR_CONNECT ? "ATD*99#\r" : "AT+CSQ\r";
        fresh.host.device->Expect(sent);
        if (!c.answer.empty())
            fresh.host.device->Answer(c.answer);
        ASSERT_TRUE(fresh.Post(c.id, c.text));
        EXPECT_EQ(fresh.host.Received(), sent);
        EXPECT_EQ(fresh.host.output, c.output);
        std::vector<Action> actions;
        // The table lists action texts alone. Each is expected with the origin Script, and
        // comparing whole lists also catches an extra action or a wrong order.
        for (const std::string& a : c.actions)
            actions.push_back({a, SendOrigin::Script});
        EXPECT_EQ(fresh.host.actions, actions);
        EXPECT_EQ(fresh.host.holdsSeen, (std::vector<std::string>{"a script wait"}));
        EXPECT_EQ(fresh.host.cursor, 0);
        EXPECT_EQ(fresh.host.channel->RxAvailable(), 0);
        // 100 ms before sending, then the time-out or 100 ms to let the module finish.
        EXPECT_EQ(fresh.host.ElapsedMs(),
                  c.answer.empty() || c.name == std::string("connect/ok") ? 2100 : 200);
    }
}

TEST_F(ScriptWaitExchange, TimeoutFieldUnitsAndBadValues)
{
    // A number is read as far as it goes and the unit is taken from the end: 1.5s gives 1 and then
    // seconds, so 1000 ms. The capital S in 10S is no unit, which leaves 10 ms. Negative and
    // unreadable values become 0.
    const struct {
        const char* timeout;
        std::int64_t waitedMs;
        const char* written;
    } cases[] = {
        {"2s", 2000, "2000"},   {"500ms", 500, "500"}, {"500", 500, "500"},
        {"1.5s", 1000, "1000"}, {"10S", 10, "10"},     {"abc", 0, "0"},
        {"-5s", 0, "0"},        {"\"2s\"", 0, "0"}, // the time-out keeps its quotes, so no unit is seen and
                                                    // no number read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        testsupport::WaitBench fresh;
        fresh.Post(ID_VH_WAIT_FOR_OK, std::string("VH##WAIT_FOR_OK AT~") + c.timeout + "~A~B");
        EXPECT_EQ(fresh.host.output, Remark("Call to WAIT_FOR_OK\r\n") + "AT\r" + Expired(c.written));
        // Exact equality is possible because the clock is virtual. A time-out of 0 still includes
        // the 100 ms before sending, and its time-out action still runs.
        EXPECT_EQ(fresh.host.ElapsedMs(), 100 + c.waitedMs);
        EXPECT_EQ(fresh.host.actions, (std::vector<Action>{{"B", SendOrigin::Script}}));
    }
}

TEST_F(ScriptWaitExchange, HugeTimeoutStaysLongInsteadOfWrapping)
{
    // 99999999 minutes do not fit 32 bits; cut short by wrapping, the wait would miss an answer after 5 s.
    host.device->Expect("AT\r").AnswerLate(5s, "AT\r\r\nOK\r\n");
    // 99999999 minutes are 5999999940000 ms. Reduced to a signed 32-bit number that would be
    // -69372512, so the wait would be over before the late answer. Action A proves that the answer
    // was still awaited.
    bench.Post(ID_VH_WAIT_FOR_OK, "VH##WAIT_FOR_OK AT~99999999m~A~B");
    EXPECT_EQ(host.actions, (std::vector<Action>{{"A", SendOrigin::Script}}));
}

// Shows how one command line is cut into fields. Quotes around the command come off as a pair or
// not at all, while an action loses a quote at either end by itself.
TEST_F(ScriptWaitExchange, FieldsAndQuoteRules)
{
    // An action list of {""} means one action with empty text was run; {} means none was. In the
    // row AT~~1s~~A~~~B the separators collapse to AT, 1s, A, B, so B is the time-out action.
    const struct {
        const char* text;
        const char* sent;
        bool answered; // with OK, else silent until the time-out
        std::vector<std::string> actions;
    } cases[] = {
        // An action written as a pair of quotes is empty and still runs.
        {"VH##WAIT_FOR_OK \"AT+CSQ\"~1s~\"\"~\"T\"", "AT+CSQ\r", true, {""}},
        {"VH##WAIT_FOR_OK \"AT+CSQ\"~1s~\"\"~\"T\"", "AT+CSQ\r", false, {"T"}},
        // Quote at one end of the command: sent as written.
        {"VH##WAIT_FOR_OK \"AT+CSQ~1s~A", "\"AT+CSQ\r", true, {"A"}},
        {"VH##WAIT_FOR_OK AT+CSQ\"~1s~A", "AT+CSQ\"\r", true, {"A"}},
        // Actions lose one quote at each end, independently.
        {"VH##WAIT_FOR_OK AT~1s~\"A~B\"", "AT\r", true, {"A"}},
        {"VH##WAIT_FOR_OK AT~1s~\"A~B\"", "AT\r", false, {"B"}},
        {"VH##WAIT_FOR_OK AT~1s~\"\"A\"\"", "AT\r", true, {"\"A\""}},
        // Adjacent separators give no empty field: the later fields move left.
        {"VH##WAIT_FOR_OK AT~~1s~~A~~~B", "AT\r", false, {"B"}},
        {"VH##WAIT_FOR_OK ~AT~1s~A~B~", "AT\r", true, {"A"}},
        // A line that ends after its OnOK has no time-out action.
        {"VH##WAIT_FOR_OK AT~1s~A", "AT\r", false, {}},
        // The character after the keyword is dropped whatever it is.
        {"VH##WAIT_FOR_OKxAT~1s~A", "AT\r", true, {"A"}},
        {"VH##WAIT_FOR_OK\tAT~1s~A", "AT\r", true, {"A"}},
        // A field of blanks ends the reading: the time-out and both actions are empty.
        {"VH##WAIT_FOR_OK AT~   ~A~B", "AT\r", false, {}},
        // Fields beyond the command's own are ignored.
        {"VH##WAIT_FOR_OK AT~1s~A~B~C~D~E~F~G~H~I~J~K~L~M~N~O~P~Q~R~S~T~U~V~W~X~Y~Z~1~2~3~4~5~6~7~8~9~0~a~b~c"
         "~d~e~f~g~h~i~j~k~l~m~n~o~p~q~r~s~t~u~v~w~x~y",
         "AT\r",
         false,
         {"B"}},
        // CP1252 bytes and white space inside the command go out as they are.
        {"VH##WAIT_FOR_OK \"AT+CPBW=1,\"\xE9\xA7\x80\"\"~1s~A", "AT+CPBW=1,\"\xE9\xA7\x80\"\r", true, {"A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::WaitBench fresh;
        fresh.host.device->Expect(c.sent);
        // The answer has no echo, so these rows depend on the OK alone and not on how the command
        // was quoted.
        if (c.answered)
            fresh.host.device->Answer("\r\nOK\r\n");
        fresh.Post(ID_VH_WAIT_FOR_OK, c.text);
        // Compared byte for byte, so a quote that was wrongly kept or dropped shows up even where
        // the action would be the same.
        EXPECT_EQ(fresh.host.Received(), c.sent);
        std::vector<Action> actions;
        for (const std::string& a : c.actions)
            actions.push_back({a, SendOrigin::Script});
        EXPECT_EQ(fresh.host.actions, actions);
    }
}

TEST_F(ScriptWaitExchange, OkErrorReadsFiveFieldsAndRunsAnEmptyOnError)
{
    // OnERROR is a pair of quotes, an empty action that is nevertheless run. The empty text in the
    // list is the proof.
    host.device->Expect("AT\r").Answer("AT\r\r\nERROR\r\n");
    bench.Post(ID_VH_WAIT_OK_ERROR, "VH##WAIT_OK_ERROR AT~1s~A~\"\"~T");
    EXPECT_EQ(host.actions, (std::vector<Action>{{"", SendOrigin::Script}}));

    testsupport::WaitBench late;
    // Nothing is scripted, so the wait expires. Getting T rather than E shows that the fifth field
    // is the time-out action here.
    late.Post(ID_VH_WAIT_OK_ERROR, "VH##WAIT_OK_ERROR AT~1s~A~E~T");
    EXPECT_EQ(late.host.actions, (std::vector<Action>{{"T", SendOrigin::Script}}));
}

TEST_F(ScriptWaitExchange, EmptyCommandStillSendsALoneReturnWithNoWait)
{
    // With no fields read the time-out is 0 and both actions are empty, yet the exchange still
    // sends and reports. In the third row the quoted pair fills the first field, so 5s and B keep
    // their places. Bare separators would be swallowed.
    const struct {
        const char* text;
        std::string output;
        std::vector<Action> actions;
    } cases[] = {
        {"VH##WAIT_FOR_OK", Remark("Call to WAIT_FOR_OK\r\n") + "\r" + Expired("0"), {}},
        {"VH##WAIT_FOR_OK ~~~", Remark("Call to WAIT_FOR_OK\r\n") + "\r" + Expired("0"), {}},
        // A pair of quotes is an empty command that keeps the later fields in place.
        {"VH##WAIT_FOR_OK \"\"~5s~A~B",
         Remark("Call to WAIT_FOR_OK\r\n") + "\r" + Expired("5000"),
         {{"B", SendOrigin::Script}}},
        // Matching neither form (the keyword differs in case): no remark, no fields.
        {"VH##Wait_For_Ok AT~5s~A~B", "\r" + Expired("0"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::WaitBench fresh;
        fresh.Post(ID_VH_WAIT_FOR_OK, c.text);
        // The return is added to the command even when that is empty, so one byte goes out in each
        // of these rows.
        EXPECT_EQ(fresh.host.Received(), "\r");
        EXPECT_EQ(fresh.host.output, c.output);
        EXPECT_EQ(fresh.host.actions, c.actions);
    }
}

// The origin travels from the posted command to the action it leads to. A command from the user is
// the exception: its action counts as coming from a script.
TEST_F(ScriptWaitExchange, ActionsKeepTheOriginOfTheRunThatAskedForTheWait)
{
    for (const SendOrigin origin : {SendOrigin::User, SendOrigin::Sequence, SendOrigin::ControlInterface}) {
        testsupport::WaitBench fresh;
        fresh.host.device->Expect("AT\r").Answer("\r\nOK\r\n");
        fresh.Post(ID_VH_WAIT_FOR_OK, "VH##WAIT_FOR_OK AT~1s~A", origin);
        const SendOrigin expected = origin == SendOrigin::User ? SendOrigin::Script : origin;
        EXPECT_EQ(fresh.host.actions, (std::vector<Action>{{"A", expected}}));
    }
}

TEST_F(ScriptWaitExchange, TheModuleIsHeldWhileItIsAsked)
{
    // One command with a time-out field and actions, and one quick wait, so both kinds are seen to
    // hold the module.
    for (const int id : {ID_VH_WAIT_FOR_OK, ID_VH_WOK}) {
        testsupport::WaitBench fresh;
        std::vector<std::string> seen; // who held the module at each send
        // The holder has to be noted while the command arrives. After Post returns the module has
        // been let go, and a check there could not tell whether it was ever held during the
        // sending.
        fresh.host.device->OnReceived([&](const std::string&) { seen.push_back(fresh.host.holds.HeldBy()); });
        fresh.host.device->Expect("AT\r").Answer("\r\nOK\r\n");
        fresh.Post(id, id == ID_VH_WOK ? "VH##WOK AT" : "VH##WAIT_FOR_OK AT~1s~A");
        // One entry also means one send: a command written in two parts would be noted twice.
        EXPECT_EQ(seen, (std::vector<std::string>{"a script wait"}));
        EXPECT_EQ(fresh.host.holds.HeldBy(), "");
    }
}

TEST_F(ScriptWaitExchange, InputFromBeforeTheCommandCannotAnswerIt)
{
    // An OK that was already waiting, beyond the first 1024 bytes, must not end the wait.
    host.device->Deliver(std::string(3000, 'x') + "\r\nOK\r\n");
    // Set up after the old input was delivered and without an answer, so the waiting OK is the one
    // thing that could end the wait early.
    host.device->Expect("AT\r");
    bench.Post(ID_VH_WAIT_FOR_OK, "VH##WAIT_FOR_OK AT~1s~A~T");
    // T shows that the full second was waited. Clearing a single block of 1024 bytes would leave
    // the tail with the OK in place, and A would run.
    EXPECT_EQ(host.actions, (std::vector<Action>{{"T", SendOrigin::Script}}));
    EXPECT_EQ(host.output, Remark("Call to WAIT_FOR_OK\r\n") + "AT\r" + Expired("1000"));
    ExpectReleased();
}

TEST_F(ScriptWaitExchange, LongAnswerIsWrittenUpTo1024BytesAndTheRestCleared)
{
    // 1506 bytes in all. The first 1024 are written, and the other 482, with the OK among them,
    // have to be read and dropped.
    const std::string answer = std::string(1500, 'y') + "\r\nOK\r\n";
    host.device->Expect("AT\r").Answer(answer);
    bench.Post(ID_VH_WAIT_FOR_OK, "VH##WAIT_FOR_OK AT~1s~A");
    EXPECT_EQ(host.output, Remark("Call to WAIT_FOR_OK\r\n") + answer.substr(0, 1024));
    // The OK was found although it lies behind the part that is written, so the search is not
    // limited to the printed bytes.
    EXPECT_EQ(host.actions, (std::vector<Action>{{"A", SendOrigin::Script}}));
    ExpectReleased();
}

TEST_F(ScriptWaitExchange, AnswerWithNulBytesIsWrittenWhole)
{
    // The length has to be given explicitly. Built from the pointer alone, the string would end at
    // the first NUL after three bytes. The 1 taken off is the terminator that the compiler adds to
    // the array.
    const char bytes[] = "AT\r\0\r\n\xA7\0OK\r\n\r\nOK\r\n";
    const std::string answer(bytes, sizeof bytes - 1);
    host.device->Expect("AT\r").Answer(answer);
    bench.Post(ID_VH_WAIT_FOR_OK, "VH##WAIT_FOR_OK AT~1s~A");
    EXPECT_EQ(host.output, Remark("Call to WAIT_FOR_OK\r\n") + answer);
}

// Prepares the form whose fields stand in a list of labelled items instead of in the command text.
class ScriptWaitMultiLine : public ScriptWaitExchange {
protected:
    // A root holding the keyword item and the given items after it; the keyword item is selected.
    void Items(const std::string& keyword, const std::vector<std::string>& items)
    {
        const pemro::TreeItem root = host.tree.InsertItem("Root");
        // An item ahead of the keyword makes sure that reading starts behind the selection and not
        // at the first child of the root.
        host.tree.InsertItem("VH##COMMENT before", root);
        const pemro::TreeItem item = host.tree.InsertItem(keyword, root);
        for (const std::string& text : items)
            host.tree.InsertItem(text, root);
        // The selection is what links the posted keyword to its items: the command itself does not
        // search for the keyword in the tree.
        host.tree.SelectItem(item);
    }
};

TEST_F(ScriptWaitMultiLine, LabelledItemsGiveTheFields)
{
    // This form prints no remark, so the expected output starts with the answer or the command.
    // Labels are read in a fixed order, and a missing one leaves itself and those after it empty.
    // That is why OnTimeout:B has no effect without an OnOK item before it.
    const struct {
        const char* name;
        int id;
        const char* keyword;
        std::vector<std::string> items;
        const char* sent;
        const char* answer; // "": silent
        std::string output;
        std::vector<std::string> actions;
    } cases[] = {
        {"ok",
         ID_VH_WAIT_FOR_OK,
         "VH##WAIT_4_OK",
         {"ATCommand:\"AT+CSQ\"", "Timeout:2s", "OnOK:\"VH##NEXT\"", "OnTimeout:\"VH##NEXT+2\""},
         "AT+CSQ\r",
         "\r\nOK\r\n",
         "\r\nOK\r\n",
         {"VH##NEXT"}},
        {"timeout",
         ID_VH_WAIT_FOR_OK,
         "VH##WAIT_4_OK",
         {"ATCommand:AT+CSQ", "Timeout:2s", "OnOK:VH##NEXT", "OnTimeout:VH##NEXT+2"},
         "AT+CSQ\r",
         "",
         "AT+CSQ\r" + Expired("2000"),
         {"VH##NEXT+2"}},
        // Values are not trimmed; the time-out reads past leading blanks.
        {"untrimmed",
         ID_VH_WAIT_FOR_OK,
         "VH##WAIT_4_OK",
         {"ATCommand: AT+CSQ", "Timeout: 2s", "OnOK: A", "OnTimeout: B"},
         " AT+CSQ\r",
         "",
         " AT+CSQ\r" + Expired("2000"),
         {" B"}},
        // No OnOK item: OnOK and OnTimeout are empty; the empty OnOK still runs.
        {"no onok",
         ID_VH_WAIT_FOR_OK,
         "VH##WAIT_4_OK",
         {"ATCommand:AT", "Timeout:1s", "OnTimeout:B"},
         "AT\r",
         "\r\nOK\r\n",
         "\r\nOK\r\n",
         {""}},
        {"no onok, silent",
         ID_VH_WAIT_FOR_OK,
         "VH##WAIT_4_OK",
         {"ATCommand:AT", "Timeout:1s", "OnTimeout:B"},
         "AT\r",
         "",
         "AT\r" + Expired("1000"),
         {}},
        // An empty command item does not stop the reading in this form.
        {"empty command",
         ID_VH_WAIT_FOR_OK,
         "VH##WAIT_4_OK",
         {"ATCommand:", "Timeout:1s", "OnOK:A", "OnTimeout:B"},
         "\r",
         "",
         "\r" + Expired("1000"),
         {"B"}},
        {"connect",
         ID_VH_WAIT_FOR_CONNECT,
         "VH##WAIT_4_CONNECT",
         {"ATCommand:ATD*99#", "Timeout:1s", "OnCONNECT:C", "OnTimeout:T"},
         "ATD*99#\r",
         "\r\nCONNECT\r\n",
         "\r\nCONNECT\r\n",
         {"C"}},
        // The upper-case label is not the time-out action's.
        {"OnTIMEOUT label",
         ID_VH_WAIT_FOR_CONNECT,
         "VH##WAIT_4_CONNECT",
         {"ATCommand:ATD*99#", "Timeout:1s", "OnCONNECT:C", "OnTIMEOUT:T"},
         "ATD*99#\r",
         "",
         "ATD*99#\r" + Expired("1000"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WaitBench fresh;
        // The tree is built by hand because Items works on the fixture's own host, while each case
        // here runs on a fresh one.
        const pemro::TreeItem root = fresh.host.tree.InsertItem("Root");
        const pemro::TreeItem item = fresh.host.tree.InsertItem(c.keyword, root);
        for (const std::string& text : c.items)
            fresh.host.tree.InsertItem(text, root);
        fresh.host.tree.SelectItem(item);
        fresh.host.device->Expect(c.sent);
        if (*c.answer != '\0')
            fresh.host.device->Answer(c.answer);
        // Just the keyword is posted, so whatever is sent or run must have come from the tree.
        fresh.Post(c.id, c.keyword);
        EXPECT_EQ(fresh.host.Received(), c.sent);
        EXPECT_EQ(fresh.host.output, c.output);
        std::vector<Action> actions;
        for (const std::string& a : c.actions)
            actions.push_back({a, SendOrigin::Script});
        EXPECT_EQ(fresh.host.actions, actions);
    }
}

TEST_F(ScriptWaitMultiLine, ReadsAfterWhateverItemIsSelected)
{
    // A complete list under its own keyword, there to be passed over. If the command looked for
    // its keyword, AT+ONE would be sent.
    Items("VH##WAIT_4_OK", {"ATCommand:AT+ONE", "Timeout:1s", "OnOK:A"});
    const pemro::TreeItem other = host.tree.InsertItem("Other");
    const pemro::TreeItem comment = host.tree.InsertItem("VH##COMMENT typed by hand", other);
    host.tree.InsertItem("ATCommand:AT+TWO", other);
    host.tree.InsertItem("Timeout:1s", other);
    host.tree.InsertItem("OnOK:B", other);
    // The selected item is a plain comment. Reading starts behind it all the same, so AT+TWO and B
    // are used.
    host.tree.SelectItem(comment);
    host.device->Expect("AT+TWO\r").Answer("\r\nOK\r\n");
    bench.Post(ID_VH_WAIT_FOR_OK, "VH##WAIT_4_OK");
    EXPECT_EQ(host.Received(), "AT+TWO\r");
    EXPECT_EQ(host.actions, (std::vector<Action>{{"B", SendOrigin::Script}}));
}

TEST_F(ScriptWaitMultiLine, NothingSelectedGivesEmptyFields)
{
    Items("VH##WAIT_4_OK", {"ATCommand:AT+ONE", "Timeout:1s", "OnOK:A"});
    // Takes back the selection made by Items. With no place to start from, the fields are empty: a
    // lone return goes out, the time-out is 0 and no action runs.
    host.tree.SelectItem(pemro::kNoItem);
    bench.Post(ID_VH_WAIT_FOR_OK, "VH##WAIT_4_OK");
    EXPECT_EQ(host.Received(), "\r");
    EXPECT_EQ(host.output, "\r" + Expired("0"));
    EXPECT_TRUE(host.actions.empty());
}

TEST_F(ScriptWaitMultiLine, OkErrorHasNoMultiLineForm)
{
    Items("VH##WAIT_4_OK", {"ATCommand:AT+CSQ", "Timeout:1s", "OnOK:A"});
    // The text is a valid multi-line keyword, but for another command. The items are in place and
    // selected and are still not read, so the result equals that of empty fields.
    bench.Post(ID_VH_WAIT_OK_ERROR, "VH##WAIT_4_OK");
    EXPECT_EQ(host.Received(), "\r");
    EXPECT_EQ(host.output, "\r" + Expired("0"));
}

// ---- what no exchange may leave behind ----

TEST_F(ScriptWaitExchange, WithoutALinkNothingIsSentOrWrittenAndAllIsReleased)
{
    // Goes together with texts below by position: entry i of one belongs to entry i of the other,
    // so add or remove entries in both.
    const int ids[] = {ID_VH_WAIT_FOR_OK, ID_VH_WAIT_OK_ERROR, ID_VH_WAIT_FOR_CONNECT, ID_VH_WOK,
                       ID_VH_WCONNECT,    ID_VH_WECHOSTRING,   ID_VH_WPROMPT};
    const char* texts[] = {"VH##WAIT_FOR_OK AT~1s~A~B",
                           "VH##WAIT_OK_ERROR AT~1s~A~B~C",
                           "VH##WAIT_FOR_CONNECT AT~1s~A~B",
                           "VH##WOK AT",
                           "VH##WCONNECT AT",
                           "VH##WECHOSTRING AT",
                           "VH##WPROMPT AT"};
    // The states differ in how far an exchange gets. Without a connection it stops before taking
    // the module; with no channel or a closed one it has already taken it and must give it back.
    enum Link { NotConnected, NoChannel, ChannelClosed };
    for (const Link link : {NotConnected, NoChannel, ChannelClosed}) {
        for (std::size_t i = 0; i < std::size(ids); ++i) {
            SCOPED_TRACE(std::string(texts[i]) + " link " + std::to_string(link));
            testsupport::WaitBench fresh;
            // The local echo is switched on so that an echo written before the link is checked
            // would be noticed.
            fresh.host.echo.localEcho = true;
            fresh.host.connected = link != NotConnected;
            fresh.host.channelPresent = link != NoChannel;
            // The host's device belongs to this channel and is still asked for its received bytes
            // after the channel has been replaced. Without this second owner it would be destroyed
            // by then.
            const std::shared_ptr<CChannel> scripted = fresh.host.channel; // keeps the module alive
            if (link == ChannelClosed)                                     // a device that never opened
                fresh.host.channel =
                    std::make_shared<CChannel>(testsupport::ScriptedChannelConfig(),
                                               std::make_unique<hoz::CDevice>(), fresh.host.clock.get());
            fresh.Post(ids[i], texts[i]);
            EXPECT_EQ(fresh.host.Received(), "");
            EXPECT_EQ(fresh.host.output, "");
            EXPECT_TRUE(fresh.host.echoes.empty());
            EXPECT_TRUE(fresh.host.actions.empty());
            // The input field keeps its text when nothing could be sent, so the user can try
            // again.
            EXPECT_EQ(fresh.host.editsCleared, 0);
            EXPECT_EQ(fresh.host.cursor, 0);
            const std::vector<std::string> holds =
                link == NotConnected ? std::vector<std::string>{} : std::vector<std::string>{"a script wait"};
            EXPECT_EQ(fresh.host.holdsSeen, holds);
            EXPECT_EQ(fresh.host.holds.HeldBy(), "");
        }
    }
}

// ---- the quick waits ----

// Somebody else has the module (a call whose window is hidden): every exchange says who, at once, and
// neither takes the channel nor touches what is waiting in it, which stays for the receive thread.
TEST(ScriptWaitRefused, WhileSomebodyElseHoldsTheModuleEveryExchangeSaysWhoAndSendsNothing)
{
    using Run = std::function<void(testsupport::WaitBench&)>;
    // Turns an id and a text into a callable, so that posted commands and direct calls fit the
    // same table column.
    const auto post = [](int id, const char* text) -> Run {
        // Both values are captured by copy because the returned function outlives this call. Post
        // reports true although the exchange is refused.
        return [id, text](testsupport::WaitBench& b) { EXPECT_TRUE(b.Post(id, text)); };
    };
    // The last two rows call the band functions directly instead of posting, which shows that they
    // respect the holder too.
    const struct {
        const char* name;
        Run run;
    } cases[] = {
        {"wait for OK", post(ID_VH_WAIT_FOR_OK, "VH##WAIT_FOR_OK AT~1s~A~B")},
        {"quick OK", post(ID_VH_WOK, "VH##WOK AT")},
        {"prompt", post(ID_VH_WPROMPT, "VH##WPROMPT AT")},
        {"IF", post(ID_VH_IF_THEN_ELSE, "VH##IIF AT~2s~\"\"~1~(V1=1)~AT+T~AT+F")},
        {"result values", post(ID_VH_GET_RESULT_VALUES, "VH##GET_RESULT_VALUES \"AT+CSQ\",\"+CSQ: \"")},
        {"band list", [](testsupport::WaitBench& b) { b.waits.VhBndGetLteBands("VH##BND_GET_LTE_BANDS"); }},
        {"band button", [](testsupport::WaitBench& b) { b.waits.ShowBandSelection(); }},
    };
    const std::string pending = "\r\n+CREG: 1\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WaitBench bench;
        auto& host = bench.host;
        // Delivered before the other holder steps in, so there is input that an exchange could
        // wrongly clear.
        host.device->Deliver(pending);
        testsupport::ForeignHold call(host.holds, "a voice call");
        // If the hold had not been obtained, the exchanges would simply run and the checks below
        // would prove nothing about a refusal.
        ASSERT_TRUE(call.Held());
        c.run(bench);
        EXPECT_EQ(host.output, "###:  " + pemro::ModuleBusyText("a voice call") + "\r\n");
        EXPECT_EQ(host.Received(), "");
        EXPECT_TRUE(host.holdsSeen.empty()) << "no channel without the module";
        EXPECT_TRUE(host.actions.empty());
        EXPECT_TRUE(host.warnings.empty());
        EXPECT_TRUE(host.bandSelections.empty());
        EXPECT_EQ(host.cursor, 0);
        // All 12 pending bytes are still there. Clearing old input is part of an exchange and must
        // wait until the module has been obtained.
        EXPECT_EQ(host.channel->RxAvailable(), static_cast<int>(pending.size()));
        // A refused exchange must not let go of a hold that is not its own.
        EXPECT_EQ(host.holds.HeldBy(), "a voice call");
    }
}

TEST_F(ScriptWaitExchange, QuickWaitOutcomes)
{
    // Each quick wait has its own wording, and this one puts "Default" before the time. The prompt
    // uses the general text of the longer waits.
    const std::string wokExpired =
        "\r\n\r\nDefault 1500ms Timer Expired\r\nStill waiting for Final Result Code OK\r\n";
    const std::string wconnectExpired =
        "\r\n\r\n10000ms Timer Expired\r\nStill waiting for Intermediate Result Code CONNECT\r\n";
    const std::string promptExpired =
        "\r\n\r\n1500ms Timer Expired\r\nStill waiting for final result code\r\n";
    // The times are sums of a pause before sending and one after the answer. WOK takes 33+33=66
    // ms. WCONNECT and WECHOSTRING take 100+33=133 ms when the awaited text comes, and an error on
    // WCONNECT takes 100+100=200 ms. WPROMPT takes 200 ms in both cases. On a time-out the second
    // pause is replaced by the full waiting time.
    const struct {
        const char* name;
        int id;
        const char* text;
        const char* sent;
        std::string answer; // empty: silent
        std::string output;
        std::int64_t elapsedMs;
    } cases[] = {
        {"wok ok", ID_VH_WOK, "VH##WOK AT+CSQ", "AT+CSQ\r", "AT+CSQ\r\r\nOK\r\n", "AT+CSQ\r\r\nOK\r\n", 66},
        {"wok error", ID_VH_WOK, "VH##WOK AT+X", "AT+X\r", "AT+X\r\r\nERROR\r\n", "AT+X\r\r\nERROR\r\n", 66},
        {"wok cme", ID_VH_WOK, "VH##WOK AT+X", "AT+X\r", "\r\n+CME ERROR: 3\r\n", "\r\n+CME ERROR: 3\r\n",
         66},
        {"wok both", ID_VH_WOK, "VH##WOK AT", "AT\r", "\r\nERROR\r\n\r\nOK\r\n", "\r\nERROR\r\n\r\nOK\r\n",
         66},
        {"wok timeout", ID_VH_WOK, "VH##WOK AT", "AT\r", "", "AT\r" + wokExpired, 33 + 1500},
        {"wok +++", ID_VH_WOK, "VH##WOK \"+++\"", "+++", "\r\nOK\r\n", "\r\nOK\r\n", 66},
        {"wok ~ cuts", ID_VH_WOK, "VH##WOK \"AT+CSQ\" ~ junk~\"x\"", "AT+CSQ\r", "\r\nOK\r\n", "\r\nOK\r\n",
         66},
        {"wconnect connect", ID_VH_WCONNECT, "VH##WCONNECT ATD*99#", "ATD*99#\r", "\r\nCONNECT\r\n",
         "\r\nCONNECT\r\n", 133},
        {"wconnect error", ID_VH_WCONNECT, "VH##WCONNECT ATD*99#", "ATD*99#\r", "\r\nNO CARRIER\r\nERROR",
         "\r\nNO CARRIER\r\nERROR", 200},
        {"wconnect timeout", ID_VH_WCONNECT, "VH##WCONNECT ATD*99#", "ATD*99#\r", "",
         "ATD*99#\r" + wconnectExpired, 100 + 10000},
        {"echo", ID_VH_WECHOSTRING, "VH##WECHOSTRING \"TEST STRING\"", "TEST STRING\r", "TEST STRING\r",
         "TEST STRING\r", 133},
        {"prompt", ID_VH_WPROMPT, "VH##WPROMPT AT+CMGS=20", "AT+CMGS=20\r", "AT+CMGS=20\r\r\n> ",
         "AT+CMGS=20\r\r\n> ", 200},
        {"prompt error", ID_VH_WPROMPT, "VH##WPROMPT AT+CMGS=20", "AT+CMGS=20\r", "\r\n+CMS ERROR: 500\r\n",
         "\r\n+CMS ERROR: 500\r\n", 200},
        // The prompt has no deadline of its own: the WOK time-out bounds it.
        {"prompt timeout", ID_VH_WPROMPT, "VH##WPROMPT AT+CMGS=20", "AT+CMGS=20\r", "",
         "AT+CMGS=20\r" + promptExpired, 100 + 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WaitBench fresh;
        // The two settings differ so that the printed number and the elapsed time show which of
        // them a command used.
        fresh.host.wokTimeout = 1500;
        fresh.host.wconnectTimeout = 10000;
        fresh.host.device->Expect(c.sent);
        if (!c.answer.empty())
            fresh.host.device->Answer(c.answer);
        fresh.Post(c.id, c.text);
        EXPECT_EQ(fresh.host.Received(), c.sent);
        EXPECT_EQ(fresh.host.output, c.output);
        EXPECT_EQ(fresh.host.ElapsedMs(), c.elapsedMs);
        EXPECT_TRUE(fresh.host.actions.empty());
        // WOK clears the input field after an exchange, even one that ended in an error or a
        // time-out. The other quick waits leave it alone.
        EXPECT_EQ(fresh.host.editsCleared, c.id == ID_VH_WOK ? 1 : 0);
        EXPECT_EQ(fresh.host.holdsSeen, (std::vector<std::string>{"a script wait"}));
        EXPECT_EQ(fresh.host.cursor, 0);
        EXPECT_EQ(fresh.host.channel->RxAvailable(), 0);
    }
}

// A wait that ends before its time says what ended it: the module went away, or the program is closing.
TEST_F(ScriptWaitExchange, AWaitEndedByALostModuleOrTheCloseSaysWhatEndedIt)
{
    // The last row is a longer wait rather than a quick one. Its time-out has no unit and means
    // 1000 ms, and it has no actions, so the text is all that is left to check.
    const struct {
        const char* name;
        int id;
        const char* text;
        const char* sent;
        bool lost; // else the program closes
        std::string said;
    } cases[] = {
        {"wok lost", ID_VH_WOK, "VH##WOK AT", "AT\r", true,
         "The module is gone\r\nNo longer waiting for Final Result Code OK"},
        {"wok closing", ID_VH_WOK, "VH##WOK AT", "AT\r", false,
         "The program is closing\r\nNo longer waiting for Final Result Code OK"},
        {"wconnect lost", ID_VH_WCONNECT, "VH##WCONNECT ATD*99#", "ATD*99#\r", true,
         "The module is gone\r\nNo longer waiting for Intermediate Result Code CONNECT"},
        {"prompt closing", ID_VH_WPROMPT, "VH##WPROMPT AT+CMGS=20", "AT+CMGS=20\r", false,
         "The program is closing\r\nNo longer waiting for final result code"},
        {"wait for ok lost", ID_VH_WAIT_FOR_OK, "VH##WAIT_FOR_OK AT~1000", "AT\r", true,
         "The module is gone\r\nNo longer waiting for final result code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WaitBench fresh;
        CChannel& channel = *fresh.host.channel;
        auto& device = *fresh.host.device;
        fresh.host.device->Expect(c.sent);
        // Runs as the command arrives, when the sending is done and no answer has been given. Set
        // any earlier, the interruption would not meet a running wait.
        fresh.host.device->OnReceived([&, lost = c.lost](const std::string&) {
            if (lost)
                testsupport::Locked(device, [](hoz::ThreadBuffer& buffer) { return buffer.PortLost = true; });
            else
                channel.InterruptWaits();
        });
        fresh.Post(c.id, c.text);
        EXPECT_EQ(fresh.host.Received(), c.sent);
        // Just the end is compared, because WAIT_FOR_OK writes its remark first and the quick
        // waits do not.
        EXPECT_TRUE(fresh.host.output.ends_with(std::string(c.sent) + "\r\n\r\n" + c.said + "\r\n"))
            << fresh.host.output;
        EXPECT_EQ(fresh.host.output.find("Timer Expired"), std::string::npos);
    }
}

TEST_F(ScriptWaitExchange, QuickWaitWithoutArgumentSendsNothingAndLeavesTheInput)
{
    // Keywords are compared with their case, and each command accepts just its own, so vh##wok and
    // a WOK text given to WCONNECT count as having no argument. Blanks, a pair of quotes and
    // whatever follows a ~ do not make an argument either.
    const struct {
        int id;
        const char* text;
    } cases[] = {
        {ID_VH_WOK, "VH##WOK"},
        {ID_VH_WOK, "VH##WOK \"\""},
        {ID_VH_WOK, "VH##WOK    ~"},
        {ID_VH_WOK, "vh##wok AT"},
        {ID_VH_WCONNECT, "VH##WOK AT"},
        {ID_VH_WECHOSTRING, "VH##WECHOSTRING "},
        {ID_VH_WPROMPT, "VH##WPROMPT\t\"\"  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::WaitBench fresh;
        fresh.host.echo.localEcho = true;
        fresh.host.device->Deliver("\r\nRING\r\n");
        fresh.Post(c.id, c.text);
        EXPECT_EQ(fresh.host.Received(), "");
        EXPECT_EQ(fresh.host.output, "");
        EXPECT_TRUE(fresh.host.echoes.empty());
        EXPECT_EQ(fresh.host.editsCleared, 0);
        // The module is taken before the argument is looked at, so it is held once even though
        // nothing is sent.
        EXPECT_EQ(fresh.host.holdsSeen, (std::vector<std::string>{"a script wait"}));
        // What arrived meanwhile stays for the receive thread to show.
        EXPECT_EQ(fresh.host.channel->RxAvailable(), 8);
    }
}

TEST_F(ScriptWaitExchange, QuickWaitLocalEcho)
{
    using Echo = pemro::scriptwait::EchoOptions;
    // A time stamp modifies an echo but does not cause one. The output is the same in each row, as
    // echoes are collected apart from it.
    const struct {
        const char* name;
        Echo echo;
        std::vector<std::string> echoes;
    } cases[] = {
        {"off", {}, {}},
        {"local echo", {true, false, false, false}, {"AT+CSQ\r\n"}},
        {"with time stamp", {true, true, false, false}, {"14:05:09.123- AT+CSQ\r\n"}},
        {"time stamp alone", {false, true, false, false}, {}},
        {"control character", {true, true, true, false}, {}},
        {"suppressed", {true, false, false, true}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WaitBench fresh;
        fresh.host.echo = c.echo;
        fresh.host.device->Expect("AT+CSQ\r").Answer("\r\nOK\r\n");
        fresh.Post(ID_VH_WOK, "VH##WOK \"AT+CSQ\"");
        EXPECT_EQ(fresh.host.echoes, c.echoes);
        EXPECT_EQ(fresh.host.output, "\r\nOK\r\n");
    }

    // "+++" goes without its return, and so does its echo.
    host.echo = {true, false, false, false};
    host.device->Expect("+++").Answer("\r\nOK\r\n");
    bench.Post(ID_VH_WOK, "VH##WOK +++");
    EXPECT_EQ(host.echoes, (std::vector<std::string>{"+++\r\n"}));
}

TEST_F(ScriptWaitExchange, QuickWaitErrorAnswerStartingWithNulIsNotWritten)
{
    // The length of 10 is needed to keep the leading NUL; from the pointer alone the string would
    // be empty. The error is still recognised, since no time-out notice is written.
    host.device->Expect("AT\r").Answer(std::string("\0\r\nERROR\r\n", 10));
    bench.Post(ID_VH_WCONNECT, "VH##WCONNECT AT");
    EXPECT_EQ(host.output, "");
    ExpectReleased();

    testsupport::WaitBench awaited;
    const std::string answer("\0\r\nOK\r\n", 7);
    awaited.host.device->Expect("AT\r").Answer(answer);
    awaited.Post(ID_VH_WOK, "VH##WOK AT");
    // When the awaited text has come, the same leading NUL does not matter: the 7 bytes are
    // written by length. The two ways of ending a wait therefore treat such an answer differently.
    EXPECT_EQ(awaited.host.output, answer);
}

TEST_F(ScriptWaitExchange, EchoStringWaitsItsOwnFixedTime)
{
    // A channel whose time-out modifier makes it poll every 100 ms, so four virtual minutes cost little.
    const std::shared_ptr<CChannel> scripted = host.channel; // keeps the bench's module alive
    auto owned = std::make_unique<testsupport::ScriptedDevice>(host.manual);
    // The reference is taken before the pointer is moved into the channel. It stays valid as long
    // as the channel lives, because the move passes on ownership and not the object.
    testsupport::ScriptedDevice& device = *owned;
    Config config = testsupport::ScriptedChannelConfig();
    config.ChnlTimeoutModifier = 99;
    host.channel = std::make_shared<CChannel>(config, std::move(owned), host.clock.get());
    device.Expect("TEST STRING\r");
    host.wokTimeout = 1500; // not the WOK time-out: the echo string always waits 240000 ms
    bench.Post(ID_VH_WECHOSTRING, "VH##WECHOSTRING \"TEST STRING\"");
    EXPECT_EQ(device.Received(), "TEST STRING\r");
    EXPECT_EQ(host.output,
              "TEST STRING\r\r\n\r\n240000ms Timer Expired\r\nStill waiting for String Echo\r\n");
    // The modifier of 99 ms is added to the fixed 240000 ms and to the 100 ms before sending,
    // which gives 240199 ms. The upper bound allows less than one further polling step of 100 ms.
    EXPECT_GE(host.ElapsedMs(), 100 + 240000 + 99);
    EXPECT_LT(host.ElapsedMs(), 100 + 240000 + 99 + 100);
}

TEST_F(ScriptWaitExchange, EchoStringWaitsForTheArgumentItself)
{
    // The awaited text is the argument without its return; CP1252 bytes match as bytes.
    host.device->Expect("caf\xE9 \xA7\r").Answer("caf\xE9 \xA7\r\r\nOK\r\n");
    // The argument is unquoted and contains a blank, which belongs to it and is sent along.
    bench.Post(ID_VH_WECHOSTRING, "VH##WECHOSTRING caf\xE9 \xA7");
    EXPECT_EQ(host.output, "caf\xE9 \xA7\r\r\nOK\r\n");
    // 133 ms is 100 before sending and 33 after the awaited text, as for the other echo case. The
    // OK behind the echo is still written, because it arrived with the same answer.
    EXPECT_EQ(host.ElapsedMs(), 133);
}

} // namespace
