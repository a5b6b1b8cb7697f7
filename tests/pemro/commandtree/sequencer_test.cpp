/*
 * Drives a Sequencer with a fake terminal and a virtual clock and compares what was sent or shown,
 * and at which millisecond, with hand-written lists. A start only arms the timer; advancing the
 * clock calls OnTimer with a generation number, and that step handles the chosen item, picks the
 * next one and arms the timer again. Unless a hold or a stop intervenes, the next step comes 100
 * ms after the pause has passed, and that pause comes from the item's own tag, else from the root.
 * Tests that loop over cases on the shared fixture clear the recorded lists themselves, while its
 * clock runs on from case to case.
 */
#include "pemro/commandtree/sequencer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/virtualtimer.h"

namespace pemro {
namespace {

using testsupport::FakeSequencerHost;
using testsupport::VirtualSequenceTimer;
using Sent = FakeSequencerHost::Stamped;

// One root of a test tree; an item written "!text" is disabled.
struct RootShape {
    std::string label;
    // The position in this list is also the child index under the root, since AddRoot inserts
    // comments and disabled items as well.
    std::vector<std::string> items;
};

// Gives each test a fresh clock at 0, an empty tree and an idle sequencer. Tests fill the tree
// first, then select a root, then start, because a start works from the selected entry.
class SequencerTest : public ::testing::Test {
protected:
    SequencerTest()
    {
        // Closes the circle between clock and sequencer: an expiry comes back as OnTimer with the
        // generation it was armed with. The members are already built when this body runs, so
        // capturing this is enough.
        timer.SetTarget([this](std::uint64_t generation) { seq.OnTimer(generation); });
    }

    // Inserts the root and then its items in the order given, each with a record, because the
    // disabled mark lives in the record and not in the text. "!D" becomes an item with the text
    // "D" and disabled set.
    TreeItem AddRoot(const RootShape& shape)
    {
        const TreeItem root = tree.InsertItem(shape.label);
        tree.SetRecord(root, std::make_unique<TreeItemRecord>());
        for (const std::string& text : shape.items) {
            // The emptiness check must come first: front() on an empty string is undefined, and
            // one ItemSending case does pass an empty text.
            const bool disabled = !text.empty() && text.front() == '!';
            const TreeItem item = tree.InsertItem(disabled ? text.substr(1) : text, root);
            auto record = std::make_unique<TreeItemRecord>();
            record->leaf = true;
            record->disabled = disabled;
            tree.SetRecord(item, std::move(record));
        }
        return root;
    }
    // Keeps the order of the shapes, so roots[i] is the i-th root from the top as long as the tree
    // was empty before.
    std::vector<TreeItem> AddRoots(const std::vector<RootShape>& shapes)
    {
        std::vector<TreeItem> roots;
        for (const RootShape& shape : shapes)
            roots.push_back(AddRoot(shape));
        return roots;
    }
    // The index counts comments and disabled items too, just as the positions in RootShape do.
    TreeItem Child(TreeItem root, int index) const
    {
        return tree.Children(root).at(static_cast<size_t>(index));
    }

    // Starts on `root` and runs the first step (due at once).
    void Start(TreeItem root, int rootCount = 1)
    {
        tree.SelectItem(root);
        seq.StartSequence(rootCount, false, 0);
        timer.AdvanceBy(0);
    }

    // Checks the sequencer's own flags and also the clock, so a timer left armed behind cleared
    // flags is caught. A loop flag that is still set fails it too.
    void ExpectIdle() const
    {
        EXPECT_FALSE(seq.Sequencing());
        EXPECT_FALSE(seq.Looping());
        EXPECT_FALSE(seq.SequenceTimerRunning());
        EXPECT_FALSE(timer.IsArmed());
    }

    // The order of these members matters: the host is built from the timer, tree refers into the
    // host, and the sequencer takes both. Moving seq or host up would hand out references to
    // objects not yet constructed.
    VirtualSequenceTimer timer;
    FakeSequencerHost host{timer};
    CommandTree& tree = host.tree;
    Sequencer seq{host, timer};
};

TEST_F(SequencerTest, ARootRunsOnceWithItsDelaysAndEnds)
{
    struct Case {
        std::string label;
        // In seconds, and used when the label has no tag: 4 gives a pause of 4000 ms, so the
        // second item is due at 4100.
        int timerSeq;
        std::vector<Sent> sent;
    };
    const std::vector<Case> cases = {
        // The label's tag is the pause after AT; AT+CGMR's own tag follows it; #note is passed over.
        {"TEST [2000ms]", 1, {{0, "AT"}, {2100, "AT+CGMR"}, {2450, "AT+CSQ"}}},
        {"TEST", 4, {{0, "AT"}, {4100, "AT+CGMR"}, {4450, "AT+CSQ"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case has its own clock, terminal and sequencer, so its times count from 0 and the
        // stop count from none.
        VirtualSequenceTimer clock;
        FakeSequencerHost terminal(clock);
        Sequencer sequencer(terminal, clock);
        clock.SetTarget([&](std::uint64_t generation) { sequencer.OnTimer(generation); });
        terminal.timerSeq = c.timerSeq;
        // These entries get no record, unlike those of AddRoot, and the items are sent all the
        // same.
        const TreeItem root = terminal.tree.InsertItem(c.label);
        for (const char* text : {"AT", "AT+CGMR [250ms]", "#note", "AT+CSQ"})
            terminal.tree.InsertItem(text, root);
        terminal.tree.SelectItem(root);

        sequencer.StartSequence(1, false, 0);
        // The first step comes from the timer, never from inside the start.
        EXPECT_TRUE(terminal.sent.empty());
        EXPECT_TRUE(sequencer.Sequencing());
        EXPECT_TRUE(sequencer.SequenceTimerRunning());
        ASSERT_TRUE(clock.RunUntilIdle());

        EXPECT_EQ(terminal.sent, c.sent);
        EXPECT_EQ(terminal.shown, c.sent);
        EXPECT_FALSE(sequencer.Sequencing());
        EXPECT_FALSE(sequencer.Looping());
        EXPECT_FALSE(sequencer.SequenceTimerRunning());
        EXPECT_EQ(terminal.stopped, 1);
        // The selection follows the walk, so after the end it rests on the last item.
        EXPECT_EQ(terminal.tree.Selected(), terminal.tree.LastChild(root));
    }
}

// The items go out as a sequence's, except those of a sequence the control interface started: they keep
// its rules, also when the sequence loops back to its first item.
TEST_F(SequencerTest, ItemsCarryTheOriginOfWhoStartedTheSequence)
{
    using pemro::SendOrigin;
    const TreeItem root = AddRoot({"R [10ms]", {"AT", "AT+CSQ"}});
    // The first value is who starts the sequence, the second is the origin expected on its items.
    const std::pair<SendOrigin, SendOrigin> cases[] = {
        {SendOrigin::User, SendOrigin::Sequence},
        {SendOrigin::Script, SendOrigin::Sequence},
        {SendOrigin::Autorun, SendOrigin::Sequence},
        {SendOrigin::ControlInterface, SendOrigin::ControlInterface},
    };
    for (const auto& [starter, items] : cases) {
        SCOPED_TRACE(static_cast<int>(starter));
        host.origins.clear();
        tree.SelectItem(root);
        seq.StartSequence(1, false, 0, starter);
        ASSERT_TRUE(timer.RunUntilIdle());
        // With a pause of 10 ms the items go out at 0 and 110, so each run records exactly two
        // origins.
        EXPECT_EQ(host.origins, (std::vector<SendOrigin>{items, items}));
    }
    // The menu's loop is the user's.
    host.origins.clear();
    tree.SelectItem(root);
    seq.StartLooping(1);
    // Steps fall at 0, 110, 220, 330 and 440, so five items have gone out and the loop has wrapped
    // twice before it is stopped. The last origin therefore belongs to an item sent after a wrap.
    timer.AdvanceBy(500);
    seq.StopLooping();
    ASSERT_FALSE(host.origins.empty());
    EXPECT_EQ(host.origins.back(), SendOrigin::Sequence);
}

struct ItemDelayCase {
    std::string item;
    std::int32_t myT;
    // The text without its tag, or the whole text when the brackets do not count as a tag.
    std::string sentAs;
    std::optional<std::int64_t> nextAt; // none: the sequence ends at the item
};

// GoogleTest prints a failing parameter through this operator. It is found by argument-dependent
// lookup, so it has to stay in the namespace of the case type.
std::ostream& operator<<(std::ostream& out, const ItemDelayCase& c)
{
    return out << '"' << c.item << "\" myT " << c.myT;
}

class ItemDelay : public SequencerTest, public ::testing::WithParamInterface<ItemDelayCase> {};

// The item under test comes first and a plain "AT" second, so the time of the second shows the
// pause chosen after the first. With the root at 1000 ms, 1100 means that the item had no usable
// tag.
TEST_P(ItemDelay, DecidesTheTextSentAndThePauseAfterIt)
{
    const ItemDelayCase& c = GetParam();
    seq.Values().myT = c.myT;
    Start(AddRoot({"R [1000ms]", {c.item, "AT"}}));
    ASSERT_TRUE(timer.RunUntilIdle());

    ASSERT_FALSE(host.sent.empty());
    EXPECT_EQ(host.sent.front(), (Sent{0, c.sentAs}));
    if (c.nextAt) {
        EXPECT_EQ(host.sent, (std::vector<Sent>{{0, c.sentAs}, {*c.nextAt, "AT"}}));
    } else {
        // Nothing follows the item, although a sendable "AT" is still waiting behind it.
        EXPECT_EQ(host.sent.size(), 1u);
    }
    ExpectIdle();
}

// Each time is the pause plus 100 ms: [250ms] gives 350, and [myT] with 2500 gives 2600. Eight
// digits still make a tag and nine do not, so the nine-digit text goes out whole and the root's
// 1100 applies.
INSTANTIATE_TEST_SUITE_P(
    Tags, ItemDelay,
    ::testing::Values(ItemDelayCase{"AT+CPIN? [myT]", 2500, "AT+CPIN?", 2600},
                      ItemDelayCase{"AT+CPIN?  [myT]", 700, "AT+CPIN?", 800},
                      // The reconnect's own 5000 ms win over its tag, which is still cut off.
                      ItemDelayCase{"VH##RECONNECT_AT 115200 [100ms]", 2500, "VH##RECONNECT_AT 115200", 5100},
                      // One character between the brackets is no tag: the root's pause follows.
                      ItemDelayCase{"AT+X [5ms]", 2500, "AT+X [5ms]", 1100},
                      // The character before the tag goes with it, blank or not.
                      ItemDelayCase{"AT+CSQ[250ms]", 2500, "AT+CS", 350},
                      ItemDelayCase{"AT [0250ms]", 2500, "AT", 350},
                      ItemDelayCase{"AT [12345678ms]", 2500, "AT", 12345778},
                      ItemDelayCase{"AT [123456789ms]", 2500, "AT [123456789ms]", 1100},
                      // Read as atoi reads: blanks, digits, the rest ignored; 0 is no tag.
                      ItemDelayCase{"AT [ 20xms]", 2500, "AT", 120},
                      ItemDelayCase{"AT [x1ms]", 2500, "AT [x1ms]", 1100},
                      ItemDelayCase{"AT [0ms]", 2500, "AT [0ms]", 1100},
                      // A pause below 1 ms ends the sequence at the item.
                      ItemDelayCase{"AT [-5ms]", 2500, "AT", std::nullopt},
                      ItemDelayCase{"AT+CPIN? [myT]", 0, "AT+CPIN?", std::nullopt}));

// Here the label varies and the items are plain, so nextAt depends on the label, TimerSeq and myT
// alone.
struct LabelDelayCase {
    std::string label;
    int timerSeq;
    std::int32_t myT;
    std::optional<std::int64_t> nextAt;
};

std::ostream& operator<<(std::ostream& out, const LabelDelayCase& c)
{
    return out << '"' << c.label << "\" TimerSeq " << c.timerSeq << " myT " << c.myT;
}

class FirstRootDelay : public SequencerTest, public ::testing::WithParamInterface<LabelDelayCase> {};

// Neither "A" nor "B" has a tag, so the time of "B" is the root's pause plus 100 ms. The label
// itself must be kept unchanged in rootLabel, tag included.
TEST_P(FirstRootDelay, IsThePauseAfterAnItemWithoutTag)
{
    const LabelDelayCase& c = GetParam();
    host.timerSeq = c.timerSeq;
    seq.Values().myT = c.myT;
    Start(AddRoot({c.label, {"A", "B"}}));
    ASSERT_TRUE(timer.RunUntilIdle());

    EXPECT_EQ(seq.Values().rootLabel, c.label);
    if (c.nextAt) {
        EXPECT_EQ(host.sent, (std::vector<Sent>{{0, "A"}, {*c.nextAt, "B"}}));
    } else {
        EXPECT_EQ(host.sent, (std::vector<Sent>{{0, "A"}}));
    }
    ExpectIdle();
}

// [myT] with 3000 gives 3100, and [5ms] is too short for a tag, so TimerSeq 3 gives 3100 as well.
// With no tag and TimerSeq 0 there is no pause left to wait for, and the sequence ends after "A".
INSTANTIATE_TEST_SUITE_P(Labels, FirstRootDelay,
                         ::testing::Values(LabelDelayCase{"VH##RECONNECT_AT 115200", 1, 2500, 5100},
                                           LabelDelayCase{"VH##RECONNECT_AT [300ms]", 1, 2500, 5100},
                                           LabelDelayCase{"S [myT]", 1, 3000, 3100},
                                           // A zero pause of the first root falls back on TimerSeq.
                                           LabelDelayCase{"S [myT]", 2, 0, 2100},
                                           LabelDelayCase{"S [20ms]", 1, 2500, 120},
                                           LabelDelayCase{"S [5ms]", 3, 2500, 3100},
                                           LabelDelayCase{"S", 0, 2500, std::nullopt}));

struct SkippedItemCase {
    std::string text;
    bool connected;
    // Adds an entry below the item itself, which makes the item a parent and keeps it from being
    // sent.
    bool hasChild;
    bool sent;
};

std::ostream& operator<<(std::ostream& out, const SkippedItemCase& c)
{
    return out << '"' << c.text << '"' << (c.connected ? " connected" : " not connected")
               << (c.hasChild ? " with a child" : "");
}

class ItemSending : public SequencerTest, public ::testing::WithParamInterface<SkippedItemCase> {};

// An item that cannot be sent is still shown, and the walk goes on after its own pause.
TEST_P(ItemSending, ShowsEveryItemAndSendsOnlyTheSendable)
{
    const SkippedItemCase& c = GetParam();
    host.connected = c.connected;
    // The item under test stands between two that go out even without a connection. They prove
    // that the walk reached it and went on, and their times at 0 and 2200 leave it the slot at
    // 1100.
    const TreeItem root = AddRoot({"R [1000ms]", {"VH##SLEEP_3000", c.text, "VH##DISCONNECT"}});
    if (c.hasChild)
        tree.InsertItem("row 2", Child(root, 1));
    Start(root);
    ASSERT_TRUE(timer.RunUntilIdle());

    std::vector<Sent> expected{{0, "VH##SLEEP_3000"}};
    if (c.sent)
        expected.push_back({1100, c.text});
    expected.push_back({2200, "VH##DISCONNECT"});
    EXPECT_EQ(host.sent, expected);
    // The shown list holds all three whatever was sent, so an unsendable item still takes up its
    // full 1100 ms.
    EXPECT_EQ(host.shown,
              (std::vector<Sent>{{0, "VH##SLEEP_3000"}, {1100, c.text}, {2200, "VH##DISCONNECT"}}));
    ExpectIdle();
}

// Without a connection only certain VH## texts go out. The match is exact from the first
// character: lower case or a leading blank is enough to keep the item back.
INSTANTIATE_TEST_SUITE_P(Items, ItemSending,
                         ::testing::Values(SkippedItemCase{"AT", true, false, true},
                                           SkippedItemCase{"AT", false, false, false},
                                           SkippedItemCase{"VH##CONNECT 3", false, false, true},
                                           SkippedItemCase{"VH##MODULE_NOT_CONNECTED", false, false, true},
                                           SkippedItemCase{"vh##connect", false, false, false},
                                           SkippedItemCase{" VH##CONNECT", false, false, false},
                                           SkippedItemCase{"VH##MULTI_ROW", true, true, false},
                                           SkippedItemCase{"", true, false, false}));

// Tokens are replaced in all upper or all lower case; mixed case such as <Cr> stays as text. The
// first case also shows that the delay tag is cut off before sending, so no byte of it follows the
// ESC.
TEST_F(SequencerTest, ControlTokensBecomeBytesOnlyForAnItemWithItsOwnFont)
{
    struct Case {
        bool font;
        std::string text;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {true, "AT<CR><LF><CTRL-Z><ESC> [20ms]", "AT\r\n\x1A\x1B"},
        {true, "X<cr><lf><ctrl-z><esc>", "X\r\n\x1A\x1B"},
        {true, "X<Cr><Esc><Ctrl-Z>", "X<Cr><Esc><Ctrl-Z>"},
        {false, "AT<CR><CTRL-Z>", "AT<CR><CTRL-Z>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        tree.DeleteAllItems();
        host.sent.clear();
        const TreeItem root = AddRoot({"R", {c.text}});
        if (c.font)
            tree.SetItemFont(Child(root, 0), ItemFont{true});
        Start(root);
        EXPECT_EQ(host.SentTexts(), std::vector<std::string>{c.sent});
        // Lets the sequence run out before the next case deletes the tree it walks on.
        ASSERT_TRUE(timer.RunUntilIdle());
    }
}

// The next item is chosen one step ahead, so it can change while its pause runs. Its state is
// looked at again in its own step: a disabled item is shown but not sent, one turned into a
// comment is neither.
TEST_F(SequencerTest, AnItemChangedAfterItWasChosenIsJudgedWhenItsTurnComes)
{
    struct Case {
        const char* change;
        bool shown;
    };
    for (const Case c : {Case{"disabled", true}, Case{"made a comment", false}}) {
        SCOPED_TRACE(c.change);
        tree.DeleteAllItems();
        host.sent.clear();
        host.shown.clear();
        // The clock is not reset between the cases, so the expected times are counted from here.
        const int startedAt = static_cast<int>(timer.Now());
        const TreeItem root = AddRoot({"R [1000ms]", {"A", "B", "C"}});
        Start(root);
        // B is already the next item.
        ASSERT_EQ(seq.CurrentItem(), Child(root, 1));
        if (c.shown)
            tree.Record(Child(root, 1))->disabled = true;
        else
            tree.SetText(Child(root, 1), "  #B");
        ASSERT_TRUE(timer.RunUntilIdle());

        // "C" comes at 2200 in both cases, because the slot of "B" at 1100 is used up even when
        // nothing is sent in it.
        EXPECT_EQ(host.sent, (std::vector<Sent>{{startedAt, "A"}, {startedAt + 2200, "C"}}));
        std::vector<Sent> shown{{startedAt, "A"}};
        if (c.shown)
            shown.push_back({startedAt + 1100, "B"});
        shown.push_back({startedAt + 2200, "C"});
        EXPECT_EQ(host.shown, shown);
        ExpectIdle();
    }
}

struct StartIndexCase {
    bool fromIndex;
    int startIndex;
    std::optional<std::string> first; // none: nothing runs
    // Where the index stands right after the start, before the first step has run.
    std::int32_t itemIndex;
};

std::ostream& operator<<(std::ostream& out, const StartIndexCase& c)
{
    return out << (c.fromIndex ? "from index " : "from the start ") << c.startIndex;
}

class StartIndex : public SequencerTest, public ::testing::WithParamInterface<StartIndexCase> {};

// The children are 0 "#c", 1 disabled "D", 2 "A", 3 "B", 4 "#x" and 5 "C". A start from index 4
// therefore passes over the comment and lands on "C" at 5.
TEST_P(StartIndex, StartsAtTheFirstItemToSendFromThePosition)
{
    const StartIndexCase& c = GetParam();
    const TreeItem root = AddRoot({"R", {"#c", "!D", "A", "B", "#x", "C"}});
    tree.SelectItem(root);
    seq.StartSequence(1, c.fromIndex, c.startIndex);

    EXPECT_EQ(seq.Values().itemIndex, c.itemIndex);
    EXPECT_EQ(seq.Values().startIndex, c.itemIndex);
    if (!c.first) {
        ExpectIdle();
        timer.AdvanceBy(10000);
        EXPECT_TRUE(host.sent.empty());
        return;
    }
    EXPECT_TRUE(seq.Sequencing());
    timer.AdvanceBy(0);
    EXPECT_EQ(host.SentTexts(), std::vector<std::string>{*c.first});
}

// A start from the beginning finds "A" but leaves the index at 0, while a start from index 0 finds
// the same item and counts up to 2. A negative index acts like 0, and one past the end starts
// nothing and leaves 5.
INSTANTIATE_TEST_SUITE_P(Positions, StartIndex,
                         ::testing::Values(StartIndexCase{false, 0, "A", 0}, StartIndexCase{true, 0, "A", 2},
                                           StartIndexCase{true, 3, "B", 3}, StartIndexCase{true, 4, "C", 5},
                                           StartIndexCase{true, -1, "A", 2},
                                           StartIndexCase{true, 6, std::nullopt, 5}));

TEST_F(SequencerTest, TheItemIndexCountsEveryChildTheWalkPasses)
{
    const TreeItem root = AddRoot({"R [100ms]", {"A", "#c", "!d", "B", "C"}});
    Start(root);
    // The step that sent "A" has already moved on past the comment at 1 and the disabled item at
    // 2, so the index names "B" at 3.
    EXPECT_EQ(seq.Values().itemIndex, 3);
    EXPECT_EQ(seq.CurrentItem(), Child(root, 3));
    timer.AdvanceBy(200);
    EXPECT_EQ(seq.Values().itemIndex, 4);
    timer.AdvanceBy(200);
    // After the last item the index is one past the last child, 5 for five children.
    EXPECT_EQ(seq.Values().itemIndex, 5);
    EXPECT_EQ(host.SentTexts(), (std::vector<std::string>{"A", "B", "C"}));
    ExpectIdle();
}

TEST_F(SequencerTest, ALoopWrapsToTheFirstItemUntilStopped)
{
    struct Case {
        std::vector<std::string> items;
        // Read after a step, so each value belongs to the item chosen next and not to the one just
        // sent. In the first case the start leaves "A" at 0 although it is child 1, so "B" counts
        // as 1.
        std::vector<std::int32_t> itemIndexes; // after each step
    };
    const std::vector<Case> cases = {
        // Wrapping while passing over items starts the count again; wrapping from the last child does not.
        {{"!z", "A", "B", "#c"}, {1, 0, 1, 0, 1, 0}},
        {{"A", "B"}, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items.size());
        tree.DeleteAllItems();
        host.sent.clear();
        host.stopped = 0;
        const auto startedAt = timer.Now();
        tree.SelectItem(AddRoot({"L [100ms]", c.items}));
        seq.StartLooping(1);
        EXPECT_TRUE(seq.Looping());
        std::vector<std::int32_t> indexes;
        for (int step = 0; step < 6; ++step) {
            // The first step is due at once and the later ones every 200 ms, so six steps end at
            // 1000 ms after the start.
            timer.AdvanceBy(step == 0 ? 0 : 200);
            indexes.push_back(seq.Values().itemIndex);
        }
        EXPECT_EQ(indexes, c.itemIndexes);
        EXPECT_EQ(host.SentTexts(), (std::vector<std::string>{"A", "B", "A", "B", "A", "B"}));
        EXPECT_EQ(host.sent.back().at, startedAt + 1000);
        EXPECT_TRUE(seq.Sequencing());
        EXPECT_TRUE(seq.Looping());
        EXPECT_TRUE(timer.IsArmed());

        seq.StopLooping();
        ExpectIdle();
        EXPECT_EQ(host.stopped, 1);
        // Far longer than a step, so a timer that had survived the stop would show up as a seventh
        // item.
        timer.AdvanceBy(10000);
        EXPECT_EQ(host.sent.size(), 6u);
    }
}

// Disabled items and comments, also those with blanks before the #, give neither kind of start
// anything to begin with. The flags must stay clear even for a loop.
TEST_F(SequencerTest, NothingRunsOnARootWithoutAnItemToSend)
{
    const TreeItem root = AddRoot({"L", {"!A", "#b", "  #c"}});
    tree.SelectItem(root);
    seq.StartLooping(1);
    ExpectIdle();
    seq.StartSequence(1, false, 0);
    ExpectIdle();
    timer.AdvanceBy(10000);
    EXPECT_TRUE(host.sent.empty());
    // Stronger than an idle timer at the end: it was not armed even once.
    EXPECT_TRUE(timer.arms.empty());
}

TEST_F(SequencerTest, AStartNeedsASelectedEntryWithChildren)
{
    const auto roots = AddRoots({{"R", {"A", "B"}}, {"Empty", {}}});
    // Covers no selection at all and a root without children.
    for (const TreeItem selected : {kNoItem, roots[1]}) {
        tree.SelectItem(selected);
        seq.StartLooping(1);
        seq.StartSequence(1, false, 0);
        ExpectIdle();
    }
    EXPECT_TRUE(timer.arms.empty());

    // A start that finds nothing has still stopped the sequence that ran.
    Start(roots[0]);
    ASSERT_TRUE(seq.SequenceTimerRunning());
    // The root now has a child, so the start gets as far as looking for an item and finds only a
    // comment.
    tree.InsertItem("#only a note", roots[1]);
    tree.SelectItem(roots[1]);
    seq.StartSequence(1, false, 0);
    ExpectIdle();
    timer.AdvanceBy(10000);
    EXPECT_EQ(host.SentTexts(), std::vector<std::string>{"A"});
}

struct MultiRootCase {
    std::string name;
    std::vector<RootShape> roots;
    int selected;
    // How many roots are asked for, counted from the selected one. It may exceed the roots that
    // follow, and the walk then ends at the last root without wrapping to the top.
    int rootCount;
    bool loop;
    std::vector<Sent> sent; // until the end, or the first 1000 ms of a loop
};

std::ostream& operator<<(std::ostream& out, const MultiRootCase& c)
{
    return out << c.name;
}

class MultiRoot : public SequencerTest, public ::testing::WithParamInterface<MultiRootCase> {};

// The selected root is the first of the walk, and the roots after it follow in tree order.
// TimerSeq is 2 and myT 300, so a pause taken from the wrong source shows as a shifted time.
TEST_P(MultiRoot, WalksTheRootsInTreeOrder)
{
    const MultiRootCase& c = GetParam();
    host.timerSeq = 2;
    seq.Values().myT = 300;
    const auto roots = AddRoots(c.roots);
    tree.SelectItem(roots.at(static_cast<size_t>(c.selected)));
    if (c.loop)
        seq.StartLooping(c.rootCount);
    else
        seq.StartSequence(c.rootCount, false, 0);
    if (c.loop) {
        // For the loop case the step after 800 is due at 1200, so stopping the clock at 1000
        // leaves exactly two rounds.
        timer.AdvanceTo(1000);
        EXPECT_TRUE(seq.Looping());
        EXPECT_TRUE(seq.SequenceTimerRunning());
    } else {
        ASSERT_TRUE(timer.RunUntilIdle());
        ExpectIdle();
        EXPECT_EQ(host.stopped, 1);
    }
    EXPECT_EQ(host.sent, c.sent);
}

// In the first case "A" pauses 100 ms, so "B" comes at 200; "B" takes the 300 ms of [myT] and "C"
// comes at 600; the own tag of "C" gives 50, so "D" comes at 750. A later root with nothing to
// send ends the sequence, and the roots behind it are not reached.
INSTANTIATE_TEST_SUITE_P(
    Roots, MultiRoot,
    ::testing::Values(
        // Each root's label gives its items' pause; the reconnect label counts only on the first root.
        MultiRootCase{"three of four roots",
                      {{"One [100ms]", {"A", "#x"}},
                       {"Two [myT]", {"!d", "B", "C [50ms]"}},
                       {"VH##RECONNECT_AT", {"D"}},
                       {"Four", {"E"}}},
                      0,
                      3,
                      false,
                      {{0, "A"}, {200, "B"}, {600, "C"}, {750, "D"}}},
        MultiRootCase{"three asked on the second-last root",
                      {{"X [100ms]", {"x"}}, {"Y [100ms]", {"A"}}, {"Z [100ms]", {"B", "C"}}},
                      1,
                      3,
                      false,
                      {{0, "A"}, {200, "B"}, {400, "C"}}},
        MultiRootCase{"a later root without an item to send",
                      {{"R1 [100ms]", {"A"}}, {"R2 [100ms]", {"#c", "!d"}}, {"R3 [100ms]", {"B"}}},
                      0,
                      3,
                      false,
                      {{0, "A"}}},
        MultiRootCase{"two roots in a loop",
                      {{"R1 [100ms]", {"A"}}, {"R2 [300ms]", {"B"}}, {"R3 [100ms]", {"C"}}},
                      0,
                      2,
                      true,
                      {{0, "A"}, {200, "B"}, {600, "A"}, {800, "B"}}},
        MultiRootCase{"five roots",
                      {{"1 [10ms]", {"a"}},
                       {"2 [10ms]", {"b"}},
                       {"3 [10ms]", {"c"}},
                       {"4 [10ms]", {"d"}},
                       {"5 [10ms]", {"e"}},
                       {"6 [10ms]", {"f"}}},
                      0,
                      5,
                      false,
                      {{0, "a"}, {110, "b"}, {220, "c"}, {330, "d"}, {440, "e"}}}));

TEST_F(SequencerTest, StopsClearTheFlagsAsEachOneDoes)
{
    struct Case {
        const char* name;
        bool loop;
        // Called in this order on the running sequence.
        std::vector<void (Sequencer::*)()> stops;
        bool looping; // afterwards
    };
    const std::vector<Case> cases = {
        {"sequence, stop sequencing", false, {&Sequencer::StopSequencing}, false},
        {"sequence, stop looping", false, {&Sequencer::StopLooping}, false},
        {"loop, stop looping", true, {&Sequencer::StopLooping}, false},
        // Stopping the sequence alone leaves the loop flag; a later stop of the loop finds no timer.
        {"loop, stop sequencing", true, {&Sequencer::StopSequencing, &Sequencer::StopLooping}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.DeleteAllItems();
        host.sent.clear();
        host.stopped = 0;
        tree.SelectItem(AddRoot({"R [500ms]", {"A", "B", "C"}}));
        if (c.loop)
            seq.StartLooping(1);
        else
            seq.StartSequence(1, false, 0);
        // With steps every 600 ms this lies between "B" at 600 and "C" at 1200, so the stop always
        // meets an armed timer.
        timer.AdvanceBy(700);
        ASSERT_EQ(host.SentTexts(), (std::vector<std::string>{"A", "B"}));

        for (const auto stop : c.stops)
            (seq.*stop)();
        EXPECT_FALSE(seq.Sequencing());
        EXPECT_EQ(seq.Looping(), c.looping);
        EXPECT_FALSE(seq.SequenceTimerRunning());
        EXPECT_FALSE(timer.IsArmed());
        // The host hears of one stop only, also in the case that calls two, because the second
        // finds nothing running.
        EXPECT_EQ(host.stopped, 1);
        timer.AdvanceBy(10000);
        EXPECT_EQ(host.sent.size(), 2u);
        // The last case leaves the loop flag set, so it is cleared by hand to give a following
        // case a clean start.
        seq.SetLooping(false);
    }
}

TEST_F(SequencerTest, AStepDueDuringAHoldWaitsForItsEnd)
{
    struct Case {
        const char* name;
        std::int64_t heldAtStart; // a hold already running when the sequence starts (ends at)
        // An empty string matches none of the items, so that case has only the hold set at the
        // start.
        std::string holdingItem;  // sending this item holds the terminal for holdMs
        std::int64_t holdMs;
        std::vector<Sent> sent;
    };
    const std::vector<Case> cases = {
        // B was due at 600: it goes when the hold ends, and C keeps its own pause after B.
        {"hold after A", 0, "A", 2000, {{0, "A"}, {2000, "B"}, {2600, "C"}}},
        // A hold shorter than the pause changes nothing.
        {"short hold", 0, "A", 300, {{0, "A"}, {600, "B"}, {1200, "C"}}},
        // The first step, due at once, waits for a hold that was there before the start.
        {"held at start", 1500, "", 0, {{1500, "A"}, {2100, "B"}, {2700, "C"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualSequenceTimer clock;
        FakeSequencerHost terminal(clock);
        Sequencer sequencer(terminal, clock);
        clock.SetTarget([&](std::uint64_t generation) { sequencer.OnTimer(generation); });
        terminal.heldUntil = c.heldAtStart;
        // Sets the hold from inside the send, before the sequencer has gone on to the next step,
        // just as an item that blocks the terminal would.
        terminal.onSend = [&](const std::string& text) {
            if (text == c.holdingItem)
                terminal.heldUntil = clock.Now() + c.holdMs;
        };
        const TreeItem root = terminal.tree.InsertItem("R [500ms]");
        for (const char* text : {"A", "B", "C"})
            terminal.tree.InsertItem(text, root);
        terminal.tree.SelectItem(root);
        sequencer.StartSequence(1, false, 0);
        ASSERT_TRUE(clock.RunUntilIdle());
        EXPECT_EQ(terminal.sent, c.sent);
        EXPECT_FALSE(sequencer.SequenceTimerRunning());
    }
}

// "B" is due at 600 but held until 5000. At 1000 the sequence is therefore waiting on the hold
// with its timer still running, and a stop has to end that wait as well.
TEST_F(SequencerTest, AStopDuringAHoldSendsNothingMore)
{
    host.onSend = [&](const std::string& text) {
        if (text == "A")
            host.heldUntil = timer.Now() + 5000;
    };
    Start(AddRoot({"R [500ms]", {"A", "B"}}));
    timer.AdvanceBy(1000);
    ASSERT_TRUE(seq.SequenceTimerRunning());
    seq.StopLooping();
    timer.AdvanceBy(10000);
    EXPECT_EQ(host.SentTexts(), std::vector<std::string>{"A"});
    ExpectIdle();
}

TEST_F(SequencerTest, ARestartLeavesNothingOfTheOldSequenceRunning)
{
    const auto roots = AddRoots({{"Old [1000ms]", {"a1", "a2", "a3"}}, {"New [200ms]", {"b1", "b2"}}});
    Start(roots[0]);
    // Kept so that the test can deliver this expiry by hand after the restart. OnTimer must ignore
    // a generation that is no longer the current one.
    const std::uint64_t oldGeneration = timer.arms.back().generation;
    timer.AdvanceTo(500);
    tree.SelectItem(roots[1]);
    seq.StartSequence(1, false, 0);
    // An expiry of the old sequence that was already on its way.
    seq.OnTimer(oldGeneration);
    EXPECT_EQ(host.SentTexts(), std::vector<std::string>{"a1"});

    ASSERT_TRUE(timer.RunUntilIdle());
    // The pending step of "a2" at 1100 is gone. The new sequence starts at 500, and "b2" follows
    // 300 ms later by the new root's own pause.
    EXPECT_EQ(host.sent, (std::vector<Sent>{{0, "a1"}, {500, "b1"}, {800, "b2"}}));
    seq.OnTimer(oldGeneration);
    EXPECT_EQ(host.sent.size(), 3u);
    ExpectIdle();
}

// The restart happens inside the step that sends the last item of the old sequence. When that step
// resumes it must neither end the new sequence nor arm the timer with the old root's pause.
TEST_F(SequencerTest, AScriptRestartFromTheLastItemIsNotRetimedByTheStepThatSentIt)
{
    const auto roots = AddRoots({{"A [100ms]", {"AT", "VH##RUN_SEQ \"B\""}}, {"B [300ms]", {"X", "Y"}}});
    // The interpreter runs the item while the step is still in progress.
    host.onSend = [&](const std::string& text) {
        // Compares only the start of the text, so "AT", "X" and "Y" pass through without a
        // restart.
        if (text.rfind("VH##RUN_SEQ", 0) != 0)
            return;
        seq.Values().scriptStartedSequence = true;
        seq.StopSequencing();
        seq.SetSequencing(false);
        seq.SetLooping(false);
        tree.SelectItem(roots[1]);
        seq.StartSequence(1, false, 0);
    };
    Start(roots[0]);
    timer.AdvanceTo(200);
    EXPECT_TRUE(seq.Sequencing());
    // "X" went out at 200 and the new root pauses 300 ms, so "Y" is due at 600. The old root's 100
    // ms would give 400.
    EXPECT_EQ(timer.Due(), 600);

    ASSERT_TRUE(timer.RunUntilIdle());
    EXPECT_EQ(host.sent, (std::vector<Sent>{{0, "AT"}, {200, "VH##RUN_SEQ \"B\""}, {200, "X"}, {600, "Y"}}));
    EXPECT_EQ(seq.Values().rootLabel, "B [300ms]");
    EXPECT_FALSE(seq.Values().scriptStartedSequence);
    ExpectIdle();
}

// Each round sets one of the two flags before a plain start. The sequence must still end after its
// last item and leave both flags cleared.
TEST_F(SequencerTest, APendingRestartDoesNotKeepAFinishedSequenceRunning)
{
    for (const bool restartPending : {true, false}) {
        SCOPED_TRACE(restartPending);
        host.sent.clear();
        seq.Values().restartPending = restartPending;
        seq.Values().scriptStartedSequence = !restartPending;
        // Roots of earlier rounds stay in the tree, which does no harm because the walk covers one
        // root from the selected one.
        Start(AddRoot({"R [100ms]", {"A", "B"}}));
        ASSERT_TRUE(timer.RunUntilIdle());
        EXPECT_EQ(host.SentTexts(), (std::vector<std::string>{"A", "B"}));
        EXPECT_FALSE(seq.Values().restartPending);
        EXPECT_FALSE(seq.Values().scriptStartedSequence);
        ExpectIdle();
    }
}

// Each deletion comes after "A" was sent, when "B" is already chosen as the next item. Losing "B"
// or its root ends the sequence, while losing something further on only shortens the walk.
TEST_F(SequencerTest, AnItemDeletedUnderARunningSequenceEndsItCleanly)
{
    struct Case {
        const char* deleted;
        bool loop;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"the next item", false, {"A"}},
        {"the item after the next", false, {"A", "B", "D"}},
        {"the second root", false, {"A", "B", "C"}},
        {"the running root", true, {"A"}},
        {"everything, then rebuilt", true, {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        tree.DeleteAllItems();
        host.sent.clear();
        host.stopped = 0;
        const auto roots = AddRoots({{"R1 [1000ms]", {"A", "B", "C"}}, {"R2 [1000ms]", {"D"}}});
        tree.SelectItem(roots[0]);
        if (c.loop)
            seq.StartLooping(2);
        else
            seq.StartSequence(2, false, 0);
        timer.AdvanceBy(0);

        const std::string deleted = c.deleted;
        if (deleted == "the next item") {
            tree.DeleteItem(Child(roots[0], 1));
        } else if (deleted == "the item after the next") {
            tree.DeleteItem(Child(roots[0], 2));
        } else if (deleted == "the second root") {
            tree.DeleteItem(roots[1]);
        } else if (deleted == "the running root") {
            tree.DeleteItem(roots[0]);
        } else {
            // The rebuilt tree has the same labels and texts but new entries. The sequence must
            // not carry on with them, so "A" remains the only item sent.
            tree.DeleteAllItems();
            AddRoots({{"R1 [1000ms]", {"A", "B", "C"}}, {"R2 [1000ms]", {"D"}}});
        }
        ASSERT_TRUE(timer.RunUntilIdle());
        EXPECT_EQ(host.SentTexts(), c.sent);
        ExpectIdle();
        // The end is reported to the host once, whichever entry was deleted.
        EXPECT_EQ(host.stopped, 1);
    }
}

} // namespace
} // namespace pemro
