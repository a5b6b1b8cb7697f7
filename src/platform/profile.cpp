#include "platform/profile.h"

#include "platform/cp1252.h"
#include "platform/replacefile.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool ReadWholeFile(const std::string& file, std::string& bytes)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// What one line of the file means to a reader.
struct Meaning {
    enum Kind { Other, Header, Entry } kind = Other;
    std::string_view name;
    std::string_view value;
};

// The file as lines with their own line ends, so that a write changes only the lines it must.
struct Document {
    bool bom = false;
    std::vector<std::string> lines;
    std::string newline = "\r\n";

    static std::optional<Document> Read(const std::string& file);
    bool Write(const std::string& file) const;
    static Meaning Parse(std::string_view line);
    Meaning At(size_t i) const { return Parse(lines[i]); }
    // Whether line i sits in a section of that name (lines before the first header are in none).
    std::vector<bool> InSection(std::string_view section) const;
};

std::optional<Document> Document::Read(const std::string& file)
{
    std::string bytes;
    if (!ReadWholeFile(file, bytes))
        return std::nullopt;

    Document doc;
    std::string_view rest = bytes;
    if (rest.substr(0, kBom.size()) == kBom) {
        doc.bom = true;
        rest.remove_prefix(kBom.size());
    }
    bool newlineKnown = false;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        size_t length = end == std::string_view::npos ? rest.size() : end + 1;
        if (!newlineKnown && end != std::string_view::npos) {
            doc.newline = (end > 0 && rest[end - 1] == '\r') ? "\r\n" : "\n";
            newlineKnown = true;
        }
        doc.lines.emplace_back(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    return doc;
}

bool Document::Write(const std::string& file) const
{
    std::string bytes = bom ? std::string(kBom) : std::string();
    for (const std::string& line : lines)
        bytes += line;
    return ReplaceFileContents(file, bytes);
}

Meaning Document::Parse(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    line = Trim(line);
    Meaning m;
    if (line.empty() || line.front() == ';')
        return m;
    if (line.front() == '[') {
        line.remove_prefix(1);
        m.kind = Meaning::Header;
        m.name = Trim(line.substr(0, line.find(']')));
        return m;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return m;
    m.kind = Meaning::Entry;
    m.name = Trim(line.substr(0, eq));
    m.value = Trim(line.substr(eq + 1));
    if (m.value.size() >= 2 && (m.value.front() == '"' || m.value.front() == '\'') &&
        m.value.back() == m.value.front())
        m.value = m.value.substr(1, m.value.size() - 2);
    return m;
}

std::vector<bool> Document::InSection(std::string_view section) const
{
    std::vector<bool> in(lines.size(), false);
    bool current = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        Meaning m = At(i);
        if (m.kind == Meaning::Header)
            current = EqualsNoCase(m.name, section);
        in[i] = current;
    }
    return in;
}

std::optional<std::string> Lookup(const std::string& section, const std::string& key, const std::string& file)
{
    std::optional<Document> doc = Document::Read(file);
    if (!doc)
        return std::nullopt;
    std::vector<bool> in = doc->InSection(section);
    for (size_t i = 0; i < doc->lines.size(); ++i) {
        if (!in[i])
            continue;
        Meaning m = doc->At(i);
        if (m.kind == Meaning::Entry && EqualsNoCase(m.name, key))
            return std::string(m.value);
    }
    return std::nullopt;
}

bool HasLineBreak(const char* text)
{
    return text && std::string_view(text).find_first_of("\r\n") != std::string_view::npos;
}

void AddUniqueName(std::vector<std::string>& names, std::string_view name)
{
    for (const std::string& known : names) {
        if (EqualsNoCase(known, name))
            return;
    }
    names.emplace_back(name);
}

} // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& file, size_t maxChars)
{
    std::string value = Lookup(section, key, file).value_or(def);
    if (value.size() > maxChars)
        value.resize(maxChars);
    return value;
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int def, const std::string& file)
{
    std::optional<std::string> value = Lookup(section, key, file);
    if (!value)
        return def;
    std::string_view text = *value;
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Saturates instead of overflowing on absurdly long numbers.
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        number = number * 10 + (c - '0');
        if (number > static_cast<long long>(INT_MAX) + 1)
            number = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        number = -number;
    if (number > INT_MAX)
        number = INT_MAX;
    return static_cast<int>(number);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file)
{
    // A line break would turn the value into lines of their own and change other keys.
    if (!section || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        return false;
    std::optional<Document> read = Document::Read(file);
    if (!read && (!key || !value))
        return true; // nothing to delete
    std::error_code ec;
    if (!read && std::filesystem::exists(file, ec))
        return false; // present but unreadable: never replace it with less
    Document doc = read.value_or(Document{});
    std::vector<bool> in = doc.InSection(section);

    if (!key || !value) {
        bool changed = false;
        std::vector<std::string> kept;
        for (size_t i = 0; i < doc.lines.size(); ++i) {
            Meaning m = doc.At(i);
            bool drop = in[i] && (!key || (m.kind == Meaning::Entry && EqualsNoCase(m.name, key)));
            if (drop)
                changed = true;
            else
                kept.push_back(std::move(doc.lines[i]));
        }
        if (!changed)
            return true;
        doc.lines = std::move(kept);
        return doc.Write(file);
    }

    const std::string entry = std::string(key) + "=" + value;
    std::optional<size_t> header;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (!in[i])
            continue;
        Meaning m = doc.At(i);
        if (m.kind == Meaning::Header && !header)
            header = i;
        if (m.kind == Meaning::Entry && EqualsNoCase(m.name, key)) {
            std::string& line = doc.lines[i];
            size_t bodyEnd = line.find_last_not_of("\r\n");
            std::string ending = bodyEnd == std::string::npos ? line : line.substr(bodyEnd + 1);
            line = entry + ending;
            return doc.Write(file);
        }
    }

    // A new key joins the first section of that name, after its last key.
    std::optional<size_t> lastEntry;
    if (header) {
        for (size_t i = *header + 1; i < doc.lines.size(); ++i) {
            Meaning m = doc.At(i);
            if (m.kind == Meaning::Header)
                break;
            if (m.kind == Meaning::Entry)
                lastEntry = i;
        }
    }

    auto ensureEnded = [&](size_t i) {
        std::string& line = doc.lines[i];
        if (line.empty() || line.back() != '\n')
            line += doc.newline;
    };
    if (header) {
        size_t at = lastEntry ? *lastEntry : *header;
        ensureEnded(at);
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at + 1), entry + doc.newline);
    } else {
        if (!doc.lines.empty()) {
            ensureEnded(doc.lines.size() - 1);
            const std::string& last = doc.lines.back();
            if (!Trim(std::string_view(last).substr(0, last.find_first_of("\r\n"))).empty())
                doc.lines.push_back(doc.newline);
        }
        doc.lines.push_back("[" + std::string(section) + "]" + doc.newline);
        doc.lines.push_back(entry + doc.newline);
    }
    return doc.Write(file);
}

std::vector<std::string> GetPrivateProfileSectionNames(const std::string& file)
{
    std::vector<std::string> names;
    if (std::optional<Document> doc = Document::Read(file)) {
        for (size_t i = 0; i < doc->lines.size(); ++i) {
            Meaning m = doc->At(i);
            if (m.kind == Meaning::Header)
                AddUniqueName(names, m.name);
        }
    }
    return names;
}

std::vector<std::string> GetPrivateProfileKeys(const std::string& section, const std::string& file)
{
    std::vector<std::string> names;
    if (std::optional<Document> doc = Document::Read(file)) {
        std::vector<bool> in = doc->InSection(section);
        for (size_t i = 0; i < doc->lines.size(); ++i) {
            Meaning m = doc->At(i);
            if (in[i] && m.kind == Meaning::Entry)
                AddUniqueName(names, m.name);
        }
    }
    return names;
}

} // namespace platform
