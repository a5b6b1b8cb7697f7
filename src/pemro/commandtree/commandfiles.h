#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/commandtree/commandtree.h"
#include "platform/safefile.h"

// The command files on disk: their grammar, and the dialogue boxes that reading, writing and replacing
// them show. CP1252 bytes throughout; no conversion on reading or writing.
namespace pemro {

inline constexpr std::array<const char*, kCustomFileCount> kCustomFileNames = {
    "ATCommands_Custom0.txt", "ATCommands_Custom1.txt", "ATCommands_Custom2.txt"};
inline constexpr const char* kOlderCustomFileName = "ATCommands_Custom.txt";
inline constexpr const char* kBaseFileName = "ATCommands_Base.txt";
inline constexpr const char* kBackupFolderName = "BACKUP";
// The largest command file read; a larger one is refused unread.
inline constexpr std::uint64_t kMaxCommandFileBytes = 16 * 1024 * 1024;

// ---- Grammar ----

// A run of tags ("<B>", "<I>", "<D>" in either case), each kind at most once. length: bytes it covers.
struct TagRun {
    bool bold = false;
    bool italic = false;
    bool disabled = false;
    std::size_t length = 0;
};
// Custom files: up to three tags of distinct kinds.
[[nodiscard]] TagRun ReadTagRun(std::string_view text);
// Base file: top level reads bold and disabled; levels 2 and 3 read one of bold or italic, and disabled.
[[nodiscard]] TagRun ReadBaseTagRun(std::string_view text, bool topLevel);

enum class CustomLineKind { Blank, Item, Root };
struct CustomLine {
    CustomLineKind kind = CustomLineKind::Blank;
    bool bold = false;
    bool italic = false; // also set for a comment item
    bool disabled = false;
    bool comment = false; // an item whose text begins with "#"
    std::string text;
};
// One line of a custom file, without its LF; its CRs are removed here.
[[nodiscard]] CustomLine ParseCustomLine(std::string_view line);

enum class BaseLevel { Top, Level2, Level3 };
struct BaseLine {
    BaseLevel level = BaseLevel::Top;
    bool bold = false;
    bool italic = false;
    bool disabled = false;
    std::string text;
};
// One line of the base file, without its line end.
[[nodiscard]] BaseLine ParseBaseLine(std::string_view line);

// Every delimiter ends a piece (an empty one too); the rest after the last delimiter is a piece when it
// is not empty; an empty text gives no piece.
[[nodiscard]] std::vector<std::string> SplitString(std::string_view text, char delimiter);

// What a missing custom file is created with, CR LF line ends.
[[nodiscard]] std::string DefaultCustomFileContent(int file);

// The reference list of the base file as the program brings it, CR LF line ends.
[[nodiscard]] std::string DefaultBaseFileContent();

// The writer's line forms, without their CR LF.
[[nodiscard]] std::string RootLine(const TreeItemRecord& record, std::string_view name);
[[nodiscard]] std::string ItemLine(const TreeItemRecord& record, std::string_view text);

// What keeps a root's name or an item's text, written with the record's flags, from reading back as the
// same entry with the same text and flags (the CRs aside, which the reader drops): a line feed or NUL
// that ends the line or the file, white space or ";" that the reader takes from a root's line, a tag
// it takes for a flag.
enum class ReadBackFault { None, LineEnd, RootSpace, RootSemicolon, Tag };
[[nodiscard]] ReadBackFault ReadBackFaultOf(const TreeItemRecord& record, std::string_view text, bool root);

// ---- Boxes and dialogs ----

enum class BoxKind { Plain, Warning, Error, Information, Question };

// The message boxes and file dialogs of the command tree. A window shows them owned by the terminal;
// tests answer them.
class ITreeDialogs {
public:
    virtual ~ITreeDialogs() = default;
    // An empty caption is the application's title. A question returns true on Yes; the others true.
    virtual bool Box(const std::string& caption, const std::string& text, BoxKind kind) = 0;
    // The file-error box: the file and what went wrong (an errno value).
    virtual void FileError(const std::filesystem::path& path, int error) = 0;
    // "Select file", only existing files, starting in the folder; nothing when cancelled.
    virtual std::optional<std::filesystem::path> ChooseFile(const std::filesystem::path& startFolder) = 0;
    // "Select folder containing Custom files", only existing folders; nothing when cancelled.
    virtual std::optional<std::filesystem::path> ChooseFolder() = 0;
};

// The text of the file-error box.
[[nodiscard]] std::string FileErrorText(const std::filesystem::path& path, int error);

// ---- Whole files ----

// Reads a command file whole: only a regular file of at most kMaxCommandFileBytes, opened without waiting
// (a FIFO or a device under the name is refused at once). A link is followed: the paths are the user's.
[[nodiscard]] platform::FileRead ReadCommandFile(const std::filesystem::path& path);
// Why a read was refused, as the boxes end it ("Not a regular file.").
[[nodiscard]] std::string ReadFailureText(const platform::FileRead& read);

// Writes the bytes through a temporary file in the same folder and renames it over the target, so an
// I/O error never leaves a part of a file. Returns 0 or the errno of the failure (target unchanged).
[[nodiscard]] int WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);
// Copies a command file the same way, read as ReadCommandFile reads it (overwrite: replace an existing
// target; else fail as EEXIST does). Empty, or why it failed as the boxes end it.
[[nodiscard]] std::string CopyFileAtomically(const std::filesystem::path& source,
                                             const std::filesystem::path& target, bool overwrite);

} // namespace pemro
