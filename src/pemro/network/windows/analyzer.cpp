#include "pemro/network/windows/analyzer.h"

#include "pemro/terminal/windows/customdlg.h"
#include "ui/messagebox.h"

namespace pemro::network {

QWidget* OpenNetworkAnalyzerWindow(AnalyzerContext& /*context*/, std::function<void()> /*onClosed*/)
{
    return nullptr;
}

} // namespace pemro::network
