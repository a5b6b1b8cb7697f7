/*
 * Each public call works on a fresh Node tree parsed from the hive file and dropped when the call
 * ends. Reads go through LoadKey, which loads the tree and looks the key up; changes go through
 * ChangeKey, which checks permissions and hands a callback to Mutate to run on the tree loaded
 * under the lock. A RegKey holds only names, no descriptor or pointer, so its path is looked up
 * again in each call that uses it. Failures pass through Fail, which keeps the message for
 * LastErrorText and returns the code.
 */
#include "platform/registry.h"

#include "platform/folders.h"
#include "platform/regtext.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using regtext::Find;
using regtext::Fold;
using regtext::Node;
using regtext::SplitPath;
using regtext::Value;

// One text per thread, so threads do not overwrite each other's messages. The public calls that
// return a result code clear it first, directly or through the call they build on, so it is empty
// after a success.
thread_local std::string lastError;

// Returns the code it was given, so a failure can be recorded and returned in one statement.
// Callers copy errno before they build the text, because the string work may change it.
long Fail(long code, std::string text)
{
    lastError = std::move(text);
    return code;
}

std::string SystemText(int err)
{
    return std::strerror(err);
}

// Line breaks and NULs would break the line structure of the file; key names are limited as in the registry.
bool StorableName(const std::string& name, size_t maxLength)
{
    return name.size() <= maxLength && name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// ---- files ----

long ErrnoCode(int err)
{
    // A read-only file system counts as missing permission; other errors, such as a full disk, are
    // I/O failures.
    return (err == EACCES || err == EPERM || err == EROFS) ? kRegAccessDenied : kRegIoFailed;
}

// Owns one descriptor and closes it on every way out of a scope; -1 means none. Copying is deleted
// because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives up ownership, so the destructor does nothing and the caller must close the descriptor.
    // Mutate needs this to see the result of close.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Reads the hive as it is now; a missing file is an empty hive.
long LoadHive(RegHive hive, Node& root)
{
    std::filesystem::path file = Registry::HiveFile(hive);
    // Readers take no lock. The hive is replaced by a rename, so an open descriptor keeps showing
    // one complete file, the old or the new.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // ENOTDIR means that a part of the folder path is not a folder, so the file cannot exist
        // either. The root is left as the caller passed it.
        if (errno == ENOENT || errno == ENOTDIR)
            return kRegSuccess;
        int err = errno;
        return Fail(ErrnoCode(err), "cannot read " + file.string() + ": " + SystemText(err));
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            return Fail(kRegIoFailed, "cannot read " + file.string() + ": " + SystemText(err));
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    std::string error;
    // After a parse error root may already hold the keys read before the bad line, so callers must
    // not use or store it.
    if (!regtext::ParseHive(text, hive, root, error))
        return Fail(kRegBadDb, file.string() + " is damaged (" + error + "); repair or remove it");
    return kRegSuccess;
}

bool WriteAll(int fd, const std::string& bytes)
{
    // write may take fewer bytes than offered: if it takes 60 of 100, the next round offers the 40
    // bytes from offset 60. An interrupted call is repeated; on any other error errno is left for
    // the caller.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Whether this user may replace the hive file: the folder (or the nearest one that exists, where it
// would be created) and an existing file must be writable.
long CheckWritable(RegHive hive)
{
    std::filesystem::path file = Registry::HiveFile(hive);
    std::filesystem::path folder = file.parent_path();
    std::error_code ec;
    // Climbs to the nearest existing folder: if neither "vorel" nor "registry" exists yet, the
    // configuration folder above them is the one tested.
    while (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        // The file system root is its own parent, so without this test the loop could not end
        // there.
        if (folder == folder.parent_path())
            break;
        folder = folder.parent_path();
    }
    if (!std::filesystem::is_directory(folder, ec))
        return Fail(kRegAccessDenied, "cannot write into " + folder.string() + ": " + SystemText(ENOTDIR));
    // Creating or renaming an entry needs both write and search permission on the folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        int err = errno;
        return Fail(kRegAccessDenied, "cannot write into " + folder.string() + ": " + SystemText(err));
    }
    // A rename asks only for rights on the folder, so a write-protected hive would be replaced all
    // the same if its own mode were not tested here. A missing file is no obstacle.
    if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0) {
        int err = errno;
        return Fail(kRegAccessDenied, "cannot write " + file.string() + ": " + SystemText(err));
    }
    return kRegSuccess;
}

// Applies change to the current content of the hive under the hive's lock and stores the result.
// change returns a result code and sets changed when there is something to store.
long Mutate(RegHive hive, const std::function<long(Node&, bool&)>& change)
{
    std::filesystem::path file = Registry::HiveFile(hive);
    std::filesystem::path folder = file.parent_path();
    // Cleared so that an older error is not reported if the folder call fails without setting
    // errno; EACCES then stands in.
    errno = 0;
    if (!CreatePrivateFolder(folder)) {
        int err = errno ? errno : EACCES;
        return Fail(ErrnoCode(err), "cannot create " + folder.string() + ": " + SystemText(err));
    }
    // The lock lives on a file of its own because the rename gives the hive a new inode. A lock on
    // the hive itself would stay with the replaced file, and a second writer could lock the new
    // one at the same time.
    std::filesystem::path lockFile = file;
    lockFile += ".lock";
    // The lock lasts until this object is destroyed, so it covers everything from loading to the
    // last sync and is released on each return.
    Fd lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        int err = errno;
        return Fail(ErrnoCode(err), "cannot open " + lockFile.string() + ": " + SystemText(err));
    }
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            int err = errno;
            return Fail(kRegIoFailed, "cannot lock " + lockFile.string() + ": " + SystemText(err));
        }
    }

    // Loading must come after locking. A tree read earlier could miss a change stored in between,
    // and writing it back would undo that change.
    Node root;
    if (long rc = LoadHive(hive, root); rc != kRegSuccess)
        return rc;
    bool changed = false;
    // A refused change, or one with nothing to store, ends here with the file untouched, for
    // instance when CreateKey finds all its keys present.
    if (long rc = change(root, changed); rc != kRegSuccess || !changed)
        return rc;

    // Keep the permissions an administrator gave an existing hive (others may need to read it).
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0)
        mode = st.st_mode & 0777;

    // Only one writer holds the lock, so a fixed temporary name is safe; a leftover from a crash is
    // simply overwritten.
    std::filesystem::path temp = file;
    temp += ".tmp";
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) {
        int err = errno;
        return Fail(ErrnoCode(err), "cannot create " + temp.string() + ": " + SystemText(err));
    }
    std::string text = regtext::FormatHive(root, hive);
    // The mode passed to open is cut by the umask and ignored for a leftover file, hence fchmod.
    // The sync comes before the rename so that the hive's name does not point at data that has not
    // reached the disk.
    if (::fchmod(out.get(), mode) != 0 || !WriteAll(out.get(), text) || ::fsync(out.get()) != 0) {
        // Saved first, since unlink may change errno.
        int err = errno;
        ::unlink(temp.c_str());
        return Fail(ErrnoCode(err), "cannot write " + temp.string() + ": " + SystemText(err));
    }
    // close can still report a write error, so its result decides whether the rename happens at
    // all.
    if (::close(out.release()) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return Fail(ErrnoCode(err), "cannot replace " + file.string() + ": " + SystemText(err));
    }
    // The rename itself must reach the disk before the change counts as stored.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return kRegSuccess;
}

// Reads the hive and finds the key; kRegKeyDeleted when a key that was opened has gone.
long LoadKey(const RegKey& key, Node& root, Node*& node)
{
    // On success node points into root, so the caller has to keep root alive while it uses node.
    if (!key.IsOpen())
        return Fail(kRegInvalidHandle, "no key");
    if (long rc = LoadHive(key.Hive(), root); rc != kRegSuccess)
        return rc;
    node = Find(root, key.Components());
    if (!node)
        return Fail(kRegKeyDeleted, key.Path() + " no longer exists");
    return kRegSuccess;
}

// The tests run from cheap to costly, and a refusal comes before Mutate creates a folder or lock
// file. The callback receives the key's own node, not the hive's root. The key is looked up in the
// tree loaded under the lock, so one deleted since it was opened is noticed.
long ChangeKey(const RegKey& key, const std::function<long(Node&, bool&)>& change)
{
    if (!key.IsOpen())
        return Fail(kRegInvalidHandle, "no key");
    if (!key.CanWrite())
        return Fail(kRegAccessDenied, key.Path() + " is open for reading only");
    if (long rc = CheckWritable(key.Hive()); rc != kRegSuccess)
        return rc;
    return Mutate(key.Hive(), [&](Node& root, bool& changed) {
        Node* node = Find(root, key.Components());
        if (!node)
            return Fail(kRegKeyDeleted, key.Path() + " no longer exists");
        return change(*node, changed);
    });
}

} // namespace

std::string RegKey::Path() const
{
    std::string out;
    for (const std::string& part : path_) {
        if (!out.empty())
            out += '\\';
        out += part;
    }
    return out;
}

const char* Registry::RootName(RegHive hive)
{
    return hive == RegHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::filesystem::path Registry::Folder()
{
    return ConfigHome() / "vorel" / "registry";
}

std::filesystem::path Registry::HiveFile(RegHive hive)
{
    // Gives for example HKEY_CURRENT_USER.reg; Mutate adds ".lock" and ".tmp" to this name.
    return Folder() / (std::string(RootName(hive)) + ".reg");
}

long Registry::OpenKey(const RegKey& parent, const std::string& subPath, RegAccess access, RegKey& result)
{
    lastError.clear();
    if (!parent.IsOpen())
        return Fail(kRegInvalidHandle, "no key");
    Node root;
    Node* node = nullptr;
    if (long rc = LoadKey(parent, root, node); rc != kRegSuccess)
        return rc;
    std::vector<std::string> path = parent.Components();
    for (const std::string& part : SplitPath(subPath)) {
        node = node->Child(part);
        if (!node)
            return Fail(kRegFileNotFound, "no key " + subPath);
        // Takes the stored spelling: opening "SOFTWARE" where "Software" is stored yields
        // "Software". An empty subPath skips the loop and keeps the parent's path.
        path.push_back(node->name);
    }
    bool writable = access == RegAccess::ReadWrite;
    if (writable) {
        // A key opened for reading cannot be used to gain write access further down.
        if (!parent.CanWrite())
            return Fail(kRegAccessDenied, parent.Path() + " is open for reading only");
        if (long rc = CheckWritable(parent.Hive()); rc != kRegSuccess)
            return rc;
    }
    // Assigned only on success and from copied data, so result may be the same object as parent.
    result = RegKey(parent.Hive(), std::move(path), writable);
    return kRegSuccess;
}

long Registry::CreateKey(const RegKey& parent, const std::string& subPath, RegKey& result)
{
    lastError.clear();
    std::vector<std::string> parts = SplitPath(subPath);
    for (const std::string& part : parts)
        if (!StorableName(part, 255))
            return Fail(kRegInvalidParameter, "key name cannot be stored");
    // Filled inside the callback, because the stored spelling of existing keys is known only once
    // the hive is loaded.
    std::vector<std::string> path;
    long rc = ChangeKey(parent, [&](Node& node, bool& changed) {
        path = parent.Components();
        Node* current = &node;
        for (const std::string& part : parts) {
            // Has to be asked before AddChild, which creates the key. For "A\B\C" with only A
            // present, B and C are added and the file is written once; with all three present it
            // is not written.
            if (!current->Child(part))
                changed = true;
            current = &current->AddChild(part);
            path.push_back(current->name);
        }
        return kRegSuccess;
    });
    if (rc == kRegSuccess)
        result = RegKey(parent.Hive(), std::move(path), true);
    return rc;
}

long Registry::DeleteKey(const RegKey& parent, const std::string& subPath)
{
    lastError.clear();
    std::vector<std::string> parts = SplitPath(subPath);
    // Also guards the range below, which would be invalid for an empty list.
    if (parts.empty())
        return Fail(kRegInvalidParameter, "no key name to delete");
    return ChangeKey(parent, [&](Node& node, bool& changed) {
        // For "A\B\C" this finds A\B, and C is then looked up in it. With a single part the list
        // is empty and Find returns the node itself.
        Node* owner = Find(node, std::vector<std::string>(parts.begin(), parts.end() - 1));
        Node* victim = owner ? owner->Child(parts.back()) : nullptr;
        if (!victim)
            return Fail(kRegFileNotFound, "no key " + subPath);
        if (!victim->children.empty())
            return Fail(kRegAccessDenied, subPath + " has subkeys");
        // The map is keyed by folded names, so the name must be folded here too. Erasing destroys
        // the node with its values and leaves victim dangling.
        owner->children.erase(Fold(parts.back()));
        changed = true;
        return kRegSuccess;
    });
}

long Registry::QueryValue(const RegKey& key, const std::string& name, RegValue& value)
{
    lastError.clear();
    Node root;
    Node* node = nullptr;
    if (long rc = LoadKey(key, root, node); rc != kRegSuccess)
        return rc;
    Value* v = node->FindValue(name);
    if (!v)
        return Fail(kRegFileNotFound, "no value " + name);
    // Copied out, because v points into the local tree. On failure value keeps its old content.
    value.type = v->type;
    value.data = v->data;
    return kRegSuccess;
}

long Registry::SetValue(const RegKey& key, const std::string& name, uint32_t type, const std::string& data)
{
    lastError.clear();
    if (!StorableName(name, 16383))
        return Fail(kRegInvalidParameter, "value name cannot be stored");
    // Type and data are stored as given, without a check that they fit each other. The hive is
    // rewritten even when the value is unchanged.
    return ChangeKey(key, [&](Node& node, bool& changed) {
        node.PutValue(name, type, data);
        changed = true;
        return kRegSuccess;
    });
}

long Registry::DeleteValue(const RegKey& key, const std::string& name)
{
    lastError.clear();
    return ChangeKey(key, [&](Node& node, bool& changed) {
        std::string folded = Fold(name);
        // PutValue keeps one value per folded name, so the first match is the only one. Erasing
        // keeps the order of the rest.
        auto it = std::find_if(node.values.begin(), node.values.end(),
                               [&](const Value& v) { return Fold(v.name) == folded; });
        if (it == node.values.end())
            return Fail(kRegFileNotFound, "no value " + name);
        node.values.erase(it);
        changed = true;
        return kRegSuccess;
    });
}

long Registry::QueryString(const RegKey& key, const std::string& name, std::string& text, size_t maxBytes)
{
    RegValue value;
    if (long rc = QueryValue(key, name, value); rc != kRegSuccess)
        return rc;
    if (value.type != kRegSz && value.type != kRegExpandSz)
        return Fail(kRegUnsupportedType, "value " + name + " is not a string");
    // The limit counts the stored bytes with the terminating NUL: "abc" takes 4, so a limit of 3
    // gives kRegMoreData.
    if (value.data.size() > maxBytes)
        return Fail(kRegMoreData, "value " + name + " is longer than " + std::to_string(maxBytes) + " bytes");
    // Without a NUL, find returns npos and substr takes all the data.
    text = value.data.substr(0, value.data.find('\0'));
    return kRegSuccess;
}

long Registry::SetString(const RegKey& key, const std::string& name, const std::string& text)
{
    // The NUL becomes part of the data. A NUL inside text is stored as well, but QueryString stops
    // at it.
    return SetValue(key, name, kRegSz, text + '\0');
}

long Registry::SetDword(const RegKey& key, const std::string& name, uint32_t number)
{
    // Least significant byte first, whatever the machine's order: 0x12345678 becomes 78 56 34 12.
    // FormatData and the parser use the same order.
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    return SetValue(key, name, kRegDword, bytes);
}

long Registry::EnumSubKeys(const RegKey& key, std::vector<std::string>& names)
{
    lastError.clear();
    Node root;
    Node* node = nullptr;
    if (long rc = LoadKey(key, root, node); rc != kRegSuccess)
        return rc;
    // Cleared only after the key was found, so a failed call leaves the caller's list alone.
    names.clear();
    for (const auto& [folded, child] : node->children)
        names.push_back(child->name);
    return kRegSuccess;
}

long Registry::EnumValues(const RegKey& key, std::vector<std::string>& names)
{
    lastError.clear();
    Node root;
    Node* node = nullptr;
    if (long rc = LoadKey(key, root, node); rc != kRegSuccess)
        return rc;
    names.clear();
    // The default value appears as an empty name. A value that was set again keeps its first
    // position.
    for (const Value& v : node->values)
        names.push_back(v.name);
    return kRegSuccess;
}

std::string Registry::LastErrorText()
{
    return lastError;
}

} // namespace platform
