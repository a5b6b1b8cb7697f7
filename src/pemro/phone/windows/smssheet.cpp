#include "pemro/phone/windows/smssheet.h"

namespace pemro::phone {

std::unique_ptr<IFeatureWindow> MakeSmsWindow(IMainWindowHost& /*host*/)
{
    return nullptr;
}

} // namespace pemro::phone
