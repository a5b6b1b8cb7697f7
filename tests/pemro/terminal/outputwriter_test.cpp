/*
 * Checks how received text is turned into a main view, a hex view and log lines, and how the log
 * lines reach a file. Each AppendOutput call feeds the three outputs from the same text, but they
 * differ: the main view folds runs of CR, drops NULs and holds back a CR at the end of a text, the
 * hex view shows the bytes as they came, and the log prefixes its lines. The writer keeps state
 * between calls, so the same text can come out differently after another one. Recorders stand in
 * for the views and the log, except in the log file tests, which write real files.
 */
#include "pemro/terminal/outputwriter.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pemro/terminal/terminallog.h"
#include "platform/folders.h"
#include "support/linkrecorders.h"
#include "support/tempdir.h"
#include "support/terminalrecorders.h"

namespace {

using pemro::CharFormat;
using pemro::TerminalView;

const pemro::LocalTime& kNow = testsupport::kTerminalNow;
const std::string& S = testsupport::kTerminalNowViewStamp;
const std::string B(14, ' '); // its width in blanks
const std::string& kLogStamp = testsupport::kTerminalNowLogStamp;

struct RecordingViews : testsupport::RecordingViews {
    std::vector<std::string> Of(TerminalView view) const
    {
        // The two views are written in different formats, so the format has to be picked along
        // with the view.
        return Texts(view, view == TerminalView::Main ? CharFormat::Received : CharFormat::ReceivedHex);
    }
    std::string Main() const
    {
        // Joins the texts of separate calls, so a comparison with Main() does not depend on how
        // the writer cut its output; Of() is the one to use where the cuts matter.
        std::string all;
        for (const std::string& text : Of(TerminalView::Main))
            all += text;
        return all;
    }
};

using testsupport::RecordingLog;

struct Case {
    const char* name;
    // The split matters: "OK\r" followed by "\nNEXT" exercises the CR held back between calls,
    // which the joined text would not.
    std::vector<std::string> texts; // handed over one call each
    pemro::OutputOptions options;
    bool comment = false;
    bool commandOutput = false;
    std::string main;
    std::vector<std::string> hex;
    std::vector<std::string> log;
};

// GoogleTest finds this function by its name and signature and prints the case name on a failure
// instead of a dump of the object.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

pemro::OutputOptions Options(bool timeStamp, bool locEcho, bool hex, std::string_view command = {})
{
    pemro::OutputOptions options;
    options.timeStamp = timeStamp;
    options.locEchoTimeStamp = locEcho;
    options.hexView = hex;
    options.commandText = command;
    return options;
}

using namespace std::string_literals;

// In the first case "AT\r\r\nOK\r\n" gives two stamped lines in the main view, with one CR before
// each LF, a single hex line of all nine bytes and two log lines. A CR at the end of a text waits
// for the next one: if that begins with LF or CR, the waiting CR is dropped and the new line end
// counts alone, so "OK\r" and "\nNEXT" show "OK\nNEXT"; if it begins with something else, the CR
// is written first. The log does not wait, so its line keeps that CR in front of its own line end.
const Case kCases[] = {
    {"EchoAndOkStamped",
     {"AT\r\r\nOK\r\n"},
     Options(true, false, true, "AT"),
     false,
     false,
     S + "AT\r\n" + S + "OK\r\n",
     {S + "41 54 0d 0d 0a 4f 4b 0d 0a \r\n"},
     {"<<<:  AT\r\n", "<<<:  OK\r\n"}},
    {"PlainWithoutStamps",
     {"AT\r\r\nOK\r\n"},
     Options(false, false, false, "AT"),
     false,
     false,
     "AT\r\nOK\r\n",
     {},
     {"<<<:  AT\r\n", "<<<:  OK\r\n"}},
    {"LeadingLineEndNotLogged",
     {"\r\nOK\r\n"},
     Options(false, false, false),
     false,
     false,
     "\r\nOK\r\n",
     {},
     {"<<<:  OK\r\n"}},
    {"LineEndAloneLogsEmptyLine",
     {"\r\n"},
     Options(false, false, false),
     false,
     false,
     "\r\n",
     {},
     {"<<<:  \r\n"}},
    {"LineEndSplitAcrossTexts",
     {"OK\r", "\nNEXT"},
     Options(true, false, false),
     false,
     false,
     S + "OK" + "\n" + S + "NEXT",
     {},
     {"<<<:  OK\r\r\n", "<<<:  \nNEXT\r\n"}},
    {"LocEchoOnlyIndentsReceivedLines",
     {"AT\r\r\nOK\r\n"},
     Options(false, true, false, "AT"),
     false,
     false,
     S + "AT\r\n" + B + "OK\r\n",
     {},
     {"<<<:  AT\r\n", "<<<:  OK\r\n"}},
    {"LocEchoOnlyWithoutEcho",
     {"RING\r\n"},
     Options(false, true, false, "AT"),
     false,
     false,
     B + "RING\r\n",
     {},
     {"<<<:  RING\r\n"}},
    {"CommentEndsItsOwnLine",
     {"hello\r\n"},
     Options(true, false, false),
     true,
     false,
     S + "hello\r\n",
     {},
     {"###:  hello\r\n"}},
    {"CommentEndingInCrGetsOneLineEnd",
     {"hello\r"},
     Options(false, false, false),
     true,
     false,
     "hello\r\n",
     {},
     {"###:  hello\r\r\n"}},
    {"CommentMarkerSetsCommentFlag",
     {"VH##COMMENT x\r\nsecond"},
     Options(false, false, false),
     false,
     false,
     "VH##COMMENT x\r\nsecond\r\n",
     {},
     {"###:  VH##COMMENT x\r\n", "###:  second\r\n"}},
    {"CommandOutputEndsItsOwnLine",
     {"+CSQ: 9"},
     Options(false, false, false),
     false,
     true,
     "+CSQ: 9\r\n",
     {},
     {"<<<:  +CSQ: 9\r\n"}},
    {"OneCharacterGetsNoStamp", {"K"}, Options(true, false, false), false, false, "K", {}, {"<<<:  K\r\n"}},
    {"OneCharacterEchoIsStamped",
     {"K"},
     Options(false, true, false, "K"),
     false,
     false,
     S + "K",
     {},
     {"<<<:  K\r\n"}},
    {"EmptyTextShowsNothing", {""s}, Options(true, true, true), false, false, "", {}, {"<<<:  \r\n"}},
    {"NulsLeftOutOfMainViewKeptInLog",
     {"A\0B\r\n"s},
     Options(false, false, true),
     false,
     false,
     "AB\r\n",
     {S + "41 00 42 0d 0a \r\n"},
     {"<<<:  A\0B\r\n"s}},
    {"HighBytesAsIs",
     {"\x80\xff\r\n"},
     Options(false, false, true),
     false,
     false,
     "\x80\xff\r\n",
     {S + "80 ff 0d 0a \r\n"},
     {"<<<:  \x80\xff\r\n"}},
    {"EveryHexTextStartsAStampedLine",
     {"AT", "OK"},
     Options(false, false, true),
     false,
     false,
     "ATOK",
     {S + "41 54 \r\n", S + "4f 4b \r\n"},
     {"<<<:  AT\r\n", "<<<:  OK\r\n"}},
    {"TrailingCrNotShown",
     {"OK\r\r"},
     Options(false, false, false),
     false,
     false,
     "OK",
     {},
     {"<<<:  OK\r\r\n"}},
    // A CR that no LF follows still ends its line: the next text begins a line of its own.
    {"BareCrEndsItsLineBeforeTheNextText",
     {"\r\r Switch on the module to link it to YUB\r\r", "AT#SHDN\r\r\nOK\r\n"},
     Options(false, false, false),
     false,
     false,
     "\r Switch on the module to link it to YUB\rAT#SHDN\r\nOK\r\n",
     {},
     {"<<<:  \r Switch on the module to link it to YUB\r\r\n", "<<<:  AT#SHDN\r\n", "<<<:  OK\r\n"}},
    {"CrRunSplitAcrossTextsIsOneLineEnd",
     {"AT\r", "\r\nOK\r\n"},
     Options(false, false, false),
     false,
     false,
     "AT\r\nOK\r\n",
     {},
     {"<<<:  AT\r\r\n", "<<<:  OK\r\n"}},
    {"AnEmptyTextKeepsTheCrWaiting",
     {"OK\r", ""s, "\nNEXT"},
     Options(false, false, false),
     false,
     false,
     "OK\nNEXT",
     {},
     {"<<<:  OK\r\r\n", "<<<:  \r\n", "<<<:  \nNEXT\r\n"}},
};

class Writer : public testing::TestWithParam<Case> {};

TEST_P(Writer, FormatsViewsAndLog)
{
    const Case& c = GetParam();
    RecordingViews views;
    RecordingLog log;
    pemro::OutputWriter writer(views, log);
    // Both flags go in before the first text, as they decide how that text's line is ended and
    // which prefix it gets in the log.
    writer.SetCommentFlag(c.comment);
    writer.SetCommandOutputFlag(c.commandOutput);
    for (const std::string& text : c.texts)
        writer.AppendOutput(text, c.options, kNow);
    EXPECT_EQ(views.Main(), c.main);
    EXPECT_EQ(views.Of(TerminalView::Hex), c.hex);
    EXPECT_EQ(log.lines, c.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, Writer, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// With logging off the views get the same text and the log is not even asked to write.
TEST(WriterState, LoggingOffBuildsNoLogLines)
{
    RecordingViews logged, unlogged;
    RecordingLog on, off;
    off.logging = false;
    pemro::OutputWriter a(logged, on), b(unlogged, off);
    for (const char* text : {"AT\r\r\nOK\r\n", "VH##COMMENT note\r\n", "\r\n+CSQ: 1"}) {
        a.AppendOutput(text, Options(true, false, true), kNow);
        b.AppendOutput(text, Options(true, false, true), kNow);
    }
    // The first text logs AT and OK, the second its comment, and the third one line, because the
    // line end it starts with is not logged: four in all.
    EXPECT_EQ(on.lines.size(), 4u);
    EXPECT_TRUE(off.lines.empty());
    EXPECT_EQ(unlogged.Main(), logged.Main());
    EXPECT_EQ(unlogged.Of(TerminalView::Hex), logged.Of(TerminalView::Hex));
}

TEST(WriterState, HexLineStartFollowsLineEndsAndHexOutput)
{
    RecordingViews views;
    RecordingLog log;
    pemro::OutputWriter writer(views, log);
    writer.AppendOutput("", Options(false, false, true), kNow);
    // An empty text writes nothing to the hex view and still clears the hex line start, which is
    // what leaves "41 42" below without a stamp.
    EXPECT_FALSE(writer.HexLineStart());
    // Without a hex line start the hex output carries on without a stamp.
    writer.AppendOutput("AB", Options(false, false, true), kNow);
    // Hex output ends with its own line end, so the next hex text would begin a line. "CD", which
    // goes to the main view alone and has no line end, takes that away again, and so "EF" is not
    // stamped either.
    EXPECT_TRUE(writer.HexLineStart());
    writer.AppendOutput("CD", Options(false, false, false), kNow);
    EXPECT_FALSE(writer.HexLineStart());
    writer.AppendOutput("EF", Options(false, false, true), kNow);
    writer.AppendOutput("x\r\n", Options(false, false, false), kNow);
    // Here the line start comes from the CR LF in the text itself, since hex output was off for
    // this call.
    EXPECT_TRUE(writer.HexLineStart());
    EXPECT_EQ(views.Of(TerminalView::Hex), (std::vector<std::string>{"41 42 \r\n", "45 46 \r\n"}));
}

TEST(WriterState, OtherOutputEndsTheLineACrLeftOpen)
{
    RecordingViews views;
    RecordingLog log;
    pemro::OutputWriter writer(views, log);
    writer.AppendOutput("YUB\r\r", Options(false, false, false), kNow);
    EXPECT_EQ(views.Main(), "YUB");
    // Before the echo of a command goes into the main view, once.
    writer.EndWithheldLine();
    // The second call must add nothing: the withheld CR was written by the first and is no longer
    // pending.
    writer.EndWithheldLine();
    EXPECT_EQ(views.Main(), "YUB\r");

    // A line that ended whole leaves nothing to end.
    writer.AppendOutput("OK\r\n", Options(false, false, false), kNow);
    writer.EndWithheldLine();
    EXPECT_EQ(views.Main(), "YUB\rOK\r\n");

    // A cleared view has no line left to end.
    writer.AppendOutput("A\r", Options(false, false, false), kNow);
    // Without this call the next text would be shown as "\rB", because "B" does not carry on the
    // waiting CR. With it the pending CR is forgotten and "B" follows "A" directly.
    writer.DropWithheldLine();
    writer.AppendOutput("B", Options(false, false, false), kNow);
    writer.EndWithheldLine();
    EXPECT_EQ(views.Main(), "YUB\rOK\r\nAB");
}

TEST(WriterBig, LongTextIsCutIntoChunks)
{
    RecordingViews views;
    RecordingLog log;
    pemro::OutputWriter writer(views, log);
    const std::string main(20000, 'x');
    writer.AppendOutput(main, Options(true, false, false), kNow);
    // The line end put in after 16384 characters is a cut and not a line of the text, so the
    // remaining 3616 characters get no stamp.
    EXPECT_EQ(views.Of(TerminalView::Main), (std::vector<std::string>{S + std::string(16384, 'x') + "\r\n",
                                                                      std::string(20000 - 16384, 'x')}));

    RecordingViews hexViews;
    pemro::OutputWriter hexWriter(hexViews, log);
    hexWriter.AppendOutput(std::string(5000, 'A'), Options(false, false, true), kNow);
    // Hex lines hold up to 4096 bytes: the first begins with the stamp, and the second, with the
    // remaining 904 bytes, begins with blanks of the same width so that the columns line up.
    std::string first = S, second = B;
    for (int i = 0; i < 4096; ++i)
        first += "41 ";
    for (int i = 4096; i < 5000; ++i)
        second += "41 ";
    EXPECT_EQ(hexViews.Of(TerminalView::Hex), (std::vector<std::string>{first + "\r\n", second + "\r\n"}));
}

// Random texts in random pieces against their rendering byte by byte: the hex view shows every byte as
// "xx " behind the stamp, or the blanks on a line that goes on, in lines of at most kHexChunk bytes; the main
// view shows the lines of the text with one CR for each run of them, a stamp at each line start but before
// the last byte of a text, a line end after each kMainChunk bytes, its CR at the very end held back.
TEST(WriterBig, RandomPiecesMatchTheirByteByByteRendering)
{
    // Lines as a view reads each text it is handed: CR LF, a lone CR and a lone LF each end one.
    const auto lines = [](std::string_view text) {
        std::string ended;
        for (std::size_t at = 0; at < text.size(); ++at) {
            // CR LF is taken as a pair so that it gives one line end, not two; the index then
            // skips the LF.
            const bool crLf = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
            ended += text[at] == '\r' ? '\n' : text[at];
            at += crLf ? 1 : 0;
        }
        return ended;
    };
    // Empty when equal, else where they part: the texts are too long to print whole.
    const auto difference = [](const std::string& got, const std::string& want) -> std::string {
        if (got == want)
            return {};
        // The form with four iterators stops at the end of the shorter string, so a text that is
        // merely cut short is reported at the place where it ends.
        const auto part = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
        const auto at = static_cast<std::size_t>(part.first - got.begin());
        return "at " + std::to_string(at) + ": " + ::testing::PrintToString(got.substr(at, 40)) + " for " +
               ::testing::PrintToString(want.substr(at, 40));
    };
    const auto shown = [&](const RecordingViews& views) {
        std::string all;
        // Each text is converted by itself before joining, as a view would read it. If the writer
        // sent a CR in one text and its LF in the next, that would count as two line ends here and
        // differ from the expected text, which is converted as a whole.
        for (const std::string& text : views.Of(TerminalView::Main))
            all += lines(text);
        return all;
    };
    // A fixed seed gives the same texts at each run of the same build, so a failing round can be
    // repeated.
    std::mt19937 random(43);
    // CR is listed twice, so it makes up a quarter of the bytes and runs of CR, within a text and
    // across two, come up often.
    const char bytes[] = {'\r', '\r', '\n', '\x01', 'A', '\xff', '\x80', ' '};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        RecordingViews plainViews;
        RecordingViews stampedViews;
        RecordingLog log;
        pemro::OutputWriter plain(plainViews, log);
        pemro::OutputWriter stamped(stampedViews, log);
        std::vector<std::string> hex;
        std::string expected;
        std::string expectedStamped;
        bool lineStart = true;
        // Starts as true, so an LF that opens the very first text counts as a full line end. This
        // and lineStart live outside the piece loop because a CR LF may be split between two
        // texts.
        bool crSeen = true;
        for (int piece = 0; piece < 20; ++piece) {
            // About one piece in four may be up to 40000 bytes long, enough to pass both chunk
            // sizes; the rest have 1 to 40 bytes. No piece is empty.
            std::string text(1 + random() % (random() % 4 == 0 ? 40000 : 40), '\0');
            for (char& c : text)
                c = bytes[random() % std::size(bytes)];
            // Between them the two writers cover the hex view and both stamp settings. The command
            // text "A" lets a text that starts with A count as an echo, which is stamped even when
            // it is one byte long.
            plain.AppendOutput(text, Options(false, false, true), kNow);
            stamped.AppendOutput(text, Options(true, false, false, "A"), kNow);

            static constexpr char kDigits[] = "0123456789abcdef";
            for (std::size_t at = 0; at < text.size(); at += pemro::OutputWriter::kHexChunk) {
                // A text's first hex line has the stamp, since the hex output before it ended its
                // line; the lines that go on with the same text have blanks.
                std::string line = at == 0 ? S : B;
                for (const char c : std::string_view(text).substr(at, pemro::OutputWriter::kHexChunk))
                    line += {kDigits[static_cast<unsigned char>(c) >> 4], kDigits[c & 0x0f], ' '};
                hex.push_back(line + "\r\n");
            }
            std::string copy;
            for (const char c : text) {
                // Folds CR runs within this text; a run that goes on from the text before is dealt
                // with further down.
                if (!(c == '\r' && !copy.empty() && copy.back() == '\r'))
                    copy += c;
            }
            std::string out;
            std::string outStamped;
            for (std::size_t pos = 0; pos < copy.size(); ++pos) {
                // The position is one in the folded copy but the length is that of the unfolded
                // text. In "\r\nK" the K is at position 2 of 3 bytes and stays bare, while in
                // "\r\r\nK" it is again at position 2, now of 4 bytes, and is stamped.
                if (lineStart && (pos + 1 < text.size() || (pos == 0 && text.starts_with("A"))))
                    outStamped += S;
                out += copy[pos];
                outStamped += copy[pos];
                // Has to come before crSeen is updated, as it asks about the byte before this one.
                // A lone LF therefore starts no stamped line, and neither does a lone CR.
                lineStart = copy[pos] == '\n' && crSeen;
                crSeen = copy[pos] == '\r';
                // Counted in the folded copy and from the start of each text. lineStart is left
                // alone, so a cut brings no stamp with it.
                if ((pos + 1) % pemro::OutputWriter::kMainChunk == 0) {
                    out += "\r\n";
                    outStamped += "\r\n";
                }
            }
            // A CR that ended the text before carries its run on.
            for (auto [all, next] : {std::pair{&expected, &out}, std::pair{&expectedStamped, &outStamped}}) {
                // Drops the earlier CR of the two that meet, so "AT\r" and "\r\n" join to
                // "AT\r\n".
                if (all->ends_with('\r') && next->starts_with('\r'))
                    all->pop_back();
                *all += *next;
            }
        }
        const std::vector<std::string> hexShown = plainViews.Of(TerminalView::Hex);
        // Stops the test if the counts differ, as the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(hexShown.size(), hex.size());
        for (std::size_t i = 0; i < hex.size(); ++i)
            EXPECT_EQ(difference(hexShown[i], hex[i]), "") << "hex line " << i;
        for (std::string* all : {&expected, &expectedStamped}) {
            // Nothing ends the withheld line in this test, so a CR at the very end is still inside
            // the writer and must not be expected in the view. The folding above leaves one at
            // most.
            if (all->ends_with('\r'))
                all->pop_back();
        }
        EXPECT_EQ(difference(shown(plainViews), lines(expected)), "");
        EXPECT_EQ(difference(shown(stampedViews), lines(expectedStamped)), "");
    }
}

// The log file

class LogFile : public testing::Test {
protected:
    testsupport::TempDir dir{"log"};
    testsupport::RecordingNotice notice;
};

TEST_F(LogFile, DefaultNameTakesTheFirstFreeNumber)
{
    EXPECT_EQ(pemro::DefaultLogFile(dir.path()).name, "ATCommands_LogFile.log");
    testsupport::WriteFile(dir / "ATCommands_LogFile.log", "");
    testsupport::WriteFile(dir / "ATCommands_LogFile1.log", "");
    // The plain name and number 1 are taken, so the search goes on to 2; the files are empty,
    // which shows that it is existence that counts.
    const pemro::LogFileName file = pemro::DefaultLogFile(dir.path());
    EXPECT_EQ(file.name, "ATCommands_LogFile2.log");
    EXPECT_EQ(file.path, dir / "ATCommands_LogFile2.log");
    EXPECT_EQ(pemro::DataFolder(), platform::DataHome() / "Vorel" / "RUVO" / "DATA");
}

TEST_F(LogFile, ChosenNameKeepsOneLogSuffix)
{
    EXPECT_EQ(pemro::ChosenLogFile("trace.log", "/x/trace.log").path, "/x/trace.log");
    const pemro::LogFileName bare = pemro::ChosenLogFile("trace", "/x/trace");
    EXPECT_EQ(bare.name, "trace.log");
    // The suffix is added to the path as well as to the name, so the status text and the file on
    // disk agree.
    EXPECT_EQ(bare.path, "/x/trace.log");

    pemro::TerminalLog log(notice, pemro::ChosenLogFile("trace", "/x/trace"));
    EXPECT_EQ(log.StatusText(), "Log file: -disabled-");
    log.SetLogging(true);
    EXPECT_EQ(log.StatusText(), "Log file: trace.log");
}

TEST_F(LogFile, AppendsStampedLinesWithCrLfIntoTheDataFolder)
{
    // The data folder does not exist yet in a fresh home.
    pemro::TerminalLog log(notice, pemro::DefaultLogFile(pemro::DataFolder()));
    RecordingViews views;
    pemro::OutputWriter writer(views, log);
    writer.AppendOutput("ignored\r\n", Options(false, false, false), kNow);
    // A text handed over while logging is off must not even create the file, and it is not written
    // later when logging is turned on.
    EXPECT_FALSE(std::filesystem::exists(log.File().path));

    log.SetLogging(true);
    writer.AppendOutput("AT\r\r\nOK\r\n", Options(false, false, false), kNow);
    log.WriteLogLine(">>>:  AT+CSQ\r\n", kNow);
    // The lone LF becomes CR LF in the file, but "feed" gets no stamp: one call to WriteLogLine is
    // one entry.
    log.WriteLogLine("lone\nfeed\r\n", kNow);
    writer.AppendOutput("VH##COMMENT done", Options(false, false, false), kNow);
    EXPECT_EQ(testsupport::ReadFile(log.File().path),
              kLogStamp + "<<<:  AT\r\n" + kLogStamp + "<<<:  OK\r\n" + kLogStamp + ">>>:  AT+CSQ\r\n" +
                  kLogStamp + "lone\r\nfeed\r\n" + kLogStamp + "###:  VH##COMMENT done\r\n");
    EXPECT_TRUE(notice.boxes.empty());
}

TEST_F(LogFile, KeepsEveryByteOfBigAndOddTexts)
{
    const std::filesystem::path path = dir / "big.log";
    testsupport::WriteFile(path, "earlier\r\n"); // appended to, never truncated
    pemro::TerminalLog log(notice, {"big.log", path});
    log.SetLogging(true);
    RecordingViews views;
    pemro::OutputWriter writer(views, log);

    // 10 MB on one line: every byte but CR and LF, NULs and 0x80-0xFF included.
    std::string big;
    // The loop below runs on the size reached and not on i, because skipped bytes do not add to
    // it.
    big.reserve(10 << 20);
    for (std::size_t i = 0; big.size() < (10u << 20); ++i) {
        // Stepping by 7 runs through the byte values, and i / 251 shifts the pattern as it goes,
        // so a block lost or repeated in the file would be likely to show up.
        const auto byte = static_cast<char>((i * 7 + i / 251) & 0xff);
        if (byte != '\r' && byte != '\n')
            big += byte;
    }
    writer.AppendOutput(big, Options(false, false, false), kNow);
    // Long lines and NULs across several lines.
    const std::string a(70000, '\0'), b(100000, '\xe9');
    writer.AppendOutput(a + "\r\n" + b + "\r\nend", Options(false, false, false), kNow);

    const std::string expected = "earlier\r\n" + kLogStamp + "<<<:  " + big + "\r\n" + kLogStamp +
                                 "<<<:  " + a + "\r\n" + kLogStamp + "<<<:  " + b + "\r\n" + kLogStamp +
                                 "<<<:  end\r\n";
    const std::string content = testsupport::ReadFile(path);
    // Compared first, so that lost or doubled bytes are reported as two sizes, which the check on
    // the content below would not tell.
    ASSERT_EQ(content.size(), expected.size());
    EXPECT_TRUE(content == expected); // no dump of 10 MB on a failure
    EXPECT_TRUE(notice.boxes.empty());
}

TEST_F(LogFile, UnwritableFolderIsReportedOnceAndTheSessionGoesOn)
{
    // A file where the folder should be: no permission bits can make that writable, even for root.
    testsupport::WriteFile(dir / "blocked", "");
    pemro::TerminalLog log(notice, {"t.log", dir / "blocked" / "t.log"});
    log.SetLogging(true);
    RecordingViews views;
    pemro::OutputWriter writer(views, log);
    writer.AppendOutput("one\r\ntwo\r\n", Options(false, false, false), kNow);
    writer.AppendOutput("three\r\n", Options(false, false, false), kNow);
    // The views must show the full text although none of these lines could be written to the file.
    EXPECT_EQ(views.Main(), "one\r\ntwo\r\nthree\r\n");
    // Three log lines failed over two calls, yet there is one box: a failure is reported once for
    // as long as it lasts. The test stops here otherwise, because boxes[0] is read next.
    ASSERT_EQ(notice.boxes.size(), 1u);
    EXPECT_NE(notice.boxes[0].text.find((dir / "blocked" / "t.log").string()), std::string::npos);
    EXPECT_NE(notice.boxes[0].text.find("Not a directory"), std::string::npos);
    EXPECT_TRUE(log.Logging());

    // Once the folder can be written the next line gets through, and a new failure is reported again.
    std::filesystem::remove(dir / "blocked");
    writer.AppendOutput("four\r\n", Options(false, false, false), kNow);
    // The missing folder is created on the way. The file holds "four" alone, so the lines that
    // failed earlier are not kept for a later try.
    EXPECT_EQ(testsupport::ReadFile(dir / "blocked" / "t.log"), kLogStamp + "<<<:  four\r\n");
    std::filesystem::remove_all(dir / "blocked");
    testsupport::WriteFile(dir / "blocked", "");
    writer.AppendOutput("five\r\n", Options(false, false, false), kNow);
    // The successful write in between ended the first failure, so this one counts as new and
    // raises the second box.
    EXPECT_EQ(notice.boxes.size(), 2u);
}

} // namespace
