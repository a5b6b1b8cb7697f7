/*
 * Turns keys, characters and text changes in the terminal's edits into small result values,
 * holding no state between calls. The key and character functions return one EditAction, while the
 * two mirror functions return optional texts, where an unset one means leave that edit alone. The
 * mirror's direction hangs on textHexTicked: unticked, the command text feeds the hex edit;
 * ticked, the hex edit feeds the command text. The backspace flag ties HexEditChar to
 * DecideHexEditChange, with the widget keeping it in between. The remaining functions work out
 * scroll bars, picks and visible ranges from measurements passed in.
 */
#include "pemro/terminal/edits.h"

#include <algorithm>
#include <cstdint>

#include "pemro/terminal/hextext.h"

namespace pemro {

namespace {

constexpr std::uint32_t kBackspace = 8;
constexpr std::uint32_t kEnter = 13;

bool Between(std::uint32_t c, std::uint32_t low, std::uint32_t high)
{
    return c >= low && c <= high;
}

// Blanks, tabs, carriage returns and line feeds.
bool IsLeadingSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

EditAction EnterEditKeyDown(EditKey key)
{
    switch (key) {
    case EditKey::Up:
        return EditAction::SendHistoryUp;
    case EditKey::Down:
        return EditAction::SendHistoryDown;
    case EditKey::Escape:
    case EditKey::Other:
        break;
    }
    return EditAction::Default;
}

EditAction EnterEditChar(std::uint32_t character)
{
    return character == kEnter ? EditAction::SendEditComplete : EditAction::Default;
}

EditAction HexEditChar(std::uint32_t c)
{
    // Backspace and Enter need their own tests because the pass list below leaves out 8 and 13, so
    // both would be dropped.
    if (c == kBackspace)
        return EditAction::NoteBackspace;
    if (c == kEnter)
        return EditAction::SendHexEditComplete;
    // Ctrl+C (3) and Ctrl+X (24) pass; Ctrl+V (22) and Ctrl+Z (26) do not.
    if (Between(c, 1, 6) || c == 9 || c == 12 || Between(c, 16, 21) || Between(c, 23, 25) ||
        Between(c, 27, 57) || Between(c, 'A', 'F') || Between(c, 'a', 'f'))
        return EditAction::Default;
    return EditAction::Drop;
}

EditAction ScrollEditKeyDown(EditKey key)
{
    return key == EditKey::Escape ? EditAction::Consume : EditAction::Default;
}

EditAction ScrollEditChar(ScrollView view, std::uint32_t character)
{
    if (character != kEnter)
        return EditAction::Default;
    // Enter never goes into a view: in the output view it picks, in the hex view it does nothing.
    return view == ScrollView::Output ? EditAction::SendScrollEditComplete : EditAction::Drop;
}

CommandEditChange DecideCommandEditChange(bool textHexTicked, std::string_view editText,
                                          std::string_view commandText)
{
    CommandEditChange change;
    if (!textHexTicked) {
        change.commandText = std::string(editText);
        change.hexEditText = BytesToHexText(editText);
    } else if (commandText.empty()) {
        change.hexEditText = std::string();
    }
    return change;
}

HexEditChange DecideHexEditChange(bool textHexTicked, std::string_view hexText, bool backspaceFlag)
{
    HexEditChange change;
    if (!textHexTicked)
        return change;
    std::string text(hexText);
    const std::size_t n = text.size();
    // Two non-blanks at the end mean a pair was just completed or its blank just removed, and the
    // backspace flag tells which. Typing "41" yields "41 " and the command text "A"; backspacing
    // "41 " leaves "41", and the posted backspace then makes it "4".
    if (n >= 2 && text[n - 1] != ' ' && text[n - 2] != ' ') {
        if (backspaceFlag) {
            // The blank after a pair was just deleted: take the pair's second digit with it.
            change.postBackspace = true;
            return change;
        }
        text += ' ';
        change.hexEditText = text;
        change.caretToEnd = true;
    }
    change.clearBackspaceFlag = true;
    std::string bytes = HexTextToBytes(text);
    // Leading white space is stripped after conversion, so "20 41 " gives "A" although the hex
    // edit still shows both pairs.
    const auto kept = std::find_if_not(bytes.begin(), bytes.end(), IsLeadingSpace);
    bytes.erase(bytes.begin(), kept);
    // A lone "4" converts to nothing, so commandText stays unset and the previous command text
    // survives.
    if (!bytes.empty())
        change.commandText = std::move(bytes);
    return change;
}

ScrollBarNeed DecideScrollBars(std::string_view text, const ScrollViewMetrics& metrics,
                               const std::function<int(std::string_view)>& lineWidth)
{
    bool horizontal = false;
    // 64 bits: a long log times a tall font must not wrap around to "fits".
    std::int64_t totalHeight = 0;
    // Without a font nothing can be measured: the height stays 0 and no horizontal bar is asked
    // for.
    if (metrics.hasFont) {
        std::int64_t lines = 0;
        int widest = 0;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = text.find('\n', start);
            std::string_view line =
                text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
            // Text after the last line feed counts as a line even when empty, so "a\r\n" has two
            // lines and empty text has one.
            ++lines;
            // Once one line is too wide the answer is settled, so measuring stops while the line
            // count goes on.
            if (!horizontal) {
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                widest = std::max(widest, lineWidth(line));
                if (widest >= metrics.clientWidth)
                    horizontal = true;
            }
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        totalHeight = static_cast<std::int64_t>(metrics.blankHeight) * lines;
    }
    // An exact fit already asks for the bar: 10 lines of height 16 need 160, and a client height
    // of 160 gets one.
    return ScrollBarNeed{horizontal, metrics.clientHeight <= totalHeight};
}

PickSource PickSourceFor(std::uint32_t flags)
{
    // The whole value is compared, not single bits, so any other flags pick the caret's line.
    return flags == kPickSelectionFlags ? PickSource::Selection : PickSource::CaretLine;
}

PickOutcome DecidePick(bool connected, std::string_view pickedText)
{
    return connected && !pickedText.empty() ? PickOutcome::CopyAndSend : PickOutcome::CopyOnly;
}

VisibleRange ResolveVisibleCharRange(int firstChar, int lastChar, int textLength)
{
    // No character at the bottom-right point means the text ends above it, so the text's length
    // stands in as the end.
    if (lastChar < 0)
        lastChar = textLength;
    // Widened: a negative first character must not overflow the difference.
    const bool ok = static_cast<std::int64_t>(lastChar) - firstChar > 1;
    return VisibleRange{ok, firstChar, lastChar};
}

VisibleRange ResolveVisibleLineRange(int firstChar, int lastChar, int textLength,
                                     const std::function<int(int)>& lineOfChar)
{
    const VisibleRange chars = ResolveVisibleCharRange(firstChar, lastChar, textLength);
    // A negative first character can still come back ok from the call above, so it is rejected
    // here before lineOfChar sees it.
    if (!chars.ok || chars.first < 0 || chars.last < 0)
        return VisibleRange{};
    return VisibleRange{true, lineOfChar(chars.first), lineOfChar(chars.last)};
}

} // namespace pemro
