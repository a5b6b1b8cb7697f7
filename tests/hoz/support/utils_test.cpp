/*
 * Checks the support helpers: the pointer list CItemList, the conversions between wide and byte
 * text, escape decoding, the path test and the build info XML. AddTail and RemoveAt return false
 * on success and true for an index out of range, while the text functions return a length. Strings
 * with an embedded NUL use the s suffix, because a plain literal would end there.
 */
#include "hoz/support/utils.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

TEST(ItemList, RemoveAtKeepsTheOrderOfTheRest)
{
    int a = 1, b = 2, c = 3;
    CItemList list;
    EXPECT_FALSE(list.AddTail(&a));
    EXPECT_FALSE(list.AddTail(&b));
    EXPECT_FALSE(list.AddTail(&c));
    EXPECT_EQ(list.GetAt(1), &b);

    // With three items the valid indexes are 0 to 2, so 3 is the first one refused. A refused call
    // leaves the count alone.
    EXPECT_TRUE(list.RemoveAt(3));
    EXPECT_TRUE(list.RemoveAt(-1));
    EXPECT_EQ(list.GetCount(), 3);

    EXPECT_FALSE(list.RemoveAt(0));
    EXPECT_EQ(list.GetCount(), 2);
    // Items behind the removed one move up by one place: b goes from 1 to 0 and c from 2 to 1.
    EXPECT_EQ(list.GetAt(0), &b);
    EXPECT_EQ(list.GetAt(1), &c);
    EXPECT_EQ(list.GetAt(2), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(a, 1); // items are never touched
}

TEST(ItemList, EmptiedListTakesNewItems)
{
    int a = 0, b = 0;
    CItemList list;
    EXPECT_TRUE(list.RemoveAt(0));
    list.AddTail(&a);
    EXPECT_FALSE(list.RemoveAt(0));
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_TRUE(list.RemoveAt(0));
    list.AddTail(&b);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetAt(0), &b);
}

TEST(TextConversion, WideToBytesKeepsTheLowByte)
{
    struct Case {
        Bstr wide;
        int chars; // BstrToChars result
        std::string text;
    };
    // Each character keeps just its low byte: U+20AC becomes 0xAC and U+0141 becomes 0x41, the
    // letter A. For empty input BstrToChars returns -1, while BstrToString returns the length 0.
    const Case cases[] = {
        {u"", -1, ""},
        {u"AT+X", 4, "AT+X"},
        {u"\u20AC\u00E9\u0141"s, 3, "\xAC\xE9\x41"},
        {u"a\0b"s, 3, "a\0b"s},
    };
    for (const Case& c : cases) {
        // Starts with content, so the test also shows that old characters are replaced.
        std::vector<char> chars{'x'};
        EXPECT_EQ(BstrToChars(chars, c.wide), c.chars);
        EXPECT_EQ(std::string(chars.begin(), chars.end()), c.text);
        std::string text = "stale";
        EXPECT_EQ(BstrToString(text, c.wide), static_cast<int>(c.text.size()));
        EXPECT_EQ(text, c.text);
    }
}

TEST(TextConversion, BytesWidenWithoutCodePage)
{
    Bstr wide = u"old content";
    // The length is passed because the text holds a NUL. Each byte becomes the character of the
    // same number, so 0x80 gives U+0080 and not the euro sign of CP1252. The literal is split so
    // that the A is not read as a hex digit.
    EXPECT_EQ(CharsToBstr(wide,
                          "\x80\xFF"
                          "A\0z",
                          5),
              5);
    EXPECT_EQ(wide, u"\u0080\u00FFA\0z"s);
    EXPECT_EQ(CharsToBstr(wide, "abc", 0), 0);
    EXPECT_EQ(wide, u"");
}

TEST(TextConversion, DecodeEscapes)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // An unknown escape such as \x stays as it is, and a single backslash at the end is dropped. A
    // decoded backslash does not join the next character: two backslashes and an n give one
    // backslash and an n. Three backslashes give one, from the pair, and the last is dropped.
    const Case cases[] = {
        {"A\\tB", "A\tB"},  {"\\x", "\\x"},     {"end\\", "end"}, {"\\", ""},         {"\\\\n", "\\n"},
        {"\\r\\n", "\r\n"}, {"a\\0b", "a\0b"s}, {"\\\\\\", "\\"}, {"plain", "plain"}, {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(DecodeEscapes(text), c.out.size()) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(PathExistsTest, FilesAndFolders)
{
    testsupport::TempDir dir("paths");
    testsupport::WriteFile(dir / "file.txt", "x");
    EXPECT_TRUE(PathExists((dir / "file.txt").string()));
    EXPECT_TRUE(PathExists(dir.path().string()));
    EXPECT_FALSE(PathExists((dir / "missing").string()));
    // A path that goes through a regular file gives false like any missing path.
    EXPECT_FALSE(PathExists((dir / "file.txt" / "below").string()));
    EXPECT_FALSE(PathExists(""));
}

TEST(BuildInfo, LinesAsDefined)
{
    // Compared byte for byte, including the blank before the > of the closing BuildNr tag, which
    // XML allows in an end tag.
    EXPECT_EQ(BuildInfoXml("yub", "1.5.0", "42"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                                  "<ProjectBuildInfo>\r\n"
                                                  "\t<BuildEntryList>\r\n"
                                                  "\t\t<BuildEntry name=\"yub\">\r\n"
                                                  "\t\t\t<Version>1.5.0</Version>\r\n"
                                                  "\t\t\t<BuildNr>42</BuildNr >\r\n"
                                                  "\t\t</BuildEntry>\r\n"
                                                  "\t</BuildEntryList>\r\n"
                                                  "</ProjectBuildInfo>\r\n");
}

TEST(BuildInfo, OutsideTextCannotBreakTheDocument)
{
    // The name holds a quote and a tag that would end the attribute and open a new element if
    // written unescaped. In the last argument the 0x01 disappears and the line feed becomes the
    // reference &#10;.
    std::string xml = BuildInfoXml("a\"><Evil x=\"", "1<2 & 'b'", "\x80\xE9\x01\n");
    EXPECT_NE(xml.find("<BuildEntry name=\"a&quot;&gt;&lt;Evil x=&quot;\">"), std::string::npos);
    EXPECT_NE(xml.find("<Version>1&lt;2 &amp; &apos;b&apos;</Version>"), std::string::npos);
    // CP1252 euro sign and e-acute in UTF-8, as the declaration promises; the control byte cannot be carried
    EXPECT_NE(xml.find("<BuildNr>\xE2\x82\xAC\xC3\xA9&#10;</BuildNr >"), std::string::npos);
}

} // namespace
