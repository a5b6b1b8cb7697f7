#pragma once

#include <memory>

#include "pemro/connection/windows/featurewindows.h"

namespace pemro::network {

// The consumption monitor window ("IoT Connectivity - Consume") as the main window's Consume tile opens it.
// Null when it cannot be made.
std::unique_ptr<IFeatureWindow> MakeConsumeWindow(IMainWindowHost& host);

} // namespace pemro::network
