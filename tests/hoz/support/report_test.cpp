/*
 * Drives Reporter, the one installed instance that writes report lines, and CReportObject, the
 * per-device front end that formats text and passes it on. The fixture installs a Reporter on a
 * temporary folder, a test builds a CReportObject from a Config, and the expected lines are read
 * back from the report file, standard output, an external log, a fake monitor or output.xml.
 * Across these calls a true result means the request was refused and false means it was accepted,
 * even when a level filter dropped it. The Reporter must be installed before an object is built if
 * that object's own start-up lines are to be seen.
 */
#include "hoz/support/config.h"
#include "hoz/support/report.h"
#include "hoz/support/resultxml.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;

// Splits on CR LF only, so a lone line feed stays inside its line and shows up as a mismatch. A
// closing CR LF adds no empty entry, while text after the last one is kept: "a\r\nb" gives "a" and
// "b".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Runs each test in its own current folder, where the reporter puts output.xml.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is saved before the change because TearDown has to return to it.
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        // A factory left behind by another test would open monitors here as well.
        Reporter::SetMonitorFactory(nullptr);
    }
    void TearDown() override
    {
        // The order matters: removing the reporter can write output.xml into the current folder,
        // so this has to happen while the temporary folder is still current. It also ends the
        // reporter's use of the sleeper, which points into this fixture.
        Reporter::Install(nullptr);
        Reporter::SetMonitorFactory(nullptr);
        // Leaves the temporary folder before dir_ is destroyed, so the process is not left
        // standing in it.
        std::filesystem::current_path(saved_);
    }

    // Replaces the installed reporter and returns a reference that is valid only until the next
    // install. An empty reportFile is passed on as an empty name, not joined with the folder,
    // because the empty name is what selects standard output.
    Reporter& Install(int outputXml = 0, std::string reportFile = "report.txt")
    {
        auto reporter =
            std::make_unique<Reporter>(reportFile.empty() ? "" : (dir_ / reportFile).string(), outputXml);
        // Waits are recorded, not slept, so retry tests finish at once and can check the number
        // and length of the pauses.
        reporter->SetSleeper([this](std::chrono::milliseconds ms) { waits_.push_back(ms); });
        // The reference is taken before the move, since the unique pointer is empty afterwards.
        Reporter& ref = *reporter;
        Reporter::Install(std::move(reporter));
        return ref;
    }

    static Config DeviceConfig(const std::string& name, int debug = 5, int verbose = 1)
    {
        Config config;
        config.DeviceName = name;
        config.Debug = debug;
        config.Verbose = verbose;
        return config;
    }

    std::string Report() const { return ReadFile(dir_ / "report.txt"); }
    std::vector<std::string> ReportLines() const { return Lines(Report()); }
    // Drops what was written so far, usually the lines an object writes while it is constructed. A
    // missing file is no error for remove, and the tests rely on the next report line creating the
    // file again.
    void ClearReport() const { std::filesystem::remove(dir_ / "report.txt"); }

    TempDir dir_;
    std::filesystem::path saved_;
    std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(ReportTest, WithoutReporterEveryReportIsRefusedAndNothingIsWritten)
{
    Config config = DeviceConfig("DUT");
    config.ExternalLogFileName = (dir_ / "ext.txt").string();
    CReportObject object(config);
    const unsigned char data[] = {1, 2};
    EXPECT_TRUE(object.ReportDebug(0, "", "a"));
    EXPECT_TRUE(object.ReportInfo(0, "", "a"));
    EXPECT_TRUE(object.ReportCT(0, "", "a"));
    EXPECT_TRUE(object.ReportError(0, "", "a"));
    EXPECT_TRUE(object.ReportWarning(0, "", "a"));
    EXPECT_TRUE(object.ReportFailed(0, "", "a"));
    EXPECT_TRUE(object.ReportPassed(0, "", "a"));
    EXPECT_TRUE(object.ReportInfoIncident("", "a"));
    EXPECT_TRUE(object.ReportRxData(0, data, 2));
    EXPECT_TRUE(object.ReportTxData(0, data, 2));
    EXPECT_TRUE(object.DiscardResult());
    // The preset text shows that a refused call leaves the caller's buffer untouched.
    char name[8] = "unset";
    EXPECT_TRUE(object.GetReportName(name, sizeof name));
    EXPECT_STREQ(name, "unset");
    // Covers the external log too: its name is in the config, yet without a reporter no file is
    // created.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(ReportTest, LevelledReportsPassUpToTheDebugLevel)
{
    Install();
    // The limit is inclusive: with debug level 4, a report of level 5 is dropped and one of level
    // 4 is written.
    CReportObject object(DeviceConfig("DUT", 4));
    ClearReport();
    const unsigned char data[] = {'x'};
    EXPECT_FALSE(object.ReportDebug(5, "", "hidden"));
    EXPECT_FALSE(object.ReportRxData(5, data, 1));
    // The file was removed above, so its absence proves that neither dropped report wrote even an
    // empty line.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "report.txt"));

    EXPECT_FALSE(object.ReportDebug(4, "", "shown"));
    // Errors do not look at the level.
    EXPECT_FALSE(object.ReportError(99, "", "bad"));
    EXPECT_EQ(ReportLines(),
              (std::vector<std::string>{"DUT              ++  shown", "DUT              !-  bad"}));
}

TEST_F(ReportTest, EachReportKindWritesItsMarker)
{
    struct Case {
        const char* name;
        std::function<bool(CReportObject&)> report;
        const char* line;
    };
    const unsigned char data[] = {'h', 'i'};
    // The expected lines are written with a one-letter name and no padding, which the loop adds.
    // The two blanks after most markers are one from the line layout and one that starts the
    // report text; data lines have just the first.
    const Case cases[] = {
        {"debug", [](CReportObject& o) { return o.ReportDebug(1, "", "t1", "t2", "t3"); }, "D ++  t1t2t3"},
        {"info", [](CReportObject& o) { return o.ReportInfo(1, "", "i"); }, "D --  i"},
        {"CT", [](CReportObject& o) { return o.ReportCT(1, "", "c"); }, "D CT  c"},
        {"error", [](CReportObject& o) { return o.ReportError(1, "", "e"); }, "D !-  e"},
        {"warning", [](CReportObject& o) { return o.ReportWarning(1, "", "w"); }, "D ** WARNING:  w"},
        {"info incident", [](CReportObject& o) { return o.ReportInfoIncident("", "n"); }, "D --  n"},
        {"received", [&](CReportObject& o) { return o.ReportRxData(1, data, 2); }, "D <- hi"},
        {"sent", [&](CReportObject& o) { return o.ReportTxData(1, data, 2); }, "D -> hi"},
    };
    Install();
    CReportObject object(DeviceConfig("D", 1));
    for (const Case& c : cases) {
        ClearReport();
        EXPECT_FALSE(c.report(object)) << c.name;
        std::string expected = c.line;
        // Widens the name column to 16: "D ++  t1t2t3" becomes "D", 15 blanks, then " ++  t1t2t3".
        expected.insert(1, 15, ' ');
        EXPECT_EQ(ReportLines(), std::vector<std::string>{expected}) << c.name;
    }
}

TEST_F(ReportTest, OriginShowsOnlyFromVerboseLevelTwo)
{
    struct Case {
        int verbose;
        const char* origin;
        const char* text;
    };
    // The origin needs both a verbose level of at least 2 and a non-empty string. Otherwise the
    // text starts with a single blank in its place, so " abc" and not "abc".
    const Case cases[] = {{1, "X", " abc"}, {2, "X", "X - abc"}, {2, "", " abc"}, {0, "X", " abc"}};
    Install();
    for (const Case& c : cases) {
        CReportObject object(DeviceConfig("DUT", 4, c.verbose));
        object.ReportInfo(0, c.origin, "abc");
        EXPECT_EQ(object.GetReportText(), c.text) << "verbose " << c.verbose << " origin " << c.origin;
    }
}

TEST_F(ReportTest, ReportTextIsCutAndTheLineStaysWithinItsBuffer)
{
    // Runs once without and once with the time stamp, which lengthens the prefix and leaves less
    // room for the text.
    for (int verbosity : {0, 3}) {
        Install();
        Reporter::Instance()->RaiseVerbosity(verbosity);
        CReportObject object(DeviceConfig("A-VERY-LONG-DEVICE-NAME", 4));
        ClearReport();
        object.ReportWarning(0, "", std::string(700, 'a'), std::string(700, 'b'));
        // The 1400 characters are cut to 1022, counting the leading blank: 1 + 700 of 'a' + 321 of
        // 'b'.
        EXPECT_EQ(object.GetReportText().size(), 1022u);
        const std::string report = Report();
        EXPECT_LE(report.size(), 1022u) << "verbosity " << verbosity;
        // The line has its own limit, which includes the prefix and the line end. The text has to
        // give way, so CR LF survives the cut, and the last character kept is still a 'b'.
        EXPECT_EQ(report.substr(report.size() - 3), "b\r\n");
        // The first CR LF is also the last, so the long text stays one line.
        EXPECT_EQ(report.find("\r\n"), report.size() - 2);
    }
}

TEST_F(ReportTest, NameColumnIsSixteenWide)
{
    struct Case {
        std::string name;
        std::string column;
    };
    // Longer names are cut and shorter ones padded, so markers line up; an empty name still takes
    // its 16 blanks.
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
        {"abc", "abc" + std::string(13, ' ')},
        {"", std::string(16, ' ')},
    };
    Reporter& reporter = Install();
    for (const Case& c : cases) {
        ClearReport();
        // At debug level 1 construction adds no lines, so the report can be compared whole without
        // clearing it again.
        CReportObject object(DeviceConfig(c.name, 1));
        object.ReportInfo(0, "", "t");
        EXPECT_EQ(Report(), c.column + " --  t\r\n");
        // Only the printed column is cut; the object keeps the full name.
        EXPECT_EQ(object.GetDeviceName(), c.name);
    }
    ClearReport();
    // With empty text the line ends right after the marker, without a trailing blank.
    reporter.WriteReportLine("N", "MK", "");
    EXPECT_EQ(Report(), "N" + std::string(15, ' ') + " MK\r\n");
}

TEST_F(ReportTest, TimeStampAppearsOnceVerbosityWasRaised)
{
    Reporter& reporter = Install();
    reporter.WriteInfoLine("D", " one");
    reporter.RaiseVerbosity(2);
    // The highest value asked for so far counts, so raising to 1 after 2 changes nothing.
    reporter.RaiseVerbosity(1);
    EXPECT_EQ(reporter.HighestVerbosity(), 2);
    reporter.WriteInfoLine("D", " two");
    const auto lines = ReportLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "D                --  one");
    // The hour may start with a blank instead of a digit. The 16 blanks after D are 15 of padding
    // and the one before the marker.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[[ \d]\d:\d\d:\d\d\] D {16}--  two)"))) << lines[1];
}

TEST_F(ReportTest, DataIsEscapedByteByByte)
{
    struct Case {
        std::string data;
        std::size_t capacity;
        std::string escaped;
    };
    // The capacity counts the terminating zero, so 8 leaves room for the 7 characters of "ab<CR>c"
    // and 1 leaves room for none. '}' passes unchanged while '%' and '~' are escaped. Explicit
    // lengths are given where the data holds a zero byte or must not depend on one.
    const Case cases[] = {
        {std::string("\x41\x0d\x0a\x25\x7e\xff", 6), 1024, "A<CR><LF><25><7E><FF>"},
        {" }", 1024, " }"},
        {std::string("\0\x1f\x7f\x80", 4), 1024, "<00><1F><7F><80>"},
        // Only whole pieces fit: "ab" and then "<CR>" needs 4 of the 3 left.
        {"ab\rc", 6, "ab"},
        {"ab\rc", 8, "ab<CR>c"},
        {"abc", 1, ""},
        {std::string(2000, 'z'), 1024, std::string(1023, 'z')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Reporter::EscapeReportData(c.data, c.capacity), c.escaped) << c.escaped;

    Install();
    CReportObject object(DeviceConfig("D", 2));
    ClearReport();
    const unsigned char bytes[] = {0x41, 0x0D, 0x0A, 0x25, 0x7E, 0xFF};
    object.ReportRxData(1, bytes, 6);
    // Text reports are escaped the same way.
    object.ReportInfo(1, "", "50%\r\n");
    EXPECT_EQ(ReportLines(),
              (std::vector<std::string>{"D" + std::string(15, ' ') + " <- A<CR><LF><25><7E><FF>",
                                        "D" + std::string(15, ' ') + " --  50<25><CR><LF>"}));
}

TEST_F(ReportTest, DataLengthZeroWritesNothingAndNegativeIsRefused)
{
    Install();
    CReportObject object(DeviceConfig("D", 2));
    ClearReport();
    const unsigned char byte = 'x';
    // An empty block is accepted without a line, whereas a negative length is refused, both
    // through the object and directly at the reporter.
    EXPECT_FALSE(object.ReportTxData(1, &byte, 0));
    EXPECT_TRUE(object.ReportTxData(1, &byte, -1));
    EXPECT_TRUE(Reporter::Instance()->WriteRxLine("D", &byte, -5));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "report.txt"));
}

TEST_F(ReportTest, SummariesCountAndResetAndWait)
{
    Reporter& reporter = Install();
    CReportObject object(DeviceConfig("D", 1));
    ClearReport();

    object.ReportFailed(0, "", "first");
    // A summary clears both counters once its line is written, so the next one starts from zero.
    EXPECT_EQ(reporter.ErrorCount(), 0);
    EXPECT_EQ(reporter.WarningCount(), 0);

    object.ReportError(0, "", "e1");
    object.ReportError(0, "", "e2");
    object.ReportWarning(0, "", "w1");
    EXPECT_EQ(reporter.ErrorCount(), 2);
    EXPECT_EQ(reporter.WarningCount(), 1);
    object.ReportPassed(0, "", "second");
    EXPECT_EQ(reporter.ErrorCount(), 0);
    EXPECT_EQ(reporter.WarningCount(), 0);

    const std::string pad(15, ' ');
    // The first summary says 1 errors although no error was reported before it, because a failure
    // never shows zero. The second counts the two errors and one warning that came in between.
    EXPECT_EQ(ReportLines(), (std::vector<std::string>{
                                 "D" + pad + " !! FAIL:  1 errors, 0  warnings -  first",
                                 "D" + pad + " !-  e1",
                                 "D" + pad + " !-  e2",
                                 "D" + pad + " ** WARNING:  w1",
                                 "D" + pad + " == PASS:  2 errors, 1  warnings -  second",
                             }));
    // Each summary pauses once for 100 ms; the ordinary reports between them add no pause.
    EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{100ms, 100ms}));
}

TEST_F(ReportTest, OnlyTheFirstExternalLogFileReceivesLines)
{
    Install();
    Config first = DeviceConfig("ONE", 4);
    first.ExternalLogFileName = (dir_ / "ext1.txt").string();
    Config second = DeviceConfig("TWO", 4);
    second.ExternalLogFileName = (dir_ / "ext2.txt").string();
    // The order of construction decides: the first object sets the log name, and the name asked
    // for by the second is then ignored.
    CReportObject one(first);
    CReportObject two(second);
    two.ReportInfo(0, "", "from two");

    EXPECT_FALSE(std::filesystem::exists(dir_ / "ext2.txt"));
    EXPECT_EQ(Reporter::Instance()->ExternalLogFileName(), first.ExternalLogFileName);
    const std::string ext = ReadFile(dir_ / "ext1.txt");
    EXPECT_NE(ext.find("TWO              --  from two\r\n"), std::string::npos);
    // The second object's configuration lines still quote its own file name, but they land in the
    // first object's log.
    EXPECT_NE(ext.find("TWO              ++  ExternalLogFileName: " + second.ExternalLogFileName),
              std::string::npos);
    // Lines logged before the name was set only reach the report file.
    EXPECT_EQ(ext.find("ONE              ++  WorkingPath: "), std::string::npos);
    EXPECT_NE(Report().find("ONE              ++  WorkingPath: "), std::string::npos);
}

TEST_F(ReportTest, ConfigurationDumpWritesTheFieldsInOrder)
{
    Install();
    Config config = DeviceConfig("DUT", 4, 3);
    config.WorkingPath = "/w/";
    config.ServerPath = "/s/";
    config.ExternalLogFileName = (dir_ / "ext.txt").string();
    CReportObject object(config);
    const std::string ext = "ExternalLogFileName: " + config.ExternalLogFileName;
    const std::string p = "DUT              ++  ";
    // The external log name is expected twice, at the end of the dump. No line has a time stamp,
    // although the config asks for verbose level 3.
    EXPECT_EQ(ReportLines(),
              (std::vector<std::string>{p + "WorkingPath: /w/", p + "ServerPath: /s/", p + "DeviceName: DUT",
                                        p + "DebugLevel: 4", p + "ReportVerboseLevel: 3", p + ext, p + ext}));
}

TEST_F(ReportTest, WithoutReportFileLinesGoToStandardOutput)
{
    Install(0, "");
    // Capture starts after the install, so it holds just the one line.
    testing::internal::CaptureStdout();
    Reporter::Instance()->WriteInfoLine("D", " hello");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "D                --  hello\r\n");
}

TEST_F(ReportTest, FailedFileWriteIsRetriedAndNotedOnceItWorksAgain)
{
    // The folder "later" does not exist yet, so opening the file fails until it is created below.
    const std::string name = (dir_ / "later" / "report.txt").string();
    Reporter& reporter = Install(0, "later/report.txt");

    // The result is false even though the line is lost; the failure shows only in the ten pauses
    // of 50 ms and in the later notice.
    EXPECT_FALSE(reporter.WriteInfoLine("D", " lost"));
    EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>(10, 50ms));

    std::filesystem::create_directory(dir_ / "later");
    reporter.WriteInfoLine("D", " one");
    reporter.WriteInfoLine("D", " two");
    // The notice follows the first line that gets through and is not repeated after the second.
    // The lost line is not written later.
    EXPECT_EQ(ReadFile(name), "D                --  one\r\n"
                              "There was an exception in write on " +
                                  name + "\r\n" + "D                --  two\r\n");
}

TEST_F(ReportTest, FailedPrintIsNotedInTheExternalLog)
{
    // On Linux this device accepts an open but fails writes for lack of space, which makes
    // printing fail on demand.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    Reporter& reporter = Install(0, "");
    reporter.SetConsole(full);
    reporter.SetExternalLogFileName((dir_ / "ext.txt").string());
    reporter.WriteInfoLine("D", " one");
    reporter.WriteInfoLine("D", " two");
    std::fclose(full);
    // The reporter must not keep the closed stream, so it is pointed back at standard output
    // before anything else is written.
    reporter.SetConsole(stdout);
    // Unlike the file notice, this one comes after each failed line, because the external log
    // itself still works.
    EXPECT_EQ(ReadFile(dir_ / "ext.txt"), "D                --  one\r\n"
                                          "There was an exception in printf\r\n"
                                          "D                --  two\r\n"
                                          "There was an exception in printf\r\n");
    // Two lines with ten attempts each.
    EXPECT_EQ(waits_.size(), 20u);
}

TEST_F(ReportTest, WithoutOutputXmlNoRecordEverExists)
{
    Reporter& reporter = Install(0);
    Config config = DeviceConfig("D", 1);
    config.ResultTestItem = "Item";
    CReportObject object(config);
    object.ReportError(0, "", "e");
    object.ReportWarning(0, "", "w");
    object.ReportInfoIncident("", "i");
    object.ReportFailed(0, "", "f");
    // With no record there is nothing to name, so the call is refused; the reports above still
    // reach the report file.
    EXPECT_TRUE(reporter.SetResultTestItem("x"));
    EXPECT_EQ(reporter.ResultRecord(), nullptr);
    // One line each for the error, warning, incident and failure; debug level 1 keeps
    // configuration lines out of the count.
    EXPECT_EQ(ReportLines().size(), 4u);
    Reporter::Install(nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "output.xml"));
}

TEST_F(ReportTest, IncidentsAndSummariesGoIntoOutputXml)
{
    Reporter& reporter = Install(1);
    ASSERT_NE(reporter.ResultRecord(), nullptr);
    Config config = DeviceConfig("D", 1);
    config.ResultTestItem = "Run <1>";
    CReportObject object(config);
    object.ReportError(0, "", "bad & worse");
    object.ReportWarning(0, "", "careful");
    object.ReportInfoIncident("", "note");
    object.ReportPassed(0, "", "done");
    object.ReportFailed(0, "", "broke");
    // The record keeps its own counters. They still show the one warning after the passing summary
    // has reset the reporter's, and the failing summary does not raise the error count to 2.
    EXPECT_EQ(reporter.ResultRecord()->ErrorCount(), 1);
    EXPECT_EQ(reporter.ResultRecord()->WarningCount(), 1);
    // The record is written out when its reporter goes, so the file can be read only after this.
    Reporter::Install(nullptr);

    const std::string xml = ReadFile(dir_ / "output.xml");
    EXPECT_NE(xml.find("TestItem=\"Run &lt;1&gt;\""), std::string::npos) << xml;
    std::vector<std::string> messages;
    // Picks severity and message out of neighbouring elements. Stopping the message at '<' works
    // because a '<' inside the text is written as an entity.
    const std::regex message("<Severity>(\\w+)</Severity>\r\n\t\t<Message>([^<]*)</Message>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), message); it != std::sregex_iterator(); ++it)
        messages.push_back((*it)[1].str() + ":" + (*it)[2].str());
    // Summaries become incidents too: a pass as Info, a failure as Error. The last one counts 1
    // errors, 0 warnings because the pass before it reset the counters.
    EXPECT_EQ(messages, (std::vector<std::string>{"Error:bad &amp; worse", "Warning:careful", "Info:note",
                                                  "Info:1 errors, 1  warnings -  done",
                                                  "Error:1 errors, 0  warnings -  broke"}));
    // The well-formedness check runs only where xmllint is installed; elsewhere the test passes
    // without it.
    if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("xmllint --noout '" + (dir_ / "output.xml").string() + "'").c_str()), 0);
    }
}

TEST_F(ReportTest, DiscardedResultWritesNoOutputXml)
{
    Reporter& reporter = Install(1);
    CReportObject object(DeviceConfig("D", 1));
    object.ReportError(0, "", "e");
    // The answer is true here just as it is without a reporter, so the emptied file name below is
    // what shows that the discard took effect.
    EXPECT_TRUE(object.DiscardResult());
    EXPECT_EQ(reporter.ResultRecord()->FileName(), "");
    Reporter::Install(nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "output.xml"));
}

TEST_F(ReportTest, RecordThatTakesNoMoreIncidentsGivesAWarningLine)
{
    struct Case {
        const char* name;
        std::function<void(CReportObject&)> report;
        std::string warning;
        std::string line;
    };
    // The order of the cases matters. The failure shows the one error and one warning of the first
    // two cases, and the pass after it shows zeros because the failure reset them. Moving a case
    // changes the expected counts.
    const Case cases[] = {
        {"error", [](CReportObject& o) { o.ReportError(0, "", "e"); },
         "Can not add Error Incident in output.xml", "!-  e"},
        {"warning", [](CReportObject& o) { o.ReportWarning(0, "", "w"); },
         "Can not add Warning Incident in output.xml", "** WARNING:  w"},
        {"info", [](CReportObject& o) { o.ReportInfoIncident("", "i"); },
         "Can not add Info Incident in output.xml", "--  i"},
        {"fail", [](CReportObject& o) { o.ReportFailed(0, "", "f"); },
         "Can not add Error Incident in output.xml", "!! FAIL:  1 errors, 1  warnings -  f"},
        {"pass", [](CReportObject& o) { o.ReportPassed(0, "", "p"); },
         "Can not add PASS message in output.xml", "== PASS:  0 errors, 0  warnings -  p"},
    };
    Reporter& reporter = Install(1);
    CReportObject object(DeviceConfig("D", 1));
    // Once its file is written the record refuses incidents. The cases share one reporter, so the summaries
    // count the incidents of the cases before them.
    ASSERT_FALSE(reporter.ResultRecord()->WriteResultFile());
    const std::string pad(15, ' ');
    for (const Case& c : cases) {
        ClearReport();
        c.report(object);
        // The refusal is noted first and the report itself still follows, so no report is lost.
        // The notice has one blank after "WARNING:" because its text does not start with a blank
        // as object texts do.
        EXPECT_EQ(ReportLines(), (std::vector<std::string>{"D" + pad + " ** WARNING: " + c.warning,
                                                           "D" + pad + " " + c.line}))
            << c.name;
    }
}

TEST_F(ReportTest, MonitorGetsEveryLineWhenItsChannelOpens)
{
    struct FakeMonitor : ReportMonitor {
        explicit FakeMonitor(bool usable, std::vector<std::string>* sink) : usable_(usable), sink_(sink) {}
        bool IsUsable() const override { return usable_; }
        // Stores a copy, since the view need not stay valid after the call.
        void Write(std::string_view line) override { sink_->emplace_back(line); }
        bool usable_;
        std::vector<std::string>* sink_;
    };
    std::vector<Config> built;
    std::vector<std::string> sent;
    // Captured by reference, so the same factory can first hand out an unusable monitor and later
    // a usable one.
    bool opens = false;
    Reporter::SetMonitorFactory([&](const Config& c) {
        built.push_back(c);
        return std::make_unique<FakeMonitor>(opens, &sent);
    });

    Reporter& reporter = Install();
    Config config = DeviceConfig("D", 1);
    config.MonitorServerAddress = "127.0.0.1";
    config.MonitorServerPort = "5000";
    config.MonitorClientName = "me";
    config.MonitorClientPort = "6000";

    // The factory does return a monitor, but one that is not usable is not kept. The next object
    // with a monitor address therefore tries again, which explains the two built configs.
    CReportObject closed(config);
    EXPECT_FALSE(reporter.HasMonitor());
    opens = true;
    CReportObject open(config);
    EXPECT_TRUE(reporter.HasMonitor());
    ASSERT_EQ(built.size(), 2u);
    // The factory gets a config made for the channel: the server address and port arrive as
    // channel host and port, and the monitor address itself is left empty.
    const Config& c = built[1];
    EXPECT_EQ(c.ChnlType, 2);
    EXPECT_EQ(c.ChnlHost, "127.0.0.1");
    EXPECT_EQ(c.ChnlPort, "5000");
    EXPECT_TRUE(c.MonitorUseClient);
    EXPECT_EQ(c.MonitorClientName, "me");
    EXPECT_EQ(c.MonitorClientPort, "6000");
    EXPECT_FALSE(c.ChnlServerMode);
    EXPECT_EQ(c.Debug, 1);
    EXPECT_EQ(c.MonitorServerAddress, "");

    // An existing monitor is kept: no further channel is built.
    EXPECT_FALSE(reporter.ConnectMonitor("h", "1", "", ""));
    EXPECT_EQ(built.size(), 2u);
    open.ReportInfo(0, "", "watched");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "D                --  watched\r\n");
}

TEST_F(ReportTest, MonitorWithoutChannelLibraryNeverOpens)
{
    // SetUp cleared the factory, so nothing can build a channel and the connection is refused.
    Reporter& reporter = Install();
    EXPECT_TRUE(reporter.ConnectMonitor("127.0.0.1", "5000", "", ""));
    EXPECT_FALSE(reporter.HasMonitor());
}

TEST_F(ReportTest, ReportNameIsCopiedWithinTheGivenSize)
{
    struct Case {
        int size;
        bool buffer;
        bool result;
        std::string copied;
    };
    // The size includes the terminating zero: 4 gives "ABC", and 1 gives an empty string but still
    // succeeds. Sizes of zero or less are refused with the buffer unchanged, and so is a null
    // buffer with a valid size.
    const Case cases[] = {
        {0, true, true, "unset"}, {-3, true, true, "unset"},   {1, true, false, ""},
        {4, true, false, "ABC"},  {50, true, false, "ABCDEF"}, {8, false, true, ""},
    };
    Install();
    CReportObject object(DeviceConfig("ABCDEF", 1));
    for (const Case& c : cases) {
        // The 'z' filling makes a forgotten terminator visible, as the string would then run on
        // into old characters.
        std::vector<char> buffer(64, 'z');
        std::snprintf(buffer.data(), buffer.size(), "unset");
        EXPECT_EQ(object.GetReportName(c.buffer ? buffer.data() : nullptr, c.size), c.result) << c.size;
        if (c.buffer) {
            EXPECT_EQ(std::string(buffer.data()), c.copied) << c.size;
        }
    }
}

} // namespace
