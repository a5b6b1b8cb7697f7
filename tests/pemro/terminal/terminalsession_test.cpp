/*
 * Drives a terminal session on a manual clock, so held runs, deferred posts, timers and received
 * text are checked to the exact virtual millisecond without real waiting. Fake views stand in for
 * the window: the session arms their single timer, the test moves the clock and takes event loop
 * turns, and the views and the callbacks around them record what happened for comparison with
 * expected lists. Later tests cover the free functions for refusals, character delay and control
 * lines, mostly as tables of cases. The receive tests use a rig of their own that queues posted
 * calls, so a test decides when the GUI thread's work runs.
 */
#include "pemro/terminal/terminalsession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pemro/connection/settings.h"
#include "pemro/terminal/terminalids.h"
#include "pemro/terminal/timers.h"
#include "platform/clock.h"

using pemro::IDT_DEFERRED_CONNECT;
using pemro::IDT_DEFERRED_DISCONNECT;
using pemro::IDT_LAUNCH_APP;
using pemro::IDT_LINE_STATUS;
using pemro::IDT_SLEEP_AND_RUN_SEQ;
using pemro::IDT_START_API_SERVER;
using pemro::IDT_STOPWATCH_WAIT_OK;
using pemro::IDT_STOPWATCH_WAIT_STRING;
using pemro::IDT_URC_SLOT;
using pemro::ITerminalView;
using pemro::Refusal;
using pemro::RefusalFor;
using pemro::RefusalState;
using pemro::SendOrigin;
using pemro::SendRequest;
using pemro::TerminalSession;
using namespace std::chrono_literals;

namespace {

// A run as the view saw it, stamped with the virtual millisecond it ran at.
struct RunSeen {
    // Counted from the construction of the view, not from the clock's epoch, so a fresh rig starts
    // at 0.
    std::int64_t at = 0;
    std::string text;
    // Lets a whole vector of runs be compared in one expectation, times and texts together.
    bool operator==(const RunSeen&) const = default;
    // GoogleTest finds this operator when an expectation fails and prints runs as, for example,
    // 100 ms "A" instead of raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const RunSeen& run)
    {
        return out << run.at << " ms \"" << run.text << '"';
    }
};

// The window as the session sees it, with its one timer on a virtual clock. A turn of the event loop fires
// the timer once if it is due.
class FakeView final : public ITerminalView, public pemro::ITerminalMainWindow {
public:
    // The start time is taken from the clock once, here. Ms, DueMs and RunUntil all measure from
    // it, which lets the clock begin at an arbitrary moment.
    explicit FakeView(platform::ManualClock& clock) : clock_(clock), start_(clock.Now()) {}

    // The run queue draws nothing itself.
    void AppendRichEditText(pemro::TerminalView, std::string_view, pemro::CharFormat) override {}
    bool SendExecuteEnabled() const override { return buttonEnabled; }
    bool WindowEnabled() const override { return windowEnabled; }
    // The session reaches this through the callback the rig gives it. The run is recorded before
    // onRun is called, so a hook that holds or submits again cannot change the order in which runs
    // appear.
    void RunSendExecute(SendRequest request)
    {
        runs.push_back({Ms(), request.text});
        requests.push_back(request);
        if (onRun)
            onRun(request);
    }
    void ShowCommandText(const std::string& text) override { shown.push_back(text); }
    // A new arming replaces the previous one, because there is a single due time. It is stored as
    // an absolute moment: arming 50 at virtual time 80 makes it due at 130. Arming 0 makes it due
    // on the next turn without moving the clock.
    void ArmSessionTimer(int milliseconds) override
    {
        due_ = clock_.Now() + std::chrono::milliseconds(milliseconds);
    }
    void StopSessionTimer() override { due_.reset(); }
    void EnableToolbarCommand(int id, bool enabled) override
    {
        Effect("toolbar " + std::to_string(id) + (enabled ? " on" : " off"));
    }
    void Connect() override { Effect("connect"); }
    void Disconnect() override { Effect("disconnect"); }
    void Warn(const std::string& text) override { Effect("warn " + text); }
    // A user's click is logged plainly and another origin by its number, so a test can tell who a
    // delayed sequence start is attributed to.
    void Click(SendOrigin origin)
    {
        Effect(origin == SendOrigin::User ? "click" : "click as " + std::to_string(static_cast<int>(origin)));
    }
    // The effect is logged before the hook runs, so whatever the hook causes appears after it in
    // the list.
    void ScriptTimer(int id)
    {
        Effect("script " + std::to_string(id));
        if (onScript)
            onScript(id);
    }
    void ControlTimer(int id) { Effect("control " + std::to_string(id)); }
    // Asks the session for the timer's state in the middle of the expiry. Were timer 1 still armed
    // here, the entry would read differently and the expected lists, which contain plain refresh
    // entries, would fail to match.
    void RefreshLines()
    {
        // Timer 1 is killed before the refresh and armed again after it.
        Effect(session_->TimerArmed(pemro::IDT_LINE_STATUS) ? "refresh with timer 1 armed" : "refresh");
    }

    // Must be called before a timer fires, since Turn and RefreshLines go through this pointer. It
    // cannot be a constructor argument because the session itself needs a finished view.
    void Attach(TerminalSession& session) { session_ = &session; }
    [[nodiscard]] bool Armed() const { return due_.has_value(); }
    // When the view's timer fires, in virtual milliseconds.
    [[nodiscard]] std::int64_t DueMs() const
    {
        // A stopped timer gives -1, which cannot be confused with a due time at or after the
        // start.
        return due_ ? std::chrono::duration_cast<std::chrono::milliseconds>(*due_ - start_).count() : -1;
    }
    [[nodiscard]] std::int64_t Ms() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start_).count();
    }

    // One turn: the timer fires if it is due now. False when it was not.
    bool Turn()
    {
        // A due time equal to now counts as due.
        if (!due_ || *due_ > clock_.Now())
            return false;
        // Cleared before the session is called, because OnTimer may arm the timer again for the
        // next piece of work. Clearing afterwards would wipe that new arming and the queue would
        // stall.
        due_.reset();
        session_->OnTimer();
        return true;
    }
    // Moves virtual time to `ms`, firing the timer at each due time on the way, one firing per turn.
    void RunUntil(std::int64_t ms)
    {
        // The argument is a moment counted from the start, not a length of time: RunUntil(10)
        // followed by RunUntil(20) moves ten milliseconds the second time.
        const auto until = start_ + std::chrono::milliseconds(ms);
        // The condition is read again after each turn, so timers armed during a turn also fire if
        // they fall inside the span. An action that kept arming itself for 0 ms would keep this
        // loop going forever.
        while (due_ && *due_ <= until) {
            // An overdue timer fires at the present time; the clock is moved forwards and not
            // back. With the clock at 300 and a timer due at 100, the effect is stamped 300.
            if (*due_ > clock_.Now())
                clock_.Advance(*due_ - clock_.Now());
            Turn();
        }
        // Covers the rest of the span after the last firing, so that time stands at the requested
        // moment even when no timer was armed.
        if (until > clock_.Now())
            clock_.Advance(until - clock_.Now());
    }

    // Tests change these two flags directly. The session learns of a change to the window's flag
    // when the test calls OnWindowEnabledChanged.
    bool buttonEnabled = true;
    bool windowEnabled = true;
    std::vector<RunSeen> runs;
    std::vector<SendRequest> requests;
    std::vector<std::string> shown;
    // Called during a run, after it was recorded. Empty by default, in which case a run has no
    // side effects.
    std::function<void(const SendRequest&)> onRun;
    // What the timers did, each as "<ms> <what>".
    std::vector<std::string> effects;
    std::function<void(int)> onScript;

private:
    void Effect(const std::string& what) { effects.push_back(std::to_string(Ms()) + " " + what); }

    // The same clock object the session reads, so that armed times and the session's own idea of
    // now cannot drift apart.
    platform::ManualClock& clock_;
    platform::Clock::TimePoint start_;
    // Empty while the timer is stopped.
    std::optional<platform::Clock::TimePoint> due_;
    TerminalSession* session_ = nullptr;
};

// A session and its view on a clock of their own.
struct Rig {
    // The members already exist when this body runs, so the view and the session can be introduced
    // to each other here.
    Rig()
    {
        view.Attach(session);
        session.SetMainWindow(&view);
        // One callback for each kind of timer action. They capture this rig by address and lead to
        // the view's log, which puts the actions of different owners into one ordered list.
        session.SetTimerOwners({
            .script = [this](int id) { view.ScriptTimer(id); },
            .control = [this](int id) { view.ControlTimer(id); },
            .click = [this](SendOrigin origin) { view.Click(origin); },
            .lines = [this] { view.RefreshLines(); },
        });
        // With both main buttons enabled, a deferred connect or disconnect goes through instead of
        // warning. Tests of the disabled case override this.
        session.SetMainButtons(true, true);
    }
    // Copying is ruled out because the callbacks, the view and the session hold addresses of this
    // object's members; a copy would still act on the original.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Declaration order matters: the view reads the clock while it is constructed and the session
    // takes both by reference. Destruction runs the other way, so the session goes first.
    platform::ManualClock clock{platform::Clock::TimePoint{} + 1h, false};
    FakeView view{clock};
    TerminalSession session{view, clock,
                            [this](SendRequest request) { view.RunSendExecute(std::move(request)); }};
};

// Inheriting the rig lets test bodies name view, session and clock directly. GoogleTest builds a
// new fixture for each test, so no hold or timer carries over.
class TerminalSessionTest : public ::testing::Test, protected Rig {};

// Each case plays a small script of holds and submissions against the clock, then compares the
// runs and the moment each one went.
TEST_F(TerminalSessionTest, HoldsReleaseRunsInOrderWhenTheyEnd)
{
    struct Step {
        std::int64_t at;
        // A negative value also goes to Hold, which is how the case with -5 checks that such a
        // hold has no effect.
        int hold; // 0: submit `text` instead
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<RunSeen> runs;
    };
    // Extending takes the later of the two ends: a hold of 50 at time 80 ends at 130, past the
    // first end at 100. A hold of 10 at time 20 would end at 30, so the end stays at 100.
    const Case cases[] = {
        {"no hold runs at once", {{0, 0, "A"}, {5, 0, "B"}}, {{0, "A"}, {5, "B"}}},
        {"held runs go in order when the hold ends",
         {{0, 100, ""}, {10, 0, "A"}, {20, 0, "B"}, {30, 0, "C"}},
         {{100, "A"}, {100, "B"}, {100, "C"}}},
        {"a hold during a hold extends it from now",
         {{0, 100, ""}, {80, 50, ""}, {90, 0, "A"}},
         {{130, "A"}}},
        {"a shorter hold never shortens one", {{0, 100, ""}, {20, 10, ""}, {30, 0, "A"}}, {{100, "A"}}},
        {"a zero or negative hold holds nothing",
         {{0, 0, "A"}, {1, -5, ""}, {1, 0, "B"}},
         {{0, "A"}, {1, "B"}}},
        {"a run after the hold ended goes at once",
         {{0, 100, ""}, {50, 0, "A"}, {150, 0, "B"}},
         {{100, "A"}, {150, "B"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so its times start from 0 again and nothing is left over from
        // the previous case.
        Rig rig;
        FakeView& caseView = rig.view;
        TerminalSession& caseSession = rig.session;
        for (const Step& step : c.steps) {
            // Time moves before the step acts, so work due by then has already happened. In the
            // last case the hold ends and A runs at 100, well before B is submitted at 150.
            caseView.RunUntil(step.at);
            if (step.hold != 0)
                caseSession.Hold(step.hold);
            else
                caseSession.Submit({step.text, SendOrigin::ControlInterface, false, false, {}});
        }
        // Far past the end of the longest hold, so a run still queued after this would be stuck
        // rather than early.
        caseView.RunUntil(10'000);
        EXPECT_EQ(caseView.runs, c.runs);
        EXPECT_EQ(caseSession.HeldRunCount(), 0U);
        // An idle session must leave the view's timer stopped; a timer left armed would wake the
        // event loop for nothing.
        EXPECT_FALSE(caseView.Armed());
    }
}

// Whatever time a script sleep names, the control interface can end it with VH##STOP_SEQ: what the sleep
// held goes first, in order, then the stop.
TEST_F(TerminalSessionTest, AStopSequenceFromTheControlInterfaceEndsAHold)
{
    // The same text is sent from two origins, and the origin decides whether the hold gives way.
    struct Case {
        SendOrigin origin;
        std::vector<RunSeen> runs;
    };
    // From the control interface, the stop sent at 20 releases the queue at once, so both entries
    // carry 20. From the user it queues like ordinary text and both wait for the end of the hold
    // at 1,000,000.
    const Case cases[] = {
        {SendOrigin::ControlInterface, {{20, "AT"}, {20, "VH##STOP_SEQ"}}},
        {SendOrigin::User, {{1'000'000, "AT"}, {1'000'000, "VH##STOP_SEQ"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.origin));
        Rig rig;
        rig.session.Hold(1'000'000);
        rig.view.RunUntil(10);
        rig.session.Submit({"AT", SendOrigin::ControlInterface, false, false, {}});
        rig.view.RunUntil(20);
        rig.session.Submit({"VH##STOP_SEQ", c.origin, false, false, {}});
        rig.view.RunUntil(2'000'000);
        EXPECT_EQ(rig.view.runs, c.runs);
    }
}

TEST_F(TerminalSessionTest, HeldTimeIsRoundedUpToWholeMilliseconds)
{
    session.Hold(100);
    EXPECT_EQ(session.HeldForMs(), 100);
    // 99.2 of the 100 ms have passed, leaving 0.8. Rounding down would report 0 while the hold is
    // still in force; rounding up reports 1 until the remaining 0.8 ms are gone too.
    clock.Advance(99ms + 200us);
    EXPECT_EQ(session.HeldForMs(), 1);
    clock.Advance(800us);
    EXPECT_EQ(session.HeldForMs(), 0);
}

TEST_F(TerminalSessionTest, ReleasedRunsGoOnePerTurnAndNewOnesQueueBehindThem)
{
    session.Hold(50);
    session.Submit({"A", SendOrigin::User, false, false, {}});
    session.Submit({"B", SendOrigin::User, false, false, {}});
    // Moves time without taking a turn, so the hold is over while both runs are still queued.
    clock.Advance(50ms);

    // Each call to Turn stands for one pass of the event loop. Checking after the first shows that
    // the session releases a single run and leaves the window free to handle other events between
    // runs.
    ASSERT_TRUE(view.Turn());
    EXPECT_EQ(view.runs, (std::vector<RunSeen>{{50, "A"}}));
    // The hold is over, but B still waits: a run arriving now keeps its place behind it.
    session.Submit({"C", SendOrigin::Sequence, false, false, {}});
    // B and C. Had C been run directly because no hold was active, it would have overtaken B.
    EXPECT_EQ(session.HeldRunCount(), 2U);
    ASSERT_TRUE(view.Turn());
    ASSERT_TRUE(view.Turn());
    // With the queue empty the timer was not armed again, so there is no further turn to take.
    EXPECT_FALSE(view.Turn());
    EXPECT_EQ(view.runs, (std::vector<RunSeen>{{50, "A"}, {50, "B"}, {50, "C"}}));
}

TEST_F(TerminalSessionTest, ARunThatHoldsAgainDelaysTheRest)
{
    // Imitates a script's sleep command: the hold begins while the run is still under way, before
    // the next queued run is considered.
    view.onRun = [this](const SendRequest& request) {
        if (request.text == "VH##SLEEP")
            session.Hold(200);
    };
    session.Hold(100);
    session.Submit({"VH##SLEEP", SendOrigin::Script, false, false, {}});
    session.Submit({"AT", SendOrigin::Script, false, false, {}});
    view.RunUntil(1000);
    // The sleep runs when the first hold ends at 100 and holds for another 200, so the next text
    // goes at 300 and not at 100 with it.
    EXPECT_EQ(view.runs, (std::vector<RunSeen>{{100, "VH##SLEEP"}, {300, "AT"}}));
}

TEST_F(TerminalSessionTest, PickAndNoEchoTravelWithTheRequestAndThePickIsSpent)
{
    session.Hold(10);
    // The pick is taken by the next Send, at the moment of sending and not when the run is
    // released. The second request therefore carries no pick, although both run after the hold.
    session.SetPick(true);
    session.Send("picked", SendOrigin::User, true);
    session.Send("typed", SendOrigin::User);
    EXPECT_FALSE(session.Pick());
    // The plug-ins ask whether the run under way is an Ins button's, even when it was held.
    std::vector<bool> sendingControlChar;
    // Samples the session's flag from inside each run. Reading it after RunUntil would show just
    // the state once both runs are over.
    view.onRun = [&](const SendRequest&) { sendingControlChar.push_back(session.NoLocalEcho()); };
    view.RunUntil(100);
    // Stops the test here if a request is missing, because the lines below index into the vector.
    ASSERT_EQ(view.requests.size(), 2U);
    EXPECT_TRUE(view.requests[0].pickedLine);
    EXPECT_TRUE(view.requests[0].noLocalEcho);
    EXPECT_FALSE(view.requests[1].pickedLine);
    EXPECT_FALSE(view.requests[1].noLocalEcho);
    EXPECT_EQ(sendingControlChar, (std::vector<bool>{true, false}));
    // Once the runs are over the flag is down again, so an earlier Ins button does not colour
    // later questions.
    EXPECT_FALSE(session.NoLocalEcho());
}

TEST_F(TerminalSessionTest, PostsFollowTheButtonAndWaitForTheWindow)
{
    // The two flags are independent. The button decides whether a post counts at all; the window
    // decides whether a post that counts runs now or waits.
    struct Case {
        const char* name;
        bool buttonEnabled;
        bool windowEnabled;
        std::vector<RunSeen> runsAtOnce;
        std::size_t waiting;
    };
    const Case cases[] = {
        {"enabled: runs at once", true, true, {{0, "AT+CSQ"}}, 0},
        // A user's click on a disabled button, or a posted one: ignored, not kept for later.
        {"button disabled: dropped", false, true, {}, 0},
        {"button and window disabled: dropped", false, false, {}, 0},
        {"window disabled: waits", true, false, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeView& caseView = rig.view;
        TerminalSession& caseSession = rig.session;
        caseView.buttonEnabled = c.buttonEnabled;
        caseView.windowEnabled = c.windowEnabled;
        // Post goes by the state of the button and the window, unlike Submit, which the other
        // tests use to reach the run queue directly.
        caseSession.Post("AT+CSQ", SendOrigin::User);
        EXPECT_EQ(caseView.runs, c.runsAtOnce);
        EXPECT_EQ(caseSession.DeferredPostCount(), c.waiting);
        // Nothing to do before the window is enabled again.
        EXPECT_FALSE(caseView.Armed());
    }
}

TEST_F(TerminalSessionTest, PostsWhileTheWindowIsDisabledRunOnceInOrderAfterItIsEnabled)
{
    view.windowEnabled = false;
    session.Post("A", SendOrigin::Script);
    session.Post("B", SendOrigin::Script);
    // Five seconds pass with the window disabled. Nothing runs, and the posts are neither dropped
    // nor polled for.
    view.RunUntil(5000);
    EXPECT_TRUE(view.runs.empty());
    EXPECT_EQ(session.DeferredPostCount(), 2U);

    view.windowEnabled = true;
    // Tells the session to look at the window again. It arms the timer instead of running the
    // posts inside this call, which is why no run is recorded until the first turn.
    session.OnWindowEnabledChanged();
    // Posted while the others still wait: behind them, although the window is enabled.
    session.Post("C", SendOrigin::ControlInterface);
    EXPECT_TRUE(view.runs.empty());

    // One post is released per turn, as with held runs, and the third turn reaches C. The clock
    // stands still meanwhile, so all three are stamped 5000.
    ASSERT_TRUE(view.Turn());
    EXPECT_EQ(view.runs, (std::vector<RunSeen>{{5000, "A"}}));
    ASSERT_TRUE(view.Turn());
    ASSERT_TRUE(view.Turn());
    EXPECT_FALSE(view.Turn());
    EXPECT_EQ(view.runs, (std::vector<RunSeen>{{5000, "A"}, {5000, "B"}, {5000, "C"}}));
    // The command edit showed each text before it ran.
    EXPECT_EQ(view.shown, (std::vector<std::string>{"A", "B", "C"}));
    // Guards the index below. Origins must survive the wait, since C came from a different one
    // than A and B.
    ASSERT_EQ(view.requests.size(), 3U);
    EXPECT_EQ(view.requests[2].origin, SendOrigin::ControlInterface);
    EXPECT_EQ(session.DeferredPostCount(), 0U);
}

TEST_F(TerminalSessionTest, WaitingPostsStopWhenTheWindowIsDisabledAgainAndDropWhenTheButtonIs)
{
    view.windowEnabled = false;
    session.Post("A", SendOrigin::Script);
    session.Post("B", SendOrigin::Script);
    session.Post("C", SendOrigin::Script);
    view.windowEnabled = true;
    session.OnWindowEnabledChanged();
    // Lets A go and leaves B and C waiting, so that the window is disabled again with the release
    // half done.
    ASSERT_TRUE(view.Turn());

    view.windowEnabled = false;
    session.OnWindowEnabledChanged();
    // No timer may fire while the window is disabled, even though two posts are still waiting.
    EXPECT_FALSE(view.Turn());
    EXPECT_EQ(session.DeferredPostCount(), 2U);

    // Disconnected meanwhile: the button went grey, so the waiting clicks do nothing when they come.
    view.buttonEnabled = false;
    view.windowEnabled = true;
    // The button's state is read when a post is released, not when it was made. B and C were
    // posted with the button enabled, yet they are discarded without running.
    session.OnWindowEnabledChanged();
    view.RunUntil(100);
    EXPECT_EQ(view.runs, (std::vector<RunSeen>{{0, "A"}}));
    EXPECT_EQ(session.DeferredPostCount(), 0U);
}

TEST_F(TerminalSessionTest, APostReleasedDuringAHoldWaitsForTheHold)
{
    view.windowEnabled = false;
    session.Post("A", SendOrigin::Script);
    // Two things now keep the post back, the disabled window and the hold. Enabling the window at
    // 10 removes the first, and the post still runs no earlier than 100.
    session.Hold(100);
    view.RunUntil(10);
    view.windowEnabled = true;
    session.OnWindowEnabledChanged();
    view.RunUntil(1000);
    EXPECT_EQ(view.runs, (std::vector<RunSeen>{{100, "A"}}));
}

// Each case arms and kills timers at given times, then compares both the ordered effects and the
// set of timers still armed at the end.
TEST_F(TerminalSessionTest, TerminalTimersExpireAsArmed)
{
    struct Step {
        std::int64_t at;
        int id;
        int ms; // < 0: kill the timer instead
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::int64_t until;
        std::vector<std::string> effects;
        // Listed in the order of the identifiers in the checking loop below, because the vectors
        // are compared element by element.
        std::vector<int> armedAfter;
    };
    // An expiry also refreshes the line icons and starts timer 1 with its 250 ms period, which is
    // why timer 1 ends up armed in cases that never set it. Armed at 0 it would be due at 250, but
    // an expiry at 150 moves it to 400 and then 650. A replaced arming leaves no trace: 150 set at
    // 0 and again at 100 fires once, at 250.
    const Case cases[] = {
        {"each one-shot timer runs its action once, then the line icons",
         {{0, IDT_DEFERRED_CONNECT, 150},
          {0, IDT_DEFERRED_DISCONNECT, 160},
          {0, IDT_SLEEP_AND_RUN_SEQ, 170},
          {0, IDT_STOPWATCH_WAIT_OK, 2},
          {0, IDT_START_API_SERVER, 180},
          {0, IDT_LAUNCH_APP, 190}},
         200,
         {"2 script 32861", "2 refresh", "150 connect", "150 refresh", "160 disconnect", "160 refresh",
          "170 click", "170 refresh", "180 control 32918", "180 refresh", "190 control 32911", "190 refresh"},
         {IDT_LINE_STATUS}},
        {"arming again before the expiry replaces the arming",
         {{0, IDT_DEFERRED_CONNECT, 150}, {100, IDT_DEFERRED_CONNECT, 150}},
         300,
         {"250 connect", "250 refresh"},
         {IDT_LINE_STATUS}},
        {"arming again with a shorter time brings it forward",
         {{0, IDT_SLEEP_AND_RUN_SEQ, 1800000}, {10, IDT_SLEEP_AND_RUN_SEQ, 5}},
         100,
         {"15 click", "15 refresh"},
         {IDT_LINE_STATUS}},
        {"a killed timer does nothing, and killing it twice is no error",
         {{0, IDT_DEFERRED_DISCONNECT, 150},
          {100, IDT_DEFERRED_DISCONNECT, -1},
          {120, IDT_DEFERRED_DISCONNECT, -1}},
         1000,
         {},
         {}},
        {"timer 1 refreshes every period and stays armed",
         {{0, IDT_LINE_STATUS, 250}},
         800,
         {"250 refresh", "500 refresh", "750 refresh"},
         {IDT_LINE_STATUS}},
        {"every expiry starts timer 1's period again",
         {{0, IDT_LINE_STATUS, 250}, {0, IDT_DEFERRED_CONNECT, 150}},
         700,
         {"150 connect", "150 refresh", "400 refresh", "650 refresh"},
         {IDT_LINE_STATUS}},
        {"an unknown identifier is one-shot with only the line icons",
         {{0, 32878, 10}},
         100,
         {"10 refresh"},
         {IDT_LINE_STATUS}},
        {"a timer not yet due stays armed",
         {{0, IDT_SLEEP_AND_RUN_SEQ, 1800000}},
         1000,
         {},
         {IDT_SLEEP_AND_RUN_SEQ}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (const Step& step : c.steps) {
            // Brings time to the step first, so a re-arming or a kill acts on a timer that has
            // already run for part of its time.
            rig.view.RunUntil(step.at);
            if (step.ms < 0)
                rig.session.KillTerminalTimer(step.id);
            else
                rig.session.SetTerminalTimer(step.id, step.ms);
        }
        rig.view.RunUntil(c.until);
        EXPECT_EQ(rig.view.effects, c.effects);
        std::vector<int> armed;
        // Names the unknown identifier 32878 as well, to show that a one-shot timer without an
        // action of its own is also gone after it fires.
        for (const int id :
             {IDT_LINE_STATUS, IDT_DEFERRED_CONNECT, IDT_DEFERRED_DISCONNECT, IDT_SLEEP_AND_RUN_SEQ,
              IDT_STOPWATCH_WAIT_OK, IDT_START_API_SERVER, IDT_LAUNCH_APP, 32878}) {
            if (rig.session.TimerArmed(id))
                armed.push_back(id);
        }
        EXPECT_EQ(armed, c.armedAfter);
    }
}

// The toolbar's Connect and Disconnect run the main window's only while its own buttons are enabled;
// otherwise they warn and the toolbar's command goes off.
TEST_F(TerminalSessionTest, DeferredConnectAndDisconnectFollowTheMainWindowsButtons)
{
    // Covers the main buttons' state as three values: enabled, disabled, or not mentioned in this
    // update.
    struct Case {
        const char* name;
        std::optional<bool> connect;
        std::optional<bool> disconnect;
        std::vector<std::string> effects;
    };
    // When a button is disabled, the expiry warns, switches off its toolbar command and still
    // refreshes the lines. In the last case disconnect is not mentioned, so it keeps the enabled
    // state the rig set and goes through.
    const Case cases[] = {
        {"both enabled", true, true, {"150 connect", "150 refresh", "160 disconnect", "160 refresh"}},
        {"both disabled",
         false,
         false,
         {"150 warn Start button not enabled", "150 toolbar 32788 off", "150 refresh",
          "160 warn Stop button not enabled", "160 toolbar 32807 off", "160 refresh"}},
        {"one told, the other as before",
         false,
         std::nullopt,
         {"150 warn Start button not enabled", "150 toolbar 32788 off", "150 refresh", "160 disconnect",
          "160 refresh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Overrides the rig's setting before the timers expire; the state at the moment of expiry
        // is what counts.
        rig.session.SetMainButtons(c.connect, c.disconnect);
        rig.session.SetTerminalTimer(IDT_DEFERRED_CONNECT, 150);
        rig.session.SetTerminalTimer(IDT_DEFERRED_DISCONNECT, 160);
        rig.view.RunUntil(200);
        EXPECT_EQ(rig.view.effects, c.effects);
    }
}

TEST(TerminalCharDelay, TheEditTakesIntegersFromZeroToTheMaximum)
{
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    // Surrounding blanks and a leading plus are accepted. 1000 is the largest value taken and 1001
    // is refused, not cut down to 1000. Empty text, a sign without digits and digits followed by
    // letters give no value, so 0 remains a real answer.
    const Case cases[] = {
        {"0", 0},           {"1000", 1000},         {"  +25", 25},
        {"25  ", 25},       {"1001", std::nullopt}, {"-1", std::nullopt},
        {"", std::nullopt}, {"12a", std::nullopt},  {"+", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pemro::ParseCharDelay(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(TerminalSessionTest, TimersDueAtOnceExpireInDueOrderOnePerTurn)
{
    // Armed first but due later than the connect timer, so arming order alone would give the wrong
    // result.
    session.SetTerminalTimer(IDT_STOPWATCH_WAIT_STRING, 100);
    session.SetTerminalTimer(IDT_DEFERRED_CONNECT, 50);
    // Due at the same moment: the one armed first goes first.
    session.SetTerminalTimer(IDT_URC_SLOT[3], 100);
    // The window was busy past all three.
    clock.Advance(300ms);
    // The earliest due time wins: connect, due at 50, although it was armed second. Effects carry
    // 300 because that is when the late turn took place.
    ASSERT_TRUE(view.Turn());
    EXPECT_EQ(view.effects, (std::vector<std::string>{"300 connect", "300 refresh"}));
    // The rest are due: the view's timer fires again at once.
    EXPECT_EQ(view.DueMs(), 300);
    // Two more turns for the two timers due at 100. The expiry at 300 put timer 1 at 550, so it
    // does not come between them.
    ASSERT_TRUE(view.Turn());
    ASSERT_TRUE(view.Turn());
    EXPECT_EQ(view.effects, (std::vector<std::string>{"300 connect", "300 refresh", "300 script 32863",
                                                      "300 refresh", "300 script 32876", "300 refresh"}));
    // Only timer 1 is left, a period from the last expiry.
    EXPECT_EQ(view.DueMs(), 550);
}

TEST_F(TerminalSessionTest, AUrcSlotTimeoutIsMarkedAndKilledBeforeItsHandlerRuns)
{
    std::vector<std::string> seen;
    // Records the session's state as the handler finds it. Checking after RunUntil could not show
    // whether the mark and the kill came before or after the handler.
    view.onScript = [&](int id) {
        seen.push_back(std::string(session.UrcSlotTimedOut(9) ? "timed out" : "not timed out") +
                       (session.TimerArmed(id) ? ", armed" : ", killed") +
                       (session.TimerArmed(IDT_LINE_STATUS) ? ", timer 1 armed" : ", timer 1 not armed"));
    };
    session.SetTerminalTimer(IDT_LINE_STATUS, 250);
    session.SetTerminalTimer(IDT_URC_SLOT[9], 30);
    // Arming a slot's timer does not mark the slot; the mark comes with the expiry.
    EXPECT_FALSE(session.UrcSlotTimedOut(9));
    view.RunUntil(100);
    // Timer 1 is still armed while the handler runs; the refresh comes right after it.
    EXPECT_EQ(seen, (std::vector<std::string>{"timed out, killed, timer 1 armed"}));
    EXPECT_EQ(view.effects, (std::vector<std::string>{"30 script 32898", "30 refresh"}));
    // The mark outlives the handler and belongs to its own slot: slot 8 stays unmarked.
    EXPECT_TRUE(session.UrcSlotTimedOut(9));
    EXPECT_FALSE(session.UrcSlotTimedOut(8));

    // Disconnect frees every slot: flags cleared, timers killed, timer 1 left alone.
    session.SetTerminalTimer(IDT_URC_SLOT[0], 600000);
    session.SetTerminalTimer(IDT_URC_SLOT[11], 600000);
    session.KillUrcSlotTimers();
    EXPECT_FALSE(session.UrcSlotTimedOut(9));
    EXPECT_FALSE(session.TimerArmed(IDT_URC_SLOT[0]));
    EXPECT_FALSE(session.TimerArmed(IDT_URC_SLOT[11]));
    EXPECT_TRUE(session.TimerArmed(IDT_LINE_STATUS));
    // Timer 1 was set for 250, then started again by the expiry at 30, giving 280. This also shows
    // that the two long slot timers no longer count towards the view's due time.
    EXPECT_EQ(view.DueMs(), 280);
}

TEST_F(TerminalSessionTest, AnActionThatArmsItsOwnTimerAgainKeepsIt)
{
    // A stopwatch wait polls by arming its timer again from its handler; the kill came before it.
    int polls = 0;
    // Arms again on the first two calls and stops on the third, so the expiries fall at 2, 4 and
    // 6. If the session killed the timer after the handler instead of before, the new arming would
    // be lost and the list would end at 2.
    view.onScript = [&](int id) {
        if (++polls < 3)
            session.SetTerminalTimer(id, 2);
    };
    session.SetTerminalTimer(IDT_STOPWATCH_WAIT_OK, 2);
    view.RunUntil(100);
    EXPECT_EQ(view.effects, (std::vector<std::string>{"2 script 32861", "2 refresh", "4 script 32861",
                                                      "4 refresh", "6 script 32861", "6 refresh"}));
    EXPECT_FALSE(session.TimerArmed(IDT_STOPWATCH_WAIT_OK));
}

TEST_F(TerminalSessionTest, TimersAndTheRunQueueShareTheOneViewTimer)
{
    // Half an hour, far beyond the rest of the test, so it stays armed in the background and is
    // displaced by shorter waits.
    session.SetTerminalTimer(IDT_SLEEP_AND_RUN_SEQ, 1800000);
    EXPECT_EQ(view.DueMs(), 1800000);
    // A hold that ends sooner brings the view's timer forward.
    session.Hold(100);
    session.Submit({"A", SendOrigin::Script, false, false, {}});
    // The view's timer is set for the earliest thing pending, whether that is a terminal timer or
    // the end of a hold.
    EXPECT_EQ(view.DueMs(), 100);
    session.SetTerminalTimer(IDT_DEFERRED_CONNECT, 40);
    EXPECT_EQ(view.DueMs(), 40);
    // Due at 100, the same moment the hold on A ends, to settle which of the two goes first.
    session.SetTerminalTimer(IDT_START_API_SERVER, 100);
    view.RunUntil(1000);
    // Due together, the timer goes first and the held run on the next turn.
    EXPECT_EQ(view.effects,
              (std::vector<std::string>{"40 connect", "40 refresh", "100 control 32918", "100 refresh",
                                        "350 refresh", "600 refresh", "850 refresh"}));
    EXPECT_EQ(view.runs, (std::vector<RunSeen>{{100, "A"}}));
    // Killing the last timers leaves the view's timer stopped.
    session.KillTerminalTimer(IDT_LINE_STATUS);
    // Nothing is pending after this: the run queue is empty and the other timers have fired.
    session.KillTerminalTimer(IDT_SLEEP_AND_RUN_SEQ);
    EXPECT_FALSE(view.Armed());
}

// The sequence a sleep-and-run arms starts with the rules of the run that armed it: a control client's
// stays a control client's half an hour later, a user's is the user's click.
TEST_F(TerminalSessionTest, ASleepAndRunKeepsTheOriginOfTheRunThatArmedIt)
{
    for (const SendOrigin origin : {SendOrigin::ControlInterface, SendOrigin::User}) {
        SCOPED_TRACE(static_cast<int>(origin));
        // Both rounds share one session and view, so the first round's click must be cleared away
        // or it could satisfy the search in the second.
        view.effects.clear();
        // The timer is armed from inside the run, which is when the session knows whose run is
        // under way. No hold is active, so Submit runs the text at once.
        view.onRun = [&](const SendRequest&) { session.SetTerminalTimer(IDT_SLEEP_AND_RUN_SEQ, 50); };
        session.Submit({"VH##SLEEP_AND_RUN_SEQ \"R\"", origin, false, false, {}});
        // Removed before the next submission; otherwise the plain AT would arm the timer itself
        // and bring its own origin with it.
        view.onRun = {};
        // Another run meanwhile does not take the click over.
        session.Submit({"AT", SendOrigin::User, false, false, {}});
        // Counted from the present because the second round starts where the first one ended. The
        // extra 10 ms carry time past the expiry at 50.
        view.RunUntil(view.Ms() + 60);
        const std::string click =
            origin == SendOrigin::User ? "click" : "click as " + std::to_string(static_cast<int>(origin));
        // Matches the end of the entry, since the time in front differs between rounds. The user's
        // plain click cannot match an entry that goes on with an origin number.
        EXPECT_NE(std::find_if(view.effects.begin(), view.effects.end(),
                               [&](const std::string& e) { return e.ends_with(" " + click); }),
                  view.effects.end())
            << ::testing::PrintToString(view.effects);
    }
}

// Enter in the command edit, in order: each console command raises its flag on the session, the flags
// stay raised until the interpreter takes them, and option switches change the settings and answer their
// queries.
TEST_F(TerminalSessionTest, EnterRaisesTheConsoleFlagAndAppliesTheSwitchesOfItsCommand)
{
    using A = pemro::ConsoleAction;
    struct Step {
        const char* text;
        bool connected;
        A action;
        std::vector<std::string> messages;
    };
    // The order is part of the test. The switch must come before the query that reports it as 1,
    // and the same AT+CSQ gives no action offline but presses Send/Execute once connected.
    const Step steps[] = {
        {"AT+CSQ", false, A::None, {}},
        {"VH##CLAC", false, A::Clac, {}},
        {"@yes@Girl@", false, A::OptionSwitches, {}},
        {"@q@Girl@", false, A::OptionSwitches, {"ItsAGirl: 1 \r\n"}},
        {"VH##RESTART_PEMRO", false, A::Restart, {}},
        {"AT+CSQ", true, A::PressSendExecute, {}},
    };
    // One record for the whole sequence, so that a switch made in one step is visible to the query
    // in the next.
    pemro::SettingsRecord settings;
    for (const Step& step : steps) {
        const pemro::ConsoleOutcome outcome = session.EnterCommand(step.text, step.connected, settings);
        EXPECT_EQ(outcome.command.action, step.action) << step.text;
        EXPECT_EQ(outcome.messages, step.messages) << step.text;
    }
    EXPECT_EQ(settings.ItsAGirl, 1);
    // Read after the last step. The flag raised by the second command is still up although four
    // more commands followed, and commands that were not typed have left their flags down.
    const pemro::ConsoleFlags& flags = session.Console();
    EXPECT_TRUE(flags.clac);
    EXPECT_TRUE(flags.restartWithoutConnect);
    EXPECT_FALSE(flags.clacHelp);
    EXPECT_FALSE(flags.changeAllFiles);
    EXPECT_FALSE(flags.showComPorts);
}

TEST(TerminalRefusals, ButtonsAndCommandsRefuseByTheirRules)
{
    using C = pemro::TerminalCommand;
    // The base state from which nothing is refused. The states below are copies with one or more
    // reasons added, which makes a failing case point at its reason.
    const RefusalState idle{.sequencing = false, .connected = true, .model = "XT-900"};
    RefusalState sequencing = idle;
    sequencing.sequencing = true;
    RefusalState offline = idle;
    offline.connected = false;
    RefusalState otherBrand = idle;
    otherBrand.otherBrand = true;
    RefusalState trak = idle;
    trak.model = "TRAK472-E1";
    // The main window keeps 127 characters of the model text: a series name beyond them is not seen.
    RefusalState longModel = idle;
    // 121 filler characters plus the 7 of the name make 128, so the last digit falls just outside
    // the 127 kept. A cut of 128 or more would see the name and refuse.
    longModel.model = std::string(121, 'x') + "TRAK472";
    RefusalState noAnalyzer = idle;
    noAnalyzer.analyzerAvailable = false;
    // Holds several reasons at once, to check which one is reported first and that commands
    // outside these rules ignore them all.
    RefusalState everything = sequencing;
    everything.connected = false;
    everything.otherBrand = true;
    everything.model = "TRAK472";
    RefusalState offlineOtherBrand = offline;
    offlineOtherBrand.otherBrand = true;
    RefusalState otherBrandTrak = otherBrand;
    otherBrandTrak.model = "TRAK472";

    // Has no caption of its own. Delete is the one refusal in the table that names a caption.
    const Refusal push{pemro::kPushWhileSequencingText};
    struct Case {
        const char* name;
        C command;
        RefusalState state;
        std::optional<Refusal> refusal;
    };
    // When several reasons apply, the first in the fixed order is given. Offline with another
    // brand reports the connection, and another brand with the TRAK472 model reports the brand.
    const Case cases[] = {
        {"Ins CR-LF idle", C::InsCrLf, idle, std::nullopt},
        {"Ins CR-LF sequencing", C::InsCrLf, sequencing, push},
        {"Ins CTRL-C sequencing", C::InsCtrlC, sequencing, push},
        {"Ins CTRL-Z sequencing", C::InsCtrlZ, sequencing, push},
        {"Ins ESC sequencing", C::InsEsc, sequencing, push},
        // Only the sequence timer counts: offline the Ins buttons still insert.
        {"Ins ESC offline", C::InsEsc, offline, std::nullopt},
        {"Reflash sequencing", C::Reflash, sequencing, push},
        {"Reflash menu sequencing", C::ReflashMenu, sequencing, push},
        {"Reflash idle", C::Reflash, idle, std::nullopt},
        {"Add New sequencing", C::AddNew, sequencing, Refusal{pemro::kAddWhileSequencingText}},
        {"Add New idle", C::AddNew, idle, std::nullopt},
        {"Delete sequencing", C::Delete, sequencing,
         Refusal{pemro::kDeleteWhileSequencingText, pemro::kDeleteItemCaption}},
        {"Delete idle", C::Delete, idle, std::nullopt},
        {"Custom Only sequencing", C::CustomOnly, sequencing, Refusal{pemro::kCustomOnlyWhileSequencingText}},
        {"Custom Only offline", C::CustomOnly, offline, std::nullopt},
        {"Analyzer idle", C::NetworkAnalyzer, idle, std::nullopt},
        {"Analyzer sequencing", C::NetworkAnalyzer, sequencing, push},
        // In order: sequencing, connection, brand, model, the analyzer itself.
        {"Analyzer with every reason", C::NetworkAnalyzer, everything, push},
        {"Analyzer offline", C::NetworkAnalyzer, offline, Refusal{pemro::kModuleNotConnectedText}},
        {"Analyzer offline other brand", C::NetworkAnalyzer, offlineOtherBrand,
         Refusal{pemro::kModuleNotConnectedText}},
        {"Analyzer other brand", C::NetworkAnalyzer, otherBrand, Refusal{pemro::kNotForOtherBrandText}},
        {"Analyzer other brand TRAK472", C::NetworkAnalyzer, otherBrandTrak,
         Refusal{pemro::kNotForOtherBrandText}},
        {"Analyzer TRAK472", C::NetworkAnalyzer, trak, Refusal{pemro::kNotForTrak472Text}},
        {"Analyzer series name past 127 characters", C::NetworkAnalyzer, longModel, std::nullopt},
        {"Analyzer not installed", C::NetworkAnalyzer, noAnalyzer, Refusal{pemro::kAnalyzerObjectFailedText}},
        // Not the terminal's own refusals, or never refused.
        {"Clear Screen sequencing", C::ClearScreenButton, sequencing, std::nullopt},
        {"Stop Loop sequencing", C::StopLoop, sequencing, std::nullopt},
        {"Band Selection sequencing", C::BandSelection, sequencing, std::nullopt},
        {"Start Server with every reason", C::StartServer, everything, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RefusalFor(c.command, c.state), c.refusal) << c.name;
}

// The line's state as a fake channel reads it, and whether it was asked.
struct LineReading {
    // Empty stands for a line that could not be read, which differs from a line read as 0.
    std::optional<int> state;
    bool asked = false;
    // The reader captures this object by address, so the reading must outlive it. Taking a
    // function instead of a value is what lets a test see whether the line was read at all.
    pemro::LineReader Reader()
    {
        return [this] {
            asked = true;
            return state;
        };
    }
};

TEST(TerminalLines, AScriptDrivesDtrAndRtsOnlyWithManualFlowAndAReadableLine)
{
    using pemro::LineMove;
    using pemro::StatusLine;
    // Separates the wanted level from the level found, and records whether finding it out was
    // needed.
    struct Case {
        const char* name;
        StatusLine line;
        bool high;
        bool manual;
        std::optional<int> state;
        LineMove move;
        bool read;
    };
    // A move is made when the level found differs from the one wanted. Hardware flow control and
    // input lines are ruled out before the line is read, so the reader is not called for them.
    const Case cases[] = {
        {"DTR raised", StatusLine::Dtr, true, true, 0, LineMove::Raise, true},
        {"RTS dropped", StatusLine::Rts, false, true, 1, LineMove::Drop, true},
        {"already high", StatusLine::Dtr, true, true, 1, LineMove::None, true},
        {"already low", StatusLine::Rts, false, true, 0, LineMove::None, true},
        {"unreadable line (or no open channel) left alone", StatusLine::Dtr, false, true, std::nullopt,
         LineMove::None, true},
        {"hardware flow control", StatusLine::Rts, true, false, 0, LineMove::None, false},
        {"an input line is never driven", StatusLine::Cts, true, true, 0, LineMove::None, false},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that asked starts as false.
        LineReading reading{c.state};
        EXPECT_EQ(pemro::DriveLineMove(c.line, c.high, c.manual, reading.Reader()), c.move) << c.name;
        EXPECT_EQ(reading.asked, c.read) << c.name;
    }
}

TEST(TerminalLines, APaneClickFlipsItsLineWhileConnected)
{
    using pemro::LineMove;
    // There is no wanted level here: the move is the opposite of what is read.
    struct Case {
        const char* name;
        bool connected;
        std::optional<int> state;
        LineMove move;
        bool read;
    };
    // Without a connection the result is no move and the line is not even read, although the state
    // of 1 would otherwise have meant a drop. An unreadable line has no opposite, so it is left as
    // it is.
    const Case cases[] = {
        {"high drops", true, 1, LineMove::Drop, true},
        {"low rises", true, 0, LineMove::Raise, true},
        {"unreadable line left alone", true, std::nullopt, LineMove::None, true},
        {"not connected", false, 1, LineMove::None, false},
    };
    for (const Case& c : cases) {
        LineReading reading{c.state};
        EXPECT_EQ(pemro::ToggleLineMove(c.connected, reading.Reader()), c.move) << c.name;
        EXPECT_EQ(reading.asked, c.read) << c.name;
    }
}

// A session made with its parts, as the window makes it, whose view records what it was handed to draw and
// whose GUI thread runs the posted calls only when the test says.
class ReceivingRig : public pemro::INotice, public pemro::ISendExecuteHost, public pemro::ITerminalOutput {
public:
    // Writes into the rig's list instead of one of its own, so that shown text and callbacks
    // appear in a single order.
    class View final : public ITerminalView {
    public:
        explicit View(std::vector<std::string>& events) : events_(events) {}
        void AppendRichEditText(pemro::TerminalView view, std::string_view text, pemro::CharFormat) override
        {
            // Text for other views is ignored; the tests compare what reaches the main view.
            if (view == pemro::TerminalView::Main)
                events_.push_back("show " + std::string(text));
        }
        bool SendExecuteEnabled() const override { return true; }
        bool WindowEnabled() const override { return true; }
        void ShowCommandText(const std::string&) override {}
        // Arming does nothing, because these tests drive the session through posted calls and not
        // through its timer.
        void ArmSessionTimer(int) override {}
        void StopSessionTimer() override {}
        void EnableToolbarCommand(int, bool) override {}

    private:
        std::vector<std::string>& events_;
    };

    ReceivingRig()
    {
        // Each callback adds to the shared event list or a counter. Posted calls are stored and
        // not run, which imitates handing work to another thread while the test stays on one. The
        // settings callback spells out its reference return type; without it the lambda would
        // return a copy, and the caller would be left with a reference to a temporary.
        session.WireReceive({
            .post = [this](std::function<void()> call) { posted.push_back(std::move(call)); },
            .roomMade = [this] { ++roomMade; },
            .settings = [this]() -> const pemro::SettingsRecord& { return settings; },
            .urcSlotSeen =
                [this](int slot, const std::string& text) {
                    events.push_back("slot " + std::to_string(slot) + " " + text);
                },
            .finalResult = [this] { events.push_back("final"); },
            .captureDone =
                [this](bool timedOut, bool writeFailed) {
                    // Both outcomes are spelled into one entry, so a capture that timed out and
                    // also failed to write reads as a single event with two remarks.
                    events.push_back(std::string("capture") + (timedOut ? " timed out" : "") +
                                     (writeFailed ? " write failed" : ""));
                },
        });
    }

    // The GUI thread's turns until nothing more is posted.
    void RunPosted()
    {
        // Calls posted by a running call are picked up too, since the queue is checked again each
        // time round.
        while (!posted.empty()) {
            // Taken out of the vector and erased before it runs. A call may post another, and
            // growing the vector could move or destroy a function still being executed inside it.
            std::function<void()> call = std::move(posted.front());
            posted.erase(posted.begin());
            call();
        }
    }

    // The overrides from here on satisfy the interfaces the session is wired to. They do nothing
    // or return neutral values, so an event in the list comes from the view or the receive
    // callbacks.
    void Show(const std::string&, pemro::NoticeIcon) override {}
    pemro::SendExecuteOptions Options() const override { return {}; }
    pemro::ReceivePrompt LastPrompt() const override { return pemro::ReceivePrompt::None; }
    std::optional<int> Transmit(std::string_view) override { return std::nullopt; }
    void SetCommandEditText(const std::string&) override {}
    void SetHexEditText(const std::string&) override {}
    void FocusCommandEdit() override {}
    void StopLogging() override {}
    void TextTransmitted() override {}
    void AppendOutput(const std::string&) override {}

    // Declared before the view, which keeps a reference to it, and before the session, whose
    // callbacks write to it.
    std::vector<std::string> events;
    std::vector<std::function<void()>> posted;
    int roomMade = 0;
    pemro::SettingsRecord settings;
    platform::ManualClock clock{platform::Clock::TimePoint{} + 1h, false};
    View view{events};
    // The base classes are complete before the members are constructed, so this object can already
    // be passed as notice, host and output here.
    TerminalSession session{view, clock,
                            pemro::TerminalWiring{
                                .notice = *this,
                                .logFile = {"unused.log", "/nonexistent/unused.log"},
                                .host = *this,
                                .output = *this,
                            }};
};

TEST(TerminalReceive, WhatTheReceiveThreadHandsOverIsShownAndHandedOnInItsOrderOnTheGuiThread)
{
    ReceivingRig rig;
    pemro::IReceiveSink& sink = rig.session.ReceiveSink();
    // A session that has received nothing counts as quiet for whatever time is asked.
    EXPECT_TRUE(rig.session.ReceiveQuietFor(300ms));

    // A mixture of text, slot, result, capture and port events, so that any kind handled out of
    // turn would show up in the order below.
    sink.Received("+CREG: 1\r\n");
    sink.UrcSlotSeen(3, "+CMTI");
    sink.ReceivedWithFinalResult("OK\r\n");
    sink.CaptureWriteFailed();
    sink.FinalResult();
    sink.PortLost();
    // Asked for before the notice has been shown, so it has to wait for it.
    rig.session.AfterLostPortShown([&rig] { rig.events.push_back("port lost"); });
    // The receive thread only posts: nothing is shown or handed on before the GUI thread's turn.
    EXPECT_TRUE(rig.events.empty());
    EXPECT_FALSE(rig.posted.empty());
    EXPECT_FALSE(rig.session.ReceiveQuietFor(300ms));
    // Exactly the time asked for, which is enough. Quiet is counted from the arrival of text, not
    // from its display: nothing has been shown yet at this point.
    rig.clock.Advance(300ms);
    EXPECT_TRUE(rig.session.ReceiveQuietFor(300ms));

    rig.RunPosted();
    // Text that arrives with a final result gives two entries, first the text and then the result,
    // so whoever acts on the result finds the text already on screen. The port's loss comes last,
    // after everything received before it.
    const std::vector<std::string> expected{
        "show +CREG: 1\r\n",
        "slot 3 +CMTI",
        "show OK\r\n",
        "final",
        "capture timed out write failed",
        "final",
        "port lost",
    };
    EXPECT_EQ(rig.events, expected);
}

TEST(TerminalReceive, WhatWaitsForALostPortRunsOnlyOnceItsNoticeIsTheLastThingShown)
{
    ReceivingRig rig;
    pemro::IReceiveSink& sink = rig.session.ReceiveSink();
    // Asks anew on each call, since a request is used up once its action has run.
    const auto afterLoss = [&rig] {
        rig.session.AfterLostPortShown([&rig] { rig.events.push_back("port lost"); });
    };

    // Asked for once the notice is shown already: posted at once.
    sink.Received("ERROR\r\n");
    // Here the notice is shown before the request is made, the reverse of the order in the
    // previous test.
    sink.PortLost();
    rig.RunPosted();
    afterLoss();
    rig.RunPosted();
    EXPECT_EQ(rig.events, (std::vector<std::string>{"show ERROR\r\n", "port lost"}));

    // A later link's text makes an earlier notice stale: what is asked for then waits for the next one.
    rig.events.clear();
    sink.PortLost();
    rig.RunPosted();
    sink.Received("OK\r\n");
    rig.RunPosted();
    // The last thing shown is now OK, so the earlier notice no longer answers this request and
    // running the posted calls leaves it pending.
    afterLoss();
    rig.RunPosted();
    EXPECT_EQ(rig.events, std::vector<std::string>{"show OK\r\n"});
    // The second loss puts a fresh notice after the text, and that releases the waiting action
    // exactly once.
    sink.PortLost();
    rig.RunPosted();
    EXPECT_EQ(rig.events, (std::vector<std::string>{"show OK\r\n", "port lost"}));
}

TEST(TerminalReceive, AFullBacklogStopsTheReaderUntilTheGuiThreadHasShownIt)
{
    ReceivingRig rig;
    pemro::IReceiveSink& sink = rig.session.ReceiveSink();
    // 1022 characters and the two of the line end make 1024 bytes a line.
    const std::string line = std::string(1022, 'x') + "\r\n";
    std::size_t handed = 0;
    // Keeps to the reader's own rule of stopping when there is no room. The loop ends because
    // nothing is shown meanwhile and the backlog can only grow.
    while (sink.Room() > 0) {
        sink.Received(line);
        handed += line.size();
    }
    // Filling the backlog does not signal room; that waits for the GUI thread.
    EXPECT_EQ(rig.roomMade, 0);
    rig.RunPosted();
    // One signal for the whole backlog, not one per line shown, so the stopped reader is woken a
    // single time.
    EXPECT_EQ(rig.roomMade, 1);
    EXPECT_GT(sink.Room(), 0u);
    std::size_t shown = 0;
    // Adds up lengths instead of counting entries, so the result does not depend on how lines are
    // grouped for display. The five characters of the prefix are taken off each entry, and equal
    // totals show that no bytes were lost.
    for (const std::string& event : rig.events)
        shown += event.size() - std::string("show ").size();
    EXPECT_EQ(shown, handed);
}

} // namespace
