#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The module's own file system as its file commands see it: a root "/", the application folders a
// module offers (under whichever names its release uses) and the files written into them.
namespace modemsim {

using M2mBytes = std::vector<std::uint8_t>;

struct M2mFile {
    M2mBytes data;
    bool flagged = false; // written as an application image (the ",1" form of the write)
};

using M2mFolder = std::map<std::string, M2mFile>; // by file name

// A file in place before the host speaks.
struct M2mPreset {
    std::string folder;
    std::string name;
    M2mBytes data;
    bool flagged = false;
};

// An application the host had started.
struct M2mStart {
    std::string folder;
    std::string name;
    bool operator==(const M2mStart&) const = default;
};

struct M2mOptions {
    // The application folders that exist; a module release names its folder in one of these ways.
    std::vector<std::string> appFolders{"/mod", "\\MOD"};
    std::vector<M2mPreset> files; // presets in a folder that does not exist are left out
    std::size_t maxWrite = 16u * 1024u * 1024u;

    // Misbehaviour.
    bool errorAfterWrite = false; // the data of a write is taken, then ERROR instead of OK
    bool writeHangs = false;      // a write swallows its data and everything after; no answer ever comes
    bool readAnnounces = true;    // false: a read sends "<<<" and the data without the line giving the length
};

// The folders and files; not thread-safe (the module's serving thread owns it).
class M2mFileSystem {
public:
    explicit M2mFileSystem(const M2mOptions& options);

    // ".." goes to the parent (the root stays the root); a name without a leading "/" or "\" is taken
    // inside the current folder. false when there is no such folder.
    bool ChangeFolder(const std::string& to);
    const std::string& Current() const { return current_; }
    bool InApplicationFolder() const { return apps_.count(current_) != 0; }

    // In the current folder.
    const M2mFile* Find(const std::string& name) const;
    void Store(const std::string& name, M2mFile file);
    const M2mFolder& Files() const { return folders_.at(current_); }

    // Every folder, the empty ones too.
    const std::map<std::string, M2mFolder>& All() const { return folders_; }

private:
    void AddFolder(const std::string& path);

    std::set<std::string> apps_;
    std::map<std::string, M2mFolder> folders_;
    std::string current_ = "/";
};

// The fields of an AT command's arguments, split at the commas outside double quotes; quotes removed.
// None when a quote is left open.
std::optional<std::vector<std::string>> M2mFields(const std::string& args);

} // namespace modemsim
