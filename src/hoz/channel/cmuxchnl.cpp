/*
 * Answers the channel's device calls from memory alone: the setters store a text, a byte or two
 * line-status bits, and the getters hand them back, so no call waits on hardware. The constructor
 * raises the base flag, while the bytes behind IsInited, IsActive and IsReady start at 0 and move
 * only through SetEnabled, Open, Close and Abort.
 */
#include "hoz/channel/cmuxchnl.h"

namespace hoz {

namespace {
constexpr int kCmuxSignals = kSignalRts | kSignalDtr;
}

CCmuxChnl::CCmuxChnl()
{
    SetSignals(kCmuxSignals);
    SetTypeCode(kDeviceCmux);
    if (SetSpeed("115200") != 0) {
        SetLastError("Can not set speed");
        ClearSignals(kCmuxSignals);
        return;
    }
    SetInited(true);
}

int CCmuxChnl::Open()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    open_ = 1;
    third_ = 0;
    return 0;
}

int CCmuxChnl::Close()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    open_ = 0;
    // third_ keeps its value here, so an Abort still shows in IsReady after Close, until the next
    // Open.
    return 0;
}

bool CCmuxChnl::IsInited()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return inited_ != 0;
}

bool CCmuxChnl::IsReady()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return third_ != 0;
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
    // Bits outside RTS and DTR are dropped without an error: a mask of RTS and CTS sets RTS and
    // still returns 0.
    Buffer().LineStatus |= mask & kCmuxSignals;
    return 0;
}

int CCmuxChnl::ClearSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().LineStatus &= ~(mask & kCmuxSignals);
    return 0;
}

int CCmuxChnl::GetSignals(int& word)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    word = Buffer().LineStatus;
    return 0;
}

int CCmuxChnl::WaitTxEmpty(int)
{
    return 0;
}

int CCmuxChnl::SetEnabled(unsigned char enabled)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    inited_ = enabled;
    return 0;
}

bool CCmuxChnl::IsActive()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return open_ != 0;
}

bool CCmuxChnl::Abort()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    third_ = 1;
    return false;
}

int CCmuxChnl::GetStatusBits(int& word)
{
    return GetSignals(word);
}

} // namespace hoz
