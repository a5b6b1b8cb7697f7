#pragma once

#include <memory>

#include "hoz/support/report.h"

class Config;

namespace hoz {

// The Reporter's monitor connection: a channel built from `config` (a type 2 socket), kept whether or not
// it opened; the Reporter asks IsUsable before keeping it.
std::unique_ptr<ReportMonitor> MakeChannelMonitor(const Config& config);

} // namespace hoz
