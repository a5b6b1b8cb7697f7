#pragma once

#include <string>

#include "pemro/scriptwait/waits.h"

// The stopwatch's time arithmetic and its one time format, shared by the stopwatch commands and the inner
// timing lines.
namespace pemro::scriptwait {

// The time from `earlier` to `later` as a clock time: whole days are dropped, so 25 hours read as one hour.
// A later time before the earlier one (the clock set back) gives zero rather than a made-up time.
[[nodiscard]] ClockTime ElapsedBetween(const ClockTime& later, const ClockTime& earlier);

// "hh:mm:ss.mmm".
[[nodiscard]] std::string FormatStopwatchTime(const ClockTime& time);

// The inner lines of one timed exchange, its start and its end at `now` recorded in `state`. Both give
// nothing and record nothing while neither inner mode is on.
[[nodiscard]] std::string InnerStartLine(StopwatchState& state, const ClockTime& now);
[[nodiscard]] std::string InnerStopLines(StopwatchState& state, const ClockTime& now);

} // namespace pemro::scriptwait
