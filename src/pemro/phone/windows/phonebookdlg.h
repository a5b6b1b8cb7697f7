#pragma once

#include <memory>

#include "pemro/connection/windows/featurewindows.h"

namespace pemro::phone {

// The SIM phonebook window as the main window's phonebook tile opens it. Null when it cannot be made.
std::unique_ptr<IFeatureWindow> MakePhonebookWindow(IMainWindowHost& host);

} // namespace pemro::phone
