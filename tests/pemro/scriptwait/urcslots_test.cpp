/*
 * Drives the URC watch slots through their script commands and checks the output, the stored
 * slots, the timers and the actions that follow. A command goes through the fake host, which
 * records the slot texts; the bench copies those into a real receive scanner and hands the
 * scanner's detections back to the waits. Timer expiries are called by hand, so no test waits for
 * real time. Copying must come before a scan, or the scanner would match against an older table.
 * The stop and zero tests share one table of selection arguments and build a fresh bench for each
 * row.
 */
#include "pemro/scriptwait/urcslots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pemro/connection/receivescanner.h"
#include "pemro/script/keywords.h"
#include "support/waitbench.h"

namespace {

using namespace pemro::scriptwait;
using pemro::IDT_URC_SLOT;
using pemro::script::ID_VH_LIST_WAITED_URC;
using pemro::script::ID_VH_STOPWAITING_FOR_URC;
using pemro::script::ID_VH_WAIT_AND_COUNT_FOR_URC;
using pemro::script::ID_VH_WAIT_FOR_URC;
using pemro::script::ID_VH_ZEROCOUNTER_FOR_URC;
using Action = testsupport::FakeWaitHost::Action;

const std::string kMarker(kRemarkMarker);

// The commands with the receive side's matcher behind them: what the slots hold reaches the scanner as
// the terminal's adapter passes it on, and each read's detections come back as posted.
struct UrcBench : testsupport::WaitBench {
    std::string Wait(const std::string& fields)
    {
        // The id and the written keyword are passed separately, so they must be kept in step by
        // hand; the echo that tests expect comes from the text.
        return Do(ID_VH_WAIT_FOR_URC, "VH##WAIT_FOR_URC " + fields);
    }
    std::string Count(const std::string& fields)
    {
        return Do(ID_VH_WAIT_AND_COUNT_FOR_URC, "VH##WAIT&COUNT_FOR_URC " + fields);
    }
    // The output the command wrote.
    std::string Do(int id, const std::string& text)
    {
        // Cleared first so that the result holds this command's output alone, which lets tests
        // compare it whole.
        host.output.clear();
        Post(id, text);
        Sync();
        return host.output;
    }
    // One read of the receive loop; the output of the slot events it posted.
    std::string Read(const std::string& bytes)
    {
        host.output.clear();
        // Brings the scanner up to date even when a test posted a command or called the waits
        // directly, without going through Do.
        Sync();
        const pemro::ScanResult result = scanner.Scan(bytes);
        // The two result vectors run in parallel. The matched text travels with the slot number so
        // that a detection can be told from one meant for an earlier watch in the same slot.
        for (std::size_t i = 0; i < result.urcSlots.size(); ++i)
            waits.OnUrcSlotSeen(result.urcSlots[i], result.urcTexts[i]);
        Sync();
        return host.output;
    }
    std::string Expire(int slot)
    {
        host.output.clear();
        // A non-fatal check: a missing timer is reported and the expiry still runs. Tests of stale
        // expiries call OnTimer directly, since they expect no armed timer.
        EXPECT_TRUE(host.timers.count(IDT_URC_SLOT[slot])) << "slot " << slot;
        waits.OnTimer(IDT_URC_SLOT[slot]);
        Sync();
        return host.output;
    }
    void Sync()
    {
        // A freed slot keeps its entry here with an empty text, so this copy also clears the slot
        // in the scanner; removing the entry instead would leave the old text matching.
        for (const auto& [slot, text] : host.urcSlotTexts)
            scanner.SetUrcSlot(slot, text);
    }
    // Indexes start at 0 while the names in commands and output start at #1: index 2 is #3, index
    // 9 is #A and index 11 is #C.
    const UrcSlot& Slot(int i) const { return waits.UrcSlots()[static_cast<std::size_t>(i)]; }
    std::string ListOutput() { return Do(ID_VH_LIST_WAITED_URC, "VH##LIST_WAITED_URC"); }

    // Lives as long as the bench because it carries unfinished text from one read to the next.
    pemro::ReceiveScanner scanner;
};

class UrcSlotsTest : public ::testing::Test, public UrcBench {};

TEST_F(UrcSlotsTest, OneLineWatchFillsTheFirstSlot)
{
    // The fields are URC, time-out, OnURC and OnTimeout, separated by ~. The fourth is left out
    // here and is stored as empty.
    const std::string out = Wait("\"+CREG: 1\"~30s~\"VH##NEXT\"");
    EXPECT_EQ(out, "VH##WAIT_FOR_URC \"+CREG: 1\"~30s~\"VH##NEXT\"\r\nURC \"+CREG: 1\" inserted in list\r\n");
    EXPECT_EQ(Slot(0).Urc, "+CREG: 1");
    EXPECT_EQ(Slot(0).TimeoutText, "30s");
    EXPECT_EQ(Slot(0).OnURC, "VH##NEXT");
    EXPECT_EQ(Slot(0).OnTimeout, "");
    EXPECT_FALSE(Slot(0).CountMode);
    EXPECT_EQ(host.timers.at(IDT_URC_SLOT[0]), 30000);
    EXPECT_EQ(host.urcSlotTexts.at(0), "+CREG: 1");
    EXPECT_EQ(host.commandEditCleared, 1);
}

TEST_F(UrcSlotsTest, UrcValueConversion)
{
    // The outer pair of quotes comes off first, then a leading mark becomes a line end. A lone
    // quote is no pair and comes back unchanged.
    const struct {
        const char* written;
        const char* matched;
    } cases[] = {
        {"\"<CR-LF>+CREG: 1<CR-LF>\"", "\r\n+CREG: 1\r\n"},
        {"\"<CR-LF>RING\"", "\r\nRING"},
        {"\"+CREG: 1<CR-LF>\"", "+CREG: 1<CR-LF>"}, // only a leading mark turns the trailing one
        {"\"+CMTI: \"SM\",2\"", "+CMTI: \"SM\",2"}, // inner quotes stay
        {"\"<CR-LF>\"", "\r\n"},
        {"\"\"", ""},
        {"RING", "RING"}, // not quoted: unchanged, and no URC for the callers
        {"\"", "\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertUrcValue(c.written), c.matched) << c.written;
    // The display form turns line ends at either side into marks, so it is not an exact inverse of
    // the conversion: "RING\r\n" shows as RING<CR-LF>, which typed back in quotes would keep its
    // mark as plain text.
    EXPECT_EQ(UrcDisplayForm("\r\n+CREG: 1\r\n"), "<CR-LF>+CREG: 1<CR-LF>");
    EXPECT_EQ(UrcDisplayForm("\r\nRING"), "<CR-LF>RING");
    EXPECT_EQ(UrcDisplayForm("RING\r\n"), "RING<CR-LF>");
}

TEST_F(UrcSlotsTest, TimeoutValues)
{
    // A bare number is in milliseconds. A fraction is dropped while its unit still counts, so 1.5s
    // gives 1 * 1000 = 1000. Zero, negative or unreadable values still fill the slot, but without
    // a timer.
    const struct {
        const char* field;
        int ms; // 0: no timer
    } cases[] = {{"500", 500}, {"500ms", 500}, {"2s", 2000}, {"1m", 60000}, {"0", 0},
                 {"\"\"", 0},  {"x", 0},       {"-5s", 0},   {"1.5s", 1000}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // Only the timers are reset between cases. The slots stay taken, so each case lands in the
        // next one, and the nine cases fit in the twelve slots.
        host.timers.clear();
        const std::string urc = "\"U" + std::to_string(n++) + "\"";
        Do(ID_VH_WAIT_FOR_URC, "VH##WAIT_FOR_URC " + urc + "~" + c.field + "~\"a\"");
        // n was already raised when the URC was named, so the slot just filled is n - 1.
        const int slot = n - 1;
        ASSERT_EQ(Slot(slot).Urc, urc.substr(1, urc.size() - 2));
        EXPECT_EQ(Slot(slot).TimeoutText, c.field);
        if (c.ms == 0)
            EXPECT_TRUE(host.timers.empty());
        else
            EXPECT_EQ(host.timers.at(IDT_URC_SLOT[slot]), c.ms);
    }
    // A slot without a timer waits on: no expiry runs it.
    waits.OnTimer(IDT_URC_SLOT[4]);
    // Slot 4 belongs to the "0" case, the fifth row.
    EXPECT_EQ(Slot(4).Urc, "U4");
    EXPECT_TRUE(host.actions.empty());
}

TEST_F(UrcSlotsTest, RefusalsLeaveTheTableAndTheEditAlone)
{
    const struct {
        const char* fields;
        const char* reply;
    } refusals[] = {
        {"", "issue to get the URC \"\" \r\n"},
        {"   ", "issue to get the URC \"\" \r\n"},
        {"\"RING\"~5s~\"x\"", "URC \"RING\" already inserted in list\r\n"},
    };
    // Takes the first slot so that the last row is a duplicate. It is a count watch, so the plain
    // wait is refused across modes as well.
    Count("\"RING\"~0~\"a\"");
    // Read after the successful Count, which empties the edit itself; the refusals must add
    // nothing to this number.
    const int cleared = host.commandEditCleared;
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.fields);
        EXPECT_EQ(Wait(r.fields), "VH##WAIT_FOR_URC " + std::string(r.fields) + "\r\n" + r.reply);
        EXPECT_EQ(Count(r.fields), "VH##WAIT&COUNT_FOR_URC " + std::string(r.fields) + "\r\n" + r.reply);
    }
    EXPECT_EQ(host.commandEditCleared, cleared);
    for (int i = 1; i < 12; ++i)
        EXPECT_EQ(Slot(i).Urc, "");
    // A refused count request does not make the next watch count.
    Wait("\"+CSQ\"~0~\"a\"");
    EXPECT_FALSE(Slot(1).CountMode);
}

TEST_F(UrcSlotsTest, UnquotedUrcTakesNoSlotButEmptiesTheEdit)
{
    // Fields are split at each ~ even inside quotes, so "RING~x" yields the first field "RING with
    // no closing quote. A quoted but empty URC is dropped silently too, unlike the wholly missing
    // one, which gets an error reply.
    const struct {
        const char* fields;
    } cases[] = {{"RING~5s~\"a\""}, {"\"RING~5s~\"a\""}, {"\"\"~5s~\"a\""}, {"\"RING~x\"~5s~\"a\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const int cleared = host.commandEditCleared;
        EXPECT_EQ(Wait(c.fields), "VH##WAIT_FOR_URC " + std::string(c.fields) + "\r\n");
        EXPECT_EQ(host.commandEditCleared, cleared + 1);
        EXPECT_EQ(Slot(0).Urc, "");
        EXPECT_TRUE(host.timers.empty());
    }
}

TEST_F(UrcSlotsTest, ShortOneLineFormTakesMissingFieldsAsEmpty)
{
    EXPECT_EQ(Wait("\"RING\"~2s"), "VH##WAIT_FOR_URC \"RING\"~2s\r\nURC \"RING\" inserted in list\r\n");
    EXPECT_EQ(Slot(0).OnURC, "");
    EXPECT_EQ(host.timers.at(IDT_URC_SLOT[0]), 2000);
    // The quoted actions only: an unquoted action is no action.
    Wait("\"+CSQ\"~0~VH##NEXT~\"VH##NEXT+2\"");
    EXPECT_EQ(Slot(1).OnURC, "");
    EXPECT_EQ(Slot(1).OnTimeout, "VH##NEXT+2");
}

TEST_F(UrcSlotsTest, FreeSlotsAreTakenInOrderAndAFullListIsRefused)
{
    for (int i = 0; i < 12; ++i)
        Wait("\"U" + std::to_string(i) + "\"~0~\"a\"");
    // #4 is index 3, which becomes the one gap in a full table; the next watch must land there.
    Do(ID_VH_STOPWAITING_FOR_URC, "VH##STOPWAITING_FOR_URC #4");
    EXPECT_EQ(Slot(3).Urc, "");
    Wait("\"NEW\"~0~\"a\"");
    EXPECT_EQ(Slot(3).Urc, "NEW");
    // The refusal also names U0, the URC held by the first slot.
    EXPECT_EQ(Wait("\"MORE\"~0~\"a\""),
              "VH##WAIT_FOR_URC \"MORE\"~0~\"a\"\r\nURC list is full\r\nNow waiting for URCU0\r\n");
}

TEST_F(UrcSlotsTest, MultiLineForms)
{
    pemro::CommandTree& tree = host.tree;
    const pemro::TreeItem root = tree.InsertItem("Root");
    // Lays out a multi-line command as siblings under Root, the keyword first and its fields after
    // it, then selects the keyword, since the command reads the items that follow the selection.
    const auto form = [&](const std::string& keyword, const std::vector<std::string>& items) {
        // Items left from the previous form would otherwise sit in front of the new ones under the
        // same parent.
        while (tree.FirstChild(root) != pemro::kNoItem)
            tree.DeleteItem(tree.FirstChild(root));
        const pemro::TreeItem item = tree.InsertItem(keyword, root);
        for (const std::string& text : items)
            tree.InsertItem(text, root);
        tree.SelectItem(item);
        // Every keyword other than VH##WAIT_4_URC is posted as a count request.
        return keyword == "VH##WAIT_4_URC" ? Do(ID_VH_WAIT_FOR_URC, keyword)
                                           : Do(ID_VH_WAIT_AND_COUNT_FOR_URC, keyword);
    };

    EXPECT_EQ(form("VH##WAIT&COUNT_4_URC",
                   {"URC:\"<CR-LF>+CREG: 5<CR-LF>\"", "Timeout: 5s", "OnURC:\"a\"", "OnTimeout:\"b\""}),
              "VH##WAIT&COUNT_4_URC\r\nURC \"<CR-LF>+CREG: 5<CR-LF>\" inserted in list\r\n");
    EXPECT_EQ(Slot(0).Urc, "\r\n+CREG: 5\r\n");
    EXPECT_EQ(Slot(0).TimeoutText, " 5s"); // as written, not trimmed
    EXPECT_EQ(host.timers.at(IDT_URC_SLOT[0]), 5000);
    EXPECT_TRUE(Slot(0).CountMode);
    EXPECT_EQ(Slot(0).OnTimeout, "b");

    // Reading stops at the first item with another label.
    form("VH##WAIT_4_URC", {"URC:\"RING\"", "Timeout:1s", "OnOK:\"a\"", "OnTimeout:\"b\""});
    EXPECT_EQ(Slot(1).TimeoutText, "1s");
    EXPECT_EQ(Slot(1).OnURC, "");
    EXPECT_EQ(Slot(1).OnTimeout, "");
    EXPECT_FALSE(Slot(1).CountMode);

    // A blank after the label: not quoted, so no slot.
    EXPECT_EQ(form("VH##WAIT_4_URC", {"URC: \"+CSQ\"", "Timeout:1s"}), "VH##WAIT_4_URC\r\n");
    EXPECT_EQ(Slot(2).Urc, "");
    // The first item has another label, so reading stops before any URC is found and the request
    // is refused, whereas the badly quoted URC above ends without a reply.
    EXPECT_EQ(form("VH##WAIT_4_URC", {"Timeout:1s"}), "VH##WAIT_4_URC\r\nissue to get the URC \"\" \r\n");
}

TEST_F(UrcSlotsTest, SingleModeDetectionFreesTheSlotAndRunsOnUrc)
{
    // Two other watches come first so that the detection has to name and free the third slot, not
    // simply the first.
    Wait("\"A\"~0~\"a\"");
    Wait("\"B\"~0~\"b\"");
    Wait("\"+CREG: 1\"~10s~\"VH##NEXT\"~\"VH##RUN_SEQ \"x\"\"");
    EXPECT_EQ(Read("\r\n+CREG: 1\r\n"), "\r\nURC #3 detected\r\n");
    EXPECT_EQ(Slot(2).Urc, "");
    // The emptied text is what makes the next Sync take the URC out of the scanner.
    EXPECT_EQ(host.urcSlotTexts.at(2), "");
    EXPECT_FALSE(host.timers.count(IDT_URC_SLOT[2]));
    EXPECT_EQ(host.actions, (std::vector<Action>{{"VH##NEXT", pemro::SendOrigin::Script}}));
    // Gone from the matcher: it comes again to nobody.
    EXPECT_EQ(Read("\r\n+CREG: 1\r\n"), "");
    EXPECT_EQ(host.actions.size(), 1u);
}

TEST_F(UrcSlotsTest, CountModeCountsEachReadOnceUntilItsTimerExpires)
{
    // Fills indexes 0 to 8, so RING lands in index 9, the first slot whose name is a letter.
    for (int i = 0; i < 9; ++i)
        Wait("\"U" + std::to_string(i) + "\"~0~\"a\"");
    Count("\"RING\"~1m~\"VH##NEXT\"~\"\"");
    // RING occurs twice in these bytes but the counter rises by one, because a read reports a slot
    // at most once.
    EXPECT_EQ(Read("\r\nRING\r\n\r\nRING\r\n"), "\r\nURC #A detected - counter: 1\r\n");
    EXPECT_EQ(Read("\r\nRI"), "");
    EXPECT_EQ(Read("NG\r\n"), "\r\nURC #A detected - counter: 2\r\n"); // split across two reads
    EXPECT_EQ(Read("RING"), "\r\nURC #A detected - counter: 3\r\n");
    EXPECT_EQ(Slot(9).Urc, "RING");
    // Each counted detection runs OnURC as well: three detections, three actions. The expiry below
    // adds a fourth.
    EXPECT_EQ(host.actions.size(), 3u);
    EXPECT_EQ(host.timers.at(IDT_URC_SLOT[9]), 60000);

    EXPECT_EQ(Expire(9), "Timer expired (URC #A)\r\n");
    EXPECT_EQ(Slot(9).Urc, "");
    EXPECT_FALSE(host.timers.count(IDT_URC_SLOT[9]));
    // An empty OnTimeout still runs Send/Execute, with an empty edit.
    EXPECT_EQ(host.actions.back(), (Action{"", pemro::SendOrigin::Script}));
    EXPECT_EQ(Read("RING"), "");
}

TEST_F(UrcSlotsTest, LateEventsForAFreedSlotAreIgnored)
{
    // Each watch in this test has its own OnURC and OnTimeout texts, so the action list at the end
    // shows exactly which event was taken.
    Wait("\"RING\"~5s~\"a\"~\"t\"");
    // Detected, and the expiry was already queued.
    Read("RING");
    waits.OnTimer(IDT_URC_SLOT[0]);
    // Refilled without a timer before a stale expiry arrives.
    Wait("\"+CSQ\"~0~\"b\"~\"u\"");
    waits.OnTimer(IDT_URC_SLOT[0]);
    EXPECT_EQ(Slot(0).Urc, "+CSQ");
    // Stopped and filled with another URC while a detection of the old one was on its way: the new watch
    // does not take it.
    Do(ID_VH_STOPWAITING_FOR_URC, "VH##STOPWAITING_FOR_URC \"+CSQ\"");
    Wait("\"+CREG\"~0~\"c\"~\"v\"");
    // The slot number fits the new watch but the text does not, and the text decides.
    waits.OnUrcSlotSeen(0, "+CSQ");
    EXPECT_EQ(Slot(0).Urc, "+CREG");
    // Stopped with a detection already posted.
    Do(ID_VH_STOPWAITING_FOR_URC, "VH##STOPWAITING_FOR_URC \"+CREG\"");
    waits.OnUrcSlotSeen(0, "+CREG");
    // One check for the whole test: of the genuine detection and four late events, only the first
    // ran an action.
    EXPECT_EQ(host.actions, (std::vector<Action>{{"a", pemro::SendOrigin::Script}}));
    EXPECT_EQ(Slot(0).Urc, "");
}

TEST_F(UrcSlotsTest, ActionsKeepTheOriginOfTheWatch)
{
    // Posted directly because the bench's Wait has no parameter for the origin. The second watch
    // leaves it out and gets Script.
    Post(ID_VH_WAIT_FOR_URC, "VH##WAIT_FOR_URC \"RING\"~5s~\"a\"~\"t\"", pemro::SendOrigin::ControlInterface);
    Post(ID_VH_WAIT_FOR_URC, "VH##WAIT_FOR_URC \"+CSQ\"~5s~\"b\"~\"u\"");
    Sync();
    Read("RING");
    Expire(1);
    EXPECT_EQ(host.actions, (std::vector<Action>{{"a", pemro::SendOrigin::ControlInterface},
                                                 {"u", pemro::SendOrigin::Script}}));
}

// The URC commands empty the command edit and its text when they are done, never the hex edit.
TEST_F(UrcSlotsTest, CommandsEmptyOnlyTheCommandEdit)
{
    // The rows run in order on one bench: the first two fill slots #1 and #2, so listing, zeroing
    // and stopping have something to work on.
    const struct {
        int id;
        const char* text;
    } cases[] = {
        {ID_VH_WAIT_FOR_URC, "VH##WAIT_FOR_URC \"RING\"~5s~\"a\""},
        {ID_VH_WAIT_AND_COUNT_FOR_URC, "VH##WAIT&COUNT_FOR_URC \"+CSQ\"~0~\"a\""},
        {ID_VH_LIST_WAITED_URC, "VH##LIST_WAITED_URC"},
        {ID_VH_ZEROCOUNTER_FOR_URC, "VH##ZEROCOUNTER_FOR_URC ALL"},
        {ID_VH_STOPWAITING_FOR_URC, "VH##STOPWAITING_FOR_URC #1"},
        {ID_VH_STOPWAITING_FOR_URC, "VH##STOPWAITING_FOR_URC #9"}, // selects nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const int cleared = host.commandEditCleared;
        Do(c.id, c.text);
        // Exactly one more clearing per command, even when its argument selects nothing.
        EXPECT_EQ(host.commandEditCleared, cleared + 1);
        EXPECT_EQ(host.editsCleared, 0);
    }
}

TEST_F(UrcSlotsTest, Listing)
{
    EXPECT_EQ(ListOutput(), kMarker + "Waited URCs: \r\nURC list is empty\r\n");
    Wait("\"A\"~0~\"a\"");
    Count("\"<CR-LF>+CREG: 1<CR-LF>\"~30s~\"a\"");
    Read("\r\n+CREG: 1\r\n");
    Read("\r\n+CREG: 1\r\n");
    // Frees #1 while #2 stays in use, which leaves a gap in front of a used slot.
    Do(ID_VH_STOPWAITING_FOR_URC, "VH##STOPWAITING_FOR_URC #1");
    const int cleared = host.commandEditCleared;
    // After the URC come the mode, (+) for counting or (-) for single, the time-out as it was
    // written, and the counter, here 2 from the two reads.
    std::string expected =
        kMarker + "Waited URCs: \r\nURC #1: \r\nURC #2: \"<CR-LF>+CREG: 1<CR-LF>\" (+) (30s) (2)\r\n";
    // With at least one slot in use all twelve are listed, free ones by name alone; the short
    // "list is empty" reply needs every slot free.
    for (const char* d : {"3", "4", "5", "6", "7", "8", "9", "A", "B", "C"})
        expected += "URC #" + std::string(d) + ": \r\n";
    EXPECT_EQ(ListOutput(), expected);
    EXPECT_EQ(host.commandEditCleared, cleared + 1);
    // Takes the freed first slot. Its time-out shows as 7, the written text, with no unit added.
    Do(ID_VH_WAIT_FOR_URC, "VH##WAIT_FOR_URC \"B\"~7~\"a\"");
    EXPECT_NE(ListOutput().find("URC #1: \"B\" (-) (7) (0)\r\n"), std::string::npos);
}

// Slots #1 RING (single), #2 +CSQ (count, two detections), #3 a whole +CREG line and #C Z, each with a
// timer; #4 to #B were used and stopped.
void FillForSelection(UrcBench& b)
{
    b.Wait("\"RING\"~1s~\"a\"");
    b.Count("\"+CSQ\"~1s~\"a\"");
    b.Wait("\"<CR-LF>+CREG: 1<CR-LF>\"~1s~\"a\"");
    // Watches take the first free slot, so indexes 3 to 10 must be occupied for Z to reach index
    // 11.
    for (int i = 3; i < 11; ++i)
        b.Wait("\"F" + std::to_string(i) + "\"~0~\"a\"");
    b.Wait("\"Z\"~1s~\"a\"");
    // Freed only after Z is in place. UrcSlotName turns the index into the name the command
    // expects, such as 9 into A.
    for (int i = 3; i < 11; ++i)
        b.Do(ID_VH_STOPWAITING_FOR_URC, "VH##STOPWAITING_FOR_URC #" + UrcSlotName(i));
    // Two separate reads, since both occurrences in a single read would count once.
    b.Read("+CSQ");
    b.Read("+CSQ");
    // The two detections above ran OnURC; dropping those actions lets a test check that its own
    // command runs none.
    b.host.actions.clear();
}

// The expected slots are given as zero-based indexes, while the argument uses the slot names.
struct SelectionCase {
    const char* argument;
    std::vector<int> selected;
};
// An argument is ALL, # with a slot name, or a quoted URC that must equal the whole stored text
// after conversion. Names and ALL are case-sensitive. "#12" selects index 1, because its last
// character is 2.
const SelectionCase kSelections[] = {
    {"\"RING\"", {0}},
    {"#2", {1}},
    {"  #12 ", {1}}, // only the last character counts
    {"#C", {11}},
    {"#c", {}},
    {"#D", {}},
    {"#4", {}}, // a free slot
    {"#", {}},
    {"RING", {}}, // a URC must be quoted here too
    {"all", {}},
    {"", {}},
    {"\"<CR-LF>+CREG: 1<CR-LF>\"", {2}},
    {"\"+CREG: 1<CR-LF>\"", {}},
    {"ALL", {0, 1, 2, 11}},
};
// Must agree with the slots FillForSelection leaves in use and with the ALL row above.
const int kUsed[] = {0, 1, 2, 11};

bool Selected(const SelectionCase& c, int slot)
{
    return std::find(c.selected.begin(), c.selected.end(), slot) != c.selected.end();
}

TEST(UrcSlotStop, FreesTheSelectedSlotsOnly)
{
    for (const SelectionCase& c : kSelections) {
        SCOPED_TRACE(c.argument);
        // A new bench for each row, because stopping changes the table that the next row relies
        // on.
        UrcBench b;
        FillForSelection(b);
        const std::string command = "VH##STOPWAITING_FOR_URC " + std::string(c.argument);
        const int cleared = b.host.commandEditCleared;
        EXPECT_EQ(b.Do(ID_VH_STOPWAITING_FOR_URC, command), command + "\r\n");
        EXPECT_EQ(b.host.commandEditCleared, cleared + 1);
        for (int slot : kUsed) {
            const UrcSlot& s = b.Slot(slot);
            const bool stopped = Selected(c, slot);
            // Comparing with the expected flag checks both directions: selected slots are emptied
            // and the others are kept. The timer check works the same way because all four used
            // slots were given a timer.
            EXPECT_EQ(s.Urc.empty(), stopped) << slot;
            EXPECT_EQ(b.host.timers.count(IDT_URC_SLOT[slot]) == 0, stopped) << slot;
            EXPECT_EQ(b.host.urcSlotTexts.at(slot).empty(), stopped) << slot;
            if (stopped) {
                EXPECT_EQ(s.OnURC, "");
                EXPECT_EQ(s.TimeoutText, "");
                EXPECT_FALSE(s.CountMode);
                EXPECT_EQ(s.Counter, 0);
            }
        }
        EXPECT_TRUE(b.host.actions.empty());
    }
}

TEST(UrcSlotZero, ZeroesTheSelectedCountersOnly)
{
    for (const SelectionCase& c : kSelections) {
        SCOPED_TRACE(c.argument);
        UrcBench b;
        FillForSelection(b);
        const std::string command = "VH##ZEROCOUNTER_FOR_URC " + std::string(c.argument);
        EXPECT_EQ(b.Do(ID_VH_ZEROCOUNTER_FOR_URC, command), command + "\r\n");
        // Index 1 is the one slot with a count, so a row that selects other slots, such as "#C",
        // must leave it at 2.
        EXPECT_EQ(b.Slot(1).Counter, Selected(c, 1) ? 0 : 2);
        // Zeroing touches counters, so even a selected slot keeps its watch.
        for (int slot : kUsed)
            EXPECT_FALSE(b.Slot(slot).Urc.empty()) << slot;
        EXPECT_TRUE(b.Slot(1).CountMode);
        // Counting goes on from zero.
        EXPECT_EQ(b.Read("+CSQ"),
                  "\r\nURC #2 detected - counter: " + std::string(Selected(c, 1) ? "1" : "3") + "\r\n");
    }
}

TEST_F(UrcSlotsTest, DisconnectEmptiesEverySlotAndStopsItsTimer)
{
    Wait("\"RING\"~1s~\"a\"");
    // A watch without a timer, to show that emptying the table does not depend on a timer being
    // armed.
    Count("\"+CSQ\"~0~\"a\"");
    Read("+CSQ");
    // Despite its name the call also empties the slots, and it runs no OnTimeout action as an
    // expiry would.
    waits.KillUrcSlotTimers();
    Sync();
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(Slot(0).Urc, "");
    EXPECT_EQ(Slot(1).Urc, "");
    // Both texts arrive in one read and neither is reported, so the scanner has lost them as well
    // as the table.
    EXPECT_EQ(Read("RING+CSQ"), "");
    EXPECT_EQ(ListOutput(), kMarker + "Waited URCs: \r\nURC list is empty\r\n");
    // The same URC can be watched again at once.
    EXPECT_NE(Wait("\"RING\"~1s~\"a\"").find("inserted in list"), std::string::npos);
}

} // namespace
