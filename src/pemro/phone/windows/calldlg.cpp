#include "pemro/phone/windows/calldlg.h"

namespace pemro::phone {

std::unique_ptr<IFeatureWindow> MakeCallWindow(IMainWindowHost& /*host*/)
{
    return nullptr;
}

} // namespace pemro::phone
