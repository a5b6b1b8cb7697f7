/*
 * Calls the registration function of each separately built device kind; the listen address goes to
 * the socket devices alone.
 */
#include "hoz/channel/devices.h"

#include "hoz/fastboot/fastboot.h"
#include "hoz/channel/imcspi.h"
#include "hoz/channel/socket.h"
#include "hoz/channel/usb.h"

namespace hoz {

void RegisterChannelDevices(const std::string& listenAddress)
{
    RegisterSocketDevices(listenAddress);
    RegisterUsbChannelDevice();
    RegisterIMCSpiDevice();
    RegisterFastBootDevice();
}

} // namespace hoz
