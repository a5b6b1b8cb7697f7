#include "pemro/network/windows/bandselection.h"

namespace pemro::network {

QWidget* OpenBandSelectionWindow(CCustomDlg& /*opener*/, IMainWindowHost& /*host*/, std::function<void()> /*onClosed*/)
{
    return nullptr;
}

} // namespace pemro::network
