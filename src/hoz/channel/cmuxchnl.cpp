#include "hoz/channel/cmuxchnl.h"

namespace hoz {

CCmuxChnl::CCmuxChnl()
{
    SetSignals(kSignalRts | kSignalDtr);
    SetTypeCode(kDeviceCmux);
    if (SetSpeed("115200") != 0) {
        SetLastError("Can not set speed");
        ClearSignals(kSignalRts | kSignalDtr);
        return;
    }
    SetInited(true);
}

bool CCmuxChnl::IsInited()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return enabled_;
}

int CCmuxChnl::SetSpeed(std::string_view speed)
{
    SetSpeedText(speed);
    return 0;
}

int CCmuxChnl::GetPortName(std::string& out)
{
    out = SpeedText();
    return 0;
}

int CCmuxChnl::SetFormat(std::string_view)
{
    return 0;
}

int CCmuxChnl::SetFlow(std::string_view)
{
    return 0;
}

int CCmuxChnl::SetSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().LineStatus |= mask & (kSignalRts | kSignalDtr);
    return 0;
}

int CCmuxChnl::ClearSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().LineStatus &= ~(mask & (kSignalRts | kSignalDtr));
    return 0;
}

int CCmuxChnl::GetSignals(int& word)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    word = Buffer().LineStatus;
    return 0;
}

int CCmuxChnl::SetEnabled(unsigned char enabled)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    enabled_ = enabled != 0;
    return 0;
}

} // namespace hoz
