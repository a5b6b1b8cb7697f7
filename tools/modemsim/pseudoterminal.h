#pragma once

#include "transport.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace modemsim {

// A raw pseudo-terminal: the module holds the master, a host opens the path.
class Pty final : public Transport {
public:
    Pty() = default;
    ~Pty() override;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens it with the host's side set to baud (0: left as opened); the path a host opens, empty on
    // failure with errno telling why.
    [[nodiscard]] std::string Open(unsigned baud);
    void Close();
    bool IsOpen() const { return master_ >= 0; }
    // Still the last path after Close.
    const std::string& Path() const { return path_; }

    int Fd() const override { return master_; }
    unsigned HostBaud() const override;
    std::optional<std::size_t> HostUnread() const override;

private:
    std::string path_;
    int master_ = -1;
    int slave_ = -1;
};

struct ComLink {
    std::filesystem::path link; // the link that stands for the port name
    std::error_code error;      // why it could not be made
};

// Makes the port name comName (COMn) lead to target, replacing a link left under that name.
[[nodiscard]] ComLink LinkComName(const std::string& comName, const std::string& target);
// Removes the link only while it still leads to target: another simulator may have taken the name meanwhile.
void UnlinkComName(const std::filesystem::path& link, const std::string& target);

} // namespace modemsim
