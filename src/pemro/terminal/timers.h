#pragma once

#include <array>

// The AT terminal's window timers: one dispatcher for all of them, so every identifier is fixed here.
// Scripts and the sequencer arm them by these numbers.
namespace pemro {

inline constexpr int IDT_LINE_STATUS = 1;
inline constexpr int IDT_DEFERRED_CONNECT = 32809;
inline constexpr int IDT_DEFERRED_DISCONNECT = 32810;
inline constexpr int IDT_START_API_SERVER = 32918;
inline constexpr int IDT_STOP_API_SERVER = 32919;
inline constexpr int IDT_SLEEP_AND_RUN_SEQ = 32884;
inline constexpr int IDT_STOPWATCH_WAIT_OK = 32861;
inline constexpr int IDT_STOPWATCH_WAIT_STRING = 32863;
inline constexpr int IDT_LAUNCH_APP = 32911;

inline constexpr int kUrcSlotCount = 12;
// Slots #1 to #5, then #6 to #C.
inline constexpr std::array<int, kUrcSlotCount> IDT_URC_SLOT = {32873, 32874, 32875, 32876, 32877, 32894,
                                                                32895, 32896, 32897, 32898, 32899, 32900};

inline constexpr int kLineStatusPeriodMs = 250;
// Toolbar commands whose work is long only arm this, so the click's own handling ends first.
inline constexpr int kDeferredCommandMs = 150;
inline constexpr int kSleepAndRunSeqMs = 1800000;
inline constexpr int kStopwatchWaitOkMs = 2;
inline constexpr int kStopwatchWaitStringMs = 150;
inline constexpr int kLaunchAppMs = 4000;

enum class TimerAction {
    None, // timer 1 and unknown identifiers: only the common tail
    DeferredConnect,
    DeferredDisconnect,
    StartApiServer,
    StopApiServer,
    SleepAndRunSeq,
    StopwatchWaitOk,
    StopwatchWaitString,
    UrcSlotTimeout,
    LaunchApp,
};

struct TimerDispatch {
    TimerAction action = TimerAction::None;
    int urcSlot = -1; // 0..11 for UrcSlotTimeout
    bool operator==(const TimerDispatch&) const = default;
};

[[nodiscard]] TimerDispatch DispatchTimer(int id);

// Every timer but timer 1 is one-shot: it is killed before its action runs.
[[nodiscard]] constexpr bool IsOneShotTimer(int id)
{
    return id != IDT_LINE_STATUS;
}

} // namespace pemro
