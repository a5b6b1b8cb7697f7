/*
 * Calls the four registration functions in sequence, passing the listen address only to the socket
 * one.
 */
#include "hoz/devices.h"

#include "hoz/fastboot.h"
#include "hoz/imcspi.h"
#include "hoz/socket.h"
#include "hoz/usb.h"

namespace hoz {

void RegisterChannelDevices(const std::string& listenAddress)
{
    RegisterSocketDevices(listenAddress);
    RegisterUsbChannelDevice();
    RegisterIMCSpiDevice();
    RegisterFastBootDevice();
}

} // namespace hoz
