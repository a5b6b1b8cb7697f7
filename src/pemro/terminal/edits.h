#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the terminal's command edit (CEnterEdit), hex edit (CHexEdit) and views (CScrollEdit) do with a key
// or a change, decided here so that the widgets only act on the outcome.
namespace pemro {

// Names of the messages the edits report with. Peers register them by these names, so they stay exactly
// as they are, odd GUIDs included.
inline constexpr std::string_view UWM_EDIT_COMPLETE =
    "UWM_EDIT_COMPLETE-{598744F1-E7D6-447d-A4DE-FF73AA66D7D3}";
inline constexpr std::string_view UWM_HEXEDIT_COMPLETE =
    "UWM_HEXEDIT_COMPLETE-{598744F1-E7D6-447d-A4DE-FF73AA66D7D3}";
inline constexpr std::string_view UWM_EDIT_KEYDOWN_VK_UP =
    "UWM_EDIT_KEYDOWN_VK_UP-{123456A8-A1B2-336c-EE629955C6C2}";
inline constexpr std::string_view UWM_EDIT_KEYDOWN_VK_DOWN =
    "UWM_EDIT_KEYDOWN_VK_DOWN-{23456A81-1B2A-36c3-E629955C6C2E}";
inline constexpr std::string_view UWM_SCROLLEDIT_COMPLETE =
    "UWM_SCROLLEDIT_COMPLETE-{5DFDB487-CD62-4188-87A9-5FCD691DA064}";
inline constexpr std::string_view UWM_CHECKTEXT_MSG =
    "UWM_CHECKTEXT_MSG-{D53C7065_FD4C_138A_BC72_01A0253651C0}";

// The double-click flags with which Enter in the output view asks for the selection instead of the
// caret's line.
inline constexpr std::uint32_t kPickSelectionFlags = 0xEEEE;

enum class EditKey { Up, Down, Escape, Other };

enum class EditAction {
    Default,                // the control's own processing
    Drop,                   // not inserted, nothing else
    NoteBackspace,          // hex edit: set its backspace flag, then the default processing
    SendEditComplete,       // UWM_EDIT_COMPLETE to the parent; not inserted
    SendHexEditComplete,    // UWM_HEXEDIT_COMPLETE to the parent; not inserted
    SendHistoryUp,          // UWM_EDIT_KEYDOWN_VK_UP to the parent; the key is consumed
    SendHistoryDown,        // UWM_EDIT_KEYDOWN_VK_DOWN to the parent; the key is consumed
    SendScrollEditComplete, // UWM_SCROLLEDIT_COMPLETE to the terminal; not inserted
    Consume,                // the key goes nowhere
};

enum class ScrollView { Output, Hex };

// A key going down in the command edit.
[[nodiscard]] EditAction EnterEditKeyDown(EditKey key);
// A character typed into the command edit.
[[nodiscard]] EditAction EnterEditChar(std::uint32_t character);
// A character typed (or pasted by a key) into the hex edit: hex digits, blanks, punctuation and the
// editing keys pass; letters other than A-F, Ctrl+V and Ctrl+Z are dropped.
[[nodiscard]] EditAction HexEditChar(std::uint32_t character);
// A key going down in a view: Escape never reaches the dialog, so it never closes the terminal.
[[nodiscard]] EditAction ScrollEditKeyDown(EditKey key);
// A character typed into a view; the view posts UWM_CHECKTEXT_MSG to itself before acting on it.
[[nodiscard]] EditAction ScrollEditChar(ScrollView view, std::uint32_t character);

// OnCommandEditChange: what the text -> hex mirror changes.
struct CommandEditChange {
    std::optional<std::string> commandText; // the terminal's command text becomes this
    std::optional<std::string> hexEditText; // the hex edit shows this
};
[[nodiscard]] CommandEditChange DecideCommandEditChange(bool textHexTicked, std::string_view editText,
                                                        std::string_view commandText);

// OnHexEditChange: what the hex -> text mirror changes. The widget acts in this order: when postBackspace,
// clear the backspace flag, post a backspace character to the hex edit and do nothing else; otherwise put
// hexEditText (when set) into the hex edit, clear the backspace flag when clearBackspaceFlag, show
// commandText (when set) in the command edit and make it the command text, and put the hex edit's caret
// at its end when caretToEnd.
struct HexEditChange {
    bool postBackspace = false;
    std::optional<std::string> hexEditText;
    bool clearBackspaceFlag = false;
    std::optional<std::string> commandText;
    bool caretToEnd = false;
};
[[nodiscard]] HexEditChange DecideHexEditChange(bool textHexTicked, std::string_view hexText,
                                                bool backspaceFlag);

// CScrollEdit::UpdateScrollBars: which bars the view needs for its text.
struct ScrollViewMetrics {
    int clientWidth = 0;
    int clientHeight = 0;
    bool hasFont = false;
    int blankHeight = 0; // height of a single blank in the view's font
};
struct ScrollBarNeed {
    bool horizontal = false;
    bool vertical = false;
};
// lineWidth measures one line (without its line end) in the view's font.
[[nodiscard]] ScrollBarNeed DecideScrollBars(std::string_view text, const ScrollViewMetrics& metrics,
                                             const std::function<int(std::string_view)>& lineWidth);

// OnLButtonDblClk in the output view: which text is picked, and whether it is sent.
enum class PickSource { CaretLine, Selection };
[[nodiscard]] PickSource PickSourceFor(std::uint32_t flags);
enum class PickOutcome {
    CopyOnly,    // the command edit gets the text, nothing is sent
    CopyAndSend, // also set the pick flag and click Send/Execute
};
[[nodiscard]] PickOutcome DecidePick(bool connected, std::string_view pickedText);

// GetVisibleCharRange / GetVisibleLineRange, from the characters found at the view's top-left and
// bottom-right client points (negative: none there).
struct VisibleRange {
    bool ok = false;
    int first = 0;
    int last = 0;
};
[[nodiscard]] VisibleRange ResolveVisibleCharRange(int firstChar, int lastChar, int textLength);
// lineOfChar gives the line that holds a character.
[[nodiscard]] VisibleRange ResolveVisibleLineRange(int firstChar, int lastChar, int textLength,
                                                   const std::function<int(int)>& lineOfChar);

} // namespace pemro
