#pragma once

#include <string>

#include "hoz/support/config.h"

// The serial channel both benchmarks open on a pseudo-terminal: fast enough that the line never paces them.
inline Config SerialConfig(const std::string& port)
{
    Config config;
    config.ChnlType = 0;
    config.ChnlPort = port;
    // Assigned as strings: g++ 12 warns falsely (-Wrestrict) when these are assigned from literals.
    using namespace std::string_literals;
    config.ChnlSpeed = "921600"s;
    config.ChnlFormat = "N81"s;
    config.ChnlFlow = "N"s;
    return config;
}
