// The first receive of a file request, as a client may send it. The header is read the same way a plain
// reading of its rules gives, the data begins right after the header's NUL, and a name that is accepted
// stays a single entry of the transfer folder.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "scratch.h"

#include "pemro/control/framing.h"

namespace {

using fuzzsupport::Check;
using namespace pemro::control;

// Stays inside the folder, whatever the name: one component, and neither "." nor "..".
void CheckPlainName(const std::string& name)
{
    // Refusing a leading dot covers ".", ".." and hidden names in one test, and 255 bytes is the
    // longest name accepted.
    Check(!name.empty() && name.size() <= 255 && name.front() != '.');
    const std::filesystem::path folder = "/transfer";
    // Joining with an absolute name replaces the folder: "/etc" would give "/etc", whose parent is
    // not the folder, so the next check fails.
    const std::filesystem::path joined = folder / name;
    Check(joined.parent_path() == folder && joined.filename() == name);
    Check(joined.lexically_normal() == joined);
    // The cast matters because char may be signed: a byte of 0x80 or more would turn negative and
    // count as a control character.
    for (const char c : name)
        Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != '\\' && c != ':');
}

// Takes the leading digits and ignores the rest: "12ab" gives 12, "ab" gives 0, and a number too
// large for 64 bits gives the largest value.
std::uint64_t ReferenceSize(const std::string& part)
{
    std::string digits;
    for (const char c : part) {
        if (c < '0' || c > '9')
            break;
        digits.push_back(c);
    }
    if (digits.empty())
        return 0;
    // strtoull sets errno only when it fails, so a value left by an earlier call would look like
    // an overflow.
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return std::numeric_limits<std::uint64_t>::max();
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first input byte picks the limit. With 0 every size but zero is too large, with the
    // largest value no size is.
    static constexpr std::uint64_t limits[] = {0, 10, 0xffffffffull,
                                               std::numeric_limits<std::uint64_t>::max()};
    const std::uint64_t maxSize = limits[data[0] % 4];
    const std::string received = fuzzsupport::Text(data + 1, size - 1);

    const SendFileRequest parsed = ParseSendFile(received, maxSize);
    const std::size_t nul = received.find('\0');
    // Without a NUL, nul is npos and the whole input is the header, so the data offset is the
    // input's size.
    const std::string header = received.substr(0, nul);
    Check(parsed.header.dataOffset == (nul == std::string::npos ? received.size() : nul + 1));

    std::vector<std::string> parts;
    std::string part;
    // The added colon closes the last part. Empty parts are dropped, so "x::y:12" gives the three
    // parts x, y and 12.
    for (const char c : header + ":") {
        if (c != ':') {
            part.push_back(c);
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    if (parts.size() != 3) {
        Check(parsed.refusal == SendFileRefusal::Malformed);
    } else {
        Check(parsed.refusal != SendFileRefusal::Malformed);
        Check(parsed.header.name == parts[1]);
        Check(parsed.header.size == ReferenceSize(parts[2]));
        const bool plain = IsPlainFileName(parts[1]);
        // The name is judged before the size: a bad name with too large a size must be refused as
        // BadName.
        if (!plain)
            Check(parsed.refusal == SendFileRefusal::BadName);
        else
            Check(parsed.refusal ==
                  (parsed.header.size > maxSize ? SendFileRefusal::TooLarge : SendFileRefusal::None));
    }
    if (parsed.refusal == SendFileRefusal::None)
        CheckPlainName(parsed.header.name);

    const std::string name = GetFileName(received);
    Check(name == received.substr(std::min<std::size_t>(9, received.size())));
    if (IsPlainFileName(name))
        CheckPlainName(name);

    // The first eight bytes, or fewer if the input is shorter, make a big-endian number: 01 02
    // gives 258.
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(8, received.size()); ++i)
        count = (count << 8) | static_cast<unsigned char>(received[i]);
    const std::string found = FoundReply(count);
    Check(found.substr(0, 6) == "FOUND:" && found.back() == '\0');
    // Six bytes of prefix, at most 20 digits for a 64-bit number and the closing NUL make 27.
    // ReferenceSize stops at that NUL.
    Check(ReferenceSize(found.substr(6)) == count && found.size() <= 6 + 20 + 1);
    return 0;
}
