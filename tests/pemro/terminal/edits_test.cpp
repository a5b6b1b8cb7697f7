// The decisions of the terminal's command edit, hex edit and views.
#include "pemro/terminal/edits.h"
#include "pemro/terminal/findtext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

using namespace pemro;
using namespace std::string_literals;

namespace {

// The names are compared character for character because their tails do not share one shape: the
// two key names have four groups instead of five, and the last name uses underscores.
TEST(RegisteredMessages, NamesAreExact)
{
    EXPECT_EQ(UWM_EDIT_COMPLETE, "UWM_EDIT_COMPLETE-{598744F1-E7D6-447d-A4DE-FF73AA66D7D3}");
    EXPECT_EQ(UWM_HEXEDIT_COMPLETE, "UWM_HEXEDIT_COMPLETE-{598744F1-E7D6-447d-A4DE-FF73AA66D7D3}");
    EXPECT_EQ(UWM_EDIT_KEYDOWN_VK_UP, "UWM_EDIT_KEYDOWN_VK_UP-{123456A8-A1B2-336c-EE629955C6C2}");
    EXPECT_EQ(UWM_EDIT_KEYDOWN_VK_DOWN, "UWM_EDIT_KEYDOWN_VK_DOWN-{23456A81-1B2A-36c3-E629955C6C2E}");
    EXPECT_EQ(UWM_SCROLLEDIT_COMPLETE, "UWM_SCROLLEDIT_COMPLETE-{5DFDB487-CD62-4188-87A9-5FCD691DA064}");
    EXPECT_EQ(UWM_CHECKTEXT_MSG, "UWM_CHECKTEXT_MSG-{D53C7065_FD4C_138A_BC72_01A0253651C0}");
}

// Keys and characters are decided separately: the arrows act on key-down, while Enter acts as
// character 13. A line feed, 10, does not count as Enter.
TEST(EditKeys, CommandEditAndViews)
{
    EXPECT_EQ(EnterEditKeyDown(EditKey::Up), EditAction::SendHistoryUp);
    EXPECT_EQ(EnterEditKeyDown(EditKey::Down), EditAction::SendHistoryDown);
    EXPECT_EQ(EnterEditKeyDown(EditKey::Escape), EditAction::Default);
    EXPECT_EQ(EnterEditKeyDown(EditKey::Other), EditAction::Default);
    EXPECT_EQ(EnterEditChar(13), EditAction::SendEditComplete);
    EXPECT_EQ(EnterEditChar('A'), EditAction::Default);
    EXPECT_EQ(EnterEditChar(10), EditAction::Default);

    // Escape in either view does nothing; Enter in the hex view neither inserts nor sends.
    EXPECT_EQ(ScrollEditKeyDown(EditKey::Escape), EditAction::Consume);
    EXPECT_EQ(ScrollEditKeyDown(EditKey::Up), EditAction::Default);
    EXPECT_EQ(ScrollEditChar(ScrollView::Output, 13), EditAction::SendScrollEditComplete);
    EXPECT_EQ(ScrollEditChar(ScrollView::Hex, 13), EditAction::Drop);
    EXPECT_EQ(ScrollEditChar(ScrollView::Output, 'x'), EditAction::Default);
    EXPECT_EQ(ScrollEditChar(ScrollView::Hex, 'x'), EditAction::Default);
}

// Some controls pass besides the hex digits: codes 27 to 57 take in Escape, the blank and
// punctuation as well as 0 to 9. The range stops at 57, so the colon, 58, is dropped.
TEST(EditKeys, HexEditCharacterTable)
{
    // Every code below 256 against the table of allowed ranges.
    for (std::uint32_t c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        // Dropping is the default, so a code missing from the ranges below, such as 0, 7 or 10, is
        // expected to be refused.
        EditAction expected = EditAction::Drop;
        if (c == 8)
            expected = EditAction::NoteBackspace;
        else if (c == 13)
            expected = EditAction::SendHexEditComplete;
        else if ((c >= 1 && c <= 6) || c == 9 || c == 12 || (c >= 16 && c <= 21) || (c >= 23 && c <= 25) ||
                 (c >= 27 && c <= 57) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
            expected = EditAction::Default;
        EXPECT_EQ(HexEditChar(c), expected);
    }
    // Paste and undo are dropped, copy and cut pass; nothing above "f" passes.
    EXPECT_EQ(HexEditChar(22), EditAction::Drop);
    // Ctrl with a letter arrives as the letter's place in the alphabet: 22 is Ctrl+V, 26 is
    // Ctrl+Z, 3 is Ctrl+C and 24 is Ctrl+X.
    EXPECT_EQ(HexEditChar(26), EditAction::Drop);
    EXPECT_EQ(HexEditChar(3), EditAction::Default);
    EXPECT_EQ(HexEditChar(24), EditAction::Default);
    EXPECT_EQ(HexEditChar('G'), EditAction::Drop);
    // A code beyond one byte, outside the range of the loop above.
    EXPECT_EQ(HexEditChar(0x20AC), EditAction::Drop);
}

// In the results an absent value means leave that text alone, while an empty string means clear
// it. Unticked, the command edit drives the hex text. Ticked, the second argument is not used, and
// the hex edit is cleared when the third is empty; otherwise nothing changes.
TEST(CommandEditMirror, TextToHex)
{
    const CommandEditChange plain = DecideCommandEditChange(false, "A\xe4", "old");
    EXPECT_EQ(plain.commandText, "A\xe4");
    EXPECT_EQ(plain.hexEditText, "41 e4 ");

    const CommandEditChange tickedEmpty = DecideCommandEditChange(true, "ignored", "");
    EXPECT_EQ(tickedEmpty.commandText, std::nullopt);
    EXPECT_EQ(tickedEmpty.hexEditText, "");

    const CommandEditChange ticked = DecideCommandEditChange(true, "ignored", "A");
    EXPECT_EQ(ticked.commandText, std::nullopt);
    EXPECT_EQ(ticked.hexEditText, std::nullopt);
}

// The hex edit as the terminal drives it: typed characters go through HexEditChar, every change of the
// text runs the mirror (nested when the mirror itself changes the text), posted backspaces arrive later.
class HexEditBench : public testing::Test {
protected:
    // Plays one key press from start to finish: the filter decides, the text changes, the mirror
    // runs, and then the backspaces it posted are worked off.
    void Type(char c)
    {
        // Without the cast a byte above 0x7F could turn negative and reach HexEditChar as a huge
        // code.
        switch (HexEditChar(static_cast<unsigned char>(c))) {
        case EditAction::NoteBackspace:
            // The flag has to be up before Changed runs, because the mirror reads it to tell an
            // erased blank from a pair that has just been typed. Both can leave the text "41".
            backspaceFlag = true;
            if (!hexText.empty())
                hexText.pop_back();
            Changed();
            break;
        case EditAction::Default:
            hexText += c;
            Changed();
            break;
        default:
            break;
        }
        // Posted keys wait until the change that posted them is finished, as posted messages do.
        // Each is removed from the queue before it is played, so that the nested call does not
        // play it again.
        while (!posted.empty()) {
            const char next = posted.front();
            posted.pop_front();
            Type(next);
        }
    }
    // Feeds the characters one by one, since the mirror may insert a blank between two of them.
    void Type(const std::string& text)
    {
        for (const char c : text)
            Type(c);
    }

    void Changed()
    {
        // A typed change is depth 1 and the mirror's own rewrite is depth 2, so reaching 3 means
        // that the text does not settle. ASSERT_LT leaves the function on failure, which ends the
        // recursion and requires a void return type.
        ASSERT_LT(++depth, 3) << "the mirror keeps changing its own text";
        const HexEditChange change = DecideHexEditChange(true, hexText, backspaceFlag);
        if (change.postBackspace) {
            // Lowered before the posted backspace is played; that key raises the flag again by
            // itself when it goes through Type.
            backspaceFlag = false;
            posted.push_back('\b');
        } else {
            if (change.hexEditText) {
                // The new text is stored before the nested call, so that the mirror sees "41 " and
                // not "41" again, which would ask for the same rewrite without end.
                hexText = *change.hexEditText;
                Changed();
            }
            if (change.clearBackspaceFlag)
                backspaceFlag = false;
            // An absent command text leaves the command edit as it was, for instance while a pair
            // is half typed.
            if (change.commandText)
                commandEdit = *change.commandText;
        }
        --depth;
    }

    std::string hexText;
    // Raised by a backspace key and lowered when the mirror has dealt with it.
    bool backspaceFlag = false;
    std::string commandEdit;
    // Backspaces the mirror has asked for but that have not been played yet, oldest first.
    std::deque<char> posted;
    int depth = 0;
};

// The blank after each pair comes from the mirror, not from typing. A single digit, as in "41 2",
// leaves the command edit at the last complete pair.
TEST_F(HexEditBench, TypingPairsFillsTheCommandEdit)
{
    Type("41");
    EXPECT_EQ(hexText, "41 ");
    EXPECT_EQ(commandEdit, "A");
    Type("2");
    EXPECT_EQ(hexText, "41 2");
    EXPECT_EQ(commandEdit, "A");
    Type("b");
    EXPECT_EQ(hexText, "41 2b ");
    EXPECT_EQ(commandEdit, "A+");
}

// One key press removes two characters. The key turns "41 " into "41", the mirror sees a whole
// pair with the flag up and posts another backspace, and that one leaves "4". The command edit
// keeps "A", because a half pair yields no new command text.
TEST_F(HexEditBench, BackspaceAfterAPairTakesItsSecondDigit)
{
    Type("41");
    ASSERT_EQ(hexText, "41 ");
    Type('\b');
    EXPECT_EQ(hexText, "4");
    EXPECT_EQ(commandEdit, "A");
    EXPECT_FALSE(backspaceFlag);
}

// The line ends are removed from the command text, while the hex edit goes on showing 0d 0a.
TEST_F(HexEditBench, LeadingLineEndsAreRemoved)
{
    Type("0d0a41");
    EXPECT_EQ(hexText, "0d 0a 41 ");
    EXPECT_EQ(commandEdit, "A");
}

// Bytes 20 and 0d are both leading white space, so nothing is left after trimming, and the old
// command text stays instead of being cleared.
TEST_F(HexEditBench, OnlyWhiteSpaceLeavesTheCommandEdit)
{
    commandEdit = "kept";
    Type("200d");
    EXPECT_EQ(hexText, "20 0d ");
    EXPECT_EQ(commandEdit, "kept");
}

TEST(HexEditMirror, Decisions)
{
    // Unticked, the hex edit does not drive the command edit, and even a raised backspace flag is
    // left alone.
    const HexEditChange unticked = DecideHexEditChange(false, "41", true);
    EXPECT_FALSE(unticked.postBackspace);
    EXPECT_FALSE(unticked.clearBackspaceFlag);
    EXPECT_EQ(unticked.hexEditText, std::nullopt);
    EXPECT_EQ(unticked.commandText, std::nullopt);

    // Completing a pair rewrites the text with a blank, so the caret must be moved to the end for
    // the next digit to land behind it.
    const HexEditChange pair = DecideHexEditChange(true, "41", false);
    EXPECT_EQ(pair.hexEditText, "41 ");
    EXPECT_TRUE(pair.caretToEnd);
    EXPECT_TRUE(pair.clearBackspaceFlag);
    EXPECT_EQ(pair.commandText, "A");

    // With the flag up, a text ending in a whole pair means that its blank was just erased. The
    // decision asks for one more backspace and changes neither text, since the posted key brings
    // its own change.
    const HexEditChange erased = DecideHexEditChange(true, "41 42", true);
    EXPECT_TRUE(erased.postBackspace);
    EXPECT_EQ(erased.hexEditText, std::nullopt);
    EXPECT_EQ(erased.commandText, std::nullopt);

    // A lone digit needs no second backspace, so the flag is cleared here and cannot affect the
    // next typed pair.
    const HexEditChange half = DecideHexEditChange(true, "4", true);
    EXPECT_FALSE(half.postBackspace);
    EXPECT_TRUE(half.clearBackspaceFlag);
    EXPECT_FALSE(half.caretToEnd);
    EXPECT_EQ(half.commandText, std::nullopt);

    // A zero byte goes through like any other; leading blanks, tabs and line ends do not.
    EXPECT_EQ(DecideHexEditChange(true, "20 09 00 41 ", false).commandText, "\0A"s);
}

struct ScrollCase {
    const char* name;
    std::string text;
    // In order: width, height, whether there is a font, and line height, as the rows below use
    // them.
    ScrollViewMetrics metrics;
    bool horizontal;
    bool vertical;
};

class ScrollBars : public testing::TestWithParam<ScrollCase> {};

// Each character is 10 wide.
TEST_P(ScrollBars, Need)
{
    const ScrollCase& c = GetParam();
    // Records each piece handed to the measuring callback, to prove that line ends are stripped
    // before a width is taken.
    std::vector<std::string> measured;
    const ScrollBarNeed need = DecideScrollBars(c.text, c.metrics, [&](std::string_view line) {
        measured.emplace_back(line);
        return static_cast<int>(line.size()) * 10;
    });
    EXPECT_EQ(need.horizontal, c.horizontal);
    EXPECT_EQ(need.vertical, c.vertical);
    for (const std::string& line : measured)
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
}

// A bar is needed as soon as the text reaches the size of the view, not only when it exceeds it.
// Ten characters of 10 make 100 and need the horizontal bar at width 100, nine make 90 and do not;
// ten lines against nine behave the same way for the height.
INSTANTIATE_TEST_SUITE_P(
    Texts, ScrollBars,
    testing::Values(
        ScrollCase{"ShortFits", "abc\r\nde", {100, 100, true, 10}, false, false},
        ScrollCase{"WidthReached", "0123456789", {100, 100, true, 10}, true, false},
        ScrollCase{"CarriageReturnNotMeasured", "012345678\r\n", {100, 100, true, 10}, false, false},
        ScrollCase{"HeightReached", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj", {100, 100, true, 10}, false, true},
        ScrollCase{"HeightBelow", "a\nb\nc\nd\ne\nf\ng\nh\ni", {100, 100, true, 10}, false, false},
        // Without a font nothing is measured: only a view with no height needs the bar.
        ScrollCase{"NoFont", "0123456789012345", {100, 100, false, 10}, false, false},
        ScrollCase{"NoFontNoHeight", "", {100, 0, false, 10}, false, true},
        ScrollCase{"EmptyTextIsOneLine", "", {100, 10, true, 10}, false, true}),
    [](const testing::TestParamInfo<ScrollCase>& info) { return std::string(info.param.name); });

TEST(ScrollBarsLarge, TallTextDoesNotWrapToFits)
{
    // 2^31 / 2^16 lines of height 2^16 would wrap a 32-bit product to a negative height.
    std::string text(1 << 16, '\n');
    // 65536 line feeds at a line height of 65536 make at least 2^32, which does not fit in 32
    // bits, while the view is 2^30 high. The width callback returns 0, so only the height is in
    // play.
    const ScrollBarNeed need =
        DecideScrollBars(text, {1 << 30, 1 << 30, true, 1 << 16}, [](std::string_view) { return 0; });
    EXPECT_TRUE(need.vertical);
}

// The selection is used for the exact flag value; 0 and 1 both mean the line at the caret. Sending
// needs the first argument to be true and a text that is not empty, while copying is decided
// either way.
TEST(Pick, SourceAndOutcome)
{
    EXPECT_EQ(PickSourceFor(kPickSelectionFlags), PickSource::Selection);
    EXPECT_EQ(PickSourceFor(0), PickSource::CaretLine);
    EXPECT_EQ(PickSourceFor(1), PickSource::CaretLine);
    EXPECT_EQ(DecidePick(true, "AT"), PickOutcome::CopyAndSend);
    EXPECT_EQ(DecidePick(false, "AT"), PickOutcome::CopyOnly);
    EXPECT_EQ(DecidePick(true, ""), PickOutcome::CopyOnly);
}

TEST(VisibleRange, CharactersAndLines)
{
    EXPECT_EQ(ResolveVisibleCharRange(0, 40, 100).ok, true);
    // A span of a single character is refused. The same rule refuses the range from 0 to -1 in a
    // text of length 1 below, because -1 stands for the end of the text.
    EXPECT_EQ(ResolveVisibleCharRange(5, 6, 100).ok, false);
    const VisibleRange toEnd = ResolveVisibleCharRange(10, -1, 100);
    EXPECT_TRUE(toEnd.ok);
    EXPECT_EQ(toEnd.last, 100);
    EXPECT_FALSE(ResolveVisibleCharRange(0, -1, 1).ok);
    // The distance between these limits is 2^32 - 1, which does not fit in a signed 32-bit number,
    // so the span has to be worked out in a wider type.
    EXPECT_TRUE(ResolveVisibleCharRange(INT32_MIN, INT32_MAX, 0).ok);

    const auto lineOf = [](int c) { return c / 10; };
    const VisibleRange lines = ResolveVisibleLineRange(15, 47, 100, lineOf);
    EXPECT_TRUE(lines.ok);
    EXPECT_EQ(lines.first, 1);
    EXPECT_EQ(lines.last, 4);
    // A negative start is refused for lines, unlike in the character range above.
    EXPECT_FALSE(ResolveVisibleLineRange(-1, 47, 100, lineOf).ok);
    EXPECT_FALSE(ResolveVisibleLineRange(5, 6, 100, lineOf).ok);
}

// The output view's Find: view positions count a line end once, the text holds CR LF.
TEST(FindTextInView, SearchesFromTheSelectionInViewPositions)
{
    // View positions: "ab OK" 0-4, line end 5, "ok \xC9t\xE9" 6-11, line end 12, "OK" 13-14.
    const std::string text = "ab OK\r\nok \xC9t\xE9\r\nOK";
    struct Case {
        const char* search;
        bool matchCase;
        bool down;
        pemro::ViewSpan selection;
        std::optional<pemro::ViewSpan> found;
    };
    // Spans are begin and end, with the end not included. The second line starts at offset 7 in
    // the text but at position 6 in the view, because the CR LF before it counts once. For the
    // same reason the six-character search "OK\r\nok" covers five positions, 3 to 8.
    const Case cases[] = {
        {"ok", false, true, {0, 0}, pemro::ViewSpan{3, 5}},
        {"ok", false, true, {3, 5}, pemro::ViewSpan{6, 8}}, // from the selection's end
        {"ok", true, true, {0, 0}, pemro::ViewSpan{6, 8}},
        {"OK", true, true, {7, 7}, pemro::ViewSpan{13, 15}}, // past a line end
        {"OK", true, true, {14, 14}, std::nullopt},
        {"\xE9t\xE9", false, true, {0, 0}, pemro::ViewSpan{9, 12}}, // accented capitals too
        {"\xE9t\xE9", true, true, {0, 0}, std::nullopt},
        {"ok", false, false, {13, 15}, pemro::ViewSpan{6, 8}}, // up: the last one before the selection
        {"ok", false, false, {8, 8}, pemro::ViewSpan{6, 8}},   // ending at its start still lies before it
        {"ok", false, false, {7, 9}, pemro::ViewSpan{3, 5}},   // not one that reaches into it
        {"ok", false, false, {4, 4}, std::nullopt},
        {"OK\r\nok", true, true, {0, 0}, pemro::ViewSpan{3, 8}},
        {"", false, true, {0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the search text, the direction and the start identify the one
        // that failed.
        SCOPED_TRACE(std::string(c.search) + (c.down ? " down from " : " up from ") +
                     std::to_string(c.selection.begin));
        EXPECT_EQ(pemro::FindTextInView(text, c.search, c.matchCase, c.down, c.selection), c.found);
    }
}

} // namespace
