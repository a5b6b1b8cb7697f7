/*
 * Converts a hive between its text and a tree of Node, and holds the rules for folding names and
 * splitting paths that the tree, the parser and the registry calls share. Writing walks the tree
 * from the root and gives each key a section with its full path. Parsing goes line by line from
 * header to sections to values, where the latest section decides which node receives the values.
 * Both directions must agree on quoting, byte order and type numbers, so a change to one needs the
 * matching change in the other.
 */
#include "platform/regtext.h"

#include "platform/hexdigit.h"

#include <cstdio>

namespace platform::regtext {

namespace {

// Lower-cases one CP1252 byte without using the locale, so names compare alike on every system.
unsigned char FoldChar(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 32);
    // Accented capitals lie 32 below their small letters, so 0xC4 becomes 0xE4. 0xD7 is the
    // multiplication sign and has no small form.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<unsigned char>(c + 32);
    // These capitals lie outside the regular block: three are 16 below their small letters (0x8A
    // becomes 0x9A), and 0x9F pairs with 0xFF.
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

} // namespace

// The result serves for comparing and as the key of Node::children; the spelling to show stays in
// Node::name and Value::name.
std::string Fold(const std::string& name)
{
    std::string folded(name);
    for (char& c : folded)
        c = static_cast<char>(FoldChar(static_cast<unsigned char>(c)));
    return folded;
}

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(std::move(part));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // part. For "\A\\B\" the parts are A and B.
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

Node* Find(Node& root, const std::vector<std::string>& path)
{
    // An empty path returns root itself, which is how a hive's root key is found.
    Node* node = &root;
    for (const std::string& part : path) {
        node = node->Child(part);
        if (!node)
            return nullptr;
    }
    return node;
}

namespace {

const char kHeader[] = "REGEDIT4";

// Escapes only the backslash and the quote: C:\x is written as "C:\\x". Line breaks are not
// escaped, so text containing them must not come here; FormatData tests for that, and the registry
// calls refuse such names.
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
        // A plain char may be negative, and shifting it would index outside the digits.
        auto b = static_cast<unsigned char>(data[i]);
        if (i)
            out.push_back(',');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Uses a readable form only where the parser can restore the same type and bytes from it. Anything
// else becomes hex with its type number, so a kRegSz holding "ab" without a NUL is written as
// hex(1):61,62.
std::string FormatData(const Value& v)
{
    if (v.type == kRegSz && !v.data.empty() && v.data.back() == '\0') {
        std::string text = v.data.substr(0, v.data.size() - 1);
        // A line break would split the line, and an inner NUL is kept visible as hex, so such
        // strings fall through to the hex form.
        if (text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
            return Quote(text);
    }
    // Stored bytes 78 56 34 12 are joined from the last to the first and give dword:12345678. A
    // kRegDword of another length is written as hex(4).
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
    // Each key below the root gets a section even without values, since an empty key would
    // otherwise vanish on the next load.
    if (!isRoot || !node.values.empty()) {
        out += "[" + keyName + "]\r\n";
        for (const Value& v : node.values)
            out += (v.name.empty() ? std::string("@") : Quote(v.name)) + "=" + FormatData(v) + "\r\n";
        out += "\r\n";
    }
    // Sections are flat in the text, so the full path is passed down. The map's order makes equal
    // trees give equal text.
    for (const auto& [folded, child] : node.children)
        WriteNode(*child, keyName + "\\" + child->name, false, out);
}

// Reads one text once, adding to root as it goes, so a failed run leaves the part already read in
// it. It keeps references to text and root, which must outlive it.
class Parser {
public:
    Parser(const std::string& text, RegHive hive, Node& root) : text_(text), hive_(hive), root_(root) {}

    // False with a message naming the line when the text is not a hive of ours.
    bool Run(std::string& error)
    {
        bool headerSeen = false;
        Node* current = nullptr;
        while (NextLine()) {
            // A copy, because HexBytes may call NextLine and overwrite line_ while ValueLine still
            // works on this line.
            std::string line = Trim(line_);
            // Blank lines and comments are skipped even before the header. Comments do not enter
            // the tree, so the next stored change drops them from the file.
            if (line.empty() || line[0] == ';')
                continue;
            if (!headerSeen) {
                if (line != kHeader)
                    return Error(error, "the file does not begin with " + std::string(kHeader));
                headerSeen = true;
                continue;
            }
            if (line[0] == '[') {
                // A lone "[" fails here as well, so the substr below has at least two characters
                // to strip.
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
        // Text with only blank lines or comments is refused, while a file of zero bytes passes as
        // an empty hive.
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
        // After a last line without a line break this is one past the size, which the test at the
        // top treats as the end.
        pos_ = end + 1;
        // Counts continuation lines too, so an error inside a long hex value names the line
        // reached, not the one where the value began.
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
        // The first part must name this hive, compared without case, so an export of the other
        // hive is refused.
        if (parts.empty() || Fold(parts[0]) != Fold(Registry::RootName(hive_)))
            return nullptr;
        Node* node = &root_;
        // Creates missing parents too: a section for A\B brings A into being without a section of
        // its own. A repeated section leads to the same node and adds to it.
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
            // A backslash makes the next character literal, undoing Quote. As the last character
            // of the line it counts as plain text, and the string then fails for lack of a closing
            // quote.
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

    // "xx,xx,..." possibly continued over lines ending in a backslash.
    bool HexBytes(std::string list, std::string& out)
    {
        for (;;) {
            list = Trim(list);
            // A final backslash announces another line: "01,02,\" followed by "03" gives three
            // bytes. An empty list is valid and gives none.
            bool more = !list.empty() && list.back() == '\\';
            if (more)
                list.pop_back();
            size_t i = 0;
            while (i < list.size()) {
                while (i < list.size() && (list[i] == ' ' || list[i] == '\t'))
                    ++i;
                if (i == list.size())
                    break;
                // Each byte needs two digits, so "1,2" is refused.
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
            // The text ended although the last line promised more.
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
            // The name stays empty, which denotes the key's default value.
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
            // Anything after the closing quote makes the line unreadable.
            if (!QuotedText(data, j, text) || j != data.size())
                return false;
            // Puts back the terminating NUL that FormatData left out.
            text.push_back('\0');
            node.PutValue(name, kRegSz, std::move(text));
            return true;
        }
        if (data.compare(0, 6, "dword:") == 0) {
            std::string digits = data.substr(6);
            // Eight hex digits fill 32 bits, so n cannot overflow. Fewer are accepted: dword:1f is
            // 31.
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
        // Plain "hex:" means binary; the form with a number in brackets names its own type.
        uint32_t type = kRegBinary;
        std::string rest;
        if (data.compare(0, 4, "hex:") == 0) {
            rest = data.substr(4);
        } else if (data.compare(0, 4, "hex(") == 0) {
            size_t close = data.find("):", 4);
            // Digits start at index 4, so close == 4 means no type at all and close > 12 more than
            // eight digits. In "hex(2):" close is 5 and the type is 2.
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
        // If a name occurs twice under one key, ignoring case, the later line wins and the first
        // position is kept.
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

} // namespace

std::string FormatHive(const Node& root, RegHive hive)
{
    std::string out = std::string(kHeader) + "\r\n\r\n";
    WriteNode(root, Registry::RootName(hive), true, out);
    return out;
}

// Adds to root without clearing it, so callers pass an empty node to get just the content of text.
bool ParseHive(const std::string& text, RegHive hive, Node& root, std::string& error)
{
    return Parser(text, hive, root).Run(error);
}

} // namespace platform::regtext
