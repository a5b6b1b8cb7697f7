#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The terminal's command history: a ring of the last 100 commands Send/Execute took, browsed with the Up
// and Down keys of the command edit. It lives as long as the terminal and is never saved.
namespace pemro {

enum class HistoryEntry {
    Plain,
    Secret, // typed after a "Password:" prompt: only a mask is kept
};

class CommandHistory {
public:
    static constexpr int kSlots = 100;
    static constexpr int kNone = -1;
    static constexpr std::string_view kMaskedText = "********";

    // Send/Execute: the text goes to the write position, which then advances modulo 100.
    void Store(std::string_view text, HistoryEntry entry = HistoryEntry::Plain);

    // The Up and Down keys: the text the command edit shows next (caret at its end), or nothing while a
    // sequence or a loop runs.
    [[nodiscard]] std::optional<std::string> OnHistoryUp(bool sequencing);
    [[nodiscard]] std::optional<std::string> OnHistoryDown(bool sequencing);

    [[nodiscard]] int WritePosition() const { return write_; }
    [[nodiscard]] int BrowsePosition() const { return browse_; }
    [[nodiscard]] int LastFilledPosition() const { return lastFilled_; }
    // Slots never written are empty texts; outside 0..99 too.
    [[nodiscard]] const std::string& Slot(int index) const;

private:
    std::array<std::string, kSlots> ring_;
    int write_ = 0;
    int browse_ = kNone;
    int lastFilled_ = kNone;
};

} // namespace pemro
