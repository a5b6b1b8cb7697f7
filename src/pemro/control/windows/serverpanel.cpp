#include "pemro/control/windows/serverpanel.h"

#include "pemro/terminal/windows/customdlg.h"

namespace pemro::control {

struct ServerPanel::Impl {
    explicit Impl(CCustomDlg& t) : terminal(t) {}
    CCustomDlg& terminal;
};

ServerPanel::ServerPanel(CCustomDlg& terminal) : impl_(std::make_unique<Impl>(terminal)) {}
ServerPanel::~ServerPanel() = default;
bool ServerPanel::OnCommand(int /*id*/)
{
    return false;
}
bool ServerPanel::OnTimer(int /*id*/)
{
    return false;
}
void ServerPanel::OnFinalResult() {}
void ServerPanel::StartApiServers() {}
void ServerPanel::StopApiServers() {}
bool ServerPanel::Running() const
{
    return false;
}
void ServerPanel::Shutdown() {}

} // namespace pemro::control
