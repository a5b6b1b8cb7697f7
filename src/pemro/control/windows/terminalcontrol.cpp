/*
 * Puts the server panel and the transfer panel behind the one interface the terminal window calls.
 * Commands and timers are offered to the servers first and reach the transfers only if not taken
 * there.
 */
#include "pemro/control/windows/terminalcontrol.h"

#include "pemro/control/windows/serverpanel.h"
#include "pemro/control/windows/transferpanel.h"

namespace pemro::control {
namespace {

class TerminalControl final : public ITerminalControl {
public:
    // The callback tells the servers a transfer has ended when no final result will come from the
    // module, as when a capture times out.
    TerminalControl(ITerminalHost& terminal, ITerminalWidgets& widgets)
        : servers_(terminal, widgets),
          transfers_(terminal, widgets.WindowWidget(), [this] { servers_.OnFinalResult(); })
    {
    }

    bool OnCommand(TerminalCommand command) override
    {
        return servers_.OnCommand(command) || transfers_.OnCommand(command);
    }
    bool OnTimer(int id) override { return servers_.OnTimer(id) || transfers_.OnTimer(id); }
    void OnFileDropped(int target, const std::string& path, bool severalFiles) override
    {
        transfers_.OnFileDropped(target, path, severalFiles);
    }
    void OnFinalResult() override { servers_.OnFinalResult(); }
    void OnCaptureDone(bool timedOut, bool writeFailed) override
    {
        transfers_.OnCaptureDone(timedOut, writeFailed);
    }
    void OnTextTransmitted() override { transfers_.OnTextTransmitted(); }
    bool ServersRunning() const override { return servers_.Running(); }
    ITerminalTransfers& Transfers() override { return transfers_; }
    void Shutdown() override
    {
        servers_.Shutdown();
        // Joins the stream's thread, so this may block; the panel's destructor repeats the call,
        // which then returns at once.
        transfers_.Shutdown();
    }

private:
    // Must stay declared before transfers_: members die in reverse order, and the callback held
    // there uses servers_.
    ServerPanel servers_;
    TransferPanel transfers_;
};

} // namespace

std::unique_ptr<ITerminalControl> MakeTerminalControl(ITerminalHost& terminal, ITerminalWidgets& widgets)
{
    return std::make_unique<TerminalControl>(terminal, widgets);
}

} // namespace pemro::control
