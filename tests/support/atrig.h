#pragma once
// The module simulator's AT personality with a host on its line.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "modemsim.h"
#include "support/peer.h"

namespace testsupport {

inline std::string BytesText(const modemsim::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

struct AtRig {
    static constexpr std::chrono::seconds kLong{5};

    modemsim::AtSimulator sim;
    std::unique_ptr<Peer> peer;
    explicit AtRig(modemsim::AtOptions options) : sim(std::move(options))
    {
        const std::string path = sim.Start();
        EXPECT_FALSE(path.empty());
        peer = std::make_unique<Peer>(path);
        EXPECT_TRUE(peer->IsOpen());
    }
    // Sends a command line and reads as much as `expected` holds.
    std::string Exchange(const std::string& line, const std::string& expected, int* reads = nullptr)
    {
        peer->Send(line);
        return BytesText(peer->Read(expected.size(), kLong, reads));
    }
};

} // namespace testsupport
