#include "pemro/phone/smspdu.h"

#include <gtest/gtest.h>

#include <string>

namespace smspdu_test {
namespace {

using pemro::phone::CSmsPduCodec;

std::string Encode7(const std::string& number, const std::string& text, int noNumber = 0)
{
    CSmsPduCodec codec;
    codec.Alphabet = 0;
    return codec.EncodePdu(number, text, noNumber);
}

// The octets of the fixed SMS-SUBMIT header that precede TP-UDL for the number 5550100.
const std::string kNationalHead = "0011000781550501F00000be";

TEST(SmsPduEncode, HeaderAndNumbers)
{
    const struct {
        std::string number;
        int noNumber;
        std::string text;
        std::string pdu;
    } cases[] = {
        {"+15550100123", 0, "hello", "0011000b915155100021F30000be05E8329BFD06"},
        {"5550100", 0, "hello", "0011000781550501F00000be05E8329BFD06"},
        {"55501001", 0, "hello", "0011000881550501100000be05E8329BFD06"},
        {"+15550100123", 1, "hello",
         "0011000081"
         "0000be05E8329BFD06"},
        {"", 1, "hellohello",
         "0011000081"
         "0000be0aE8329BFD4697D9EC37"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode7(c.number, c.text, c.noNumber), c.pdu) << c.number << " " << c.noNumber;
}

TEST(SmsPduEncode, StarAndHashAreSemiOctetsAndOtherCharactersGiveNoPdu)
{
    const struct {
        std::string number;
        std::string address; // length, type and semi-octets; empty: no PDU
    } cases[] = {
        {"*100", "04811A00"},  {"#31#", "04813BB1"}, {"*31#5550100", "0b813AB1550501F0"},
        {"+*21#", "04912AB1"}, {"555-0100", ""},     {"5550l00", ""},
        {"12+3", ""},          {"55 50", ""},
    };
    for (const auto& c : cases) {
        const std::string pdu = Encode7(c.number, "hi");
        if (c.address.empty()) {
            EXPECT_EQ(pdu, "") << c.number;
            continue;
        }
        EXPECT_EQ(pdu, "001100" + c.address + "0000be02E834") << c.number;
        // Read back as typed, '+' aside: a destination is shown without it.
        CSmsPduCodec codec;
        ASSERT_EQ(codec.DecodePdu(pdu), 0) << c.number;
        EXPECT_EQ(codec.Number, c.number[0] == '+' ? c.number.substr(1) : c.number);
    }
}

TEST(SmsPduEncode, Ucs2TakesTheHexAsItIs)
{
    CSmsPduCodec codec;
    codec.Alphabet = 2;
    EXPECT_EQ(codec.EncodePdu("5550100", "00680069", 0), "0011000781550501F00008be0400680069");
    // More than 140 octets would not fit the message: the user data stops there.
    const std::string many(4 * 80, 'A');
    const std::string pdu = codec.EncodePdu("5550100", many, 0);
    EXPECT_EQ(pdu.substr(24, 2), "8c");
    EXPECT_EQ(pdu.size(), 26U + 280U);
}

TEST(SmsPduEncode, SeptetCountAndCarriageReturnPadding)
{
    const struct {
        std::string text;
        std::string udlAndData;
    } cases[] = {
        // Seven characters leave seven spare bits: a CR fills them, uncounted.
        {"ABCDEFG", "0741E19058341E1B"},
        // Eight characters fill seven octets exactly.
        {"ABCDEFGH", "0841E19058341E91"},
        // A wanted CR on the octet boundary is doubled and both are counted, so that the receiver does
        // not take it for padding: nine septets in eight octets.
        {"ABCDEFG\r", "0941E19058341E1B0D"},
        // A CR elsewhere is a plain character.
        {"AB\rC", "0441616308"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode7("5550100", c.text), kNationalHead + c.udlAndData) << c.text;
}

TEST(SmsPduEncode, LongTextsStopAt160Septets)
{
    const struct {
        std::size_t length;
        std::string udl;
    } cases[] = {{159, "9f"}, {160, "a0"}, {200, "a0"}};
    for (const auto& [length, udl] : cases) {
        std::string text(length, 'x');
        const std::string pdu = Encode7("5550100", text);
        EXPECT_EQ(pdu.substr(24, 2), udl) << length;
        EXPECT_EQ(pdu.size(), 26U + 280U) << length;
    }
    // 160 characters ending in CR: no room for the doubled CR.
    std::string text(159, 'x');
    text += '\r';
    const std::string pdu = Encode7("5550100", text);
    EXPECT_EQ(pdu.substr(24, 2), "a0");
    EXPECT_EQ(pdu.size(), 26U + 280U);
}

TEST(SmsPduAlphabet, CharactersAndTheirSeptets)
{
    const struct {
        char c;
        int septet;
    } cases[] = {
        {'@', 0x00},
        {'?', 0x3F},
        {'$', 0x02},
        {'\xE9', 0x05}, // e acute
        {'\xA3', 0x01}, // pound
        {'\xE4', 0x7B}, // a diaeresis
        {'\n', 0x0A},
        {'\r', 0x0D},
        {'_', 0x11},
        // Outside the basic table (the extension table is not used): a star.
        {'\x80', 0x2A}, // euro
        {'[', 0x2A},
        {'{', 0x2A},
        {'\\', 0x2A},
        {'^', 0x2A},
        {'~', 0x2A},
        {'|', 0x2A},
        {'`', 0x2A},
        {'\xA4', 0x2A}, // currency sign
        {'\t', 0x2A},
        {'\0', 0x2A},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSmsPduCodec::ToGsmAlphabet(c.c), c.septet) << int(static_cast<unsigned char>(c.c));

    EXPECT_EQ(CSmsPduCodec::FromGsmAlphabet(0x24), '$');
    EXPECT_EQ(CSmsPduCodec::FromGsmAlphabet(0x10), '?'); // Greek capital delta
    EXPECT_EQ(CSmsPduCodec::FromGsmAlphabet(0x1B), '?'); // escape
    EXPECT_EQ(CSmsPduCodec::FromGsmAlphabet(0x7F), '\xE0');
    EXPECT_EQ(CSmsPduCodec::FromGsmAlphabet(200), '?');
    // Every table character comes back as itself.
    for (int code = 0; code < 128; ++code) {
        const char c = CSmsPduCodec::FromGsmAlphabet(code);
        if (c != '?') {
            EXPECT_EQ(CSmsPduCodec::FromGsmAlphabet(CSmsPduCodec::ToGsmAlphabet(c)), c) << code;
        }
    }
}

TEST(SmsPduHelpers, HexAndSemiOctets)
{
    const struct {
        std::string text;
        int value;
    } octets[] = {{"0B", 11}, {"FF", 255}, {"", -1}, {"A", -2}, {"0b", -4}, {"G0", -3}, {"b0", -3}};
    for (const auto& c : octets)
        EXPECT_EQ(CSmsPduCodec::HexOctetValue(c.text), c.value) << c.text;
    EXPECT_EQ(CSmsPduCodec::HexOctetValue("xx0B", 2), 11);

    EXPECT_EQ(CSmsPduCodec::HexToInt(""), 0);
    EXPECT_EQ(CSmsPduCodec::HexToInt("be"), 190);
    EXPECT_EQ(CSmsPduCodec::HexToInt("1F4"), 500);
    EXPECT_EQ(CSmsPduCodec::HexToInt("1 "), -1);
    EXPECT_GE(CSmsPduCodec::HexToInt(std::string(40, 'F')), 0);

    EXPECT_EQ(CSmsPduCodec::SwapSemiOctets("5155100021F3"), "15550100123F");
    EXPECT_EQ(CSmsPduCodec::SwapSemiOctets("123"), "21");
}

TEST(SmsPduDecode, SubmitInEitherCase)
{
    for (const std::string pdu :
         {"0011000b915155100021F30000be05E8329BFD06", "0011000B915155100021F30000BE05E8329BFD06"}) {
        CSmsPduCodec codec;
        ASSERT_EQ(codec.DecodePdu(pdu), 0) << pdu;
        EXPECT_EQ(codec.IsIncoming, 0);
        EXPECT_EQ(codec.MessageType, 1);
        EXPECT_EQ(codec.SmscLength, 0);
        EXPECT_EQ(codec.SmscNumber, "0");
        EXPECT_EQ(codec.AddressLength, 11);
        EXPECT_EQ(codec.AddressType, 0x91);
        EXPECT_EQ(codec.Number, "15550100123"); // a destination gets no "+"
        EXPECT_EQ(codec.ValidityPeriod, 190);
        EXPECT_EQ(codec.Alphabet, 0);
        EXPECT_EQ(codec.UserDataLength, 5);
        EXPECT_EQ(codec.Text, "hello");
    }
}

TEST(SmsPduDecode, DeliverWithSmscAndTimeStamp)
{
    CSmsPduCodec codec;
    ASSERT_EQ(codec.DecodePdu("07916407058099F9040B916407950303F100003250210130218004D4E2940A"), 0);
    EXPECT_EQ(codec.IsIncoming, 1);
    EXPECT_EQ(codec.SmscLength, 7);
    EXPECT_EQ(codec.SmscType, 0x91);
    EXPECT_EQ(codec.SmscNumber, "46705008999");
    EXPECT_EQ(codec.Number, "+46705930301");
    EXPECT_EQ(codec.TimeStampRaw, "32502101302180");
    EXPECT_EQ(codec.DateText, "12-05-2023");
    EXPECT_EQ(codec.TimeText, "10:03:12 +2");
    EXPECT_EQ(codec.Text, "TEST");
}

TEST(SmsPduDecode, TimeZones)
{
    const struct {
        std::string zone;
        std::string time;
    } cases[] = {{"23", "10:03:12 +8"}, {"48", "10:03:12 -1"}, {"00", "10:03:12 +0"}, {"A0", "10:03:12 +2"}};
    for (const auto& c : cases) {
        CSmsPduCodec codec;
        ASSERT_EQ(codec.DecodePdu("00040B916407950303F10000325021013021" + c.zone + "04D4E2940A"), 0);
        EXPECT_EQ(codec.TimeText, c.time) << c.zone;
    }
}

TEST(SmsPduDecode, AlphanumericOriginator)
{
    // "Vorel123" packed as septets: 14 semi-octets, 8 characters.
    CSmsPduCodec codec;
    ASSERT_EQ(codec.DecodePdu("00040ED0D6B7BCCC8EC966000032502101302180"
                              "04D4E2940A"),
              0);
    EXPECT_EQ(codec.AddressType, 0xD0);
    EXPECT_EQ(codec.Number, "Vorel123");
    EXPECT_EQ(codec.Text, "TEST");
}

TEST(SmsPduDecode, Ucs2AndEightBitData)
{
    CSmsPduCodec codec;
    // "h", e acute, "l", euro, then a zero unit and "x".
    ASSERT_EQ(codec.DecodePdu("0011000781550501F00008be0C006800E9006C20AC00000078"), 0);
    EXPECT_EQ(codec.Alphabet, 2);
    EXPECT_EQ(codec.WideText, std::u16string(u"h\u00e9l\u20ac") + u'\0' + u"x");
    EXPECT_EQ(codec.Text, "h\xE9l");

    ASSERT_EQ(codec.DecodePdu("0011000781550501F00008be0200AC"), 0);
    EXPECT_EQ(codec.Text, "\xA4");

    ASSERT_EQ(codec.DecodePdu("0011000781550501F00004be03C0fFEE"), 0);
    EXPECT_EQ(codec.Alphabet, 1);
    EXPECT_EQ(codec.Text, "C0fFEE");
}

TEST(SmsPduDecode, SeptetPaddingOnTheWayBack)
{
    const struct {
        std::string udlAndData;
        std::string text;
    } cases[] = {
        {"0741E19058341E1B", "ABCDEFG"}, // the padding CR goes
        {"0741E19058341E01", "ABCDEFG"}, // zero padding: the last code 0 goes
        {"0841E19058341E91", "ABCDEFGH"},
        {"0941E19058341E1B0D", "ABCDEFG\r"}, // a doubled CR comes back single
        {"0441616308", "AB\rC"},
        // TP-UDL says how many septets are text: a counted '@' (code 0) or CR stays, whatever the
        // octets' spare bits hold.
        {"0841E19058341E01", "ABCDEFG@"},
        {"0741E19058340200", "ABCDEF@"},
        {"024100", "A@"},
        {"0100", "@"},
        {"0841E19058341E1B", "ABCDEFG\r"},
        {"1041E19058341E9149E592D9743E01", "ABCDEFGHIJKLMNO@"},
        {"0F41E19058341E9149E592D9743E1B", "ABCDEFGHIJKLMNO"},
        {"00", ""},
    };
    for (const auto& c : cases) {
        CSmsPduCodec codec;
        ASSERT_EQ(codec.DecodePdu(kNationalHead + c.udlAndData), 0) << c.udlAndData;
        EXPECT_EQ(codec.Text, c.text) << c.udlAndData;
    }
}

TEST(SmsPduDecode, TheCodingGroupNamesTheAlphabet)
{
    // "TEST" as septets, as 8-bit data and as UCS2, each under the codings that name its alphabet.
    const std::string septets = "04D4E2940A";
    const std::string octets = "0454455354";
    const std::string ucs2 = "080054004500530054";
    const struct {
        std::string dcs;
        int alphabet;
        const std::string& userData;
        std::string text;
    } cases[] = {
        {"00", 0, septets, "TEST"}, {"04", 1, octets, "54455354"}, {"08", 2, ucs2, "TEST"},
        {"11", 0, septets, "TEST"}, {"48", 2, ucs2, "TEST"},       {"C0", 0, septets, "TEST"},
        {"C8", 0, septets, "TEST"}, {"D8", 0, septets, "TEST"},    {"DB", 0, septets, "TEST"},
        {"E0", 2, ucs2, "TEST"},    {"EB", 2, ucs2, "TEST"},       {"F0", 0, septets, "TEST"},
        {"F1", 0, septets, "TEST"}, {"F4", 1, octets, "54455354"}, {"F6", 1, octets, "54455354"},
        {"F8", 0, septets, "TEST"}, {"0C", 3, septets, "TEST"},
    };
    for (const auto& c : cases) {
        CSmsPduCodec codec;
        ASSERT_EQ(codec.DecodePdu("00040B916407950303F100" + c.dcs + "32502101302180" + c.userData), 0)
            << c.dcs;
        EXPECT_EQ(codec.DataCoding, std::stoi(c.dcs, nullptr, 16)) << c.dcs;
        EXPECT_EQ(codec.Alphabet, c.alphabet) << c.dcs;
        EXPECT_EQ(codec.Text, c.text) << c.dcs;
    }
}

TEST(SmsPduDecode, SubmitsWithEveryValidityPeriodFormat)
{
    const struct {
        std::string first;
        std::string period;
        int validity; // what ValidityPeriod holds after, from 77 before
    } cases[] = {
        {"01", "", 77},               // none
        {"11", "A7", 0xA7},           // relative, one octet
        {"09", "01000000000000", 77}, // enhanced, seven octets
        {"19", "32502101302180", 77}, // absolute, seven octets
        {"5D", "32502101302180", 77}, // absolute, with a header and duplicates rejected
    };
    for (const auto& c : cases) {
        CSmsPduCodec codec;
        codec.ValidityPeriod = 77;
        const bool header = c.first == "5D";
        const std::string userData = header ? "090500032A0201D069" : "05E8329BFD06";
        ASSERT_EQ(codec.DecodePdu("00" + c.first + "2A0781550501F00000" + c.period + userData), 0) << c.first;
        EXPECT_EQ(codec.MessageRef, 0x2A) << c.first;
        EXPECT_EQ(codec.Number, "5550100") << c.first;
        EXPECT_EQ(codec.ValidityPeriod, c.validity) << c.first;
        EXPECT_EQ(codec.Text, header ? "hi" : "hello") << c.first;
        // A period cut short is a missing one.
        if (!c.period.empty()) {
            EXPECT_EQ(codec.DecodePdu("00" + c.first + "2A0781550501F00000" + c.period.substr(2)), -23)
                << c.first;
        }
    }
}

TEST(SmsPduDecode, UserDataHeaderOnlyFor7Bit)
{
    // Concatenation header 05 00 03 2A 02 01, one fill bit, then "hi".
    CSmsPduCodec codec;
    ASSERT_EQ(codec.DecodePdu("0051000781550501F00000be09050003"
                              "2A0201D069"),
              0);
    EXPECT_EQ(codec.HasHeader, 0x40);
    EXPECT_EQ(codec.HeaderLength, 5);
    EXPECT_EQ(codec.Text, "hi");

    // The same header before UCS2 stays part of the text.
    ASSERT_EQ(codec.DecodePdu("0051000781550501F00008be08050003"
                              "2A02010000"),
              0);
    EXPECT_EQ(codec.WideText, std::u16string(u"\u0500\u032A\u0201") + u'\0');

    // A header length beyond what can be there ends the text without failing the decode.
    ASSERT_EQ(codec.DecodePdu("0051000781550501F00000be03"
                              "A6"
                              "0000"),
              0);
    EXPECT_EQ(codec.Text, "");
}

TEST(SmsPduDecode, FailureCodes)
{
    const struct {
        std::string pdu;
        int code;
    } cases[] = {
        {"", -1},
        {"0", -1},
        {"00", -1},
        {"0a11", -1},     // the first octet must be upper case
        {"07916407", -1}, // no room for the SMSC it announces
        {"0791640705809", -1},
        {"07916407058099F9", -1},
        {"0011", -17},
        {"001100", -18},
        {"00110007", -19},
        {"0011000781550501", -20},
        {"0011000781550501F0", -21},
        {"0011000781550501F000", -22},
        {"0011000781550501F00000", -23},
        {"0011000781550501F00000be", -24},
        {"0001000781550501F00000", -24},                 // no validity period to wait for
        {"0011000781550501F00000be05E8329BFD", -25},     // one octet short
        {"0011000781550501F00000be05E8329BFD0600", -26}, // one octet too many
        {"0011000781550501F00000be05E8329BFD0", -25},    // odd length
        {"0004", -33},
        {"00040B", -34},
        {"00040B916407950303", -35},
        {"00040ED0D637BD", -36},
        {"00040B916407950303F1", -36},
        {"00040B916407950303F100", -37},
        {"00040B916407950303F10000325021", -38},
        {"00040B916407950303F1000032502101302180", -39},
        {"00040B916407950303F100003250210130218004D4E294", -25},
        {"00040B916407950303F100003250210130218004D4E2940A0A", -26},
    };
    for (const auto& c : cases) {
        CSmsPduCodec codec;
        EXPECT_EQ(codec.DecodePdu(c.pdu), c.code) << c.pdu;
    }
}

TEST(SmsPduDecode, StatusReportAndReservedTypesReadAsSubmit)
{
    CSmsPduCodec codec;
    ASSERT_EQ(codec.DecodePdu("0006000781550501F00000be05E8329BFD06"), 0);
    EXPECT_EQ(codec.MessageType, 2);
    EXPECT_EQ(codec.IsIncoming, 0);
    EXPECT_EQ(codec.Text, "hello");
}

TEST(SmsPduDecode, BadCharactersInsideFieldsDoNotFail)
{
    CSmsPduCodec codec;
    // Blanks between the octets: the fields read -1 and the lengths no longer agree.
    EXPECT_LT(codec.DecodePdu("00 11 00 0B 91 51 55 10 00 21 F3 00 00 BE 05 E8 32 9B FD 06"), 0);
    // A non-hex character in the septet data ends the text there.
    ASSERT_EQ(codec.DecodePdu(kNationalHead + "0741E1ZZ58341E1B"), 0);
    EXPECT_EQ(codec.Text, "AB");
    // An odd count of characters once the blanks are gone.
    ASSERT_EQ(codec.DecodePdu(kNationalHead + "0241 E"), 0);
    EXPECT_EQ(codec.Text, "ERROR");
}

TEST(SmsPduDecode, FieldsThePduDoesNotCarryKeepTheirValues)
{
    CSmsPduCodec codec;
    ASSERT_EQ(codec.DecodePdu("07916407058099F9040B916407950303F100003250210130218004D4E2940A"), 0);
    ASSERT_EQ(codec.DecodePdu("0011000B915155100021F30000BE05E8329BFD06"), 0);
    EXPECT_EQ(codec.DateText, "12-05-2023"); // a SUBMIT carries no time stamp
    EXPECT_EQ(codec.SmscNumber, "0");
    codec.Reset();
    EXPECT_EQ(codec.DateText, "");
    EXPECT_EQ(codec.SmscNumber, "");
    EXPECT_EQ(codec.Number, "");
}

TEST(SmsPduDecode, HugeInputIsRefusedWithoutHanging)
{
    std::string pdu = kNationalHead + "ff";
    pdu.append(1 << 20, 'A');
    CSmsPduCodec codec;
    EXPECT_EQ(codec.DecodePdu(pdu), -26);
    EXPECT_EQ(codec.DecodePdu(std::string(1 << 20, '0')), -26);
}

TEST(SmsPduRoundTrip, EveryLengthComesBack)
{
    // '@' (code 0) first and last: neither may be taken for padding.
    const std::string letters = "The quick brown fox jumps over the lazy dog 0123456789 $\xE9\xE4\xA3?!";
    for (std::size_t length = 1; length <= 160; ++length) {
        for (const bool atLast : {false, true}) {
            std::string text = length > 1 ? "@" : "";
            while (text.size() < length)
                text += letters[text.size() % letters.size()];
            if (atLast)
                text.back() = '@';
            CSmsPduCodec codec;
            codec.Alphabet = 0;
            const std::string pdu = codec.EncodePdu("+15550100123", text, 0);
            ASSERT_EQ(codec.DecodePdu(pdu), 0) << length;
            EXPECT_EQ(codec.Text, text) << length << " " << atLast;
            EXPECT_EQ(codec.UserDataLength, static_cast<int>(length)) << length;
        }
    }
    // 160 characters ending in CR: no room to double it, and it still comes back.
    std::string text(159, 'x');
    text += '\r';
    CSmsPduCodec codec;
    ASSERT_EQ(codec.DecodePdu(Encode7("5550100", text)), 0);
    EXPECT_EQ(codec.Text, text);
}

} // namespace
} // namespace smspdu_test
