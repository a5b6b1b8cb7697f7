#include "platform/registry.h"

#include "platform/folders.h"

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

thread_local std::string lastError;

long Fail(long code, std::string text)
{
    lastError = std::move(text);
    return code;
}

std::string SystemText(int err)
{
    return std::strerror(err);
}

// Names compare as the registry compares them: without regard to case, for ASCII and the CP1252 letters.
unsigned char FoldChar(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<unsigned char>(c + 32);
    switch (c) {
    case 0x8A:
    case 0x8C:
    case 0x8E:
        return static_cast<unsigned char>(c + 16);
    case 0x9F:
        return 0xFF;
    default:
        return c;
    }
}

std::string Fold(const std::string& name)
{
    std::string folded(name);
    for (char& c : folded)
        c = static_cast<char>(FoldChar(static_cast<unsigned char>(c)));
    return folded;
}

struct Value {
    std::string name;
    uint32_t type = kRegNone;
    std::string data;
};

struct Node {
    std::string name;
    std::vector<Value> values;
    std::map<std::string, std::unique_ptr<Node>> children; // by folded name

    Node* Child(const std::string& childName) const
    {
        auto it = children.find(Fold(childName));
        return it == children.end() ? nullptr : it->second.get();
    }
    Node& AddChild(const std::string& childName)
    {
        auto& slot = children[Fold(childName)];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = childName;
        }
        return *slot;
    }
    Value* FindValue(const std::string& valueName)
    {
        std::string folded = Fold(valueName);
        for (Value& v : values)
            if (Fold(v.name) == folded)
                return &v;
        return nullptr;
    }
    void PutValue(const std::string& valueName, uint32_t type, std::string data)
    {
        if (Value* v = FindValue(valueName)) {
            v->type = type;
            v->data = std::move(data);
        } else {
            values.push_back(Value{valueName, type, std::move(data)});
        }
    }
};

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(std::move(part));
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

// Line breaks and NULs would break the line structure of the file; key names are limited as in the registry.
bool StorableName(const std::string& name, size_t maxLength)
{
    return name.size() <= maxLength && name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

Node* Find(Node& root, const std::vector<std::string>& path)
{
    Node* node = &root;
    for (const std::string& part : path) {
        node = node->Child(part);
        if (!node)
            return nullptr;
    }
    return node;
}

// ---- text form ----

const char kHeader[] = "REGEDIT4";

std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string HexList(const std::string& data)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        auto b = static_cast<unsigned char>(data[i]);
        if (i)
            out.push_back(',');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string FormatData(const Value& v)
{
    if (v.type == kRegSz && !v.data.empty() && v.data.back() == '\0') {
        std::string text = v.data.substr(0, v.data.size() - 1);
        if (text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
            return Quote(text);
    }
    if (v.type == kRegDword && v.data.size() == 4) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i)
            n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        return buf;
    }
    if (v.type == kRegBinary)
        return "hex:" + HexList(v.data);
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
    return prefix + HexList(v.data);
}

void WriteNode(const Node& node, const std::string& keyName, bool isRoot, std::string& out)
{
    if (!isRoot || !node.values.empty()) {
        out += "[" + keyName + "]\r\n";
        for (const Value& v : node.values)
            out += (v.name.empty() ? std::string("@") : Quote(v.name)) + "=" + FormatData(v) + "\r\n";
        out += "\r\n";
    }
    for (const auto& [folded, child] : node.children)
        WriteNode(*child, keyName + "\\" + child->name, false, out);
}

std::string Serialize(const Node& root, RegHive hive)
{
    std::string out = std::string(kHeader) + "\r\n\r\n";
    WriteNode(root, Registry::RootName(hive), true, out);
    return out;
}

class Parser {
public:
    Parser(const std::string& text, RegHive hive, Node& root) : text_(text), hive_(hive), root_(root) {}

    // False with a message naming the line when the text is not a hive of ours.
    bool Run(std::string& error)
    {
        bool headerSeen = false;
        Node* current = nullptr;
        while (NextLine()) {
            std::string line = Trim(line_);
            if (line.empty() || line[0] == ';')
                continue;
            if (!headerSeen) {
                if (line != kHeader)
                    return Error(error, "the file does not begin with " + std::string(kHeader));
                headerSeen = true;
                continue;
            }
            if (line[0] == '[') {
                if (line.back() != ']')
                    return Error(error, "unterminated key name");
                current = Section(line.substr(1, line.size() - 2));
                if (!current)
                    return Error(error, "key outside " + std::string(Registry::RootName(hive_)));
                continue;
            }
            if (!current)
                return Error(error, "value outside any key");
            if (!ValueLine(line, *current))
                return Error(error, "unreadable value");
        }
        if (!headerSeen && !text_.empty())
            return Error(error, "the file does not begin with " + std::string(kHeader));
        return true;
    }

private:
    bool NextLine()
    {
        if (pos_ >= text_.size())
            return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string::npos)
            end = text_.size();
        line_ = text_.substr(pos_, end - pos_);
        if (!line_.empty() && line_.back() == '\r')
            line_.pop_back();
        pos_ = end + 1;
        ++lineNumber_;
        return true;
    }

    static std::string Trim(const std::string& s)
    {
        size_t b = s.find_first_not_of(" \t");
        if (b == std::string::npos)
            return {};
        size_t e = s.find_last_not_of(" \t");
        return s.substr(b, e - b + 1);
    }

    bool Error(std::string& error, const std::string& what)
    {
        error = "line " + std::to_string(lineNumber_) + ": " + what;
        return false;
    }

    Node* Section(const std::string& keyName)
    {
        std::vector<std::string> parts = SplitPath(keyName);
        if (parts.empty() || Fold(parts[0]) != Fold(Registry::RootName(hive_)))
            return nullptr;
        Node* node = &root_;
        for (size_t i = 1; i < parts.size(); ++i)
            node = &node->AddChild(parts[i]);
        return node;
    }

    // A quoted string at s[i] (the opening quote); i ends past the closing quote.
    static bool QuotedText(const std::string& s, size_t& i, std::string& out)
    {
        if (i >= s.size() || s[i] != '"')
            return false;
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                out.push_back(s[++i]);
            } else if (s[i] == '"') {
                ++i;
                return true;
            } else {
                out.push_back(s[i]);
            }
        }
        return false;
    }

    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // "xx,xx,..." possibly continued over lines ending in a backslash.
    bool HexBytes(std::string list, std::string& out)
    {
        for (;;) {
            list = Trim(list);
            bool more = !list.empty() && list.back() == '\\';
            if (more)
                list.pop_back();
            size_t i = 0;
            while (i < list.size()) {
                while (i < list.size() && (list[i] == ' ' || list[i] == '\t'))
                    ++i;
                if (i == list.size())
                    break;
                if (i + 1 >= list.size() || HexDigit(list[i]) < 0 || HexDigit(list[i + 1]) < 0)
                    return false;
                out.push_back(static_cast<char>(HexDigit(list[i]) * 16 + HexDigit(list[i + 1])));
                i += 2;
                while (i < list.size() && (list[i] == ' ' || list[i] == '\t'))
                    ++i;
                if (i < list.size()) {
                    if (list[i] != ',')
                        return false;
                    ++i;
                    // A continued line ends with a comma before its backslash.
                    if (i == list.size() && !more)
                        return false;
                }
            }
            if (!more)
                return true;
            if (!NextLine())
                return false;
            list = line_;
        }
    }

    bool ValueLine(const std::string& line, Node& node)
    {
        std::string name;
        size_t i = 0;
        if (line[0] == '@') {
            i = 1;
        } else if (!QuotedText(line, i, name)) {
            return false;
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size() || line[i] != '=')
            return false;
        std::string data = Trim(line.substr(i + 1));
        if (!data.empty() && data[0] == '"') {
            std::string text;
            size_t j = 0;
            if (!QuotedText(data, j, text) || j != data.size())
                return false;
            text.push_back('\0');
            node.PutValue(name, kRegSz, std::move(text));
            return true;
        }
        if (data.compare(0, 6, "dword:") == 0) {
            std::string digits = data.substr(6);
            if (digits.empty() || digits.size() > 8)
                return false;
            uint32_t n = 0;
            for (char c : digits) {
                if (HexDigit(c) < 0)
                    return false;
                n = n * 16 + static_cast<uint32_t>(HexDigit(c));
            }
            std::string bytes(4, '\0');
            for (size_t b = 0; b < 4; ++b)
                bytes[b] = static_cast<char>((n >> (8 * b)) & 0xFF);
            node.PutValue(name, kRegDword, std::move(bytes));
            return true;
        }
        uint32_t type = kRegBinary;
        std::string rest;
        if (data.compare(0, 4, "hex:") == 0) {
            rest = data.substr(4);
        } else if (data.compare(0, 4, "hex(") == 0) {
            size_t close = data.find("):", 4);
            if (close == std::string::npos || close == 4 || close > 12)
                return false;
            type = 0;
            for (size_t k = 4; k < close; ++k) {
                if (HexDigit(data[k]) < 0)
                    return false;
                type = type * 16 + static_cast<uint32_t>(HexDigit(data[k]));
            }
            rest = data.substr(close + 2);
        } else {
            return false;
        }
        std::string bytes;
        if (!HexBytes(rest, bytes))
            return false;
        node.PutValue(name, type, std::move(bytes));
        return true;
    }

    const std::string& text_;
    RegHive hive_;
    Node& root_;
    size_t pos_ = 0;
    size_t lineNumber_ = 0;
    std::string line_;
};

// ---- files ----

long ErrnoCode(int err)
{
    return (err == EACCES || err == EPERM || err == EROFS) ? kRegAccessDenied : kRegIoFailed;
}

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
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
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
    if (!Parser(text, hive, root).Run(error))
        return Fail(kRegBadDb, file.string() + " is damaged (" + error + "); repair or remove it");
    return kRegSuccess;
}

bool WriteAll(int fd, const std::string& bytes)
{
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
    while (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        if (folder == folder.parent_path())
            break;
        folder = folder.parent_path();
    }
    if (!std::filesystem::is_directory(folder, ec))
        return Fail(kRegAccessDenied, "cannot write into " + folder.string() + ": " + SystemText(ENOTDIR));
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        int err = errno;
        return Fail(kRegAccessDenied, "cannot write into " + folder.string() + ": " + SystemText(err));
    }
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
    errno = 0;
    if (!CreatePrivateFolder(folder)) {
        int err = errno ? errno : EACCES;
        return Fail(ErrnoCode(err), "cannot create " + folder.string() + ": " + SystemText(err));
    }
    std::filesystem::path lockFile = file;
    lockFile += ".lock";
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

    Node root;
    if (long rc = LoadHive(hive, root); rc != kRegSuccess)
        return rc;
    bool changed = false;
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
    std::string text = Serialize(root, hive);
    if (::fchmod(out.get(), mode) != 0 || !WriteAll(out.get(), text) || ::fsync(out.get()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return Fail(ErrnoCode(err), "cannot write " + temp.string() + ": " + SystemText(err));
    }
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
    if (!key.IsOpen())
        return Fail(kRegInvalidHandle, "no key");
    if (long rc = LoadHive(key.Hive(), root); rc != kRegSuccess)
        return rc;
    node = Find(root, key.Components());
    if (!node)
        return Fail(kRegKeyDeleted, key.Path() + " no longer exists");
    return kRegSuccess;
}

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
        path.push_back(node->name);
    }
    bool writable = access == RegAccess::ReadWrite;
    if (writable) {
        if (!parent.CanWrite())
            return Fail(kRegAccessDenied, parent.Path() + " is open for reading only");
        if (long rc = CheckWritable(parent.Hive()); rc != kRegSuccess)
            return rc;
    }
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
    std::vector<std::string> path;
    long rc = ChangeKey(parent, [&](Node& node, bool& changed) {
        path = parent.Components();
        Node* current = &node;
        for (const std::string& part : parts) {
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
    if (parts.empty())
        return Fail(kRegInvalidParameter, "no key name to delete");
    return ChangeKey(parent, [&](Node& node, bool& changed) {
        Node* owner = Find(node, std::vector<std::string>(parts.begin(), parts.end() - 1));
        Node* victim = owner ? owner->Child(parts.back()) : nullptr;
        if (!victim)
            return Fail(kRegFileNotFound, "no key " + subPath);
        if (!victim->children.empty())
            return Fail(kRegAccessDenied, subPath + " has subkeys");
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
    value.type = v->type;
    value.data = v->data;
    return kRegSuccess;
}

long Registry::SetValue(const RegKey& key, const std::string& name, uint32_t type, const std::string& data)
{
    lastError.clear();
    if (!StorableName(name, 16383))
        return Fail(kRegInvalidParameter, "value name cannot be stored");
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
    if (value.data.size() > maxBytes)
        return Fail(kRegMoreData, "value " + name + " is longer than " + std::to_string(maxBytes) + " bytes");
    text = value.data.substr(0, value.data.find('\0'));
    return kRegSuccess;
}

long Registry::SetString(const RegKey& key, const std::string& name, const std::string& text)
{
    return SetValue(key, name, kRegSz, text + '\0');
}

long Registry::SetDword(const RegKey& key, const std::string& name, uint32_t number)
{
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
    for (const Value& v : node->values)
        names.push_back(v.name);
    return kRegSuccess;
}

std::string Registry::LastErrorText()
{
    return lastError;
}

} // namespace platform
