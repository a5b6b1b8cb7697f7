#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

// A registry of keys and typed values kept in one text file per hive, in the form of a registry export
// ("REGEDIT4", "[Key\Path]" sections, "Name"=... lines), under $XDG_CONFIG_HOME/vorel/registry/.
// Every call reads the file afresh; every change is made under an exclusive lock on a lock file beside the
// hive and lands by renaming a fully written temporary file over it, so concurrent writers never lose each
// other's changes and a torn write never replaces a good hive. A hive file that cannot be parsed is
// reported and never rewritten.
namespace platform {

// Result codes, with the numbers callers compare against.
inline constexpr long kRegSuccess = 0;
inline constexpr long kRegFileNotFound = 2;      // key or value missing
inline constexpr long kRegAccessDenied = 5;      // no write access, or a key with subkeys to delete
inline constexpr long kRegInvalidHandle = 6;     // no key given
inline constexpr long kRegInvalidData = 13;      // value content unusable for the request
inline constexpr long kRegInvalidParameter = 87; // name or path that cannot be stored
inline constexpr long kRegMoreData = 234;        // value larger than the caller's buffer
inline constexpr long kRegBadDb = 1009;          // the hive file is damaged
inline constexpr long kRegIoFailed = 1016;       // the hive file could not be read or written
inline constexpr long kRegKeyDeleted = 1018;     // the open key was deleted meanwhile
inline constexpr long kRegUnsupportedType = 1630;

// Value types, numbered as the registry numbers them.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

enum class RegHive { CurrentUser, LocalMachine };
enum class RegAccess { Read, ReadWrite };

// An open key: which hive, the path below its root, and whether changes are allowed through it.
// A default-constructed key is "no key". Keys are plain values; closing is forgetting.
class RegKey {
public:
    RegKey() = default;
    // The predefined roots. They are always open; whether a change succeeds depends on the hive file.
    static RegKey CurrentUser() { return RegKey(RegHive::CurrentUser, {}, true); }
    static RegKey LocalMachine() { return RegKey(RegHive::LocalMachine, {}, true); }
    static RegKey Root(RegHive hive) { return RegKey(hive, {}, true); }

    bool IsOpen() const { return open_; }
    bool IsRoot() const { return open_ && path_.empty(); }
    bool CanWrite() const { return writable_; }
    RegHive Hive() const { return hive_; }
    // Names from the root down, spelled as stored.
    const std::vector<std::string>& Components() const { return path_; }
    // "Software\Vorel", empty for a root.
    std::string Path() const;

    friend bool operator==(const RegKey&, const RegKey&) = default;

private:
    friend class Registry;
    RegKey(RegHive hive, std::vector<std::string> path, bool writable)
        : hive_(hive), path_(std::move(path)), writable_(writable), open_(true)
    {
    }

    RegHive hive_ = RegHive::CurrentUser;
    std::vector<std::string> path_;
    bool writable_ = false;
    bool open_ = false;
};

struct RegValue {
    uint32_t type = kRegNone;
    std::string data; // raw bytes; a string value holds its text and a terminating NUL
};

class Registry {
public:
    // "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
    static const char* RootName(RegHive hive);
    static std::filesystem::path Folder();
    static std::filesystem::path HiveFile(RegHive hive);

    // Opens parent\subPath (backslash separated; empty opens parent itself again). ReadWrite fails with
    // kRegAccessDenied when the hive cannot be written by this user.
    [[nodiscard]] static long OpenKey(const RegKey& parent, const std::string& subPath, RegAccess access,
                                      RegKey& result);
    // Opens parent\subPath for reading and writing, creating the missing keys.
    [[nodiscard]] static long CreateKey(const RegKey& parent, const std::string& subPath, RegKey& result);
    // Deletes parent\subPath, which must have no subkeys (kRegAccessDenied otherwise).
    [[nodiscard]] static long DeleteKey(const RegKey& parent, const std::string& subPath);

    // The value name "" is the key's default value.
    [[nodiscard]] static long QueryValue(const RegKey& key, const std::string& name, RegValue& value);
    [[nodiscard]] static long SetValue(const RegKey& key, const std::string& name, uint32_t type,
                                       const std::string& data);
    [[nodiscard]] static long DeleteValue(const RegKey& key, const std::string& name);

    // Text of a string value (kRegSz or kRegExpandSz) up to its first NUL. kRegMoreData when the stored
    // bytes exceed maxBytes, kRegUnsupportedType for other types.
    [[nodiscard]] static long QueryString(const RegKey& key, const std::string& name, std::string& text,
                                          size_t maxBytes = std::numeric_limits<size_t>::max());
    [[nodiscard]] static long SetString(const RegKey& key, const std::string& name, const std::string& text);
    [[nodiscard]] static long SetDword(const RegKey& key, const std::string& name, uint32_t number);

    // Names of the subkeys, ordered without regard to case; names of the values, in the order they were
    // first stored.
    [[nodiscard]] static long EnumSubKeys(const RegKey& key, std::vector<std::string>& names);
    [[nodiscard]] static long EnumValues(const RegKey& key, std::vector<std::string>& names);

    // What went wrong in this thread's last failed call (file, line, system error), for messages.
    static std::string LastErrorText();
};

} // namespace platform
