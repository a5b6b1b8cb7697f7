#pragma once

#include <array>
#include <string>
#include <string_view>

#include "pemro/scriptwait/waits.h"
#include "pemro/terminal/timers.h"

// The URC slot table's plain rules: how a URC is written in a script and matched in received data, how the
// slots are named and listed, and which slots the stop and zero commands pick.
namespace pemro::scriptwait {

inline constexpr std::string_view kCrLfMark = "<CR-LF>";

// A value counts as quoted when it has a double quote at each end (two characters at least).
[[nodiscard]] bool IsQuotedUrcValue(std::string_view value);

// The URC as matched: quotes removed, "<CR-LF>" at the start turned into CR LF and, only then, at the end
// too. An unquoted value is returned unchanged (the callers treat it as no URC).
[[nodiscard]] std::string ConvertUrcValue(std::string_view value);

// An action field: the text inside its quotes; not quoted gives no action.
[[nodiscard]] std::string QuotedUrcAction(std::string_view value);

// "1".."9", "A", "B", "C" for slots 0..11.
[[nodiscard]] std::string UrcSlotName(std::size_t slot);

// The matched form shown back: a CR LF at either end written "<CR-LF>".
[[nodiscard]] std::string UrcDisplayForm(std::string_view urc);

// The lines of the listing after its header, or "URC list is empty" when every slot is free.
[[nodiscard]] std::string UrcListText(const std::array<UrcSlot, pemro::kUrcSlotCount>& slots);

// What a stop or zero argument picks: every slot, or the slots whose URC equals `text` (nothing when the
// text is empty).
struct UrcSelection {
    bool all = false;
    std::string text;
    [[nodiscard]] bool Empty() const { return !all && text.empty(); }
};
[[nodiscard]] UrcSelection SelectUrcSlots(std::string_view argument,
                                          const std::array<UrcSlot, pemro::kUrcSlotCount>& slots);

} // namespace pemro::scriptwait
