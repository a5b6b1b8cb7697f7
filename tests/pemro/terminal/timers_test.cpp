/*
 * Runs a table of timer identifiers through the dispatcher and compares each resulting action,
 * then checks one identifier for each answer of the one-shot test.
 */
#include "pemro/terminal/timers.h"

#include <gtest/gtest.h>

using pemro::DispatchTimer;
using pemro::TimerAction;
using pemro::TimerDispatch;

TEST(TerminalTimers, EachIdentifierReachesItsAction)
{
    struct Case {
        int id;
        TimerDispatch dispatch;
    };
    // URC slots come from two separate runs of identifiers, tested at both ends: 32873 to 32877
    // give slots 0 to 4, and 32894 to 32900 continue with 5 to 11.
    const Case cases[] = {
        {1, {TimerAction::None}},
        {32809, {TimerAction::DeferredConnect}},
        {32810, {TimerAction::DeferredDisconnect}},
        {32918, {TimerAction::StartApiServer}},
        {32919, {TimerAction::StopApiServer}},
        {32884, {TimerAction::SleepAndRunSeq}},
        {32861, {TimerAction::StopwatchWaitOk}},
        {32863, {TimerAction::StopwatchWaitString}},
        {32873, {TimerAction::UrcSlotTimeout, 0}},
        {32877, {TimerAction::UrcSlotTimeout, 4}},
        {32894, {TimerAction::UrcSlotTimeout, 5}},
        {32900, {TimerAction::UrcSlotTimeout, 11}},
        {32911, {TimerAction::LaunchApp}},
        // Between the two runs of URC slots, and unknown numbers: only the common tail.
        {32878, {TimerAction::None}},
        {32893, {TimerAction::None}},
        {0, {TimerAction::None}},
    };
    // EXPECT lets later rows run after a mismatch; the streamed id tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(DispatchTimer(c.id), c.dispatch) << c.id;
    EXPECT_FALSE(pemro::IsOneShotTimer(pemro::IDT_LINE_STATUS));
    EXPECT_TRUE(pemro::IsOneShotTimer(pemro::IDT_DEFERRED_CONNECT));
}
