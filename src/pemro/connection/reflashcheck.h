#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "pemro/connection/links.h"
#include "platform/clock.h"

// Before the module is handed to the flasher: does the chosen image belong to the module's line of
// firmware? Plain C++; the AT terminal window shows the file dialog and renders what is decided here.
namespace pemro {

class ModulePort;

constexpr std::size_t kImageHeaderSize = 196;
constexpr std::uint64_t kMinImageFileLength = 80;
constexpr std::uint16_t kMaxImageStreamVer = 5;
constexpr std::size_t kLinkModeWordOffset = 78;

// What the user sees.
constexpr const char* kUpgradeQuestionText = "Do you want to upgrade the module?";
constexpr const char* kCgmmErrorText = "Error AT+CGMM";
constexpr const char* kCgmrErrorText = "Error AT+CGMR";
constexpr const char* kNoModelText = "Error getting model";
constexpr const char* kNoRevisionText = "Error getting revision";
constexpr const char* kNoVersionText = "Error getting version";
constexpr const char* kNoPartialVersionText = "Error getting partial version";
constexpr const char* kNoLastNumberText = "Unable to find last number of version";
constexpr const char* kNotCompatibleHead = "The target FW version ";
constexpr const char* kNotCompatibleTail = "is not compatible with the HW used ";

// The terminal's copy of the image header: the first HeaderLen bytes of the file, the rest zero. Kept
// until the next check; the launcher reads its link-mode word.
struct ImageHeader {
    std::array<std::uint8_t, kImageHeaderSize> Bytes{};

    std::uint16_t HeaderLen() const;
    // Cut at the width of its field in the stream format, so a version without its NUL stays bounded.
    std::string SoftwareVersion() const;
    std::uint16_t StreamVer() const;
    std::uint16_t LinkModeWord() const;
};

enum class ImageHeaderStatus {
    Read,
    OpenFailed,       // not a readable regular file: "error opening file  for header"
    BadStreamVersion, // under 80 bytes, HeaderLen 0 or above 196, or StreamVer above 5
};

// Zero-fills `header` first, then reads the image's header into it. Only a regular file is opened, so a
// pipe or device never blocks the GUI thread.
[[nodiscard]] ImageHeaderStatus ReadImageHeader(const std::filesystem::path& path, ImageHeader& header);

// The module's answer as the check takes it apart: from after the echo ("AT+CGMx\r\r\n", ten bytes) to
// the first line end, with the prefix and its blank dropped and double quotes taken off. An answer
// without a line end after its echo gives the rest of it. Bytes after a NUL are not part of the text.
[[nodiscard]] std::string ReflashAnswerText(std::string_view answer, std::string_view prefix);

enum class VersionFit {
    Fits,          // same major part and the same point with up to two characters after the second point
    NotCompatible, // both versions readable, different lines of firmware
    NoModulePoint, // "Error getting version"
    NoImagePoint,  // "Error getting version"
    NoModuleSecondPoint, // "Error getting partial version"
    NoImageSecondPoint,  // "Error getting partial version"
    NoLastNumber,        // "Unable to find last number of version"
};

// Compares the image's software version with the module's revision, such as 12.34.567: the text before
// the first point and the three characters from the second point on must match; the middle is ignored.
[[nodiscard]] VersionFit CompareFirmwareVersions(std::string_view moduleRevision,
                                                 std::string_view imageVersion);

// The box text of a failed comparison; empty for Fits and NotCompatible.
[[nodiscard]] std::string VersionFitText(VersionFit fit);

// What the check needs of the terminal window besides its boxes and output.
class IReflashHost {
public:
    virtual ~IReflashHost() = default;
    // A box with Yes and No and the question icon; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // Hands the module over to the flasher with the image (the header copy has been filled).
    virtual void LaunchReflash(const std::string& imagePath) = 0;
};

struct ReflashContext {
    // The module: each exchange holds it (so the receive thread keeps off the channel) and is refused at
    // once while somebody else has it. Waits run on `clock`.
    ModulePort& port;
    INotice& notice;
    ITerminalOutput& terminal;
    IReflashHost& host;
    platform::Clock& clock;
    ImageHeader& imageHeader; // the terminal's copy
};

enum class ReflashResult {
    Launched,         // Yes: LaunchReflash ran
    Declined,         // No
    NotCompatible,    // the terminal says so
    NotConnected,     // nothing shown
    OpenFailed,       // the header could not be read
    BadStreamVersion, // refused by its header
    ModelTimeout,     // no OK to AT+CGMM within 3 s
    NoModel,          // OK but nothing to read
    RevisionTimeout,
    NoRevision,
    VersionUnreadable, // one of the version boxes
    ModuleBusy,        // somebody else had the module: the box said who
};

struct ReflashCheck {
    ReflashResult Result = ReflashResult::NotConnected;
    std::string Model;    // empty until asked
    std::string Revision; // empty until asked
    VersionFit Fit = VersionFit::NotCompatible;
};

// The whole check on the GUI thread: header, "AT+CGMM", "AT+CGMR", comparison, question. Each exchange
// holds the module (g_AtLock) and every box is shown without it.
ReflashCheck CheckReflashCompatibility(ReflashContext& context, const std::string& imagePath);

} // namespace pemro
