#include "pemro/phone/smspdu.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/hexdigit.h"

namespace pemro::phone {

namespace {

constexpr int kQuestion = 0x3F;
constexpr int kStar = 0x2A;
constexpr int kCr = 0x0D;
// The 7-bit decoder looks at no more user data than this.
constexpr std::size_t kMaxSeptetHexChars = 511;
constexpr int kMaxHeaderLength = 165;

// The default alphabet by septet code, as Windows-1252 bytes. The Greek capitals and the escape to the
// extension table have no Windows-1252 letter and read as '?'; 0x24 (the currency sign) is written '$'.
constexpr std::array<unsigned char, 128> kGsmTable{
    0x40, 0xA3, 0x24, 0xA5, 0xE8, 0xE9, 0xF9, 0xEC, 0xF2, 0xC7, 0x0A, 0xD8, 0xF8, 0x0D, 0xC5, 0xE5, //
    0x3F, 0x5F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0xC6, 0xE6, 0xDF, 0xC9, //
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, //
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, //
    0xA1, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, //
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xC4, 0xD6, 0xD1, 0xDC, 0xA7, //
    0xBF, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, //
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xE4, 0xF6, 0xF1, 0xFC, 0xE0, //
};

std::string HexOctetText(int value, bool upper)
{
    char text[3];
    std::snprintf(text, sizeof text, upper ? "%02X" : "%02x", static_cast<unsigned>(value) & 0xFFU);
    return text;
}

// Characters of a field whose length may have read as -1.
std::size_t EvenChars(long long semiOctets)
{
    if (semiOctets <= 0)
        return 0;
    return static_cast<std::size_t>((semiOctets + 1) / 2 * 2);
}

std::string PackSeptets(const std::vector<int>& codes)
{
    std::string hex;
    std::uint32_t bits = 0;
    int held = 0;
    for (int code : codes) {
        bits |= static_cast<std::uint32_t>(code & 0x7F) << held;
        held += 7;
        while (held >= 8) {
            hex += HexOctetText(static_cast<int>(bits & 0xFFU), true);
            bits >>= 8;
            held -= 8;
        }
    }
    if (held > 0)
        hex += HexOctetText(static_cast<int>(bits & 0xFFU), true);
    return hex;
}

// The alphabet a TP-DCS names: the general and the automatic-deletion groups (0x00-0x7F, and the reserved
// 0x80-0xBF) carry it in bits 3-2; the message-waiting groups are 7-bit (0xC0-0xDF) or UCS2 (0xE0-0xEF);
// the message-class group (0xF0-0xFF) has 7-bit or 8-bit data in bit 2.
int AlphabetOfCoding(int dcs)
{
    // A field that read as -1 (no hex) has no group.
    const int group = dcs >= 0 ? (dcs >> 4) & 0x0F : 0;
    if (group == 0x0C || group == 0x0D)
        return 0;
    if (group == 0x0E)
        return 2;
    if (group == 0x0F)
        return (dcs & 0x04) != 0 ? 1 : 0;
    return (dcs & 0x0C) >> 2;
}

// Semi-octets of an address as digits: 0xA and 0xB are '*' and '#'.
std::string AddressDigits(const std::string& semiOctets, std::size_t count)
{
    std::string digits = CSmsPduCodec::SwapSemiOctets(semiOctets).substr(0, count);
    for (char& c : digits) {
        if (c == 'A' || c == 'a')
            c = '*';
        else if (c == 'B' || c == 'b')
            c = '#';
    }
    return digits;
}

// Septets, least significant bit first, from octets already checked; at most `count`.
std::vector<int> UnpackSeptets(const std::vector<int>& octets, std::size_t count)
{
    std::vector<int> codes;
    std::uint32_t bits = 0;
    int held = 0;
    for (int octet : octets) {
        bits |= static_cast<std::uint32_t>(octet & 0xFF) << held;
        held += 8;
        while (held >= 7 && codes.size() < count) {
            codes.push_back(static_cast<int>(bits & 0x7FU));
            bits >>= 7;
            held -= 7;
        }
        if (codes.size() >= count)
            break;
    }
    return codes;
}

// The reader of the PDU's fields: each takes its characters when they are all there.
class FieldReader {
public:
    FieldReader(const std::string& pdu, std::size_t at) : pdu_(pdu), at_(at < pdu.size() ? at : pdu.size()) {}

    [[nodiscard]] std::size_t Remaining() const { return pdu_.size() - at_; }
    bool Take(std::size_t count, std::string& out)
    {
        if (Remaining() < count)
            return false;
        out = pdu_.substr(at_, count);
        at_ += count;
        return true;
    }
    bool Octet(int& out)
    {
        std::string text;
        if (!Take(2, text))
            return false;
        out = static_cast<int>(CSmsPduCodec::HexToInt(text));
        return true;
    }

private:
    const std::string& pdu_;
    std::size_t at_;
};

} // namespace

int CSmsPduCodec::HexOctetValue(const std::string& text, std::size_t at)
{
    const auto upperDigit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (at >= text.size())
        return -1;
    if (at + 1 >= text.size())
        return -2;
    const int high = upperDigit(text[at]);
    if (high < 0)
        return -3;
    const int low = upperDigit(text[at + 1]);
    if (low < 0)
        return -4;
    return high * 16 + low;
}

long long CSmsPduCodec::HexToInt(const std::string& text)
{
    // Unsigned, so that a long text wraps instead of overflowing.
    unsigned long long value = 0;
    for (char c : text) {
        const int digit = platform::HexDigit(c);
        if (digit < 0)
            return -1;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<long long>(value & 0x7FFFFFFFFFFFFFFFULL);
}

std::string CSmsPduCodec::SwapSemiOctets(const std::string& text)
{
    std::string swapped;
    swapped.reserve(text.size());
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        swapped += text[i + 1];
        swapped += text[i];
    }
    return swapped;
}

int CSmsPduCodec::ToGsmAlphabet(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '?')
        return kQuestion;
    for (std::size_t code = 0; code < kGsmTable.size(); ++code) {
        // The '?' entries stand for letters the code page lacks; only 0x3F is the question mark.
        if (kGsmTable[code] == byte && byte != '?')
            return static_cast<int>(code);
    }
    return kStar;
}

char CSmsPduCodec::FromGsmAlphabet(int septet)
{
    if (septet < 0 || septet >= static_cast<int>(kGsmTable.size()))
        return '?';
    return static_cast<char>(kGsmTable[static_cast<std::size_t>(septet)]);
}

void CSmsPduCodec::Reset()
{
    const unsigned char incoming = IsIncoming;
    *this = CSmsPduCodec{};
    IsIncoming = incoming;
}

std::string CSmsPduCodec::EncodePdu(const std::string& number, const std::string& text, int noNumber)
{
    std::string digits;
    std::string type = "81";
    if (noNumber == 0) {
        digits = number;
        if (digits.find('+') != std::string::npos) {
            type = "91";
            digits.erase(0, 1);
        }
        // '*' and '#' have semi-octets of their own; anything else would make the PDU invalid.
        for (char& c : digits) {
            if (c == '*')
                c = 'A';
            else if (c == '#')
                c = 'B';
            else if (c < '0' || c > '9')
                return {};
        }
    }
    std::string pdu = "00"; // no SMSC: the module's own
    pdu += "11";            // SMS-SUBMIT, relative validity period
    pdu += "00";            // TP-MR
    pdu += HexOctetText(static_cast<int>(digits.size()), false);
    pdu += type;
    std::string semiOctets = digits;
    if (semiOctets.size() % 2 != 0)
        semiOctets += 'F';
    pdu += SwapSemiOctets(semiOctets);
    pdu += "00"; // TP-PID
    pdu += Alphabet == 2 ? "08" : "00";
    pdu += "be"; // 24 days

    if (Alphabet == 2) {
        std::string hex = text.substr(0, std::min(text.size(), kSmsMaxOctets * 2));
        hex.resize(hex.size() / 2 * 2);
        pdu += HexOctetText(static_cast<int>(hex.size() / 2), false);
        pdu += hex;
        return pdu;
    }

    const std::string used = text.substr(0, std::min(text.size(), kSmsMaxSeptets));
    std::vector<int> codes;
    codes.reserve(used.size() + 1);
    for (char c : used)
        codes.push_back(ToGsmAlphabet(c));
    std::size_t septets = codes.size();
    const bool sevenSpareBits = codes.size() % 8 == 7;
    const bool endsOnBoundaryWithCr = !codes.empty() && codes.size() % 8 == 0 && codes.back() == kCr;
    if (sevenSpareBits) {
        // Fills the spare bits so that they cannot read as '@'; not a character of the message.
        codes.push_back(kCr);
    } else if (endsOnBoundaryWithCr && codes.size() < kSmsMaxSeptets) {
        // A wanted CR on an octet boundary is doubled, else the receiver takes it for padding; the
        // second one is a character of the message and is counted.
        codes.push_back(kCr);
        ++septets;
    }
    pdu += HexOctetText(static_cast<int>(septets), false);
    pdu += PackSeptets(codes);
    return pdu;
}

int CSmsPduCodec::DecodePdu(const std::string& pdu)
{
    const int smscLength = HexOctetValue(pdu, 0);
    if (smscLength < 0)
        return -1;
    SmscLength = smscLength;
    if (static_cast<std::size_t>(smscLength) + 2 >= pdu.size())
        return -1;
    std::size_t at = 2;
    if (smscLength == 0) {
        SmscType = 0;
        SmscNumber = "0";
    } else {
        SmscType = static_cast<int>(HexToInt(pdu.substr(2, 2)));
        std::string digits = SwapSemiOctets(pdu.substr(4, static_cast<std::size_t>(smscLength) * 2 - 2));
        if (!digits.empty() && (digits.back() == 'F' || digits.back() == 'f'))
            digits.pop_back();
        SmscNumber = digits;
        at = 2 + static_cast<std::size_t>(smscLength) * 2;
    }
    FieldReader reader(pdu, at);
    int first = 0;
    if (!reader.Octet(first))
        return -1;
    HasHeader = first & 0x40;
    MessageType = first & 3;
    const std::string rest = pdu.substr(pdu.size() - reader.Remaining());
    if (MessageType == 0) {
        IsIncoming = 1;
        return DecodeDeliver(rest);
    }
    IsIncoming = 0;
    return DecodeSubmit(rest, first);
}

int CSmsPduCodec::DecodeDeliver(const std::string& rest)
{
    FieldReader reader(rest, 0);
    if (!reader.Octet(AddressLength))
        return -33;
    if (AddressLength != 0) {
        if (!reader.Octet(AddressType))
            return -34;
        std::string digits;
        if (AddressType == 0xD0) {
            if (!reader.Take(EvenChars(AddressLength), digits))
                return -36;
            std::vector<int> octets;
            for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
                octets.push_back(static_cast<int>(HexToInt(digits.substr(i, 2))) & 0xFF);
            const auto count = static_cast<std::size_t>(AddressLength > 0 ? AddressLength * 4 / 7 : 0);
            Number.clear();
            for (int code : UnpackSeptets(octets, count)) {
                if (code == 0)
                    break;
                Number += static_cast<char>(code);
            }
        } else {
            if (!reader.Take(EvenChars(AddressLength), digits))
                return -35;
            Number = AddressType == 0x91 ? "+" : "";
            Number += AddressDigits(digits, static_cast<std::size_t>(AddressLength));
        }
    }
    if (!reader.Octet(ProtocolId))
        return -36;
    if (!reader.Octet(DataCoding))
        return -37;
    Alphabet = AlphabetOfCoding(DataCoding);
    std::string stamp;
    if (!reader.Take(14, stamp))
        return -38;
    TimeStampRaw = stamp;
    DecodeTimeStamp();
    if (!reader.Octet(UserDataLength))
        return -39;
    return DecodeUserData(rest.substr(rest.size() - reader.Remaining()));
}

int CSmsPduCodec::DecodeSubmit(const std::string& rest, int firstOctet)
{
    FieldReader reader(rest, 0);
    if (!reader.Octet(MessageRef))
        return -17;
    if (!reader.Octet(AddressLength))
        return -18;
    if (!reader.Octet(AddressType))
        return -19;
    std::string digits;
    if (!reader.Take(EvenChars(AddressLength), digits))
        return -20;
    Number = AddressDigits(digits, static_cast<std::size_t>(std::max(AddressLength, 0)));
    if (!reader.Octet(ProtocolId))
        return -21;
    if (!reader.Octet(DataCoding))
        return -22;
    Alphabet = AlphabetOfCoding(DataCoding);
    // TP-VPF of an SMS-SUBMIT: none, one relative octet, or seven octets (enhanced or absolute), which no
    // field here holds. The other types read as a submit keep the one octet.
    const int periodFormat = MessageType == 1 ? (firstOctet >> 3) & 3 : 2;
    switch (periodFormat) {
    case 0:
        break;
    case 2:
        if (!reader.Octet(ValidityPeriod))
            return -23;
        break;
    default:
        if (std::string period; !reader.Take(14, period))
            return -23;
        break;
    }
    if (!reader.Octet(UserDataLength))
        return -24;
    return DecodeUserData(rest.substr(rest.size() - reader.Remaining()));
}

int CSmsPduCodec::DecodeUserData(const std::string& rest)
{
    const std::size_t length = UserDataLength > 0 ? static_cast<std::size_t>(UserDataLength) : 0;
    const std::size_t needed = (Alphabet == 1 || Alphabet == 2) ? length * 2 : (length * 7 + 7) / 8 * 2;
    if (needed > rest.size())
        return -25;
    if (needed < rest.size())
        return -26;
    UserData = rest;
    if (Alphabet == 2)
        DecodeUcs2Text();
    else if (Alphabet == 1)
        Text = UserData;
    else
        DecodeSeptetText();
    return 0;
}

void CSmsPduCodec::DecodeUcs2Text()
{
    WideText.clear();
    Text.clear();
    bool ended = false;
    for (std::size_t i = 0; i + 4 <= UserData.size(); i += 4) {
        const long long unit = HexToInt(UserData.substr(i, 4));
        if (unit < 0)
            break;
        WideText += static_cast<char16_t>(unit);
        if (unit == 0)
            ended = true;
        if (ended || unit > 0xFF)
            continue;
        Text += unit == 0xAC ? static_cast<char>(0xA4) : static_cast<char>(unit);
    }
}

void CSmsPduCodec::DecodeSeptetText()
{
    std::string hex;
    for (std::size_t i = 0; i < UserData.size() && i < kMaxSeptetHexChars; ++i) {
        const char c = UserData[i];
        if (c == ' ')
            continue;
        hex += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (hex.size() % 2 != 0) {
        Text = "ERROR";
        return;
    }
    // TP-UDL counts the septets, header and fill bits included: what the octets hold beyond them is
    // padding, and a counted '@' (code 0) or CR is a character.
    const std::size_t septets =
        std::min(static_cast<std::size_t>(std::max(UserDataLength, 0)), hex.size() / 2 * 8 / 7);
    Text.clear();

    std::size_t skipped = 0;
    if (HasHeader != 0) {
        const int headerLength = HexOctetValue(hex, 0);
        if (headerLength < 0 || headerLength > kMaxHeaderLength)
            return;
        HeaderLength = headerLength;
        for (int i = 0; i <= headerLength; ++i) {
            if (HexOctetValue(hex, static_cast<std::size_t>(i) * 2) < 0)
                return;
        }
        skipped = static_cast<std::size_t>(headerLength * 8 + 14) / 7;
    }

    std::vector<int> octets;
    bool complete = true;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int octet = HexOctetValue(hex, i);
        if (octet < 0) {
            complete = false;
            break;
        }
        octets.push_back(octet);
    }
    std::vector<int> codes = UnpackSeptets(octets, septets);
    if (codes.size() <= skipped)
        return;
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(skipped));
    // A CR that ends the octets is doubled by the sender, so that no receiver takes it for padding.
    if (complete && septets % 8 == 1 && codes.size() >= 2 && codes.back() == kCr &&
        codes[codes.size() - 2] == kCr)
        codes.pop_back();
    for (int code : codes)
        Text += FromGsmAlphabet(code);
}

void CSmsPduCodec::DecodeTimeStamp()
{
    const std::string& c = TimeStampRaw;
    DateText = std::string{c[5], c[4], '-', c[3], c[2], '-', '2', '0', c[1], c[0]};
    const int units = std::max(platform::HexDigit(c[12]), 0);
    const int tens = std::max(platform::HexDigit(c[13]), 0);
    const int quarters = 10 * (tens & 7) + units;
    TimeText = std::string{c[7], c[6], ':', c[9], c[8], ':', c[11], c[10]};
    TimeText += (tens & 8) != 0 ? " -" : " +";
    TimeText += std::to_string(quarters / 4);
}

} // namespace pemro::phone
