// Docking geometry of the feature windows and which windows give way when a tile opens one.
#include "pemro/connection/docking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pemro;

namespace {

// The main window: right edge 600, top 100.
const Rect kMain{100, 100, 600, 500};

// Rect holds edges, not sizes, so At(586, 100) spans 586 to 886 and 100 to 300.
Rect At(int left, int top, int width = 300, int height = 200)
{
    return {left, top, left + width, top + height};
}

// Two distances decide: the window's left edge from the main window's right edge (600), and its
// top from the main window's top (100). Both must be under 50 in either direction; 50 itself is
// already too far.
TEST(DockFeatureWindow, ReleaseDocksOnlyWithinFiftyPixelsOfTheRightEdgeAndTop)
{
    struct Case {
        const char* name;
        Rect window;
        bool docks;
    };
    // Apart from the last row, each case moves one coordinate and leaves the other exactly on its
    // edge, so a failure points to one limit.
    const Case cases[] = {
        {"left 49 right of the edge", At(649, 100), true},
        {"left 50 right of the edge", At(650, 100), false},
        {"left 49 inside the edge", At(551, 100), true},
        {"left 50 inside the edge", At(550, 100), false},
        {"top 49 below", At(600, 149), true},
        {"top 50 below", At(600, 150), false},
        {"top 49 above", At(600, 51), true},
        {"top 50 above", At(600, 50), false},
        {"far away", At(1200, 700), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FeatureWindowDock before{c.window, std::nullopt, false};
        const FeatureWindowDock after =
            DockFeatureWindow(before, kMain, FeatureSlot::Sms, DockTrigger::Released);
        EXPECT_EQ(after.docked, c.docks);
        if (c.docks) {
            // Left is 600 - 14 = 586, and the top becomes that of the main window.
            EXPECT_EQ(after.window, At(586, 100)); // over the main window's edge by 14, own size kept
            // The place before docking is saved, so that a later double click can bring it back.
            EXPECT_EQ(after.saved, c.window);
        } else {
            EXPECT_EQ(after.window, c.window);
            EXPECT_EQ(after.saved, std::nullopt);
        }
    }
}

TEST(DockFeatureWindow, MovingADockedWindowAwayUndocksItAndKeepsItsSavedPlace)
{
    const FeatureWindowDock docked{At(586, 100), At(900, 300), true};
    // The new position comes in with the docked flag still set, as after a drag. Left 800 is 200
    // away from the edge, so the flag is cleared.
    const FeatureWindowDock after = DockFeatureWindow({At(800, 100), docked.saved, true}, kMain,
                                                      FeatureSlot::Calls, DockTrigger::Released);
    EXPECT_FALSE(after.docked);
    EXPECT_EQ(after.window, At(800, 100));
    // The saved place is neither applied nor replaced by undocking on release.
    EXPECT_EQ(after.saved, At(900, 300));
}

// The double click goes by position, not by the docked flag. A window whose left is exactly 600
// returns to its saved place; one docked at 586 does not count as being at the edge, so it docks
// again and its docked place becomes the saved one.
TEST(DockFeatureWindow, DoubleClickRestoresAWindowAtTheEdgeAndDocksAnyOther)
{
    // The size differs from At's default, so a docking that failed to keep the window's own size
    // would show.
    const Rect original = At(900, 300, 250, 180);
    struct Case {
        const char* name;
        FeatureSlot slot;
        FeatureWindowDock before;
        FeatureWindowDock after;
    };
    // The consume rows expect no saved place after docking, whereas the terminal row, starting
    // from the same window, saves the original.
    const Case cases[] = {
        {"docked window docks again",
         FeatureSlot::Phonebook,
         {At(586, 100, 250, 180), original, true},
         {At(586, 100, 250, 180), At(586, 100, 250, 180), true}},
        {"window at the edge goes back",
         FeatureSlot::Settings,
         {At(600, 100, 250, 180), original, true},
         {original, original, false}},
        {"docked consume window docks again unsaved",
         FeatureSlot::Consume,
         {At(586, 100), std::nullopt, true},
         {At(586, 100), std::nullopt, true}},
        {"far window docks",
         FeatureSlot::AtTerminal,
         {original, std::nullopt, false},
         {At(586, 100, 250, 180), original, true}},
        {"far consume window docks unsaved",
         FeatureSlot::Consume,
         {original, std::nullopt, false},
         {At(586, 100, 250, 180), std::nullopt, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FeatureWindowDock after =
            DockFeatureWindow(c.before, kMain, c.slot, DockTrigger::CaptionDoubleClick);
        EXPECT_EQ(after.window, c.after.window);
        EXPECT_EQ(after.saved, c.after.saved);
        EXPECT_EQ(after.docked, c.after.docked);
    }
}

TEST(DockFeatureWindow, ADockedWindowDoubleClickedIsDockedAgainNotRestored)
{
    // 30 to the right of the edge and 20 below the top, so the release docks it.
    const Rect start = At(630, 120);
    FeatureWindowDock window{start, std::nullopt, false};
    window = DockFeatureWindow(window, kMain, FeatureSlot::Sms, DockTrigger::Released);
    ASSERT_TRUE(window.docked);
    ASSERT_EQ(window.saved, start);
    const Rect docked = window.window;
    // Works on the state the release left behind, not on a hand-made one, so it covers the left
    // edge of 586 that docking really produces.
    window = DockFeatureWindow(window, kMain, FeatureSlot::Sms, DockTrigger::CaptionDoubleClick);
    EXPECT_TRUE(window.docked);
    EXPECT_EQ(window.window, docked);
    EXPECT_EQ(window.saved, docked) << "docking again keeps the docked place as the saved one";
}

TEST(FeatureSlotsGeometry, MainWindowMovesCarryOpenDockedWindowsAndReleaseDocksNearOnes)
{
    FeatureSlots slots;
    // Indexed by slot. Slot 0 is open and docked, slot 1 open only, slot 2 docked but closed, and
    // slots 3 to 5 are open and undocked, so that following is shown to need both flags.
    slots.open = {true, true, false, true, true, true};
    slots.docked = {true, false, true, false, false, false};
    std::array<Rect, kFeatureSlotCount> windows = {At(586, 100), At(640, 130), At(586, 100, 50, 50),
                                                   At(900, 100), At(586, 100), At(560, 60, 80, 90)};
    // Right edge 500 and top 40, which puts a following window at 500 - 14 = 486, 40.
    const Rect moved{0, 40, 500, 440};

    // Returns new rectangles and leaves the input as it was, so the docking step below starts from
    // the same windows.
    const auto followed = FollowMainWindow(slots, windows, moved);
    EXPECT_EQ(followed[0], At(486, 40)); // open and docked: follows
    EXPECT_EQ(followed[1], windows[1]);  // open, not docked
    EXPECT_EQ(followed[2], windows[2]);  // docked but hidden
    EXPECT_EQ(followed[4], windows[4]);  // sits there but is not docked

    // Changes flags and rectangles in place, measured against kMain rather than the moved window.
    // Slot 1 is 40 right and 30 below, slot 5 is 40 inside and 40 above, and slot 4 already sits
    // at 586, so all three dock; slot 3 is 300 away and stays.
    DockNearWindows(slots, windows, kMain);
    // Slot 2 keeps its docked flag although its window is closed.
    EXPECT_EQ(slots.docked, (std::array<bool, kFeatureSlotCount>{true, true, true, false, true, true}));
    EXPECT_EQ(windows[1], At(586, 100));
    EXPECT_EQ(windows[3], At(900, 100));
    EXPECT_EQ(windows[5], At(586, 100, 80, 90));
}

// The plan walks the slots upwards and gives one step for each open window other than the target.
// An open terminal that is not the target is first asked whether it is idle; if not, the plan ends
// there as refused.
TEST(PlanFeatureOpening, OtherOpenWindowsGiveWayInSlotOrder)
{
    using A = HideAction;
    using S = FeatureSlot;
    struct Case {
        const char* name;
        // The index order, as the rows show, is Sms, Settings, Phonebook, Calls, AtTerminal,
        // Consume.
        std::array<bool, kFeatureSlotCount> open;
        S target;
        bool keepTerminal;
        bool terminalIdle;
        bool refused;
        std::vector<HideStep> steps;
        // How often the callback must be called: once when an open terminal is in the way,
        // otherwise not at all.
        int idleQuestions;
    };
    // In the refused row, the steps for slots 0 and 3 stay in the plan, but the open consume
    // window in slot 5 gets none because it comes after the terminal.
    const Case cases[] = {
        {"nothing open", {}, S::Sms, false, true, false, {}, 0},
        {"all others close",
         {true, true, true, true, true, true},
         S::Settings,
         false,
         true,
         false,
         {{S::Sms, A::Hide},
          {S::Phonebook, A::StopCallWorkerAndHide},
          {S::Calls, A::StopCallWorkerAndHide},
          {S::AtTerminal, A::Hide},
          {S::Consume, A::Hide}},
         1},
        {"receiving terminal refuses after the lower slots",
         {true, false, false, true, true, true},
         S::Phonebook,
         false,
         false,
         true,
         {{S::Sms, A::Hide}, {S::Calls, A::StopCallWorkerAndHide}},
         1},
        {"opening the terminal itself is never refused",
         {false, false, true, false, true, false},
         S::AtTerminal,
         false,
         false,
         false,
         {{S::Phonebook, A::StopCallWorkerAndHide}},
         0},
        {"keep-terminal leaves it shown",
         {false, false, false, false, true, false},
         S::Phonebook,
         true,
         true,
         false,
         {{S::AtTerminal, A::KeepShown}},
         1},
        {"reopening an open window leaves it alone",
         {false, false, false, false, false, true},
         S::Consume,
         false,
         true,
         false,
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureSlots slots;
        slots.open = c.open;
        int questions = 0;
        const OpeningPlan plan = PlanFeatureOpening(slots, c.target, {c.keepTerminal}, [&] {
            ++questions;
            return c.terminalIdle;
        });
        EXPECT_EQ(plan.refused, c.refused);
        // The order of the steps is part of the check.
        EXPECT_EQ(plan.steps, c.steps);
        EXPECT_EQ(questions, c.idleQuestions);
    }
}

// A call left under way in a hidden phonebook or call list ends when the SMS, phonebook, call list or
// consume tile opens another window (before a receiving terminal can refuse the opening); a tile never ends
// its own window's call, and the settings and terminal tiles end only the calls of shown windows.
TEST(PlanFeatureOpening, HiddenCallsEndForTheFeatureTilesOtherThanTheirOwn)
{
    using A = HideAction;
    using S = FeatureSlot;
    struct Case {
        const char* name;
        std::array<bool, kFeatureSlotCount> open;
        // Separate from the open flags, since a call can go on while its window is hidden.
        std::array<bool, kFeatureSlotCount> calls;
        S target;
        bool terminalIdle;
        bool refused;
        std::vector<HideStep> steps;
    };
    const std::array<bool, kFeatureSlotCount> none{};
    // Calls under way in the phonebook (slot 2) and the call list (slot 3).
    const std::array<bool, kFeatureSlotCount> both{false, false, true, true, false, false};
    const std::array<bool, kFeatureSlotCount> calls{false, false, false, true, false, false};
    // A hidden window gets StopCallWorker, as there is nothing to hide; a shown one gets the
    // single step StopCallWorkerAndHide, not one step for each.
    const Case cases[] = {
        {"SMS ends both",
         none,
         both,
         S::Sms,
         true,
         false,
         {{S::Phonebook, A::StopCallWorker}, {S::Calls, A::StopCallWorker}}},
        {"consume ends both",
         none,
         both,
         S::Consume,
         true,
         false,
         {{S::Phonebook, A::StopCallWorker}, {S::Calls, A::StopCallWorker}}},
        {"the call list keeps its own",
         none,
         both,
         S::Calls,
         true,
         false,
         {{S::Phonebook, A::StopCallWorker}}},
        {"the phonebook keeps its own",
         none,
         both,
         S::Phonebook,
         true,
         false,
         {{S::Calls, A::StopCallWorker}}},
        {"settings ends no hidden call", none, both, S::Settings, true, false, {}},
        {"the terminal ends no hidden call", none, both, S::AtTerminal, true, false, {}},
        {"no call, nothing to end", none, none, S::Sms, true, false, {}},
        {"a shown call window is hidden as well",
         {false, false, false, true, false, false},
         calls,
         S::Sms,
         true,
         false,
         {{S::Calls, A::StopCallWorkerAndHide}}},
        {"a receiving terminal refuses after the call ended",
         {false, false, false, false, true, false},
         calls,
         S::Sms,
         false,
         true,
         {{S::Calls, A::StopCallWorker}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureSlots slots;
        slots.open = c.open;
        const OpeningPlan plan = PlanFeatureOpening(
            slots, c.target, {.keepTerminal = false, .callRunning = c.calls}, [&] { return c.terminalIdle; });
        // A refused plan still carries the steps gathered before the terminal, so the call list's
        // call ends even though the SMS window does not open.
        EXPECT_EQ(plan.refused, c.refused);
        EXPECT_EQ(plan.steps, c.steps);
    }
}

} // namespace
