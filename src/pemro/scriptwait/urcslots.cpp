/*
 * Keeps the list of awaited URCs and reacts when one is seen or its time runs out. OnVhWaitForUrc
 * fills a free slot, after which OnUrcSlotSeen or OnUrcSlotTimer runs the slot's action under the
 * origin that asked for the wait. A slot is free exactly when its Urc is empty. The host holds a
 * second copy of that text for the receive thread, so code that changes Urc also calls
 * SetUrcSlotText. The stop, zero and list commands work on the same slots.
 */
#include "pemro/scriptwait/urcslots.h"

#include <algorithm>
#include <limits>

#include "pemro/scriptwait/fields.h"

// Wait-for-URC, slot events, listing, stop and zero.
namespace pemro::scriptwait {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kCountOneLine = "VH##WAIT&COUNT_FOR_URC"sv;
constexpr std::string_view kSingleOneLine = "VH##WAIT_FOR_URC"sv;
constexpr std::array<std::string_view, 4> kLabels = {"URC:"sv, "Timeout:"sv, "OnURC:"sv, "OnTimeout:"sv};
// The stop and zero keywords are both this long; their argument follows one separating blank.
constexpr std::size_t kStopZeroArgument = 24;

std::string_view TrimWhite(std::string_view text)
{
    constexpr std::string_view white = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(white);
    if (first == std::string_view::npos)
        return {};
    // The second search cannot fail, because a character that is not white was already found.
    return text.substr(first, text.find_last_not_of(white) - first + 1);
}

// The four fields of the command, each empty when missing, so a short command never leaves a slot half
// filled.
std::array<std::string, 4> ReadUrcFields(const std::string& command, IWaitHost& host)
{
    std::array<std::string, 4> fields;
    std::string_view keyword;
    if (command.starts_with(kCountOneLine))
        keyword = kCountOneLine;
    else if (command.starts_with(kSingleOneLine))
        keyword = kSingleOneLine;
    if (!keyword.empty()) {
        // A keyword with nothing after it would put the start one past the end of the text, where
        // substr throws.
        const std::size_t skip = std::min(command.size(), keyword.size() + 1);
        const ScriptFields split = SplitScriptFields(std::string_view(command).substr(skip));
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i] = split.Field(i);
        return fields;
    }
    // Neither one-line keyword is there, so the fields are read from the siblings of the selected
    // tree item.
    const std::vector<std::string> items = ReadLabelledItems(host.Tree(), host.Tree().Selected(), kLabels);
    for (std::size_t i = 0; i < fields.size() && i < items.size(); ++i)
        fields[i] = items[i];
    return fields;
}

} // namespace

bool IsQuotedUrcValue(std::string_view value)
{
    return value.size() >= 2 && value.front() == '"' && value.back() == '"';
}

// Gives the text to compare with what arrives. The mark becomes a real line end at the front, and
// at the back only if there was one at the front: a quoted mark, RING, mark becomes
// "\r\nRING\r\n", while RING followed by a mark keeps the mark as written.
std::string ConvertUrcValue(std::string_view value)
{
    if (!IsQuotedUrcValue(value))
        return std::string(value);
    value = value.substr(1, value.size() - 2);
    if (!value.starts_with(kCrLfMark))
        return std::string(value);
    value.remove_prefix(kCrLfMark.size());
    std::string out = "\r\n";
    if (value.ends_with(kCrLfMark)) {
        value.remove_suffix(kCrLfMark.size());
        out.append(value);
        out.append("\r\n");
    } else {
        out.append(value);
    }
    return out;
}

// An action without its pair of quotes is dropped as a whole, so the slot then has no action text.
std::string QuotedUrcAction(std::string_view value)
{
    return IsQuotedUrcValue(value) ? std::string(value.substr(1, value.size() - 2)) : std::string();
}

std::string UrcSlotName(std::size_t slot)
{
    // Slots 0 to 8 are named 1 to 9 and the next ones A, B and C; the remainder keeps the index
    // inside the name string.
    return std::string(1, "123456789ABC"[slot % pemro::kUrcSlotCount]);
}

// Puts the marks back for display, so a listed URC stays on one line. The front goes first: a text
// that is a single line end shows one mark, not two.
std::string UrcDisplayForm(std::string_view urc)
{
    std::string head;
    if (urc.starts_with("\r\n")) {
        head = kCrLfMark;
        urc.remove_prefix(2);
    }
    std::string tail;
    if (urc.ends_with("\r\n")) {
        tail = kCrLfMark;
        urc.remove_suffix(2);
    }
    return head + std::string(urc) + tail;
}

std::string UrcListText(const std::array<UrcSlot, pemro::kUrcSlotCount>& slots)
{
    if (std::all_of(slots.begin(), slots.end(), [](const UrcSlot& s) { return s.Urc.empty(); }))
        return "URC list is empty\r\n";
    std::string text;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const UrcSlot& slot = slots[i];
        // Free slots are listed too, with their name alone, so the names match those the stop and
        // zero commands accept.
        text += "URC #" + UrcSlotName(i) + ": ";
        if (!slot.Urc.empty()) {
            text += "\"" + UrcDisplayForm(slot.Urc) + "\" (" + (slot.CountMode ? "+" : "-") + ") (" +
                    slot.TimeoutText + ") (" + std::to_string(slot.Counter) + ")";
        }
        text += "\r\n";
    }
    return text;
}

// Three forms are accepted: a quoted URC, a slot name after "#", and ALL in capitals. Anything
// else gives an empty text with all unset.
UrcSelection SelectUrcSlots(std::string_view argument, const std::array<UrcSlot, pemro::kUrcSlotCount>& slots)
{
    UrcSelection selection;
    // Tested before the "#" form, so that a URC that itself begins with "#" can be chosen by
    // quoting it.
    if (IsQuotedUrcValue(argument)) {
        selection.text = ConvertUrcValue(argument);
        return selection;
    }
    const std::string_view trimmed = TrimWhite(argument);
    if (trimmed.starts_with('#')) {
        constexpr std::string_view names = "123456789ABC";
        const std::size_t slot = names.find(trimmed.back());
        // A slot name is turned into that slot's URC, which the callers then look for. An unknown
        // name stays as typed and matches only a slot with that very text.
        selection.text = slot == std::string_view::npos ? std::string(trimmed) : slots[slot].Urc;
        return selection;
    }
    selection.all = trimmed == "ALL";
    return selection;
}

void ScriptWaits::OnVhWaitForUrc(bool countMode)
{
    host_.AppendOutput(command_ + "\r\n");
    const std::array<std::string, 4> fields = ReadUrcFields(command_, host_);
    const std::string& value = fields[0];
    if (value.empty()) {
        host_.AppendOutput("issue to get the URC \"\" \r\n");
        return;
    }
    // Converted before the comparison, because the slots hold the converted form; the raw value
    // would miss a duplicate that contains marks.
    const std::string urc = ConvertUrcValue(value);
    const bool duplicate = !urc.empty() && std::any_of(slots_.begin(), slots_.end(), [&](const UrcSlot& s) {
        return !s.Urc.empty() && s.Urc == urc;
    });
    if (duplicate) {
        host_.AppendOutput("URC " + value + " already inserted in list\r\n");
        return;
    }
    const auto free =
        std::find_if(slots_.begin(), slots_.end(), [](const UrcSlot& s) { return s.Urc.empty(); });
    if (free == slots_.end()) {
        host_.AppendOutput("URC list is full\r\nNow waiting for URC" + slots_[0].Urc + "\r\n");
        return;
    }

    // A value without its quotes, or with nothing between them, takes no slot, yet the command
    // still counts as handled and is cleared below.
    const bool taken = IsQuotedUrcValue(value) && !urc.empty();
    if (taken) {
        const int index = static_cast<int>(free - slots_.begin());
        UrcSlot& slot = *free;
        slot.Urc = urc;
        slot.TimeoutText = fields[1];
        slot.OnURC = QuotedUrcAction(fields[2]);
        slot.OnTimeout = QuotedUrcAction(fields[3]);
        slot.TimedOut = false;
        // Each filling gets a new number, so two uses of the same slot can be told apart.
        slot.generation = ++slotGenerations_;
        slot.origin = origin_;
        // A negative time-out waits without limit, as 0 does.
        const std::uint32_t ms = BoundedTimeout(ParseScriptTimeout(fields[1]));
        // "30s" starts a timer of 30000 ms, while a missing time-out gives 0 and no timer. The
        // limit of one day, 86400000 ms, also keeps the conversion to int below in range.
        slot.timerRunning = ms != 0;
        if (slot.timerRunning)
            host_.SetTerminalTimer(pemro::IDT_URC_SLOT[static_cast<std::size_t>(index)],
                                   static_cast<int>(ms));
        slot.CountMode = countMode;
        slot.Counter = 0;
        // Last, so the receive thread never matches a slot that is still being filled.
        host_.SetUrcSlotText(index, slot.Urc);
    }
    // The refusals above return before this point, so a refused command stays in the edit field.
    command_.clear();
    host_.ClearCommandEdit();
    if (taken)
        host_.AppendOutput("URC " + value + " inserted in list\r\n");
}

void ScriptWaits::OnUrcSlotTimer(int slot)
{
    if (slot < 0 || slot >= pemro::kUrcSlotCount)
        return;
    UrcSlot& s = slots_[static_cast<std::size_t>(slot)];
    host_.KillTerminalTimer(pemro::IDT_URC_SLOT[static_cast<std::size_t>(slot)]);
    // An expiry queued before the slot was stopped, freed or refilled without a timer belongs to nobody.
    if (s.Urc.empty() || !s.timerRunning) {
        s.TimedOut = false;
        return;
    }
    // The slot is freed before its action runs, so a wait started by that action finds it
    // available.
    s.timerRunning = false;
    s.TimedOut = false;
    s.Urc.clear();
    host_.SetUrcSlotText(slot, {});
    host_.AppendOutput("Timer expired (URC #" + UrcSlotName(static_cast<std::size_t>(slot)) + ")\r\n");
    host_.RunActionText(s.OnTimeout, s.origin);
}

void ScriptWaits::OnUrcSlotSeen(int slot, const std::string& text)
{
    if (slot < 0 || slot >= pemro::kUrcSlotCount)
        return;
    UrcSlot& s = slots_[static_cast<std::size_t>(slot)];
    // Freed, or filled with another URC, after the detection was posted.
    if (s.Urc.empty() || s.Urc != text)
        return;
    const std::string name = UrcSlotName(static_cast<std::size_t>(slot));
    // A counting slot stays filled and its timer keeps running, so it counts until it is stopped
    // or its time runs out. The other kind is done after one sighting.
    if (s.CountMode) {
        // The counter stays at 2147483647, since a further increment would overflow a signed
        // number.
        if (s.Counter < std::numeric_limits<std::int32_t>::max())
            ++s.Counter;
        host_.AppendOutput("\r\nURC #" + name + " detected - counter: " + std::to_string(s.Counter) + "\r\n");
    } else {
        s.Urc.clear();
        host_.SetUrcSlotText(slot, {});
        host_.KillTerminalTimer(pemro::IDT_URC_SLOT[static_cast<std::size_t>(slot)]);
        s.timerRunning = false;
        host_.AppendOutput("\r\nURC #" + name + " detected\r\n");
    }
    // Runs in both modes, so a counting slot repeats its action for each detection.
    host_.RunActionText(s.OnURC, s.origin);
}

// Frees the slots as well as stopping their timers, and runs no action. An expiry or detection
// that is still queued then finds an empty Urc and is ignored.
void ScriptWaits::KillUrcSlotTimers()
{
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        UrcSlot& s = slots_[i];
        s.TimedOut = false;
        host_.KillTerminalTimer(pemro::IDT_URC_SLOT[i]);
        s.timerRunning = false;
        s.Urc.clear();
        host_.SetUrcSlotText(static_cast<int>(i), {});
    }
}

void ScriptWaits::OnVhStopWaitingForUrc()
{
    host_.AppendOutput(command_ + "\r\n");
    // The limit on the start gives an empty argument when the command is shorter than keyword and
    // blank; substr would throw beyond the end.
    const std::string_view argument =
        std::string_view(command_).substr(std::min(command_.size(), kStopZeroArgument));
    const UrcSelection selection = SelectUrcSlots(argument, slots_);
    // An empty selection must not reach the loop: free slots have an empty Urc and would match its
    // empty text.
    if (!selection.Empty()) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            UrcSlot& s = slots_[i];
            if (!selection.all && s.Urc != selection.text)
                continue;
            s.Urc.clear();
            host_.SetUrcSlotText(static_cast<int>(i), {});
            s.TimeoutText.clear();
            s.OnURC.clear();
            s.OnTimeout.clear();
            host_.KillTerminalTimer(pemro::IDT_URC_SLOT[i]);
            // Killing the timer does not cover an expiry that is already queued; this flag makes
            // OnUrcSlotTimer ignore it.
            s.timerRunning = false;
            if (s.CountMode) {
                s.CountMode = false;
                s.Counter = 0;
            }
        }
    }
    command_.clear();
    host_.ClearCommandEdit();
}

// Resets the counters of the chosen slots and leaves their URC, timer and count mode alone, so the
// waits go on.
void ScriptWaits::OnVhZeroCounterForUrc()
{
    host_.AppendOutput(command_ + "\r\n");
    const std::string_view argument =
        std::string_view(command_).substr(std::min(command_.size(), kStopZeroArgument));
    const UrcSelection selection = SelectUrcSlots(argument, slots_);
    if (!selection.Empty()) {
        for (UrcSlot& s : slots_) {
            if (selection.all || s.Urc == selection.text)
                s.Counter = 0;
        }
    }
    command_.clear();
    host_.ClearCommandEdit();
}

void ScriptWaits::OnVhListWaitedUrc()
{
    host_.AppendOutput(std::string(kRemarkMarker) + "Waited URCs: \r\n");
    host_.AppendOutput(UrcListText(slots_));
    command_.clear();
    host_.ClearCommandEdit();
}

} // namespace pemro::scriptwait
