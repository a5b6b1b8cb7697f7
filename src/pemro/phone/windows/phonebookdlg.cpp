#include "pemro/phone/windows/phonebookdlg.h"

namespace pemro::phone {

std::unique_ptr<IFeatureWindow> MakePhonebookWindow(IMainWindowHost& /*host*/)
{
    return nullptr;
}

} // namespace pemro::phone
