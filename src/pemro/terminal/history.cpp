#include "pemro/terminal/history.h"

namespace pemro {

namespace {
const std::string kEmpty;
}

void CommandHistory::Store(std::string_view text, HistoryEntry entry)
{
    ring_[static_cast<std::size_t>(write_)] = entry == HistoryEntry::Secret ? kMaskedText : text;
    if (write_ > lastFilled_)
        lastFilled_ = write_;
    write_ = (write_ + 1) % kSlots;
}

std::optional<std::string> CommandHistory::OnHistoryUp(bool sequencing)
{
    if (sequencing)
        return std::nullopt;
    browse_ = (browse_ == kNone ? write_ : browse_) - 1;
    if (browse_ == kNone)
        browse_ = lastFilled_;
    // With nothing stored yet there is no slot to show: stay out of browsing rather than index -1.
    return Slot(browse_);
}

std::optional<std::string> CommandHistory::OnHistoryDown(bool sequencing)
{
    if (sequencing)
        return std::nullopt;
    // ">=" rather than "==": on an empty ring the position would otherwise climb past the last slot.
    if (browse_ >= lastFilled_)
        browse_ = 0;
    else
        ++browse_;
    return Slot(browse_);
}

const std::string& CommandHistory::Slot(int index) const
{
    if (index < 0 || index >= kSlots)
        return kEmpty;
    return ring_[static_cast<std::size_t>(index)];
}

} // namespace pemro
