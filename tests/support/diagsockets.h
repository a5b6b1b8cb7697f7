#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

// The socket-diagnostics sockets (NETLINK_SOCK_DIAG) this process holds, by inode: /proc/self/net/netlink
// lists every netlink socket of the network with its protocol and inode, /proc/self/fd the sockets this
// process has open.
namespace testsupport {

inline std::set<unsigned long> DiagnosticsSockets()
{
    constexpr int kSockDiag = 4;
    std::set<unsigned long> diagnostics;
    std::ifstream table("/proc/self/net/netlink");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string sk;
        int protocol = -1;
        std::string skipped;
        unsigned long inode = 0;
        fields >> sk >> protocol;
        for (int i = 0; i < 7; ++i)
            fields >> skipped;
        if (fields >> inode && protocol == kSockDiag)
            diagnostics.insert(inode);
    }
    std::set<unsigned long> held;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!target.starts_with("socket:["))
            continue;
        const unsigned long inode = std::stoul(target.substr(8));
        if (diagnostics.contains(inode))
            held.insert(inode);
    }
    return held;
}

} // namespace testsupport
