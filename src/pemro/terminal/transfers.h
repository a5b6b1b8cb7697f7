#pragma once

#include <filesystem>
#include <string>

// Transfers between the PC and the module's file system as the interpreter's commands start them. The
// terminal declares them; the control interface's folder implements them, and main.cpp wires the two.
namespace pemro {

class ITerminalTransfers {
public:
    virtual ~ITerminalTransfers() = default;
    virtual void UploadFileToModule(const std::filesystem::path& pcFile, const std::string& moduleFolder) = 0;
    virtual void DownloadFileFromModule(const std::string& moduleFile,
                                        const std::filesystem::path& pcFile) = 0;
    virtual void UploadAppToModule(const std::filesystem::path& pcFile, bool closeAfter) = 0;
    virtual void UploadAppAndClose(const std::filesystem::path& pcFile, bool flag) = 0;
    virtual void UploadAppAndRun(const std::filesystem::path& pcFile, bool flag) = 0;
};

} // namespace pemro
