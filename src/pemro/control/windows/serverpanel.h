#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pemro/control/servers.h"
#include "pemro/terminal/terminalhost.h"
#include "pemro/terminal/windows/terminalwidgets.h"

namespace pemro {
struct SendExecuteResult;
} // namespace pemro

// The servers in the terminal window: Start/Stop Server and their 150 ms timers, StartApiServers and
// StopApiServers with pane 9, and the terminal as the server threads reach it (IControlHost).
namespace pemro::control {

// What a fresh start of the servers uses when nothing overrides it.
inline constexpr const char* kDefaultServerPort = "5000";
inline constexpr const char* kDefaultPipeName = "CordwainAPI";
inline constexpr const char* kServerNotRunningText = "Server not running";
inline constexpr int kServerCommandDelayMs = 150;
// Said in the output view when a request's text cannot be answered by the module.
inline constexpr std::string_view kNoCarriageReturnText =
    "No answer can come: the text went to the module without a carriage return (only text that begins "
    "with AT gets one).\r\n";
inline constexpr std::string_view kNotSentText = "No answer can come: no port to the module is open.\r\n";

// The prompts the module showed when a run began.
struct OpenPrompts {
    bool login = false; // "Username:" or "Password:": what is typed there goes with a carriage return
    bool text = false;  // "> ": the module takes text up to Ctrl-Z or Escape, and then answers
};
// The output view's last line is the module's "> " prompt, time stamp or not: nothing came after it.
[[nodiscard]] bool ShowsTextPrompt(std::string_view lastLine);
// Whether a request's run can still get a final result code: nullopt when the module may answer; else what
// to say first (empty: the view says it already). `sentText` is the text the run took. Text that ends with
// Ctrl-Z or Escape, or goes to an open "> " prompt, is answered like an AT command.
[[nodiscard]] std::optional<std::string> NoAnswerCanCome(const SendExecuteResult& result,
                                                         const std::string& sentText, OpenPrompts prompts);
// The log line and tool tip for TCP servers that listen where others can reach them.
[[nodiscard]] std::string OpenWarning(const std::string& address);

class ServerPanel {
public:
    ServerPanel(ITerminalHost& terminal, ITerminalWidgets& widgets);
    ~ServerPanel();
    ServerPanel(const ServerPanel&) = delete;
    ServerPanel& operator=(const ServerPanel&) = delete;

    // Start Server, Stop Server; false for any other.
    bool OnCommand(TerminalCommand command);
    // IDT_START_API_SERVER, IDT_STOP_API_SERVER; false for any other.
    bool OnTimer(int id);
    // A final result code reached the GUI thread (the receive thread's, or a transfer's own answer).
    void OnFinalResult();

    void StartApiServers();
    void StopApiServers();
    [[nodiscard]] bool Running() const;
    // Threads joined; nothing reaches the window afterwards.
    void Shutdown();

    [[nodiscard]] ControlServers& Servers();
    // The terminal as the server threads see it; callable from any thread.
    [[nodiscard]] IControlHost& Host();
    // The options the last StartApiServers handed to the servers.
    [[nodiscard]] const ServerOptions& LastOptions() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace pemro::control
