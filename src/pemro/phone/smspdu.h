#pragma once

#include <cstddef>
#include <string>

// SMS PDUs in the hexadecimal form of the PDU mode: SMS-SUBMIT encoded from a number and a text, SMS-DELIVER
// and SMS-SUBMIT decoded into the record below. No I/O, no lock; each SMS page owns one.
namespace pemro::phone {

// What one message holds: 160 septets of 7-bit text, or 140 octets of 8-bit data or UCS2 (70 units).
inline constexpr std::size_t kSmsMaxSeptets = 160;
inline constexpr std::size_t kSmsMaxOctets = 140;

class CSmsPduCodec {
public:
    CSmsPduCodec() = default;

    // The PDU as hex characters, from the SMSC octet on. `Alphabet` is set by the caller first: 0 (GSM 7-bit,
    // text is the message) or 2 (UCS2, text is the user data already as hex, four characters per
    // character); noNumber writes an empty destination address. A 7-bit text stops at 160 septets and a
    // wanted CR on an octet boundary is doubled and counted; UCS2 user data stops at 140 octets (callers
    // refuse longer texts first). The number holds digits, '*' and '#' after an optional leading '+';
    // any other character gives an empty result instead of an invalid PDU.
    [[nodiscard]] std::string EncodePdu(const std::string& number, const std::string& text, int noNumber);
    // 0, or a negative code; fills only the fields the PDU carries.
    int DecodePdu(const std::string& pdu);
    void Reset();

    // Two hex digits, upper case only: the value, or -1/-2 a digit missing, -3/-4 a digit no hex digit.
    [[nodiscard]] static int HexOctetValue(const std::string& text, std::size_t at = 0);
    // Any length, either case; -1 for any other character; empty reads 0.
    [[nodiscard]] static long long HexToInt(const std::string& text);
    // Swaps every pair of characters; an odd last character is dropped.
    [[nodiscard]] static std::string SwapSemiOctets(const std::string& text);
    [[nodiscard]] static int ToGsmAlphabet(char c);
    [[nodiscard]] static char FromGsmAlphabet(int septet);

    // The result record.
    int SmscLength = 0;
    int SmscType = 0;
    std::string SmscNumber;
    int MessageType = 0;
    int HasHeader = 0;
    unsigned char IsIncoming = 0;
    int MessageRef = 0;
    int AddressLength = 0;
    int AddressType = 0;
    std::string Number;
    int ProtocolId = 0;
    int DataCoding = 0;
    // After a decode, by TP-DCS's coding group: 0 7-bit, 1 8-bit data, 2 UCS2, 3 reserved (read as 7-bit).
    int Alphabet = 0;
    std::string TimeStampRaw;
    std::string DateText;
    std::string TimeText;
    int ValidityPeriod = 0; // a relative TP-VP; kept when the submit has none or a seven-octet one
    int UserDataLength = 0;
    std::string UserData;
    int HeaderLength = 0;
    std::string Text;
    std::u16string WideText;

private:
    int DecodeDeliver(const std::string& rest);
    // The first octet names the validity period's format.
    int DecodeSubmit(const std::string& rest, int firstOctet);
    // Checks that the user data ends the PDU exactly, then decodes it by alphabet.
    int DecodeUserData(const std::string& rest);
    void DecodeUcs2Text();
    void DecodeSeptetText();
    void DecodeTimeStamp();
};

} // namespace pemro::phone
