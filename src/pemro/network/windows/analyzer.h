#pragma once

#include <functional>

#include "pemro/network/windows/analyzercontext.h"

class QWidget;

namespace pemro::network {

// Opens a network analyzer window owned by the terminal and shows it; null when it cannot be made (its
// message has been shown). When it closes it enables the main window, then the terminal, calls onClosed and
// deletes itself.
QWidget* OpenNetworkAnalyzerWindow(AnalyzerContext& context, std::function<void()> onClosed);

} // namespace pemro::network
