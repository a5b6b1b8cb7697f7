/*
 * Runs a simulated AT module behind a COM port number and lets a test ask which commands reached
 * it. The simulator's start yields the terminal's path, and the link then ties the COM number to
 * that path, so the port is usable once the constructor is done.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modemsim.h"
#include "platform/registry.h"
#include "support/comlink.h"
#include "support/tempdir.h"

namespace testsupport {

// A module taking AT commands on a pseudo-terminal reachable as COMn.
class LinkedAtModule {
public:
    LinkedAtModule(modemsim::AtOptions options, int comNumber) : sim_(std::move(options))
    {
        const std::string path = sim_.Start();
        EXPECT_FALSE(path.empty());
        link_ = std::make_unique<ComLink>(comNumber, path);
    }
    // The simulator stops first; the members then go in reverse order, the link before the
    // simulator it points to.
    ~LinkedAtModule() { sim_.Stop(); }
    LinkedAtModule(const LinkedAtModule&) = delete;
    LinkedAtModule& operator=(const LinkedAtModule&) = delete;

    modemsim::AtSimulator& Sim() { return sim_; }
    [[nodiscard]] std::vector<std::string> Commands() const { return sim_.Record().commands; }
    [[nodiscard]] bool Got(const std::string& command) const
    {
        // Taken as one list so that both iterators belong to the same vector. The match is on the
        // whole command, not a part of it.
        const auto commands = Commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

private:
    modemsim::AtSimulator sim_;
    std::unique_ptr<ComLink> link_;
};

// The program's stored settings, as the current user's registry file holds them.
inline std::string StoredSettings()
{
    return ReadFile(platform::Registry::HiveFile(platform::RegHive::CurrentUser));
}

} // namespace testsupport
