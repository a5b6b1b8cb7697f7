#pragma once

#include <cstddef>
#include <vector>

#include "pemro/connection/ftdilist.h"

// An FTDI library with the devices a test gives it (none by default); no test framework here, so the
// benchmarks use it too.
namespace testsupport {

struct FakeFtdi : pemro::IFtdiLibrary {
    int versionStatus = 0;
    int countStatus = 0;
    int listStatus = 0;
    std::vector<pemro::FtdiNode> nodes;
    int calls = 0;
    int GetLibraryVersion(unsigned& version) override
    {
        ++calls;
        version = 0x30209;
        return versionStatus;
    }
    int CreateDeviceInfoList(unsigned& count) override
    {
        ++calls;
        count = static_cast<unsigned>(nodes.size());
        return countStatus;
    }
    int GetDeviceInfoList(std::vector<pemro::FtdiNode>& out, unsigned& count) override
    {
        ++calls;
        if (listStatus != 0)
            return listStatus;
        for (std::size_t i = 0; i < out.size() && i < nodes.size(); ++i)
            out[i] = nodes[i];
        count = static_cast<unsigned>(nodes.size());
        return 0;
    }
};

} // namespace testsupport
