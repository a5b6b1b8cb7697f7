// What the receive loop sees in the chunks it reads: finals, prompts, URC slots and download captures,
// including patterns split across reads, in virtual time.
#include "pemro/connection/receivescanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pemro/connection/replyreader.h"
#include "platform/clock.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using pemro::CaptureEnd;
using pemro::ReceiveScanner;
using pemro::ScanResult;

namespace {

// A capture file in memory; it stays readable after the scanner dropped its target.
struct FileRecord {
    std::string bytes;
    int closes = 0;
    bool failWrites = false;
};

class RecordingTarget : public pemro::CaptureTarget {
public:
    explicit RecordingTarget(std::shared_ptr<FileRecord> record) : record_(std::move(record)) {}
    bool Write(std::string_view bytes) override
    {
        if (record_->failWrites)
            return false;
        record_->bytes.append(bytes);
        return true;
    }
    void Close() override { ++record_->closes; }

private:
    std::shared_ptr<FileRecord> record_;
};

// One step of a sequence of passes: a read, a pass that read nothing, time going by, or the port gone.
struct Step {
    enum Kind { Data, Quiet, Wait, Lost } kind;
    std::string bytes;
    std::chrono::milliseconds wait{};
};
Step D(std::string bytes)
{
    return {Step::Data, std::move(bytes)};
}
Step Q()
{
    return {Step::Quiet, {}};
}
Step W(std::chrono::milliseconds wait)
{
    return {Step::Wait, {}, wait};
}
Step L()
{
    return {Step::Lost, {}};
}

// What a sequence of passes produced, pass by pass where it matters.
struct Events {
    std::string kept;
    std::vector<int> finalPasses;
    std::vector<std::pair<int, int>> slots; // (pass, slot)
    std::vector<std::pair<int, CaptureEnd>> captureEnds;
    int username = 0;
    int password = 0;
};

class ReceiveScannerTest : public ::testing::Test {
protected:
    ReceiveScannerTest() { clock.SetYield(false); }

    Events Run(const std::vector<Step>& steps)
    {
        Events events;
        int pass = 0;
        for (const Step& step : steps) {
            if (step.kind == Step::Wait) {
                clock.Advance(step.wait);
                continue;
            }
            ScanResult result = step.kind == Step::Data   ? scanner.Scan(step.bytes)
                                : step.kind == Step::Lost ? scanner.PortLost()
                                                          : scanner.Quiet();
            events.kept += result.kept;
            if (result.finalResult)
                events.finalPasses.push_back(pass);
            for (int slot : result.urcSlots)
                events.slots.emplace_back(pass, slot);
            if (result.captureEnd != CaptureEnd::None)
                events.captureEnds.emplace_back(pass, result.captureEnd);
            if (result.dataRead) {
                events.username = result.usernamePrompt;
                events.password = result.passwordPrompt;
            }
            ++pass;
        }
        return events;
    }

    std::shared_ptr<FileRecord> Arm(std::chrono::milliseconds timeout = 10s)
    {
        auto record = std::make_shared<FileRecord>();
        scanner.ArmCapture(std::make_unique<RecordingTarget>(record), timeout);
        return record;
    }

    // Runs a capture case from a fresh capture and checks what its file got and when the capture ended;
    // the file's record stays for the checks that differ between the tables.
    template <typename Case> std::shared_ptr<FileRecord> RunCapture(const Case& c)
    {
        auto record = Arm();
        const Events events = Run(c.steps);
        EXPECT_EQ(record->bytes, c.file);
        EXPECT_EQ(events.captureEnds, c.ends);
        EXPECT_EQ(events.finalPasses, c.finalPasses);
        return record;
    }

    platform::ManualClock clock;
    ReceiveScanner scanner{&clock};
};

struct OutsideCase {
    const char* name;
    std::vector<std::string> chunks;
    std::string kept;
    std::vector<int> finalPasses;
    int username;
    int password;
};

TEST_F(ReceiveScannerTest, FinalsAndPromptsOutsideACapture)
{
    const OutsideCase cases[] = {
        {"nul dropped", {"A\0B"s}, "AB", {}, 0, 0},
        {"ok", {"AT\r\r\nOK\r\n"}, "AT\r\r\nOK\r\n", {0}, 0, 0},
        {"too short for any code", {"\r\nOK"}, "\r\nOK", {}, 0, 0},
        {"ok split before its last byte", {"\r\nOK\r", "\n"}, "\r\nOK\r\n", {1}, 0, 0},
        {"error", {"\r\nERROR\r\n"}, "\r\nERROR\r\n", {0}, 0, 0},
        {"cme error with number", {"\r\n+CME ERROR: 10\r\n"}, "\r\n+CME ERROR: 10\r\n", {0}, 0, 0},
        {"error without its leading line end", {"ERROR\r\n"}, "ERROR\r\n", {}, 0, 0},
        {"nul inside a code is dropped first", {"\r\nO\0K\r\n"s}, "\r\nOK\r\n", {0}, 0, 0},
        {"a code counted once though carried", {"\r\nOK\r\n", "x", "y"}, "\r\nOK\r\nxy", {0}, 0, 0},
        {"username wins", {"Username:\r\nPassword:\r\n"}, "Username:\r\nPassword:\r\n", {}, 1, 0},
        {"password", {"\r\nPassword:\r\n"}, "\r\nPassword:\r\n", {}, 0, 1},
        {"the next chunk clears the prompt", {"Password:\r\n", "x"}, "Password:\r\nx", {}, 0, 0},
        {"a quiet pass keeps the prompt", {"Username:\r\n", ""}, "Username:\r\n", {}, 1, 0},
    };
    for (const OutsideCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> steps;
        for (const std::string& chunk : c.chunks)
            steps.push_back(chunk.empty() ? Q() : D(chunk));
        // The carry of one case must not reach the next.
        scanner.Break();
        const Events events = Run(steps);
        EXPECT_EQ(events.kept, c.kept);
        EXPECT_EQ(events.finalPasses, c.finalPasses);
        EXPECT_EQ(events.username, c.username);
        EXPECT_EQ(events.password, c.password);
    }
}

// Numeric result codes end a command only while the module is known to answer with them: otherwise a line
// holding a lone digit is text.
TEST_F(ReceiveScannerTest, NumericResultCodesOnlyInNumericMode)
{
    struct Case {
        std::string bytes;
        bool numeric;
        bool final;
    };
    const Case cases[] = {
        {"AT\r0\r", true, true},    {"AT+CSQ\r+CSQ: 21,99\r\n0\r", true, true},
        {"ATD1;\r3\r", true, true}, {"AT+CMGD=9\r4\r", true, true},
        {"AT\r0\r", false, false},  {"\r\n+CSQ: 10\r\n", true, false},
        {"\r\n2\r", true, false}, // RING is no final result
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + (c.numeric ? " numeric" : " verbose"));
        ReceiveScanner scanner(&clock);
        scanner.SetNumericResults(c.numeric);
        scanner.SetRunningCommand(c.bytes.substr(0, c.bytes.find('\r')));
        EXPECT_EQ(scanner.Scan(c.bytes).finalResult, c.final);
    }
}

// A call's results (NO CARRIER, BUSY, NO ANSWER, NO DIALTONE) end only a command that dials, answers or goes
// back on line. During any other they tell of a call that ended meanwhile: the command's waiter goes on
// waiting for its own result, and the line is still shown and seen by the URC slots.
TEST_F(ReceiveScannerTest, CallResultsEndOnlyWhatDialsAnswersOrGoesOnLine)
{
    struct Case {
        const char* command;
        std::string bytes;
        bool numeric;
        bool final;
    };
    const Case cases[] = {
        {"ATD051236;\r", "\r\nNO CARRIER\r\n", false, true},
        {"ATD051236;\r", "\r\nBUSY\r\n", false, true},
        {"ATA\r", "\r\nNO ANSWER\r\n", false, true},
        {"ATD*99#\r", "\r\nNO DIALTONE\r\n", false, true},
        {"AT+CHLD=1\r", "\r\nNO CARRIER\r\n", false, true},
        {"ATD1;\r", "\r3\r", true, true},
        {"AT+COPS=?\r", "\r\nNO CARRIER\r\n", false, false},
        {"AT+COPS=?\r", "\r\nBUSY\r\n", false, false},
        {"AT+COPS=?\r", "\r\nNO ANSWER\r\n\r\nNO DIALTONE\r\n", false, false},
        {"AT+CSQ\r", "\r\n3\r", true, false},
        {"AT+CSQ\r", "\r\n7\r", true, false},
        {"", "\r\nNO CARRIER\r\n", false, false},
        // The query's own result still ends it, with the call's end before it in the same read.
        {"AT+COPS=?\r", "\r\nNO CARRIER\r\n\r\n+COPS: (1,\"A\",\"A\",\"1\"),,(0-4),(0-2)\r\n\r\nOK\r\n",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " then " + ::testing::PrintToString(c.bytes));
        ReceiveScanner fresh(&clock);
        fresh.SetNumericResults(c.numeric);
        fresh.SetUrcSlot(0, c.numeric ? "" : c.bytes.substr(2, c.bytes.find('\r', 2) - 2));
        fresh.SetRunningCommand(c.command);
        const ScanResult result = fresh.Scan(c.bytes);
        EXPECT_EQ(result.finalResult, c.final);
        EXPECT_EQ(result.kept, c.bytes) << "shown whatever it ends";
        if (!c.numeric) {
            EXPECT_EQ(result.urcSlots, std::vector<int>{0});
        }
    }
    // The next command decides for what comes after it.
    ReceiveScanner scanner(&clock);
    scanner.SetRunningCommand("ATD051236;\r");
    scanner.SetRunningCommand("AT+COPS=?\r");
    EXPECT_FALSE(scanner.Scan("\r\nNO CARRIER\r\n").finalResult);
    scanner.SetRunningCommand("ATD051236;\r");
    EXPECT_TRUE(scanner.Scan("\r\nNO CARRIER\r\n").finalResult);
}

// Every pattern, split at every byte, and fed one byte per read: found once, in the pass that completes it.
TEST_F(ReceiveScannerTest, PatternsSplitAcrossReadsAreFoundOnce)
{
    // Every final result code ends a command, not only OK and ERROR: a failed SMS command or an
    // unanswered call would otherwise leave its waiter waiting. The command dials, so a call's results
    // end it too.
    const std::string patterns[] = {
        "\r\nOK\r\n",    "\r\nERROR\r\n",     "\r\n+CME ERROR:",     "\r\n+CMS ERROR:", "\r\nNO CARRIER\r\n",
        "\r\nBUSY\r\n",  "\r\nNO ANSWER\r\n", "\r\nNO DIALTONE\r\n", "\r\nCONNECT\r\n", "\r\nCONNECT ",
        "Username:\r\n", "Password:\r\n",     "+CMTI: \"SM\",1"};
    for (const std::string& pattern : patterns) {
        const bool isFinal = pattern.rfind("\r\n", 0) == 0;
        std::vector<std::vector<std::string>> splits;
        for (std::size_t at = 1; at < pattern.size(); ++at)
            splits.push_back({"xx" + pattern.substr(0, at), pattern.substr(at) + "yy", "zz"});
        std::vector<std::string> bytewise;
        for (char c : pattern)
            bytewise.emplace_back(1, c);
        bytewise.push_back("zz");
        splits.push_back(bytewise);

        for (const auto& chunks : splits) {
            SCOPED_TRACE(::testing::PrintToString(pattern) + " in " + ::testing::PrintToString(chunks));
            ReceiveScanner fresh(&clock);
            fresh.SetRunningCommand("ATD0123;\r");
            fresh.SetUrcSlot(4, "+CMTI: \"SM\",1");
            const int completing = static_cast<int>(chunks.size()) - 2;
            int finals = 0;
            int fired = 0;
            for (int pass = 0; pass < static_cast<int>(chunks.size()); ++pass) {
                const ScanResult r = fresh.Scan(chunks[static_cast<std::size_t>(pass)]);
                if (r.finalResult) {
                    ++finals;
                    EXPECT_EQ(pass, completing);
                }
                for (int slot : r.urcSlots) {
                    EXPECT_EQ(slot, 4);
                    EXPECT_EQ(pass, completing);
                    ++fired;
                }
                if (pattern == "Username:\r\n") {
                    EXPECT_EQ(r.usernamePrompt, pass == completing ? 1 : 0);
                }
                if (pattern == "Password:\r\n") {
                    EXPECT_EQ(r.passwordPrompt, pass == completing ? 1 : 0);
                }
            }
            EXPECT_EQ(finals, isFinal ? 1 : 0);
            EXPECT_EQ(fired, pattern[0] == '+' ? 1 : 0);
        }
    }
}

TEST_F(ReceiveScannerTest, UrcSlotsFireOncePerPassInSlotOrder)
{
    scanner.SetUrcSlot(0, "RING");
    scanner.SetUrcSlot(11, "+CREG: 1");
    scanner.SetUrcSlot(5, "NO CARRIER");
    const Events events = Run({D("\r\n+CREG: 1\r\n\r\nRING\r\n\r\nRING\r\n"), D("\r\nRING\r\n"), D("\r\nRI"),
                               D("NG\r\n"), D("nothing")});
    const std::vector<std::pair<int, int>> expected{{0, 0}, {0, 11}, {1, 0}, {3, 0}};
    EXPECT_EQ(events.slots, expected);

    // A freed slot waits for nothing; the table is read as the GUI left it.
    scanner.ClearUrcSlots();
    EXPECT_TRUE(Run({D("RING")}).slots.empty());
    EXPECT_EQ(scanner.UrcSlot(0), "");
    scanner.SetUrcSlot(12, "ignored");
    scanner.SetUrcSlot(-1, "ignored");
    EXPECT_EQ(scanner.UrcSlot(12), "");
}

// A slot text longer than every fixed pattern is still joined across reads.
TEST_F(ReceiveScannerTest, LongSlotTextSplitAcrossReads)
{
    const std::string text = "+CIEV: \"MESSAGE\",1,\"a long indicator text\"";
    scanner.SetUrcSlot(2, text);
    const Events events = Run({D("\r\n" + text.substr(0, 30)), D(text.substr(30) + "\r\n")});
    const std::vector<std::pair<int, int>> expected{{1, 2}};
    EXPECT_EQ(events.slots, expected);
}

// A watch begins when its text is set: bytes that came before it never complete it, however the reads
// fell, while a text set again unchanged keeps joining.
TEST_F(ReceiveScannerTest, UrcBytesFromBeforeTheWatchDoNotCompleteIt)
{
    const struct {
        const char* name;
        std::vector<std::string> before; // read while the slot was free or held another text
        std::vector<std::string> after;
        std::vector<int> firing; // passes of `after` that report the slot
    } cases[] = {
        {"started mid-URC", {"\r\n+CRE"}, {"G: 1\r\n", "\r\n+CREG: 1\r\n"}, {1}},
        {"started mid-URC, bytewise after", {"+CREG"}, {":", " ", "1", "+CREG: 1"}, {3}},
        {"restarted mid-URC", {"xx+CR"}, {"EG: 1"}, {}},
        {"whole URC after", {"+CR"}, {"+CREG: 1"}, {0}},
        {"joined after the start", {"zz"}, {"+CR", "EG: 1"}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveScanner fresh(&clock);
        const bool restart = std::string(c.name).starts_with("restarted");
        if (restart)
            fresh.SetUrcSlot(3, "+CREG: 1");
        for (const std::string& bytes : c.before)
            (void)fresh.Scan(bytes);
        if (restart)
            fresh.SetUrcSlot(3, "");
        fresh.SetUrcSlot(3, "+CREG: 1");
        std::vector<int> firing;
        for (std::size_t pass = 0; pass < c.after.size(); ++pass) {
            fresh.SetUrcSlot(3, "+CREG: 1"); // unchanged: the watch goes on
            for (int slot : fresh.Scan(c.after[pass]).urcSlots) {
                EXPECT_EQ(slot, 3);
                firing.push_back(static_cast<int>(pass));
            }
        }
        EXPECT_EQ(firing, c.firing);
    }
}

// After a Break the bytes before it are not joined with the ones after it.
TEST_F(ReceiveScannerTest, BreakForgetsTheCarriedBytes)
{
    EXPECT_TRUE(Run({D("\r\nOK\r")}).finalPasses.empty());
    scanner.Break();
    EXPECT_TRUE(Run({D("\n")}).finalPasses.empty());
}

struct CaptureCase {
    const char* name;
    std::vector<Step> steps;
    std::string file;
    std::vector<std::pair<int, CaptureEnd>> ends;
    std::vector<int> finalPasses;
};

TEST_F(ReceiveScannerTest, Captures)
{
    const CaptureCase cases[] = {
        {"one chunk ended by ok",
         {D("AT#M2MREAD\r\r\n<<<file bytes\r\nOK\r\n"), W(100ms), Q()},
         "file bytes",
         {{1, CaptureEnd::Final}},
         {1}},
        {"ended by error", {D("<<<abc\r\nERROR\r\n"), W(100ms), Q()}, "abc", {{1, CaptureEnd::Final}}, {1}},
        {"ended by a cme error line",
         {D("<<<abc\r\n+CME ERROR: 3"), W(50ms), D("00\r\n"), W(100ms), Q()},
         "abc",
         {{2, CaptureEnd::Final}},
         {2}},
        {"nuls are file bytes",
         {D("<<<A\0B"s), D("\r\nOK\r\n"), W(100ms), Q()},
         "A\0B"s,
         {{2, CaptureEnd::Final}},
         {2}},
        {"error before the marker answers something else",
         {D("\r\nERROR\r\n"), W(100ms), Q(), D("<<<x\r\nOK\r\n"), W(100ms), Q()},
         "x",
         {{3, CaptureEnd::Final}},
         {0, 3}},
        {"ok inside the file with more after it is file data",
         {D("<<<line\r\nOK\r\n"), W(20ms), D("more"), D("\r\nOK\r\n"), W(100ms), Q()},
         "line\r\nOK\r\nmore",
         {{3, CaptureEnd::Final}},
         {3}},
        {"a quiet pass too soon proves nothing",
         {D("<<<a\r\nOK\r\n"), W(10ms), Q(), W(10ms), D("b\r\nOK\r\n"), W(99ms), Q(), W(1ms), Q()},
         "a\r\nOK\r\nb",
         {{4, CaptureEnd::Final}},
         {4}},
        {"ok and its file tail in two reads",
         {D("<<<data\r\nO"), D("K\r\n"), W(100ms), Q()},
         "data",
         {{2, CaptureEnd::Final}},
         {2}},
        {"a held line end that turns out to be data",
         {D("<<<data\r\n"), D("next\r\n"), D("\r\nOK\r\n"), W(100ms), Q()},
         "data\r\nnext\r\n",
         {{3, CaptureEnd::Final}},
         {3}},
        {"marker split across reads",
         {D("AT\r\r\n<"), D("<<payload"), D("\r\nOK\r\n"), W(100ms), Q()},
         "payload",
         {{3, CaptureEnd::Final}},
         {3}},
        {"marker at the end of a read",
         {D("<<<"), D("x\r\nOK\r\n"), W(100ms), Q()},
         "x",
         {{2, CaptureEnd::Final}},
         {2}},
        {"a cme error with a second line is data",
         {D("<<<\r\n+CME ERROR: 3\r\nrest"), D("\r\nOK\r\n"), W(100ms), Q()},
         "\r\n+CME ERROR: 3\r\nrest",
         {{2, CaptureEnd::Final}},
         {2}},
        {"a read after the ok makes it file data",
         {D("<<<abc\r\nOK\r\n"), W(100ms), D("\r\n+CREG: 1\r\n")},
         "abc\r\nOK\r\n\r\n+CREG: 1",
         {},
         {}},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = RunCapture(c);
        EXPECT_EQ(record->closes, c.ends.empty() ? 0 : 1);
        EXPECT_EQ(scanner.CaptureArmed(), c.ends.empty());
        scanner.DisarmCapture();
        scanner.Break();
    }
}

// A final result code split at every byte ends the capture with exactly the file's bytes, and a final
// split at every byte inside the file's data goes into the file whole.
TEST_F(ReceiveScannerTest, CaptureFinalsSplitAtEveryByte)
{
    for (const std::string& final : {"\r\nOK\r\n"s, "\r\nERROR\r\n"s, "\r\n+CME ERROR: 4\r\n"s}) {
        for (std::size_t at = 1; at < final.size(); ++at) {
            SCOPED_TRACE(::testing::PrintToString(final) + " split at " + std::to_string(at));
            auto record = Arm();
            Events events = Run({D("<<<abc" + final.substr(0, at)), D(final.substr(at)), W(100ms), Q()});
            EXPECT_EQ(record->bytes, "abc");
            EXPECT_EQ(events.captureEnds.size(), 1u);

            record = Arm();
            events = Run({D("<<<abc" + final.substr(0, at)), D(final.substr(at) + "def"), D("\r\nOK\r\n"),
                          W(100ms), Q()});
            EXPECT_EQ(record->bytes, "abc" + final + "def");
            EXPECT_EQ(events.captureEnds.size(), 1u);
            scanner.Break();
        }
    }
}

// The line before the marker that gives the file's length makes exactly that many bytes the file, and the
// first final result after them ends the capture at once.
TEST_F(ReceiveScannerTest, AnnouncedCaptures)
{
    const CaptureCase cases[] = {
        {"finals inside the data and at its end",
         {D("AT#M2MREAD=\"f\"\r\r\n#M2MREAD: \"f\",23\r\n<<<a\r\nOK\r\nb\r\nERROR\r\n\r\nOK\r\n\r\nOK\r\n")},
         "a\r\nOK\r\nb\r\nERROR\r\n\r\nOK\r\n",
         {{0, CaptureEnd::Final}},
         {0}},
        {"the final after the data in a later read",
         {D("\r\n#M2MREAD: \"f\",4\r\n<<<ab\r\n"), D("\r\nERROR\r\n")},
         "ab\r\n",
         {{1, CaptureEnd::Final}},
         {1}},
        {"bytes between the data and the final stay out",
         {D("\r\n+XREAD: 3\r\n<<<abc\r\nnoise\r\n"), D("OK\r\n")},
         "abc",
         {{1, CaptureEnd::Final}},
         {1}},
        {"the final right after the data without its line break",
         {D("\r\n#M2MREAD: \"f\",3\r\n<<<abcOK\r\n")},
         "abc",
         {{0, CaptureEnd::Final}},
         {0}},
        {"no comma: the only field is the length",
         {D("\r\n#SIZE: 2\r\n<<<\r\n\r\nOK\r\n")},
         "\r\n",
         {{0, CaptureEnd::Final}},
         {0}},
        {"an empty file", {D("\r\n#M2MREAD: \"e\",0\r\n<<<\r\nOK\r\n")}, "", {{0, CaptureEnd::Final}}, {0}},
        {"a name holding a comma",
         {D("\r\n#M2MREAD: \"a,7\", 2 \r\n<<<xy\r\nOK\r\n")},
         "xy",
         {{0, CaptureEnd::Final}},
         {0}},
        {"a cme error line after the data ends it with its line",
         {D("\r\n#M2MREAD: \"f\",2\r\n<<<xy\r\n+CME ERROR: 3"), D("00\r\n")},
         "xy",
         {{1, CaptureEnd::Final}},
         {1}},
        {"a cme error line without its line end ends it after the quiet",
         {D("\r\n#M2MREAD: \"f\",2\r\n<<<xy\r\n+CME ERROR: 3"), W(99ms), Q(), W(1ms), Q()},
         "xy",
         {{2, CaptureEnd::Final}},
         {2}},
        // Lines that announce nothing leave the quiet rule in force.
        {"the length is not a number",
         {D("\r\n#M2MREAD: \"f\",2x\r\n<<<ab\r\nOK\r\n"), W(100ms), Q()},
         "ab",
         {{1, CaptureEnd::Final}},
         {1}},
        {"no information line",
         {D("AT#M2MREAD=\"f\",2\r\n<<<ab\r\nOK\r\n"), W(100ms), Q()},
         "ab",
         {{1, CaptureEnd::Final}},
         {1}},
        {"an error line is no announcement",
         {D("\r\n+CME ERROR: 2\r\n<<<ab\r\nOK\r\n"), W(100ms), Q()},
         "ab",
         {{1, CaptureEnd::Final}},
         {0, 1}},
        {"the line is not the one right before the marker",
         {D("\r\n#M2MREAD: \"f\",2\r\nx\r\n<<<ab\r\nOK\r\n"), W(100ms), Q()},
         "ab",
         {{1, CaptureEnd::Final}},
         {1}},
        {"the marker on the line itself",
         {D("\r\n#M2MREAD: \"f\",2<<<ab\r\nOK\r\n"), W(100ms), Q()},
         "ab",
         {{1, CaptureEnd::Final}},
         {1}},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = RunCapture(c);
        EXPECT_EQ(record->closes, 1);
        scanner.DisarmCapture();
        scanner.Break();
    }
}

// However the reads cut the announced download, the file holds exactly the data, finals and all, and the
// read that brings the final after it ends the capture.
TEST_F(ReceiveScannerTest, AnnouncedCaptureSplitAnywhere)
{
    const std::string data = "x\r\nOK\r\ny\r\nERROR\r\n\r\nOK\r\n";
    const std::string stream =
        "\r\n#M2MREAD: \"f\"," + std::to_string(data.size()) + "\r\n<<<" + data + "\r\nOK\r\n";
    for (std::size_t first = 1; first < stream.size(); ++first) {
        for (std::size_t second = first; second < stream.size(); ++second) {
            SCOPED_TRACE("cut at " + std::to_string(first) + " and " + std::to_string(second));
            auto record = Arm();
            std::vector<Step> steps{D(stream.substr(0, first))};
            if (second > first)
                steps.push_back(D(stream.substr(first, second - first)));
            steps.push_back(D(stream.substr(second)));
            const Events events = Run(steps);
            ASSERT_EQ(record->bytes, data);
            ASSERT_EQ(events.captureEnds, (std::vector<std::pair<int, CaptureEnd>>{
                                              {static_cast<int>(steps.size()) - 1, CaptureEnd::Final}}));
            scanner.Break();
        }
    }
}

// Fewer bytes than announced: the final that follows them is file data, and only the time-out ends it.
TEST_F(ReceiveScannerTest, AnnouncedLengthNeverReachedTimesOut)
{
    auto record = Arm(2s);
    const Events events =
        Run({D("\r\n#M2MREAD: \"f\",100\r\n<<<abc\r\nOK\r\n"), W(1s), D("def"), W(1999ms), Q(), W(1ms), Q()});
    EXPECT_EQ(events.captureEnds, (std::vector<std::pair<int, CaptureEnd>>{{3, CaptureEnd::TimedOut}}));
    EXPECT_EQ(record->bytes, "abc\r\nOK\r\ndef");
    EXPECT_EQ(record->closes, 1);
    EXPECT_TRUE(events.finalPasses.empty());

    // Data complete but no final after it: the time-out as well, the file whole.
    record = Arm(2s);
    const Events late = Run({D("\r\n#M2MREAD: \"f\",3\r\n<<<abc\r\n"), W(2s), Q()});
    EXPECT_EQ(late.captureEnds, (std::vector<std::pair<int, CaptureEnd>>{{1, CaptureEnd::TimedOut}}));
    EXPECT_EQ(record->bytes, "abc");
}

TEST_F(ReceiveScannerTest, CaptureTimesOut)
{
    // No marker ever comes.
    auto record = Arm(2s);
    Events events = Run({D("\r\nOK\r\n"), W(1s), Q(), W(1s), Q()});
    EXPECT_EQ(events.captureEnds, (std::vector<std::pair<int, CaptureEnd>>{{2, CaptureEnd::TimedOut}}));
    EXPECT_EQ(record->closes, 1);
    EXPECT_FALSE(scanner.CaptureArmed());

    // Data keeps the capture alive; when it stops without a final, held bytes still reach the file.
    record = Arm(2s);
    events =
        Run({W(1500ms), D("<<<part one\r\n"), W(1500ms), D("part two\r\n"), W(1999ms), Q(), W(1ms), Q()});
    EXPECT_EQ(events.captureEnds, (std::vector<std::pair<int, CaptureEnd>>{{3, CaptureEnd::TimedOut}}));
    EXPECT_EQ(record->bytes, "part one\r\npart two\r\n");
    EXPECT_EQ(record->closes, 1);

    // After the capture the bytes are plain text again: NULs dropped, nothing written.
    events = Run({D("<<<\0x"s)});
    EXPECT_EQ(events.kept, "<<<x");
    EXPECT_EQ(record->bytes, "part one\r\npart two\r\n");
}

TEST_F(ReceiveScannerTest, DisarmKeepsWhatCameAndStopsCapturing)
{
    auto record = Arm();
    (void)Run({D("<<<abc\r\nO")});
    scanner.DisarmCapture();
    EXPECT_EQ(record->bytes, "abc\r\nO");
    EXPECT_EQ(record->closes, 1);
    EXPECT_FALSE(scanner.CaptureArmed());
    const Events events = Run({D("<<<more\r\nOK\r\n"), W(100ms), Q()});
    EXPECT_TRUE(events.captureEnds.empty());
    EXPECT_EQ(events.finalPasses, std::vector<int>{0});
    EXPECT_EQ(record->bytes, "abc\r\nO");

    // A final line waiting for its quiet time is not file data.
    record = Arm();
    (void)Run({D("<<<abc\r\nOK\r\n")});
    scanner.DisarmCapture();
    EXPECT_EQ(record->bytes, "abc");

    // Arming again closes the capture it replaces.
    record = Arm();
    auto second = Arm();
    EXPECT_EQ(record->closes, 1);
    EXPECT_TRUE(scanner.CaptureArmed());
    EXPECT_EQ(second->closes, 0);
}

TEST_F(ReceiveScannerTest, NulsStayInTheKeptTextWhileArmed)
{
    (void)Arm();
    EXPECT_EQ(Run({D("A\0B"s)}).kept, "A\0B"s);
    scanner.DisarmCapture();
    EXPECT_EQ(Run({D("A\0B"s)}).kept, "AB");
}

TEST_F(ReceiveScannerTest, FailedWriteEndsTheCapture)
{
    auto record = Arm();
    record->failWrites = true;
    const Events events = Run({D("<<<abc"), D("def")});
    EXPECT_EQ(events.captureEnds, (std::vector<std::pair<int, CaptureEnd>>{{0, CaptureEnd::WriteFailed}}));
    EXPECT_EQ(record->closes, 1);
    EXPECT_FALSE(scanner.CaptureArmed());
}

// The port goes: nothing more can come, so the capture ends at once, complete only when its final line came.
TEST_F(ReceiveScannerTest, ALostPortEndsTheCapture)
{
    const CaptureCase cases[] = {
        {"marker awaited", {D("AT#M2MREAD=\"f\"\r\r\n"), L()}, "", {{1, CaptureEnd::PortLost}}, {}},
        {"data coming", {D("<<<part"), L()}, "part", {{1, CaptureEnd::PortLost}}, {}},
        {"a final line's start held back", {D("<<<abc\r\nO"), L()}, "abc", {{1, CaptureEnd::PortLost}}, {}},
        {"announced length not reached",
         {D("#M2MREAD: \"f\",10\r\n<<<abc"), L()},
         "abc",
         {{1, CaptureEnd::PortLost}},
         {}},
        {"final line waiting for its quiet",
         {D("<<<abc\r\nOK\r\n"), L()},
         "abc",
         {{1, CaptureEnd::Final}},
         {1}},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = RunCapture(c);
        EXPECT_EQ(record->closes, 1);
        EXPECT_FALSE(scanner.CaptureArmed());
    }
    // Without a capture a lost port ends nothing.
    EXPECT_TRUE(Run({L()}).captureEnds.empty());
}

// Whatever the reads and the modes, a pass reports exactly what a search of the whole stream since the
// last break finds ending in its bytes: the finals of the mode and the running command, the prompts, and
// each slot's text from where its watch began.
TEST_F(ReceiveScannerTest, PassesReportWhatTheWholeStreamHolds)
{
    const std::string tokens[] = {
        "\r",          "\n",          "\r\n",    "\r\n",     "OK", "ERROR", "BUSY", "NO CARRIER",
        "+CME ERROR:", "+CMS ERROR:", "CONNECT", " ",        "0",  "3",     "4",    "7",
        "Username:",   "Password:",   "RING",    "+CREG: 1", "x",  "\0"s,   "<<<",  "NO DIALTONE"};
    const std::string slotTexts[] = {"RING", "+CREG: 1", "\r\nOK", "R", "NO CARRIER\r\n\r\nRING"};
    const auto endsWithin = [](std::string_view stream, std::string_view pattern, std::size_t since,
                               std::size_t from) {
        for (std::size_t at = stream.find(pattern, since); at != std::string_view::npos;
             at = stream.find(pattern, at + 1)) {
            if (at + pattern.size() > from)
                return true;
        }
        return false;
    };
    std::mt19937 random(43);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        ReceiveScanner fresh(&clock);
        std::string stream; // every kept byte
        std::size_t broken = 0;
        bool numeric = false;
        bool dials = false;
        std::vector<std::size_t> watchFrom(ReceiveScanner::kUrcSlots, 0);
        std::vector<std::string> slots(ReceiveScanner::kUrcSlots);
        for (int step = 0; step < 60; ++step) {
            switch (random() % 12) {
            case 0:
                fresh.Break();
                broken = stream.size();
                continue;
            case 1:
                numeric = !numeric;
                fresh.SetNumericResults(numeric);
                continue;
            case 2:
                dials = !dials;
                fresh.SetRunningCommand(dials ? "ATD123;\r" : "AT+CSQ\r");
                continue;
            case 3: {
                const std::size_t slot = random() % slots.size();
                std::string text = random() % 3 == 0 ? "" : slotTexts[random() % std::size(slotTexts)];
                if (text != slots[slot])
                    watchFrom[slot] = stream.size();
                slots[slot] = text;
                fresh.SetUrcSlot(static_cast<int>(slot), text);
                continue;
            }
            default:
                break;
            }
            std::string chunk;
            for (std::size_t count = 1 + random() % 6; count > 0; --count)
                chunk += tokens[random() % std::size(tokens)];
            // Cut anywhere, never empty: an empty read is a quiet pass.
            chunk = chunk.substr(std::min<std::size_t>(random() % 3, chunk.size() - 1), 1 + random() % 30);
            SCOPED_TRACE(::testing::PrintToString(stream) + " then " + ::testing::PrintToString(chunk));
            const ScanResult result = fresh.Scan(chunk);
            std::string kept = chunk;
            std::erase(kept, '\0');
            ASSERT_EQ(result.kept, kept);
            const std::size_t from = stream.size();
            stream += kept;

            bool final = false;
            for (const pemro::FinalPattern& pattern : pemro::kFinalPatterns) {
                if (pemro::IsCallResult(pattern.code) && !dials)
                    continue;
                final = final || endsWithin(stream, pattern.text, broken, from);
                for (const char before : {'\r', '\n'}) {
                    if (numeric && pattern.digit != '\0')
                        final = final ||
                                endsWithin(stream, std::string{before, pattern.digit, '\r'}, broken, from);
                }
            }
            EXPECT_EQ(result.finalResult, final);
            const bool username = endsWithin(stream, "Username:\r\n", broken, from);
            EXPECT_EQ(result.usernamePrompt, username ? 1 : 0);
            EXPECT_EQ(result.passwordPrompt,
                      !username && endsWithin(stream, "Password:\r\n", broken, from) ? 1 : 0);
            std::vector<int> fired;
            std::vector<std::string> texts;
            for (std::size_t slot = 0; slot < slots.size(); ++slot) {
                if (!slots[slot].empty() &&
                    endsWithin(stream, slots[slot], std::max(broken, watchFrom[slot]), from)) {
                    fired.push_back(static_cast<int>(slot));
                    texts.push_back(slots[slot]);
                }
            }
            EXPECT_EQ(result.urcSlots, fired);
            EXPECT_EQ(result.urcTexts, texts);
        }
    }
}

// ---- text kept out of the views
// ----------------------------------------------------------------------------

TEST(HiddenText, EveryOccurrenceBecomesAsterisksWhereverTheReadsSplitIt)
{
    const std::string hidden = "AT+CPIN=\"2468\"";
    const std::string stream = "x" + hidden + "\r\r\nOK\r\n" + hidden + "AT+CPIN";
    const std::string shown =
        "x" + std::string(hidden.size(), '*') + "\r\r\nOK\r\n" + std::string(hidden.size(), '*') + "AT+CPIN";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        pemro::HiddenText filter(hidden, false, std::string_view("AT+CPIN=\"").size());
        std::string out = filter.Filter(stream.substr(0, cut));
        out += filter.Filter(stream.substr(cut));
        EXPECT_EQ(out.find("2468"), std::string::npos);
        out += filter.Release(); // a quiet pass: the unfinished beginning was not the text
        EXPECT_EQ(out, shown);
    }
}

// A password's echo is hidden once: the same letters later are the module's own text.
TEST(HiddenText, AnEchoIsHiddenOnceWhereverTheReadsSplitIt)
{
    const std::string stream = "x\r\ns3cret\r\nPassword ok: s3cret";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        pemro::HiddenText filter("s3cret", true);
        std::string out = filter.Filter(stream.substr(0, cut));
        out += filter.Filter(stream.substr(cut));
        out += filter.Release();
        EXPECT_EQ(out, "x\r\n******\r\nPassword ok: s3cret");
        EXPECT_TRUE(filter.Empty());
    }
}

// A module that pauses inside the text: the quiet pass between the pieces lets out the beginning, the
// secret's part masked, and what goes on with the text is masked as it comes.
TEST(HiddenText, APauseInsideTheTextShowsNoneOfTheSecret)
{
    const std::string prefix = "AT+CPIN=\"";
    const std::string hidden = prefix + "2468\"";
    const std::string stream = "x" + hidden + "\r\r\nOK\r\n";
    for (std::size_t cut = 1; cut < 1 + hidden.size(); ++cut) {
        SCOPED_TRACE(cut);
        for (const bool once : {false, true}) {
            pemro::HiddenText filter(hidden, once, prefix.size());
            std::string out = filter.Filter(stream.substr(0, cut));
            out += filter.Release(); // the module paused
            out += filter.Filter(stream.substr(cut));
            out += filter.Release();
            EXPECT_EQ(out.find_first_of("2468"), std::string::npos) << out;
            ASSERT_EQ(out.size(), stream.size());
            EXPECT_EQ(out.substr(1 + prefix.size()), std::string(5, '*') + "\r\r\nOK\r\n") << out;
            EXPECT_EQ(filter.Empty(), once);
        }
    }
    // Bytes that only began like the text, then went another way, are the module's own.
    pemro::HiddenText filter(hidden, false, prefix.size());
    std::string out = filter.Filter("AT+CPIN=\"2");
    out += filter.Release();
    out += filter.Filter("?\r\nAT+CP");
    out += filter.Release();
    EXPECT_EQ(out, "AT+CPIN=\"*?\r\nAT+CP");
    // And the text still hides whole afterwards.
    EXPECT_EQ(filter.Filter(hidden + "\r"), std::string(hidden.size(), '*') + "\r");
}

TEST(HiddenText, NothingHiddenPassesEverythingAtOnce)
{
    pemro::HiddenText filter;
    EXPECT_TRUE(filter.Empty());
    EXPECT_EQ(filter.Filter("AT+CPIN=\"1"), "AT+CPIN=\"1");
    EXPECT_EQ(filter.Release(), "");
}

} // namespace
