#include "pemro/control/windows/transferpanel.h"

#include "pemro/terminal/windows/customdlg.h"

namespace pemro::control {

struct TransferPanel::Impl {
    Impl(CCustomDlg& t, std::function<void()> f) : terminal(t), finalResult(std::move(f)) {}
    CCustomDlg& terminal;
    std::function<void()> finalResult;
};

TransferPanel::TransferPanel(CCustomDlg& terminal, std::function<void()> finalResult)
    : impl_(std::make_unique<Impl>(terminal, std::move(finalResult)))
{
}
TransferPanel::~TransferPanel() = default;
bool TransferPanel::OnCommand(int /*id*/)
{
    return false;
}
bool TransferPanel::OnTimer(int /*id*/)
{
    return false;
}
void TransferPanel::OnFileDropped(int /*target*/, const std::string& /*path*/, bool /*severalFiles*/) {}
void TransferPanel::OnCaptureDone(bool /*timedOut*/, bool /*writeFailed*/) {}
void TransferPanel::OnTextTransmitted() {}
void TransferPanel::Shutdown() {}
void TransferPanel::UploadFileToModule(const std::filesystem::path& /*pcFile*/,
                                       const std::string& /*moduleFolder*/)
{
}
void TransferPanel::DownloadFileFromModule(const std::string& /*moduleFile*/,
                                           const std::filesystem::path& /*pcFile*/)
{
}
void TransferPanel::UploadAppToModule(const std::filesystem::path& /*pcFile*/, bool /*closeAfter*/) {}
void TransferPanel::UploadAppAndClose(const std::filesystem::path& /*pcFile*/, bool /*flag*/) {}
void TransferPanel::UploadAppAndRun(const std::filesystem::path& /*pcFile*/, bool /*flag*/) {}

} // namespace pemro::control
