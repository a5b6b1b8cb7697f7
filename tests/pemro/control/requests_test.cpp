/*
 * Pins down what the pipe, framed and line planners decide for a received text, in one table per
 * planner, plus the two helpers that trim a request and cut it at a NUL. The small builders make
 * the expected plans, and a row whose plan fits none of them is patched by hand at the head of its
 * test. CheckAll feeds every row to one planner and compares both plans in their printed form. The
 * tests open no socket and share no state, so rows can be added or reordered freely.
 */
#include "pemro/control/requests.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace pemro::control {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;

// Every field in one line, so a mismatch shows the whole decision side by side.
std::string Describe(const RequestPlan& plan)
{
    // Indexed by the number behind the enumerator, so the order must follow the declaration of
    // ReplyKind. A seventh kind without a name here would read past the end of the array.
    static const char* const replies[] = {"None", "Ok", "MainView", "ViewTail", "StoreFile", "SendFile"};
    static const char* const waits[] = {"None", "Fixed", "FinalResult"};
    std::ostringstream out;
    // This text is what gets compared, so a field added to RequestPlan goes unchecked until it is
    // printed here. The brackets make blanks visible, as in edit=[ A B]. An unset timeoutReply
    // prints as - and one set to an empty string as [], which keeps those two outcomes apart.
    out << "reply=" << replies[static_cast<int>(plan.reply)] << " clear=" << plan.clearViews << " edit=["
        << plan.editText << "] run=[" << plan.runText << "] wait=" << waits[static_cast<int>(plan.wait)]
        << "/" << plan.waitFor.count() << " tail=" << plan.tailLength
        << " seqErrors=" << (plan.sequenceErrors ? std::to_string(*plan.sequenceErrors) : "-")
        << " timeoutReply=" << (plan.timeoutReply ? "[" + *plan.timeoutReply + "]" : "-");
    return out.str();
}

// A plan with only its defaults, as expected for a text that is blank or starts with a NUL. The
// other builders start from the same defaults, so changing one in RequestPlan shifts the
// expectations as well.
RequestPlan Nothing()
{
    return {};
}

// Leaves the run text and the wait at their defaults: the request still shows in the edit, but no
// command is expected to run.
RequestPlan ViewOnly(const std::string& edit)
{
    RequestPlan plan;
    plan.reply = ReplyKind::MainView;
    plan.editText = edit;
    return plan;
}

// Takes the text after any rewriting and puts it in both the edit and the run. A received
// VH##RUN_SEAroot is therefore expected as VH##RUN_SEQroot in both places.
RequestPlan Fixed(const std::string& run, milliseconds wait, bool clear = false)
{
    RequestPlan plan;
    plan.reply = ReplyKind::MainView;
    plan.clearViews = clear;
    plan.editText = run;
    plan.runText = run;
    plan.wait = WaitKind::Fixed;
    plan.waitFor = wait;
    return plan;
}

// The timeout reply is what tells the planners apart here: the pipe table passes an empty string,
// the framed table an unset optional and the line table kLineTimeoutReply.
RequestPlan Final(const std::string& run, std::optional<std::string> timeoutReply, bool clear = false)
{
    RequestPlan plan;
    plan.reply = ReplyKind::MainView;
    plan.clearViews = clear;
    plan.editText = run;
    plan.runText = run;
    plan.wait = WaitKind::FinalResult;
    // Taken from the constant, so these rows do not fix its length, while the fixed waits are
    // spelled out in milliseconds.
    plan.waitFor = kFinalResultWait;
    plan.timeoutReply = std::move(timeoutReply);
    return plan;
}

struct Case {
    const char* what;
    // A std::string, so that a row can carry bytes after a NUL. Such rows need the s suffix on the
    // literal; without it "\0AT" would arrive as an empty text.
    std::string received;
    bool connected;
    RequestPlan expected;
};

// Takes a plain function pointer, so a lambda passed here must capture nothing. A failed row does
// not stop the ones after it, and the trace names it by its description.
void CheckAll(const std::vector<Case>& cases, RequestPlan (*plan)(std::string_view, bool))
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Describe(plan(c.received, c.connected)), Describe(c.expected));
    }
}

TEST(ControlRequests, TrimRemovesWhiteSpaceAtBothEnds)
{
    EXPECT_EQ(TrimRequest(" \tAT\r\n"), "AT");
    EXPECT_EQ(TrimRequest("\v\fA T\f"), "A T");
    EXPECT_EQ(TrimRequest("\r\n"), "");
    // The suffix makes this a text of seven characters with the NUL inside. A plain literal would
    // already end at AT and prove nothing about the cut.
    EXPECT_EQ(UpToNul("AT\0rest"s), "AT");
    EXPECT_EQ(UpToNul("AT"), "AT");
}

TEST(ControlRequests, PipeRequests)
{
    RequestPlan ping;
    ping.reply = ReplyKind::Ok;
    // Set but empty: on the pipe, a final result that does not come in time is expected to give an
    // empty reply, not an unset one.
    const std::string empty;
    // The character after VH##RUN_SE gives the wait in seconds as a hexadecimal digit: 2 gives
    // 2000 ms, A 10000 and F 15000, and the digit becomes Q. The rows for 1 and a lower-case a
    // keep their text and get the usual 2000 ms. While nothing is connected, the connection query
    // and the connect command still get a plan; the PING, AT and sequence rows get none.
    CheckAll(
        {
            {"PING answers at once and leaves the edit alone", "PING\r\n", true, ping},
            {"PING only as the whole text", "PINGS", true, Final("PINGS", empty)},
            {"PING unanswered while nothing is connected", "PING\r\n", false, Nothing()},
            {"main view read", "VH##GET_MAIN_WINDOW", true, ViewOnly("VH##GET_MAIN_WINDOW")},
            {"parameterised run", " sw,{myPar1},x\r\n", true, Fixed("sw,{myPar1},x", milliseconds(2000))},
            {"sequence with wait A", "VH##RUN_SEAroot\r\n", true,
             Fixed("VH##RUN_SEQroot", milliseconds(10000))},
            {"sequence with wait 2", "VH##RUN_SE2r", true, Fixed("VH##RUN_SEQr", milliseconds(2000))},
            {"sequence with wait F", "VH##RUN_SEF r", true, Fixed("VH##RUN_SEQ r", milliseconds(15000))},
            {"sequence with wait, no root", "VH##RUN_SE9", true, Fixed("VH##RUN_SEQ", milliseconds(9000))},
            {"RUN_SEQ itself is a plain script command", "VH##RUN_SEQroot", true,
             Fixed("VH##RUN_SEQroot", milliseconds(2000))},
            {"lower-case digit not rewritten", "VH##RUN_SEaroot", true,
             Fixed("VH##RUN_SEaroot", milliseconds(2000))},
            {"digit 1 not rewritten", "VH##RUN_SE1root", true, Fixed("VH##RUN_SE1root", milliseconds(2000))},
            {"prefix alone", "VH##RUN_SE", true, Fixed("VH##RUN_SE", milliseconds(2000))},
            {"other script command", "VH##LIST_PORTS", true, Fixed("VH##LIST_PORTS", milliseconds(2000))},
            {"upload waits for the final result", "VH##UPLOAD_FILE a b", true,
             Final("VH##UPLOAD_FILE a b", empty)},
            {"download waits for the final result", "VH##DOWNLOAD_FILE a", true,
             Final("VH##DOWNLOAD_FILE a", empty)},
            {"file listing clears the views", "AT#M2MLIST\r\n", true, Final("AT#M2MLIST", empty, true)},
            {"file read clears the views", "AT#M2MREAD=\"a\"", true, Final("AT#M2MREAD=\"a\"", empty, true)},
            {"prefixes are case-sensitive", "at#m2mlist", true, Final("at#m2mlist", empty)},
            {"AT command", "AT+CGMI\r\n", true, Final("AT+CGMI", empty)},
            {"text ends at the first NUL", "AT\0VH##X"s, true, Final("AT", empty)},
            {"connection query while not connected", "VH##Q_CONNECTION\r\n", false,
             Fixed("VH##Q_CONNECTION", milliseconds(2000))},
            {"connect while not connected", "VH##CONNECT COM1", false,
             Fixed("VH##CONNECT COM1", milliseconds(2000))},
            {"AT while not connected", "AT", false, Nothing()},
            {"sequence while not connected", "VH##RUN_SE5r", false, Nothing()},
            {"only white space", " \r\n\t", true, Nothing()},
            {"NUL first", "\0AT"s, true, Nothing()},
        },
        PlanPipeRequest);
}

TEST(ControlRequests, FramedRequests)
{
    RequestPlan store;
    store.reply = ReplyKind::StoreFile;
    // The edit gets the header up to the NUL; the abc that follows it in the row appears nowhere
    // in the plan.
    store.editText = "SEND_FILE:a.txt:3";
    RequestPlan fetch;
    fetch.reply = ReplyKind::SendFile;
    fetch.editText = "GET_FILE:name";
    // Without a connection the sequence request is replaced as a whole: its root and its 5 seconds
    // are dropped, and the error query runs with cleared views and a preset error count.
    RequestPlan notConnected = Fixed("VH##GET_SEQ_ERRORS", milliseconds(2000), true);
    notConnected.sequenceErrors = kNotConnectedSequenceErrors;
    RequestPlan echo = Fixed("AT+CGMI", milliseconds(2000));
    echo.reply = ReplyKind::ViewTail;
    // The length of AT+CGMI, counted without the VHXX## prefix and the blank and line end that
    // followed it.
    echo.tailLength = 7;
    RequestPlan spacedEcho = Fixed(" A B", milliseconds(2000));
    spacedEcho.reply = ReplyKind::ViewTail;
    // The run text " A B" has four characters, but the leading blank is not counted, which leaves
    // 3.
    spacedEcho.tailLength = 3;
    RequestPlan emptyEcho;
    emptyEcho.reply = ReplyKind::ViewTail;
    // With nothing behind the prefix, the edit shows the prefix itself, whereas the other echoes
    // show only the text after it. The run text stays empty and there is no wait.
    emptyEcho.editText = "VHXX##";
    // Left unset on purpose: Describe prints it as -, so a planner returning an empty string, as
    // the pipe's does, would fail these rows.
    const std::optional<std::string> close;

    CheckAll(
        {
            {"file upload", "SEND_FILE:a.txt:3\0abc"s, true, store},
            {"file upload while not connected", "SEND_FILE:a.txt:3\0abc"s, false, store},
            {"file download keeps the untrimmed name", "GET_FILE:name\r\n", true, fetch},
            {"file requests are told before trimming", " SEND_FILE:a:1", true, Final("SEND_FILE:a:1", close)},
            {"main view read", "VH##GET_MAIN_W", true, ViewOnly("VH##GET_MAIN_W")},
            {"sequence with wait", "VH##RUN_SE5root\r\n", true, Fixed("VH##RUN_SEQroot", milliseconds(5000))},
            {"sequence with wait, not connected", "VH##RUN_SE5root", false, notConnected},
            {"RUN_SEQ itself, not connected", "VH##RUN_SEQroot", false,
             Fixed("VH##RUN_SEQroot", milliseconds(2000))},
            {"lower-case digit not rewritten", "VH##RUN_SEbx", false,
             Fixed("VH##RUN_SEbx", milliseconds(2000))},
            {"other script command", "VH##LIST", true, Fixed("VH##LIST", milliseconds(2000))},
            {"echo", "VHXX##AT+CGMI \r\n", true, echo},
            {"echo keeps its leading blank but counts it out", "VHXX## A B", true, spacedEcho},
            {"echo of nothing runs nothing", "VHXX##  \r\n", true, emptyEcho},
            {"upload into the module", "VH##UPLOAD_FILE x", true, Final("VH##UPLOAD_FILE x", close)},
            {"AT command", "AT", false, Final("AT", close)},
            {"file listing clears the views", "AT#M2MLIST\r\n", true, Final("AT#M2MLIST", close, true)},
            {"no pipe parameter rule here", "sw,{myPar1},x", true, Final("sw,{myPar1},x", close)},
            {"no PING here", "PING", true, Final("PING", close)},
            {"only white space", "\r\n", true, Nothing()},
            {"NUL first", "\0SEND_FILE:a:1"s, true, Nothing()},
        },
        PlanFramedRequest);
}

TEST(ControlRequests, LineRequests)
{
    const std::string timeout(kLineTimeoutReply);
    // PlanLineRequest knows nothing of a connection, so this adapter drops the flag to fit
    // CheckAll, and the true in each row has no effect.
    const auto line = [](std::string_view received, bool) { return PlanLineRequest(received); };
    // Texts that are special to the framed server are ordinary commands here: VH##RUN_SE5root
    // keeps its digit and waits 2000 ms instead of 5000, VH##GET_MAIN_W is run, and SEND_FILE is
    // cut at the NUL and run like an AT command.
    CheckAll(
        {
            {"sequence with wait is not rewritten", "VH##RUN_SE5root\r\n", true,
             Fixed("VH##RUN_SE5root", milliseconds(2000))},
            {"band query clears", "VH##BND_GET_LTE_BANDS", true,
             Fixed("VH##BND_GET_LTE_BANDS", milliseconds(2000), true)},
            {"band set clears", "VH##BND_SET_LTE_BANDS=1", true,
             Fixed("VH##BND_SET_LTE_BANDS=1", milliseconds(2000), true)},
            {"WOK clears", "VH##WOK x", true, Fixed("VH##WOK x", milliseconds(2000), true)},
            {"WCONNECT clears", "VH##WCONNECT", true, Fixed("VH##WCONNECT", milliseconds(2000), true)},
            {"WECHOSTRING clears", "VH##WECHOSTRING hi", true,
             Fixed("VH##WECHOSTRING hi", milliseconds(2000), true)},
            {"other W command does not", "VH##WAIT 1", true, Fixed("VH##WAIT 1", milliseconds(2000))},
            {"main view read runs", "VH##GET_MAIN_W", true, Fixed("VH##GET_MAIN_W", milliseconds(2000))},
            {"download waits for the final result", "VH##DOWNLOAD_FILE a", true,
             Final("VH##DOWNLOAD_FILE a", timeout)},
            {"file listing does not clear here", "AT#M2MLIST", true, Final("AT#M2MLIST", timeout)},
            {"AT command", "  AT\r\n", true, Final("AT", timeout)},
            {"file requests are plain text here", "SEND_FILE:a:1\0x"s, true, Final("SEND_FILE:a:1", timeout)},
            {"only white space", "\t \r\n", true, Nothing()},
        },
        line);
}

} // namespace
} // namespace pemro::control
