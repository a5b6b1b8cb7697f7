#pragma once
// pemro run as a service, as other programs run it: without a screen, with a CONNECT action and a server
// port, against the module simulator on a pseudo-terminal mapped as a COM port; reached through its
// length-prefixed and line-based TCP servers and its pipe. Needs a FreshHome for the whole run.
#include "modemsim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/connection/settings.h"
#include "platform/registry.h"
#include "support/comlink.h"
#include "support/controlclient.h"
#include "support/freeports.h"
#include "support/headless.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace testsupport {

// Lets the control interface run program commands (ServerAllowsProgramCommands 1) for the next start of
// pemro in the current home; false when the setting could not be stored.
[[nodiscard]] inline bool AllowProgramCommands()
{
    platform::RegKey key;
    return platform::Registry::CreateKey(platform::RegKey::CurrentUser(), pemro::kSettingsKey, key) ==
               platform::kRegSuccess &&
           platform::Registry::SetDword(key, "ServerAllowsProgramCommands", 1) == platform::kRegSuccess;
}

class PemroService {
public:
    explicit PemroService(modemsim::AtOptions options, int comNumber = 45)
        : sim_(std::move(options)), comNumber_(comNumber)
    {
    }

    // Starts the module and pemro and waits (bounded) until the module is identified and every server
    // answers; empty when so, else why not.
    std::string Start()
    {
        port_ = FreePortPair();
        if (port_ == 0)
            return "no free port pair";
        const std::string path = sim_.Start();
        if (path.empty())
            return "the simulator did not start";
        link_ = std::make_unique<ComLink>(comNumber_, path);
        program_ = std::make_unique<HeadlessProgram>(
            std::filesystem::path(PROJECT_BINARY_DIR) / "src" / "pemro" / "pemro", dir_.path(),
            std::vector<std::string>{"COM" + std::to_string(comNumber_), "115200",
                                     "CONNECT/SERVERPORT:" + std::to_string(port_)});
        const bool up = Eventually(
            [&] {
                return (Identifications() >= 1 && Pipe("PING") == "OK" && TcpListening(port_) &&
                        TcpListening(port_ + 100)) ||
                       program_->Ended();
            },
            std::chrono::seconds(60));
        if (!up || program_->Ended())
            return "servers not up; stderr: " + program_->StandardError();
        return {};
    }

    HeadlessProgram& Program() { return *program_; }
    modemsim::AtSimulator& Module() { return sim_; }
    int Port() const { return port_; }

    // The module received this command line.
    bool Got(const std::string& command) const
    {
        const auto commands = sim_.Record().commands;
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
    // Command lines the module received that begin with `prefix`.
    std::size_t CountGot(std::string_view prefix) const
    {
        const auto commands = sim_.Record().commands;
        return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(), [&](const auto& c) {
            return std::string_view(c).starts_with(prefix);
        }));
    }
    // Each run of pemro identifies the module once.
    std::size_t Identifications() const { return CountGot("AT#SWPKGV"); }

    static std::filesystem::path TransferFolder()
    {
        const char* data = std::getenv("XDG_DATA_HOME");
        return std::filesystem::path(data ? data : "") / "Vorel" / "RUVO" / "temp";
    }
    // The names in the transfer folder.
    static std::set<std::string> TransferFiles()
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(TransferFolder(), ec))
            names.insert(entry.path().filename().string());
        return names;
    }
    // Scratch files of transfers not finished (".incoming-..." names).
    static std::set<std::string> ScratchFiles()
    {
        std::set<std::string> scratch;
        for (const std::string& name : TransferFiles())
            if (name.starts_with(".incoming-"))
                scratch.insert(name);
        return scratch;
    }

    // SEND_FILE: the bytes stored in the transfer folder under `name`; false when the server did not take
    // them and close.
    bool StoreFile(const std::string& name, const std::string& bytes) const
    {
        std::string request = "SEND_FILE:" + name + ":" + std::to_string(bytes.size());
        request.push_back('\0');
        request += bytes;
        const ClientSocket client = ConnectTcp(port_);
        if (!client.IsOpen() || !client.Send(request))
            return false;
        client.EndSending();
        return client.Ended() && TransferFiles().count(name) != 0;
    }
    // A request to the length-prefixed server whose reply nobody waits for: the connection stays open, so
    // the request is not dropped as one whose client went away.
    [[nodiscard]] ClientSocket SendUnanswered(std::string_view request) const
    {
        ClientSocket client = ConnectTcp(port_);
        if (client.IsOpen() && !client.Send(request))
            client.Close();
        return client;
    }
    std::optional<std::string> Framed(std::string_view request) const
    {
        return FramedRequest(port_, request);
    }
    std::optional<std::string> Line(std::string_view request) const
    {
        return LineRequest(port_ + 100, request);
    }
    std::optional<std::string> Pipe(std::string_view request) const
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return PipeRequest(std::filesystem::path(runtime ? runtime : "") / "CordwainAPI", request);
    }

private:
    TempDir dir_{"pemro-service"};
    modemsim::AtSimulator sim_;
    int comNumber_;
    std::unique_ptr<ComLink> link_;
    std::unique_ptr<HeadlessProgram> program_;
    int port_ = 0;
};

} // namespace testsupport
