#include "pemro/network/windows/consumedlg.h"

namespace pemro::network {

std::unique_ptr<IFeatureWindow> MakeConsumeWindow(IMainWindowHost& /*host*/)
{
    return nullptr;
}

} // namespace pemro::network
