#pragma once

#include <string>

#include "hoz/support/config.h"

namespace testsupport {

// A serial channel's settings for a pseudo-terminal at `port`: 8N1 without flow control.
inline Config SerialConfig(const std::string& port, const std::string& speed = "115200")
{
    Config config;
    config.ChnlType = 0;
    config.ChnlPort = port;
    config.ChnlSpeed = speed;
    // Assigned as strings: g++ 12 warns falsely (-Wrestrict) when these are assigned from literals.
    using namespace std::string_literals;
    config.ChnlFormat = "N81"s;
    config.ChnlFlow = "N"s;
    return config;
}

} // namespace testsupport
