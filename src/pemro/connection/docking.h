#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// Where the feature windows sit beside the main window and which of them is shown: pure decisions on
// screen rectangles and slot state. The main window's tiles and the feature windows carry them out.
namespace pemro {

// A window rectangle on the screen; right and bottom lie one past the window.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

enum class FeatureSlot { Sms = 0, Settings = 1, Phonebook = 2, Calls = 3, AtTerminal = 4, Consume = 5 };
constexpr std::size_t kFeatureSlotCount = 6;

// The main window's tiles, by slot.
constexpr std::array<int, kFeatureSlotCount> kFeatureTiles = {1003, 1008, 1004, 1005, 1006, 1353};

// A window released closer than this to the docked place snaps there.
constexpr int kDockSnapDistance = 50;
// A docked window reaches this far over the main window's right edge.
constexpr int kDockOverlap = 14;

// The window's own size, with its top-left corner at the main window's right edge - 14 and top.
[[nodiscard]] Rect DockedPosition(const Rect& window, const Rect& main);

// Both the window's top and its left edge lie less than 50 pixels from the main window's top and right
// edge.
[[nodiscard]] bool WithinDockSnap(const Rect& window, const Rect& main);

// How DockFeatureWindow was reached.
enum class DockTrigger {
    Released,           // the user let go of the window after moving or sizing it
    CaptionDoubleClick, // a double click on its caption
};

// A feature window's docking state.
struct FeatureWindowDock {
    Rect window;               // where the window is (after the call: where it is to be)
    std::optional<Rect> saved; // its size and place before it was docked; the consume window keeps none
    bool docked = false;       // its docked slot holds it
};

// The feature window's decision after a release or a caption double click. A double click on a docked
// window puts it back where it was before docking; a double click elsewhere docks it.
[[nodiscard]] FeatureWindowDock DockFeatureWindow(const FeatureWindowDock& current, const Rect& main,
                                                  FeatureSlot slot, DockTrigger trigger);

// Open and docked slots of the main window: which feature window is shown, and which sits docked.
struct FeatureSlots {
    std::array<bool, kFeatureSlotCount> open{};
    std::array<bool, kFeatureSlotCount> docked{};
};

// OnMove: every window that is open and docked goes to its docked place. `windows` holds each slot's
// window rectangle (ignored for the others); the result holds the rectangles after the move.
[[nodiscard]] std::array<Rect, kFeatureSlotCount>
FollowMainWindow(const FeatureSlots& slots, const std::array<Rect, kFeatureSlotCount>& windows,
                 const Rect& main);

// OnExitSizeMove: every open window that is not docked and lies within the snap distance docks (its saved
// rectangle is left alone). Updates the rectangles and the docked slots.
void DockNearWindows(FeatureSlots& slots, std::array<Rect, kFeatureSlotCount>& windows, const Rect& main);

// What opening a tile does to each other open window, in slot order.
enum class HideAction {
    Hide,
    StopCallWorkerAndHide, // the phonebook and the call list end their call worker first
    StopCallWorker,        // their window is hidden already; its call still ends
    KeepShown,             // the terminal with the keep-terminal flag set
};

struct HideStep {
    FeatureSlot slot;
    HideAction action;
    bool operator==(const HideStep&) const = default;
};

struct OpeningOptions {
    bool keepTerminal = false;
    // The phonebook's and the call list's calls under way, whether their windows are shown or hidden.
    std::array<bool, kFeatureSlotCount> callRunning{};
};

struct OpeningPlan {
    // The terminal is receiving: the steps before it are carried out, nothing else changes and the tile
    // is enabled again.
    bool refused = false;
    std::vector<HideStep> steps; // each step's open slot is cleared once it is done
};

// The first part of opening the tile of `target`: which open windows give way. The SMS, phonebook, call
// list and consume tiles also end a call under way in a hidden phonebook or call list other than their
// own, so a call left behind a hidden window does not keep the module from the window opened.
// `isReceiveIdle` is the terminal's answer, asked only when the terminal is open and is not the window
// being opened.
[[nodiscard]] OpeningPlan PlanFeatureOpening(const FeatureSlots& slots, FeatureSlot target,
                                             const OpeningOptions& options,
                                             const std::function<bool()>& isReceiveIdle);

} // namespace pemro
