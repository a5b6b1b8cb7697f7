/*
 * Independent helpers for a pointer list, conversion between 8-bit and 16-bit strings, escape
 * decoding, file access and the build-information XML. The conversions replace their output
 * argument and work on raw byte values, without a code page; only the XML path re-encodes CP1252
 * as UTF-8. BuildInfoXml just returns the text and leaves writing it to the caller.
 */
#include "hoz/support/utils.h"

#include "platform/cp1252.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

bool CItemList::AddTail(void* item)
{
    items_.push_back(item);
    return false;
}

void* CItemList::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    // A std::list has no random access, so this walks the nodes and the cost grows with the index.
    return *std::next(items_.begin(), index);
}

bool CItemList::RemoveAt(int index)
{
    if (index < 0 || index >= GetCount())
        return true;
    items_.erase(std::next(items_.begin(), index));
    return false;
}

int BstrToChars(std::vector<char>& out, const Bstr& wide)
{
    out.clear();
    // Here an empty input is reported as -1, while BstrToString returns 0 for it; the two are not
    // interchangeable for callers that test the result.
    if (wide.empty())
        return -1;
    out.reserve(wide.size());
    for (char16_t c : wide)
        out.push_back(static_cast<char>(c & 0xFF));
    return static_cast<int>(out.size());
}

int BstrToString(std::string& out, const Bstr& wide)
{
    out.clear();
    out.reserve(wide.size());
    // Only the low byte survives: U+00E9 becomes 0xE9, but U+0141 becomes 0x41, the letter A.
    for (char16_t c : wide)
        out.push_back(static_cast<char>(c & 0xFF));
    return static_cast<int>(out.size());
}

int CharsToBstr(Bstr& wide, const char* bytes, int count)
{
    wide.clear();
    // The step through unsigned char keeps 0xE9 at 0x00E9; where char is signed, a direct cast
    // would extend it to 0xFFE9.
    for (int i = 0; i < count; ++i)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
    return count;
}

// Reads at in and writes at out within the same buffer. An escape takes two characters and yields
// at most two, so out never overtakes unread input. The six characters a\tb\q become a, tab, b,
// backslash, q, and the result is 5.
size_t DecodeEscapes(std::string& text)
{
    size_t out = 0;
    for (size_t in = 0; in < text.size(); ++in) {
        char c = text[in];
        if (c != '\\') {
            text[out++] = c;
            continue;
        }
        if (in + 1 == text.size())
            break;
        char next = text[++in];
        switch (next) {
        case '0':
            text[out++] = '\0';
            break;
        case '\\':
            text[out++] = '\\';
            break;
        case 'n':
            text[out++] = '\n';
            break;
        case 'r':
            text[out++] = '\r';
            break;
        case 't':
            text[out++] = '\t';
            break;
        default:
            text[out++] = '\\';
            text[out++] = next;
            break;
        }
    }
    text.resize(out);
    return out;
}

bool PathExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

WholeFileRead ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return WholeFileRead::CannotOpen;
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    file.seekg(0, std::ios::beg);
    // tellg gives -1 on failure, and the length must be checked before resize uses it as an
    // allocation size.
    if (!file || length < 0 || length > INT_MAX)
        return WholeFileRead::CannotRead;
    bytes.resize(static_cast<std::size_t>(length));
    file.read(reinterpret_cast<char*>(bytes.data()), length);
    // A short read clears the buffer, so callers never see partial content. An empty file passes
    // with 0 of 0 bytes and returns Ok with bytes empty.
    if (file.gcount() != length) {
        bytes.clear();
        return WholeFileRead::CannotRead;
    }
    return WholeFileRead::Ok;
}

namespace {

// The file declares UTF-8, while our texts are CP1252: markup characters become entities, the upper half
// is re-encoded, and control characters that XML cannot carry at all are left out.
std::string XmlText(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        // As references, so that an attribute value keeps them instead of turning them into blanks.
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            // Tab, line feed and carriage return were handled above, so only the control
            // characters XML forbids are dropped here.
            if (c < 0x20)
                break;
            // Converting one byte at a time is enough because each CP1252 character is a single
            // byte, and the entities added above stay untouched.
            out += platform::Cp1252ToUtf8(std::string_view(&ch, 1));
            break;
        }
    }
    return out;
}

} // namespace

std::string BuildInfoXml(const std::string& name, const std::string& version, const std::string& buildNr)
{
    std::string xml;
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    xml += "<ProjectBuildInfo>\r\n";
    xml += "\t<BuildEntryList>\r\n";
    xml += "\t\t<BuildEntry name=\"" + XmlText(name) + "\">\r\n";
    xml += "\t\t\t<Version>" + XmlText(version) + "</Version>\r\n";
    xml += "\t\t\t<BuildNr>" + XmlText(buildNr) + "</BuildNr >\r\n";
    xml += "\t\t</BuildEntry>\r\n";
    xml += "\t</BuildEntryList>\r\n";
    xml += "</ProjectBuildInfo>\r\n";
    return xml;
}
