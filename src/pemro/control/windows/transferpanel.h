#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pemro/terminal/terminalcommands.h"
#include "pemro/terminal/terminalhost.h"
#include "pemro/terminal/transfers.h"

class QWidget;

// File transfers in the terminal window: Transfer Data, the dropped files, the uploads into the module's
// file system and its application folder with their progress window, the start of an uploaded
// application, and the download through the receive thread's capture.
namespace pemro::control {

// Posted by Send/Execute's notice while a download capture waits: shows the download's progress window.
inline constexpr TerminalCommand ID_SEND_PROGRESS = TerminalCommand::SendProgress;

// The fixed waits around an upload's end, and the download's bound. Process-wide; tests shorten them.
struct TransferWaits {
    int cursorMs = 250;    // wait cursor before the launch decision
    int askMs = 4000;      // wait cursor before the launch question
    int closeMs = 3000;    // wait cursor before disconnecting and closing the program
    int launchMs = 4000;   // IDT_LAUNCH_APP after an upload-and-run
    int captureMs = 30000; // a download ends when the module sends nothing this long
};
TransferWaits& TransferWaitTimes();

class TransferPanel final : public ITerminalTransfers {
public:
    // finalResult: told when a transfer took the module's final answer itself (the receive thread never
    // saw it), or ended where no final answer will come (a failed stream, a refused download, a capture
    // given up), so that a control-interface request waiting for it ends with the views as its reply.
    // window: the terminal window, owner of the boxes and the progress window.
    TransferPanel(ITerminalHost& terminal, QWidget& window, std::function<void()> finalResult);
    ~TransferPanel() override;
    TransferPanel(const TransferPanel&) = delete;
    TransferPanel& operator=(const TransferPanel&) = delete;

    // Transfer Data, Upload Kolvane binary file, ID_SEND_PROGRESS; false for any other.
    bool OnCommand(TerminalCommand command);
    // IDT_LAUNCH_APP; false for any other.
    bool OnTimer(int id);
    void OnFileDropped(int target, const std::string& path, bool severalFiles);
    void OnCaptureDone(bool timedOut, bool writeFailed);
    void OnTextTransmitted();
    // Transfer thread cancelled and joined (it lets go of the module), a capture disarmed.
    void Shutdown();

    // ITerminalTransfers
    void UploadFileToModule(const std::filesystem::path& pcFile, const std::string& moduleFolder) override;
    void DownloadFileFromModule(const std::string& moduleFile, const std::filesystem::path& pcFile) override;
    void UploadAppToModule(const std::filesystem::path& pcFile, bool closeAfter) override;
    void UploadAppAndClose(const std::filesystem::path& pcFile, bool flag) override;
    void UploadAppAndRun(const std::filesystem::path& pcFile, bool flag) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace pemro::control
