/*
 * Keeps the module's folders in a flat map from full path to files, with one current folder that
 * lookups, stores and relative changes refer to. The constructor builds the folders before it
 * places the presets. After that the current folder moves only to keys of the map, which Files
 * relies on. A separate helper splits command arguments into fields.
 */
#include "m2mfiles.h"

namespace modemsim {

namespace {

const std::string kRoot = "/";

// "\MOD" lies in the root as "/mod" does.
std::string Parent(const std::string& path)
{
    const std::size_t at = path.find_last_of("/\\");
    if (at == std::string::npos || at == 0)
        return kRoot;
    return path.substr(0, at);
}

} // namespace

M2mFileSystem::M2mFileSystem(const M2mOptions& options)
{
    folders_[kRoot];
    for (const std::string& folder : options.appFolders) {
        if (folder.empty())
            continue;
        AddFolder(folder);
        apps_.insert(folder);
    }
    for (const M2mPreset& preset : options.files) {
        auto folder = folders_.find(preset.folder);
        if (folder != folders_.end())
            folder->second[preset.name] = M2mFile{preset.data, preset.flagged};
    }
}

void M2mFileSystem::AddFolder(const std::string& path)
{
    // Adding "/a/b" adds "/a" too, so ".." lands on an existing key. Folders already there keep
    // their files.
    for (std::string at = path; at != kRoot; at = Parent(at))
        folders_[at];
}

bool M2mFileSystem::ChangeFolder(const std::string& to)
{
    if (to == "..") {
        current_ = Parent(current_);
        return true;
    }
    if (to.empty())
        return false;
    std::string path = to;
    // From the root, "mod" becomes "/mod"; from "/mod", "sub" becomes "/mod/sub".
    if (to.front() != '/' && to.front() != '\\')
        path = current_ == kRoot ? kRoot + to : current_ + "/" + to;
    if (folders_.count(path) == 0)
        return false;
    current_ = path;
    return true;
}

const M2mFile* M2mFileSystem::Find(const std::string& name) const
{
    const M2mFolder& files = Files();
    auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
}

void M2mFileSystem::Store(const std::string& name, M2mFile file)
{
    folders_[current_][name] = std::move(file);
}

std::optional<std::vector<std::string>> M2mFields(const std::string& args)
{
    // Empty arguments therefore give one empty field, and "a,b",10 gives the two fields a,b and
    // 10.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : args) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    if (quoted)
        return std::nullopt;
    return fields;
}

} // namespace modemsim
