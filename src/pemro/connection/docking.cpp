/*
 * Decides where windows dock and which give way, working on rectangles and flags alone; callers
 * must move and hide the real windows. DockedPosition defines the one docked place, and the
 * release, follow and snap decisions all take it from there, so they agree. Slot arrays are
 * indexed by the numeric value of FeatureSlot, which also sets the order of the steps in a plan.
 */
#include "pemro/connection/docking.h"

#include <cstdlib>

namespace pemro {

namespace {

bool KeepsSavedRect(FeatureSlot slot)
{
    return slot != FeatureSlot::Consume;
}

} // namespace

Rect DockedPosition(const Rect& window, const Rect& main)
{
    // With main.right at 800 and a window 300 wide, left becomes 786 and right 1086.
    const int left = main.right - kDockOverlap;
    return {left, main.top, left + window.Width(), main.top + window.Height()};
}

bool WithinDockSnap(const Rect& window, const Rect& main)
{
    // Measured from main.right without the overlap, so a docked window is already 14 off. The
    // limits are strict: 49 snaps, 50 does not.
    return std::abs(window.top - main.top) < kDockSnapDistance &&
           std::abs(window.left - main.right) < kDockSnapDistance;
}

FeatureWindowDock DockFeatureWindow(const FeatureWindowDock& current, const Rect& main, FeatureSlot slot,
                                    DockTrigger trigger)
{
    FeatureWindowDock next = current;
    const Rect docked = DockedPosition(current.window, main);
    // Only a window standing exactly at the edge goes back; a docked one sits 14 pixels over it and is
    // docked again.
    const bool atEdge = current.window.left == main.right && current.window.top == main.top;
    // A caption double click away from the edge passes both returns, so it docks the window from
    // any distance.
    if (trigger == DockTrigger::CaptionDoubleClick && atEdge) {
        // Without a saved rectangle the window stays where it is and only the flag is cleared.
        if (KeepsSavedRect(slot) && current.saved)
            next.window = *current.saved;
        next.docked = false;
        return next;
    }
    if (trigger == DockTrigger::Released && !WithinDockSnap(current.window, main)) {
        next.docked = false;
        return next;
    }
    if (KeepsSavedRect(slot))
        next.saved = current.window;
    next.window = docked;
    next.docked = true;
    return next;
}

std::array<Rect, kFeatureSlotCount> FollowMainWindow(const FeatureSlots& slots,
                                                     const std::array<Rect, kFeatureSlotCount>& windows,
                                                     const Rect& main)
{
    std::array<Rect, kFeatureSlotCount> moved = windows;
    for (std::size_t i = 0; i < kFeatureSlotCount; ++i) {
        // Closed or undocked slots keep the rectangle they came with.
        if (slots.open[i] && slots.docked[i])
            moved[i] = DockedPosition(windows[i], main);
    }
    return moved;
}

void DockNearWindows(FeatureSlots& slots, std::array<Rect, kFeatureSlotCount>& windows, const Rect& main)
{
    for (std::size_t i = 0; i < kFeatureSlotCount; ++i) {
        if (slots.open[i] && !slots.docked[i] && WithinDockSnap(windows[i], main)) {
            windows[i] = DockedPosition(windows[i], main);
            slots.docked[i] = true;
        }
    }
}

OpeningPlan PlanFeatureOpening(const FeatureSlots& slots, FeatureSlot target, const OpeningOptions& options,
                               const std::function<bool()>& isReceiveIdle)
{
    OpeningPlan plan;
    const bool endsHiddenCalls = target != FeatureSlot::Settings && target != FeatureSlot::AtTerminal;
    for (std::size_t i = 0; i < kFeatureSlotCount; ++i) {
        const auto slot = static_cast<FeatureSlot>(i);
        // The target's own call is never ended, and its terminal is never asked.
        if (slot == target)
            continue;
        const bool callWindow = slot == FeatureSlot::Phonebook || slot == FeatureSlot::Calls;
        if (!slots.open[i]) {
            if (callWindow && endsHiddenCalls && options.callRunning[i])
                plan.steps.push_back({slot, HideAction::StopCallWorker});
            continue;
        }
        switch (slot) {
        case FeatureSlot::AtTerminal:
            // A terminal still receiving stays in front; the user presses the tile again later.
            if (!isReceiveIdle()) {
                // Steps for slots 0 to 3 are already in the plan; slot 5 is not reached.
                plan.refused = true;
                return plan;
            }
            plan.steps.push_back({slot, options.keepTerminal ? HideAction::KeepShown : HideAction::Hide});
            break;
        case FeatureSlot::Phonebook:
        case FeatureSlot::Calls:
            // An open call window gets this step whether or not callRunning is set.
            plan.steps.push_back({slot, HideAction::StopCallWorkerAndHide});
            break;
        case FeatureSlot::Sms:
        case FeatureSlot::Settings:
        case FeatureSlot::Consume:
            plan.steps.push_back({slot, HideAction::Hide});
            break;
        }
    }
    return plan;
}

} // namespace pemro
