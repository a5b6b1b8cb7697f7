#pragma once

#include <cstddef>
#include <string>

// SMS PDUs in the hexadecimal form of the PDU mode: SMS-SUBMIT encoded from a number and a text, SMS-DELIVER
// and SMS-SUBMIT decoded into the record below. No I/O, no lock; each SMS page owns one.
namespace pemro::phone {

class CSmsPduCodec {
public:
    CSmsPduCodec() = default;

    // The PDU as hex characters, from the SMSC octet on. `Alphabet` is set by the caller first: 0 (GSM 7-bit,
    // text is the message) or 2 (UCS2, text is the user data already as hex, four characters per
    // character); noNumber writes an empty destination address. A 7-bit text stops at 160 septets and a
    // wanted CR on an octet boundary is doubled and counted; UCS2 user data stops at 140 octets.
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
    int Alphabet = 0;
    std::string TimeStampRaw;
    std::string DateText;
    std::string TimeText;
    int ValidityPeriod = 0;
    int UserDataLength = 0;
    std::string UserData;
    int HeaderLength = 0;
    std::string Text;
    std::u16string WideText;

private:
    int DecodeDeliver(const std::string& rest);
    int DecodeSubmit(const std::string& rest);
    // Checks that the user data ends the PDU exactly, then decodes it by alphabet.
    int DecodeUserData(const std::string& rest);
    void DecodeUcs2Text();
    void DecodeSeptetText();
    void DecodeTimeStamp();
};

} // namespace pemro::phone
