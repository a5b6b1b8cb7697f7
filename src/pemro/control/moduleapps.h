#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pemro {
class ModulePort;
}

// The module's file system and its applications as the uploads prepare them: the model and release rules,
// the application folder, the "AT#M2MCHDIR" and "AT#M2MWRITE" exchanges before a stream, and the start of
// an uploaded application. Each exchange holds the module through its port from clearing the buffers to
// reading the answer (g_AtLock), nested in the caller's own hold when it has one, and writes and reads
// only on the channel that hold gives; it never shows anything: the caller shows the box the outcome
// names, after the hold is let go.
namespace pemro::control {

enum class AppCheck { Accepted, WrongModule, WrongRelease };

// The model and release rules. `flag252` is the process-wide 25.2 flag: set for a release that begins
// with "25." to whether it begins with "25.2", otherwise left as it was.
[[nodiscard]] AppCheck CheckModuleApplication(std::string_view model, std::string_view release,
                                              bool& flag252);

// The two folder tries of an application upload, first try first.
[[nodiscard]] std::vector<std::string> AppFolderTries(bool firmwarePackage, bool flag252);
// The name a PC file gets in the module: the path's text after its last "/" or backslash.
[[nodiscard]] std::string ModuleFileName(std::string_view path);
// The first four bytes of the file are "UDOM".
[[nodiscard]] bool IsFlaggedImage(std::string_view firstBytes);
// "AT#M2MWRITE=\"name\",size\r", with ",1" before the CR when flagged.
[[nodiscard]] std::string WriteAnnouncement(const std::string& moduleName, std::uint64_t size, bool flagged);

// Why `text` cannot stand between the double quotes of an AT command, naming it as `what` ("The module
// file name"); empty when it can. A quote would end the text early, and a CR, LF, Ctrl-Z or any other
// control character would end the command (or start another) inside it.
[[nodiscard]] std::string QuotedTextFault(std::string_view what, std::string_view text);

// One exchange's outcome. `answer` is what was read of the module's reply (at most 1024 bytes), for the
// output views; `box` the warning text to show (empty: none).
struct Exchange {
    bool ok = false;
    std::string answer;
    std::string box;
};

// UploadFileToModule steps 4 and 5: the folder, then the announcement and its ">>" prompt.
[[nodiscard]] Exchange PrepareFileUpload(ModulePort& port, const std::string& folder,
                                         const std::string& moduleName, std::uint64_t size);
// UploadAppToModule steps 5 to 10 (fromToolbar: OnKolvaneDwnl's form: always ",1", no 1000 ms wait).
[[nodiscard]] Exchange PrepareAppUpload(ModulePort& port, const std::vector<std::string>& folderTries,
                                        const std::string& moduleName, std::uint64_t size, bool flagged,
                                        bool fromToolbar);
// StartM2MAppl steps 2 to 5; the answers of every step in order.
struct AppStart {
    bool ok = false;
    std::vector<std::string> answers;
    std::string box;
};
[[nodiscard]] AppStart StartModuleApplication(ModulePort& port, const std::string& appFolder,
                                              const std::string& moduleName);

} // namespace pemro::control
