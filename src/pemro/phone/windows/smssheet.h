#pragma once

#include <memory>

#include "pemro/connection/windows/featurewindows.h"

namespace pemro::phone {

// The SMS sheet (inbox, text and PDU pages) as the main window's SMS tile opens it. Null when it cannot be made.
std::unique_ptr<IFeatureWindow> MakeSmsWindow(IMainWindowHost& host);

} // namespace pemro::phone
