#pragma once

#include <string>

// The consumption monitor's actions: what the module does when a rule reaches its threshold.
namespace pemro::network {

struct ConsumeAction {
    int action = 0;  // 1..5 (event monitor entry "CONSUME1".."CONSUME5")
    int enabled = 0; // 1 the entry is enabled
    int kind = 0;    // 0 none or not recognised, 1 block or unblock a service, 2 SMS alert, 3 TCP alert
    int service = 0; // kind 1: service code 1..7
    int block = 0;   // kind 1: 1 block, 0 unblock
    std::string phoneNumber; // kind 2
    std::string smsText;     // kind 2
    std::string ipAddress;   // kind 3: of the module's IP settings
    std::string tcpText;     // kind 3
    std::string port;        // kind 3: of the module's IP settings
};

} // namespace pemro::network
