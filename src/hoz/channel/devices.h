#pragma once

#include <string>

namespace hoz {

// Makes every device kind that the channel does not build itself (sockets, USB serial, FTDI SPI,
// fastboot) known to it. A program calls this once at start-up, before its first channel; the devices
// are registered explicitly because a static library drops objects that nothing refers to.
// `listenAddress` is where a socket channel in server mode listens.
void RegisterChannelDevices(const std::string& listenAddress = "127.0.0.1");

} // namespace hoz
