// The codec against an independent one: python-gammu decodes what the codec encodes, and the codec decodes
// what python-gammu encodes. All requests go to one run of tests/pemro/phone/pdu_oracle.py.
#include "pemro/phone/smspdu.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.h"

extern char** environ;

// Named, so that its helpers never meet the other tests of this folder in one unity unit.
namespace pdu_oracle_test {
namespace {

using pemro::phone::CSmsPduCodec;

// ---- text forms ----

// The codec's texts are Windows-1252; the letters of its alphabet table all lie where Latin-1 has them.
std::string Latin1ToUtf8(const std::string& text)
{
    std::string utf8;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

std::u16string Utf8ToUtf16(const std::string& utf8)
{
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        char32_t code = 0;
        int more = 0;
        if (byte < 0x80) {
            code = byte;
        } else if (byte < 0xE0) {
            code = byte & 0x1F;
            more = 1;
        } else if (byte < 0xF0) {
            code = byte & 0x0F;
            more = 2;
        } else {
            code = byte & 0x07;
            more = 3;
        }
        ++i;
        for (int k = 0; k < more && i < utf8.size(); ++k, ++i)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        if (code >= 0x10000) {
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
    }
    return units;
}

std::string Hex(const std::string& bytes)
{
    std::string hex;
    char pair[3];
    for (const char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        hex += pair;
    }
    return hex;
}

std::string Unhex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The UCS2 user data as EncodePdu takes it: four hex characters per unit, high octet first.
std::string Ucs2Hex(const std::u16string& units)
{
    std::string hex;
    char quad[5];
    for (const char16_t unit : units) {
        std::snprintf(quad, sizeof quad, "%04X", static_cast<unsigned>(unit));
        hex += quad;
    }
    return hex;
}

std::string ToUpper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// A text of the given length from letters of the default alphabet. '@' (code 0) stands first and a CR
// never last, so that no last character can pass for padding.
std::string SeptetText(std::size_t length)
{
    static const std::string letters = "Hello world, \xE9t\xE9 \xE0 Z\xFCrich: 100$ or \xA3"
                                       "5? Yes! \xC4\xD6\xDC\xDF\n#%&()*+-./:;<=>_";
    std::string text = length > 1 ? "@" : "";
    while (text.size() < length)
        text += letters[(text.size() * 7) % letters.size()];
    if (text.back() == '\n')
        text.back() = 'x';
    return text;
}

// ---- the oracle ----

struct Verdict {
    bool ok = false;
    std::vector<std::string> fields; // after "ok", or the error text
    std::string Field(std::size_t i) const { return i < fields.size() ? fields[i] : std::string(); }
};

// Requests are registered by name while the suite is set up, answered in one run, and looked up by the
// tests.
class Oracle {
public:
    void Decode(const std::string& name, const std::string& pdu) { Add(name, "decode\t" + ToUpper(pdu)); }
    void Encode(const std::string& name, const std::string& layout, const std::string& smsc,
                const std::string& number, const std::string& coding, const std::string& utf8Text,
                const std::string& stamp = "")
    {
        Add(name, "encode\t" + layout + "\t" + smsc + "\t" + number + "\t" + coding + "\t" + Hex(utf8Text) +
                      "\t" + stamp);
    }

    // Empty when the run worked; else why not.
    std::string Run()
    {
        testsupport::TempDir dir("pdu-oracle");
        const auto in = dir / "requests.txt";
        const auto out = dir / "verdicts.txt";
        std::string requests;
        for (const auto& [name, line] : lines_)
            requests += line + "\n";
        testsupport::WriteFile(in, requests);

        const std::string python = PDU_ORACLE_PYTHON;
        const std::string script = std::string(TEST_SOURCE_DIR) + "/pemro/phone/pdu_oracle.py";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv{const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                                nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return "cannot start " + python + " (is python3-gammu installed? scripts/setup installs it)";
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "the oracle script failed (is python3-gammu installed? scripts/setup installs it)";

        std::istringstream answers(testsupport::ReadFile(out));
        std::string line;
        for (const auto& [name, request] : lines_) {
            if (!std::getline(answers, line))
                return "the oracle answered fewer requests than it was given";
            Verdict verdict;
            std::istringstream fields(line);
            std::string field;
            std::getline(fields, field, '\t');
            verdict.ok = field == "ok";
            while (std::getline(fields, field, '\t'))
                verdict.fields.push_back(field);
            if (line.back() == '\t')
                verdict.fields.emplace_back();
            verdicts_[name] = verdict;
        }
        return {};
    }

    const Verdict& operator[](const std::string& name) const
    {
        static const Verdict missing{false, {"no such request"}};
        const auto found = verdicts_.find(name);
        return found == verdicts_.end() ? missing : found->second;
    }

private:
    void Add(const std::string& name, const std::string& line) { lines_.emplace_back(name, line); }

    std::vector<std::pair<std::string, std::string>> lines_;
    std::map<std::string, Verdict> verdicts_;
};

// Decode verdict fields.
enum VerdictField { kType, kNumber, kCoding, kText, kSmscNumber, kTime };

std::string EncodeWith(int alphabet, const std::string& number, const std::string& text, int noNumber = 0)
{
    CSmsPduCodec codec;
    codec.Alphabet = alphabet;
    return codec.EncodePdu(number, text, noNumber);
}

struct NumberCase {
    std::string typed;   // as the page hands it to the codec
    std::string asGammu; // as gammu writes it
    int noNumber;
};
const NumberCase kNumbers[] = {
    {"+15550100123", "+15550100123", 0}, // international, odd digit count
    {"+4915550100", "+4915550100", 0},   // international, even
    {"5550100", "5550100", 0},           // national
    {"", "", 1},                         // no number at all
};

const std::string kSmsc = "+46705008999";
const std::string kUcs2Texts[] = {
    "h\xC3\xA9llo \xE2\x82\xAC",                        // Latin and the euro sign
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", // Cyrillic
    "\xE4\xBD\xA0\xE5\xA5\xBD",                         // CJK
};

// Texts that end in '@' (code 0), around the octet bounds: the spare bits of the last octet are 0 too.
const std::size_t kAtLastLengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 159, 160};
std::string AtLast(std::size_t length)
{
    std::string text = SeptetText(length);
    text.back() = '@';
    return text;
}

// Numbers with '*' and '#', as the text and PDU pages let them through.
const std::string kServiceNumbers[] = {"*100", "#31#5550100", "*21*5550100#"};

// An SMS-DELIVER of "TEST" under a coding of the message-waiting groups.
struct DcsCase {
    std::string dcs;
    bool ucs2;
};
const DcsCase kCodingGroups[] = {{"C0", false}, {"C8", false}, {"D8", false}, {"DB", false},
                                 {"E0", true},  {"EA", true},  {"F1", false}};
std::string DeliverWithCoding(const DcsCase& c)
{
    return "00040B916407950303F100" + c.dcs + "32502101302180" +
           (c.ucs2 ? "080054004500530054" : "04D4E2940A");
}

// An SMS-SUBMIT of "hello" without a validity period (01) or with an absolute one (19).
const std::string kPeriodFormats[] = {"01", "19"};
std::string SubmitWithPeriod(const std::string& first)
{
    return "00" + first + "2A0781550501F00000" + (first == "19" ? "32502101302180" : "") + "05E8329BFD06";
}

class SmsPduOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        oracle_ = new Oracle;
        Oracle& o = *oracle_;
        // The codec's PDUs, for gammu to read.
        for (std::size_t length = 1; length <= 160; ++length) {
            const NumberCase& n = kNumbers[length % 4];
            o.Decode("enc7/" + std::to_string(length),
                     EncodeWith(0, n.typed, SeptetText(length), n.noNumber));
        }
        for (std::size_t i = 0; i < std::size(kUcs2Texts); ++i)
            o.Decode("encU/" + std::to_string(i),
                     EncodeWith(2, "5550100", Ucs2Hex(Utf8ToUtf16(kUcs2Texts[i]))));
        o.Decode("encU/70", EncodeWith(2, "5550100", Ucs2Hex(std::u16string(70, u'\u0436'))));
        o.Decode("enc/cr", EncodeWith(0, "5550100", "ABCDEFG\r"));
        o.Decode("enc/outside", EncodeWith(0, "5550100", "a[b]\x80"));
        for (const std::size_t length : kAtLastLengths) {
            o.Decode("enc@/" + std::to_string(length), EncodeWith(0, "5550100", AtLast(length)));
            o.Encode("gam@/" + std::to_string(length), "Submit", "", "5550100", "Default",
                     Latin1ToUtf8(AtLast(length)));
        }
        for (const std::string& number : kServiceNumbers)
            o.Decode("encN/" + number, EncodeWith(0, number, "hi"));
        for (const DcsCase& c : kCodingGroups)
            o.Decode("dcs/" + c.dcs, DeliverWithCoding(c));
        for (const std::string& first : kPeriodFormats)
            o.Decode("vpf/" + first, SubmitWithPeriod(first));
        o.Decode("vector/deliver", "07916407058099F9040B916407950303F100008921222140140004D4E2940A");
        // A relative validity period is one octet, an absolute one seven.

        // gammu's PDUs, for the codec to read.
        for (std::size_t length = 1; length <= 160; ++length) {
            const std::string text = Latin1ToUtf8(SeptetText(length));
            o.Encode("gam7/" + std::to_string(length), "Submit", length % 2 ? kSmsc : "",
                     length % 3 ? "+15550100123" : "5550100", "Default", text);
        }
        for (std::size_t i = 0; i < std::size(kUcs2Texts); ++i) {
            o.Encode("gamU/submit/" + std::to_string(i), "Submit", "", "+15550100123", "Unicode",
                     kUcs2Texts[i]);
            o.Encode("gamU/deliver/" + std::to_string(i), "Deliver", kSmsc, "+46705930301", "Unicode",
                     kUcs2Texts[i], "20230512100312");
        }
        for (const std::size_t length : {1U, 7U, 8U, 15U, 16U, 100U, 160U}) {
            o.Encode("gamD/intl/" + std::to_string(length), "Deliver", kSmsc, "+46705930301", "Default",
                     Latin1ToUtf8(SeptetText(length)), "20230512100312");
            o.Encode("gamD/natl/" + std::to_string(length), "Deliver", "", "5550100", "Default",
                     Latin1ToUtf8(SeptetText(length)), "20231224235959");
        }
        o.Encode("gamD/1999", "Deliver", kSmsc, "+46705930301", "Default", "TEST", "19991231120000");
        error_ = o.Run();
    }
    static void TearDownTestSuite()
    {
        delete oracle_;
        oracle_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(error_, "") << "the oracle did not run"; }

    static const Oracle& O() { return *oracle_; }

    // The codec's record after decoding what gammu encoded under that name.
    static CSmsPduCodec DecodeGammu(const std::string& name, int& code)
    {
        const Verdict& v = O()[name];
        EXPECT_TRUE(v.ok) << name << ": " << v.Field(0);
        CSmsPduCodec codec;
        code = codec.DecodePdu(v.Field(0));
        return codec;
    }

private:
    static inline Oracle* oracle_ = nullptr;
    static inline std::string error_;
};

TEST_F(SmsPduOracle, GammuReadsTheSeptetTextsOfEveryLength)
{
    for (std::size_t length = 1; length <= 160; ++length) {
        const NumberCase& n = kNumbers[length % 4];
        const Verdict& v = O()["enc7/" + std::to_string(length)];
        ASSERT_TRUE(v.ok) << length << ": " << v.Field(0);
        EXPECT_EQ(v.Field(kType), "Submit") << length;
        EXPECT_EQ(v.Field(kNumber), n.asGammu) << length;
        EXPECT_EQ(v.Field(kCoding), "Default") << length;
        EXPECT_EQ(Unhex(v.Field(kText)), Latin1ToUtf8(SeptetText(length))) << length;
    }
}

TEST_F(SmsPduOracle, GammuReadsTheUcs2Texts)
{
    for (std::size_t i = 0; i < std::size(kUcs2Texts); ++i) {
        const Verdict& v = O()["encU/" + std::to_string(i)];
        ASSERT_TRUE(v.ok) << i << ": " << v.Field(0);
        EXPECT_EQ(v.Field(kCoding), "Unicode") << i;
        EXPECT_EQ(Unhex(v.Field(kText)), kUcs2Texts[i]) << i;
    }
    const Verdict& full = O()["encU/70"];
    ASSERT_TRUE(full.ok) << full.Field(0);
    std::string zhe;
    for (int i = 0; i < 70; ++i)
        zhe += "\xD0\xB6";
    EXPECT_EQ(Unhex(full.Field(kText)), zhe);
}

TEST_F(SmsPduOracle, AWantedCarriageReturnOnTheOctetBoundaryArrivesDoubled)
{
    // The receiver performs the doubled CR twice, which a CR allows; the length agrees with the octets.
    const Verdict& v = O()["enc/cr"];
    ASSERT_TRUE(v.ok) << v.Field(0);
    EXPECT_EQ(Unhex(v.Field(kText)), "ABCDEFG\r\r");
}

TEST_F(SmsPduOracle, LettersOutsideTheBasicTableBecomeStars)
{
    // Deliberate: the extension table (brackets, euro...) is not used, where gammu would escape into it.
    const Verdict& v = O()["enc/outside"];
    ASSERT_TRUE(v.ok) << v.Field(0);
    EXPECT_EQ(Unhex(v.Field(kText)), "a*b**");
}

TEST_F(SmsPduOracle, PublicVectors)
{
    EXPECT_EQ(EncodeWith(0, "5550100", "hello").substr(26), "E8329BFD06");
    EXPECT_EQ(EncodeWith(0, "5550100", "hellohello").substr(26), "E8329BFD4697D9EC37");

    const std::string deliver = "07916407058099F9040B916407950303F100008921222140140004D4E2940A";
    const Verdict& v = O()["vector/deliver"];
    ASSERT_TRUE(v.ok) << v.Field(0);
    EXPECT_EQ(v.Field(kType), "Deliver");
    EXPECT_EQ(v.Field(kNumber), "+46705930301");
    EXPECT_EQ(v.Field(kSmscNumber), "+46705008999");
    EXPECT_EQ(Unhex(v.Field(kText)), "TEST");

    CSmsPduCodec codec;
    ASSERT_EQ(codec.DecodePdu(deliver), 0);
    EXPECT_EQ(codec.IsIncoming, 1);
    EXPECT_EQ(codec.Number, "+46705930301");
    EXPECT_EQ(codec.SmscNumber, "46705008999");
    EXPECT_EQ(codec.Text, "TEST");
    // Day, month and time as gammu reads them; the year is always "20" and the two digits (see below).
    EXPECT_EQ(v.Field(kTime).substr(4), "1222120441");
    EXPECT_EQ(codec.DateText, "22-12-2098");
    EXPECT_EQ(codec.TimeText, "12:04:41 +0");
}

TEST_F(SmsPduOracle, TheCodecReadsGammusSeptetSubmits)
{
    for (std::size_t length = 1; length <= 160; ++length) {
        const std::string name = "gam7/" + std::to_string(length);
        int code = 0;
        const CSmsPduCodec codec = DecodeGammu(name, code);
        ASSERT_EQ(code, 0) << name << " " << O()[name].Field(0);
        EXPECT_EQ(codec.IsIncoming, 0) << name;
        EXPECT_EQ(codec.Text, SeptetText(length)) << name;
        // Deliberate: a destination is shown without "+" whatever its type.
        EXPECT_EQ(codec.Number, length % 3 ? "15550100123" : "5550100") << name;
        EXPECT_EQ(codec.AddressType, length % 3 ? 0x91 : 0x81) << name;
        // gammu writes an empty SMSC as a one-octet field holding only its type.
        EXPECT_EQ(codec.SmscNumber, length % 2 ? "46705008999" : "") << name;
    }
}

TEST_F(SmsPduOracle, TheCodecReadsGammusDelivers)
{
    for (const std::size_t length : {1U, 7U, 8U, 15U, 16U, 100U, 160U}) {
        int code = 0;
        const std::string intl = "gamD/intl/" + std::to_string(length);
        CSmsPduCodec codec = DecodeGammu(intl, code);
        ASSERT_EQ(code, 0) << intl;
        EXPECT_EQ(codec.IsIncoming, 1) << intl;
        EXPECT_EQ(codec.Number, "+46705930301") << intl;
        EXPECT_EQ(codec.SmscNumber, "46705008999") << intl;
        EXPECT_EQ(codec.Text, SeptetText(length)) << intl;
        EXPECT_EQ(codec.DateText, "12-05-2023") << intl;
        EXPECT_EQ(codec.TimeText, "10:03:12 +0") << intl;

        const std::string natl = "gamD/natl/" + std::to_string(length);
        codec = DecodeGammu(natl, code);
        ASSERT_EQ(code, 0) << natl;
        EXPECT_EQ(codec.Number, "5550100") << natl;
        EXPECT_EQ(codec.Text, SeptetText(length)) << natl;
        EXPECT_EQ(codec.DateText, "24-12-2023") << natl;
        EXPECT_EQ(codec.TimeText, "23:59:59 +0") << natl;
    }
}

TEST_F(SmsPduOracle, TheCodecReadsGammusUcs2)
{
    for (std::size_t i = 0; i < std::size(kUcs2Texts); ++i) {
        for (const std::string kind : {"submit", "deliver"}) {
            const std::string name = "gamU/" + kind + "/" + std::to_string(i);
            int code = 0;
            const CSmsPduCodec codec = DecodeGammu(name, code);
            ASSERT_EQ(code, 0) << name;
            EXPECT_EQ(codec.Alphabet, 2) << name;
            EXPECT_EQ(codec.WideText, Utf8ToUtf16(kUcs2Texts[i])) << name;
        }
    }
}

TEST_F(SmsPduOracle, AFinalAtSignIsTextWhereTheLengthCountsIt)
{
    for (const std::size_t length : kAtLastLengths) {
        const std::string text = AtLast(length);
        const Verdict& v = O()["enc@/" + std::to_string(length)];
        ASSERT_TRUE(v.ok) << length << ": " << v.Field(0);
        EXPECT_EQ(Unhex(v.Field(kText)), Latin1ToUtf8(text)) << length;

        int code = 0;
        const CSmsPduCodec codec = DecodeGammu("gam@/" + std::to_string(length), code);
        ASSERT_EQ(code, 0) << length;
        EXPECT_EQ(codec.Text, text) << length;
    }
}

TEST_F(SmsPduOracle, NumbersWithStarAndHashMakeValidPdus)
{
    // gammu leaves '*' and '#' out of the number it shows; the PDU itself must be sound.
    for (const std::string& number : kServiceNumbers) {
        const Verdict& v = O()["encN/" + number];
        ASSERT_TRUE(v.ok) << number << ": " << v.Field(0);
        EXPECT_EQ(Unhex(v.Field(kText)), "hi") << number;
        CSmsPduCodec codec;
        ASSERT_EQ(codec.DecodePdu(EncodeWith(0, number, "hi")), 0) << number;
        EXPECT_EQ(codec.Number, number);
    }
}

TEST_F(SmsPduOracle, MessageWaitingCodingsAgree)
{
    for (const DcsCase& c : kCodingGroups) {
        const Verdict& v = O()["dcs/" + c.dcs];
        ASSERT_TRUE(v.ok) << c.dcs << ": " << v.Field(0);
        EXPECT_EQ(v.Field(kCoding), c.ucs2 ? "Unicode" : "Default") << c.dcs;
        EXPECT_EQ(Unhex(v.Field(kText)), "TEST") << c.dcs;
        CSmsPduCodec codec;
        ASSERT_EQ(codec.DecodePdu(DeliverWithCoding(c)), 0) << c.dcs;
        EXPECT_EQ(codec.Alphabet, c.ucs2 ? 2 : 0) << c.dcs;
        EXPECT_EQ(c.ucs2 ? std::string(codec.WideText.begin(), codec.WideText.end()) : codec.Text, "TEST")
            << c.dcs;
    }
}

TEST_F(SmsPduOracle, SubmitsWithoutOrWithASevenOctetValidityPeriodAgree)
{
    for (const std::string& first : kPeriodFormats) {
        const Verdict& v = O()["vpf/" + first];
        ASSERT_TRUE(v.ok) << first << ": " << v.Field(0);
        EXPECT_EQ(Unhex(v.Field(kText)), "hello") << first;
        CSmsPduCodec codec;
        ASSERT_EQ(codec.DecodePdu(SubmitWithPeriod(first)), 0) << first;
        EXPECT_EQ(codec.Number, v.Field(kNumber)) << first;
        EXPECT_EQ(codec.Text, "hello") << first;
    }
}

TEST_F(SmsPduOracle, DeliberateDifferences)
{
    // The year is "20" and the two digits of the time stamp, where the time stamp leaves the century open.
    int code = 0;
    const CSmsPduCodec codec = DecodeGammu("gamD/1999", code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(codec.DateText, "31-12-2099");
}

} // namespace
} // namespace pdu_oracle_test
