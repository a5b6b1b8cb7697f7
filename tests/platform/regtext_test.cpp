/*
 * Checks the text form of a registry hive without touching files: ParseHive turns REGEDIT4 text
 * into a tree of nodes, and FormatHive writes such a tree back in one fixed form. The tests also
 * look up paths in the parsed tree and compare the exact error messages for bad input.
 */
#include "platform/regtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::RegHive;
namespace regtext = platform::regtext;

// A hand-written export comes back in the written form: CR LF, comments and blanks dropped, continued hex
// lines joined, keys ordered without regard to case, the parents of a section present without a section.
TEST(RegText, HandWrittenExportFormatsBackCanonically)
{
    // The two keys stand in reverse order and the second spells the root in lower case. The output
    // must sort Alpha before zeta and use the usual spelling of the root.
    const std::string text = "REGEDIT4\n"
                             "; a comment\n"
                             "[HKEY_CURRENT_USER\\Software\\zeta]\n"
                             "@=\"default\"\n"
                             "[hkey_current_user\\Software\\Alpha]\n"
                             "  \"Long\" = hex:01,02,\\\n"
                             "    03\n"
                             "\"Count\"=dword:1F\n";
    regtext::Node root;
    std::string error;
    ASSERT_TRUE(regtext::ParseHive(text, RegHive::CurrentUser, root, error)) << error;
    EXPECT_EQ(regtext::FormatHive(root, RegHive::CurrentUser), "REGEDIT4\r\n\r\n"
                                                               "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
                                                               "[HKEY_CURRENT_USER\\Software\\Alpha]\r\n"
                                                               "\"Long\"=hex:01,02,03\r\n"
                                                               "\"Count\"=dword:0000001f\r\n\r\n"
                                                               "[HKEY_CURRENT_USER\\Software\\zeta]\r\n"
                                                               "@=\"default\"\r\n\r\n");

    // Doubled and trailing backslashes add no empty parts to the path, and the lookup ignores
    // case.
    ASSERT_NE(regtext::Find(root, regtext::SplitPath("SOFTWARE\\\\ALPHA\\")), nullptr);
    EXPECT_EQ(regtext::Find(root, regtext::SplitPath("Software\\Beta")), nullptr);
}

TEST(RegText, ErrorsNameTheLine)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"hello\r\n", "line 1: the file does not begin with REGEDIT4"},
        {"\r\n; note\r\nREGEDIT4\r\n\"x\"=\"1\"\r\n", "line 4: value outside any key"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A\r\n", "line 2: unterminated key name"},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n", "line 2: key outside HKEY_CURRENT_USER"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER]\r\n\"x\"=hex:01,\\\r\n02,\\\r\n", "line 4: unreadable value"},
        {"; only a comment\r\n", "line 1: the file does not begin with REGEDIT4"},
    };
    for (const Case& c : cases) {
        regtext::Node root;
        std::string error;
        EXPECT_FALSE(regtext::ParseHive(c.text, RegHive::CurrentUser, root, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    regtext::Node empty;
    std::string error;
    // Empty text is a valid empty hive, while a text with just a comment is refused above for lack
    // of a header.
    EXPECT_TRUE(regtext::ParseHive("", RegHive::CurrentUser, empty, error));
    // A root without keys or values gives the header alone, with no section line for the hive.
    EXPECT_EQ(regtext::FormatHive(empty, RegHive::LocalMachine), "REGEDIT4\r\n\r\n");
}

} // namespace
