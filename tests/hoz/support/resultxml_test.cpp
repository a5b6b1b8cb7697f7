/*
 * Drives CResultXml through its public calls and checks the XML file it leaves behind. A record is
 * bound to a path, collects incidents and writes the file on WriteResultFile or when it is
 * destroyed, so tests that look at the file destroy the record first. The Add calls, SetTestItem,
 * WriteResultFile and ConvertToXml return false on success, which is why a good call stands under
 * EXPECT_FALSE; true from an Add call or from WriteResultFile means refused or failed.
 */
#include "hoz/support/resultxml.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

bool HaveXmllint()
{
    return std::system("command -v xmllint >/dev/null 2>&1") == 0;
}

// Empty when the file is well-formed, else what xmllint says about it.
std::string XmllintErrors(const std::filesystem::path& file)
{
    // The quotes keep a path with blanks in one argument. popen in "r" mode captures standard
    // output alone, so stderr, where xmllint reports its errors, has to be joined to it.
    std::string command = "xmllint --noout '" + file.string() + "' 2>&1";
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        // A failure without any text must still give a non-empty result, or the caller would take
        // the file for well-formed.
        if (pclose(pipe) != 0 && out.empty())
            out = "xmllint failed";
    }
    return out;
}

// Takes the record by value, so the caller gives up ownership and cannot add to it once the file
// has been read.
std::string WriteAndRead(std::unique_ptr<CResultXml> record, const std::filesystem::path& file)
{
    // Destroying the record writes the file, so this has to come before the read.
    record.reset();
    return ReadFile(file);
}

TEST(ResultXml, EmptyRecordWritesOnlyTheFrame)
{
    TempDir dir;
    const auto file = dir / "output.xml";
    const std::string xml = WriteAndRead(std::make_unique<CResultXml>(file.string()), file);

    // regex_match has to cover the whole file, so any extra element or a bare line feed fails the
    // test. Only the digits of the two time stamps are left open.
    const std::regex expected("<\\?xml version=\"1.0\" encoding=\"UTF-8\"\\?>\r\n"
                              "<ResultElement TestItem=\"Vorel test\">\r\n"
                              "\t<ErrorCount>0</ErrorCount>\r\n"
                              "\t<WarningCount>0</WarningCount>\r\n"
                              "\t<Start>\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d</Start>\r\n"
                              "\t<End>\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d</End>\r\n"
                              "</ResultElement>\r\n");
    EXPECT_TRUE(std::regex_match(xml, expected)) << xml;
}

TEST(ResultXml, IncidentsAreWrittenInOrderWithTheirCounts)
{
    TempDir dir;
    const auto file = dir / "r.xml";
    auto record = std::make_unique<CResultXml>(file.string());
    EXPECT_FALSE(record->AddInfo("started"));
    EXPECT_FALSE(record->AddWarning("slow"));
    EXPECT_FALSE(record->AddError("broken", true));
    // The name is set after the incidents and still appears in the root element at the top of the
    // file.
    EXPECT_FALSE(record->SetTestItem("Flash run"));
    const std::string xml = WriteAndRead(std::move(record), file);

    // Each copy of this block brings two capture groups, so three copies give groups 1 to 6:
    // severity and message of the first incident, then of the second and the third. The hour may
    // be padded with a blank instead of a zero.
    const std::string incident = "\t<Incident>\r\n"
                                 "\t\t<Timestamp>[ \\d]\\d:\\d\\d:\\d\\d</Timestamp>\r\n"
                                 "\t\t<Severity>(\\w+)</Severity>\r\n"
                                 "\t\t<Message>(\\w+)</Message>\r\n"
                                 "\t</Incident>\r\n";
    const std::regex expected("<\\?xml[^\n]*\n"
                              "<ResultElement TestItem=\"Flash run\">\r\n"
                              "\t<ErrorCount>1</ErrorCount>\r\n"
                              "\t<WarningCount>1</WarningCount>\r\n"
                              "\t<Start>[^<]*</Start>\r\n\t<End>[^<]*</End>\r\n" +
                              incident + incident + incident + "</ResultElement>\r\n");
    std::smatch match;
    // ASSERT, because the groups below mean nothing without a match. They point into xml, which
    // therefore has to stay alive.
    ASSERT_TRUE(std::regex_match(xml, match, expected)) << xml;
    EXPECT_EQ(match[1], "Info");
    EXPECT_EQ(match[2], "started");
    EXPECT_EQ(match[3], "Warning");
    EXPECT_EQ(match[4], "slow");
    EXPECT_EQ(match[5], "Error");
    EXPECT_EQ(match[6], "broken");
}

TEST(ResultXml, ErrorCountFollowsTheCountFlag)
{
    struct Case {
        std::vector<bool> flags;
        int expected;
    };
    // An error counts when its flag is true or when the count is still zero. {true, false} stays
    // at 1, while {false, true} reaches 2: the first call lifts 0 to 1 in spite of its flag, the
    // second adds one.
    const Case cases[] = {
        {{false}, 1}, {{false, false}, 1}, {{true, true, true}, 3}, {{true, false}, 1}, {{false, true}, 2},
    };
    TempDir dir;
    for (const Case& c : cases) {
        CResultXml record((dir / "x.xml").string());
        for (bool flag : c.flags)
            record.AddError("e", flag);
        EXPECT_EQ(record.ErrorCount(), c.expected) << c.flags.size() << " calls";
        // Keeps the destructor from writing x.xml, the path all the cases share.
        record.Discard();
    }
}

TEST(ResultXml, ConvertToXmlEscapesWholeEntitiesOnly)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string plain1019(1019, 'a');
    // The text is converted in place and holds at most 1023 bytes afterwards. 1019 characters plus
    // the five of &amp; would make 1024, and 1020 plus the six of &quot; 1026, so in both cases
    // the entity is left out. The control character case passes its length, 7, because a C string
    // would end at the NUL, and its literal is split so that the b is not read as another hex
    // digit.
    const Case cases[] = {
        {"special characters", "&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
        {"text around them", "a&b<c", "a&amp;b&lt;c"},
        {"entity text is escaped again", "&amp;", "&amp;amp;"},
        {"control characters XML cannot carry",
         std::string("a\x01"
                     "b\x1f"
                     "c\0d",
                     7),
         "a&#xFFFD;b&#xFFFD;c&#xFFFD;d"},
        {"tab and line ends stay", "a\tb\r\nc", "a\tb\r\nc"},
        {"high bytes stay for the UTF-8 step", "\x80\xe9", "\x80\xe9"},
        // 1020 characters with one ampersand grow to 1024: the last character goes.
        {"cut after escaping", "&" + std::string(1019, 'b'), "&amp;" + std::string(1018, 'b')},
        // An entity that would straddle the limit goes whole rather than in part.
        {"entity at the limit", plain1019 + "&", plain1019},
        {"quote at the limit", std::string(1020, 'q') + "\"", std::string(1020, 'q')},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_FALSE(CResultXml::ConvertToXml(text));
        EXPECT_EQ(text, c.out) << c.name;
        EXPECT_LE(text.size(), 1023u) << c.name;
    }
}

TEST(ResultXml, FileIsWellFormedUtf8WhateverTheTexts)
{
    TempDir dir;
    const auto file = dir / "odd.xml";
    auto record = std::make_unique<CResultXml>(file.string());
    // CP1252: euro sign, e acute, a curly quote; plus markup characters and a control byte.
    record->SetTestItem("Item \"A\" <B> & 'C' \x80");
    record->AddError("caf\xe9 \x93quoted\x94 \x01 <tag attr=\"v\"> & more", true);
    // The ampersand would need bytes 1021 to 1025 and does not fit, so the message ends after the
    // x run and the < behind it is lost too.
    record->AddInfo(std::string(1020, 'x') + "&<");
    const std::string xml = WriteAndRead(std::move(record), file);

    // Markup characters turn into entities, and the CP1252 byte 0x80 becomes the three UTF-8 bytes
    // of the euro sign.
    EXPECT_NE(xml.find("TestItem=\"Item &quot;A&quot; &lt;B&gt; &amp; &apos;C&apos; \xe2\x82\xac\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(
        xml.find(
            "<Message>caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d &#xFFFD; &lt;tag attr=&quot;v&quot;&gt; "
            "&amp; more</Message>"),
        std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<Message>" + std::string(1020, 'x') + "</Message>"), std::string::npos);

    // The skip leaves the test here, so the string checks above run even where the tool is
    // missing.
    if (!HaveXmllint())
        GTEST_SKIP() << "xmllint is not installed";
    EXPECT_EQ(XmllintErrors(file), "");
}

TEST(ResultXml, DiscardedRecordWritesNoFileAtAll)
{
    TempDir dir;
    const auto file = dir / "gone.xml";
    auto record = std::make_unique<CResultXml>(file.string());
    record->AddError("x", true);
    EXPECT_TRUE(record->Discard());
    // A discarded record refuses an explicit write as well; the reset below then shows that the
    // destructor writes nothing either.
    EXPECT_TRUE(record->WriteResultFile());
    record.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ResultXml, WrittenRecordTakesNoMoreIncidents)
{
    TempDir dir;
    const auto file = dir / "once.xml";
    CResultXml record(file.string());
    record.AddWarning("first");
    EXPECT_FALSE(record.WriteResultFile());
    // Once the file is written, a late incident is refused and must not move the counters, or they
    // would no longer agree with the file.
    EXPECT_TRUE(record.AddInfo("late"));
    EXPECT_TRUE(record.AddWarning("late"));
    EXPECT_TRUE(record.AddError("late", true));
    EXPECT_EQ(record.WarningCount(), 1);
    EXPECT_EQ(record.ErrorCount(), 0);
    record.Discard();
}

TEST(ResultXml, FileThatCannotBeCreatedIsReportedAndKeepsTheIncidents)
{
    TempDir dir;
    testsupport::WriteFile(dir / "plain", "x");
    // A path under a regular file cannot be created, not even by root.
    CResultXml record((dir / "plain" / "out.xml").string());
    EXPECT_TRUE(record.WriteResultFile());
    // False means the incident was taken: a failed write leaves the record open, unlike a
    // successful one.
    EXPECT_FALSE(record.AddInfo("still collecting"));
}

TEST(ResultXml, WindowsStyleNameIsWrittenAsANativePath)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    {
        // On a POSIX system a backslash is an ordinary character in a file name. Without the
        // conversion the text would name one oddly named file next to the temporary folder, not
        // out.xml inside sub.
        CResultXml record(dir.path().string() + "\\sub\\out.xml");
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "out.xml"));
}

} // namespace
