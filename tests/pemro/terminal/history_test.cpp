// The command history ring behind the command edit's Up and Down keys.
#include "pemro/terminal/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using pemro::CommandHistory;
using pemro::HistoryEntry;

namespace {

// Numbers the commands in the order stored, so "cmdN" lands in slot N until the ring is full; with
// 101 of them cmd100 sits in slot 0 in place of cmd0.
CommandHistory WithCommands(int count)
{
    CommandHistory history;
    for (int i = 0; i < count; ++i)
        history.Store("cmd" + std::to_string(i));
    return history;
}

enum class Key { Up, Down };

struct BrowseCase {
    const char* name;
    int stored;
    std::vector<Key> keys;
    std::vector<std::string> shown;
};

class Browse : public testing::TestWithParam<BrowseCase> {};

TEST_P(Browse, ShowsTheSlotsInOrder)
{
    const BrowseCase& c = GetParam();
    CommandHistory history = WithCommands(c.stored);
    std::vector<std::string> shown;
    for (const Key key : c.keys) {
        const auto text = key == Key::Up ? history.OnHistoryUp(false) : history.OnHistoryDown(false);
        // Even an empty ring must answer with a text here, an empty one. No value at all is the
        // answer to a key pressed while sequencing.
        ASSERT_TRUE(text.has_value());
        shown.push_back(*text);
        ASSERT_GE(history.BrowsePosition(), CommandHistory::kNone);
        ASSERT_LT(history.BrowsePosition(), CommandHistory::kSlots);
    }
    EXPECT_EQ(shown, c.shown);
}

constexpr Key U = Key::Up;
constexpr Key D = Key::Down;

// With three commands stored, Up visits slots 2, 1, 0 and then 2 again: it wraps to the last
// filled slot, not to the ring's end. The names become test names, so they must be unique and hold
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, Browse,
    testing::Values(
        BrowseCase{"UpCyclesBackwardsAndWraps",
                   3,
                   {U, U, U, U, U, U, U, U, U, U},
                   {"cmd2", "cmd1", "cmd0", "cmd2", "cmd1", "cmd0", "cmd2", "cmd1", "cmd0", "cmd2"}},
        BrowseCase{"DownAfterSlotZeroShowsSlotOne", 3, {U, U, U, D}, {"cmd2", "cmd1", "cmd0", "cmd1"}},
        BrowseCase{"DownWithoutBrowsingStartsAtSlotZero", 3, {D, D, D, D}, {"cmd0", "cmd1", "cmd2", "cmd0"}},
        BrowseCase{"DownFromLastFilledWrapsToZero", 3, {U, D}, {"cmd2", "cmd0"}},
        // Nothing stored: empty texts, and the position never leaves the ring.
        BrowseCase{"EmptyRingUp", 0, {U, U, D, U}, {"", "", "", ""}},
        BrowseCase{"EmptyRingDown", 0, {D, D, D}, {"", "", ""}},
        BrowseCase{"SingleCommand", 1, {U, U, D, D}, {"cmd0", "cmd0", "cmd0", "cmd0"}}),
    [](const testing::TestParamInfo<BrowseCase>& info) { return std::string(info.param.name); });

TEST(CommandHistory, StoreAdvancesAndRaisesLastFilled)
{
    CommandHistory history;
    EXPECT_EQ(history.WritePosition(), 0);
    EXPECT_EQ(history.LastFilledPosition(), CommandHistory::kNone);
    EXPECT_EQ(history.BrowsePosition(), CommandHistory::kNone);
    history.Store("AT");
    history.Store("ATI");
    EXPECT_EQ(history.WritePosition(), 2);
    EXPECT_EQ(history.LastFilledPosition(), 1);
    EXPECT_EQ(history.Slot(0), "AT");
    EXPECT_EQ(history.Slot(1), "ATI");
    // An unfilled slot and an index outside the ring, on either side, both read as an empty text.
    EXPECT_EQ(history.Slot(2), "");
    EXPECT_EQ(history.Slot(-1), "");
    EXPECT_EQ(history.Slot(CommandHistory::kSlots), "");
}

// cmd0 to cmd99 fill slots 0 to 99 and cmd100 goes into slot 0. The write position moves on to 1,
// while the last filled position stays at 99 because the ring is still full.
TEST(CommandHistory, TheHundredAndFirstOverwritesTheOldest)
{
    CommandHistory history = WithCommands(101);
    EXPECT_EQ(history.WritePosition(), 1);
    EXPECT_EQ(history.LastFilledPosition(), 99);
    EXPECT_EQ(history.Slot(0), "cmd100");
    EXPECT_EQ(history.Slot(1), "cmd1");
    // Up goes to the newest, then on back through the slot before it, across the ring's end.
    EXPECT_EQ(history.OnHistoryUp(false), "cmd100");
    EXPECT_EQ(history.OnHistoryUp(false), "cmd99");
    // Down crosses the same end the other way, from slot 99 to 0, and then reaches slot 1, which
    // now holds the oldest command.
    EXPECT_EQ(history.OnHistoryDown(false), "cmd100");
    EXPECT_EQ(history.OnHistoryDown(false), "cmd1");
}

TEST(CommandHistory, ExactlyAHundredWrapsWritePositionToZero)
{
    CommandHistory history = WithCommands(100);
    EXPECT_EQ(history.WritePosition(), 0);
    EXPECT_EQ(history.LastFilledPosition(), 99);
    // The write position is 0 here, so the newest command has to be found at the ring's other end,
    // in slot 99.
    EXPECT_EQ(history.OnHistoryUp(false), "cmd99");
}

TEST(CommandHistory, BrowsePositionSurvivesASend)
{
    CommandHistory history = WithCommands(3);
    EXPECT_EQ(history.OnHistoryUp(false), "cmd2");
    EXPECT_EQ(history.OnHistoryUp(false), "cmd1");
    history.Store("new");
    // Storing leaves the browse position at slot 1. The next Up therefore shows slot 0, and the
    // one after wraps to slot 3, where "new" was put.
    EXPECT_EQ(history.BrowsePosition(), 1);
    EXPECT_EQ(history.OnHistoryUp(false), "cmd0");
    EXPECT_EQ(history.OnHistoryUp(false), "new");
}

TEST(CommandHistory, KeysDoNothingWhileSequencing)
{
    CommandHistory history = WithCommands(3);
    EXPECT_EQ(history.OnHistoryUp(true), std::nullopt);
    EXPECT_EQ(history.OnHistoryDown(true), std::nullopt);
    EXPECT_EQ(history.BrowsePosition(), CommandHistory::kNone);
    // The ignored keys moved nothing, so the first accepted Up still begins at the newest command.
    EXPECT_EQ(history.OnHistoryUp(false), "cmd2");
}

TEST(CommandHistory, SecretEntriesKeepOnlyTheMask)
{
    CommandHistory history;
    history.Store("hunter2", HistoryEntry::Secret);
    // The mask replaces the text in the slot itself, so browsing has no way to bring the secret
    // back.
    EXPECT_EQ(history.Slot(0), CommandHistory::kMaskedText);
    EXPECT_EQ(history.OnHistoryUp(false), std::string(CommandHistory::kMaskedText));
}

} // namespace
