#pragma once

#include <string>

#include "pemro/connection/identity.h"

// What Connect and Disconnect leave behind, as the windows, the scripts and the control servers read it.
namespace pemro {

struct ConnectionState {
    bool connected = false;
    std::string manufacturer; // trimmed
    std::string model;        // emptied by Disconnect
    bool otherBrand = false;  // the module reported the partner brand
    IdentityFields identity;  // kept by Disconnect
    ModeFlags mode;
    int firmwarePackageFlag = 0;
};

// How the next Connect opens the channel: set by the properties window, the terminal and the reconnect
// commands, read by Connect.
struct ChannelChoice {
    bool overlappedIo = true;
    int spiDeviceNumber = 2;
};

// What one Connect came to.
enum class ConnectOutcome {
    Connected,
    AlreadyConnected,  // nothing was opened; the autorun step ran
    PortNotOpened,     // "RS232 ..." was reported
    DeviceNotSelected, // the FTDI library or its device list refused
    NoResponse,        // the identification timed out
    BrandRefused,      // "You can connect Vorel devices only": the channel stays open, unread
    PortLost,          // the port went away during Connect
};

struct ConnectResult {
    ConnectOutcome outcome = ConnectOutcome::PortNotOpened;

    [[nodiscard]] bool Connected() const
    {
        return outcome == ConnectOutcome::Connected || outcome == ConnectOutcome::AlreadyConnected;
    }
    // Connect gave up and put its buttons back for another try. A refused brand is not such a failure: the
    // module answered, and whoever asked carries on as after a Connect.
    [[nodiscard]] bool Failed() const { return !Connected() && outcome != ConnectOutcome::BrandRefused; }
};

enum class DisconnectOutcome {
    Disconnected,
    NotConnected,
    // Disconnected, but the receive thread did not stop within its bound: it keeps the channel until it
    // does, and the saved storages were not given back.
    ReceiverLingers,
};

} // namespace pemro
