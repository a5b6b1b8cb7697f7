#pragma once

#include <memory>

#include "pemro/connection/windows/featurewindows.h"

namespace pemro::phone {

// The Calls window as the main window's Call List tile opens it. Null when it cannot be made.
std::unique_ptr<IFeatureWindow> MakeCallWindow(IMainWindowHost& host);

} // namespace pemro::phone
