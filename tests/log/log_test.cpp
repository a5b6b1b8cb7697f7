/*
 * Tests the logger with its file policy on real files and real threads. Callers queue lines, a
 * daemon started by start() writes them, and destroying the logger drains the queue and adds two
 * closing lines; a file is therefore read after the logger's scope has ended. RunLogged wraps that
 * sequence and strips the closing lines, and Parse splits an entry into its fields. Tests that
 * care about starting, stopping or the queue limit build the logger themselves. The last test uses
 * the process-wide logger, of which it changes just the level.
 */
#include "log/log.h"
#include "log/logfile.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Logger = logging::logger<logging::file_log_policy>;
using testsupport::ReadFile;
using testsupport::TempDir;

// A line feed ends a line and does not start another, so "a\n" gives one entry and not a second,
// empty one. Text after the last line feed still becomes an entry.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The two lines that close a file, in this order. They carry no number or time and so do not match
// kLine.
const std::string kDaemonEnd = "-Terminating the logger daemon!-";
const std::string kLoggerEnd = "-Logger activity terminated-";

// Number, UTC date, time with seven fractional digits, thread name, prefix, message.
const std::regex kLine(R"(^(\d+) (\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}\.\d{7}) (.*) (DBG|WRN|ERR): (.*)$)");

struct Parsed {
    unsigned long number;
    std::string date, time, thread, prefix, message;
};

Parsed Parse(const std::string& line)
{
    // The match points into line; the returned strings are copies and outlive it.
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    // EXPECT does not stop the function, and std::stoul would throw on an empty group, so a line
    // of the wrong form gives an empty result with number 0.
    if (m.empty())
        return {};
    return {std::stoul(m[1]), m[2], m[3], m[4], m[5], m[6]};
}

// Runs body on a started logger and returns the file's lines once the logger has been destroyed.
template <typename Body> std::vector<std::string> RunLogged(int level, Body body)
{
    TempDir dir("log");
    const auto file = dir / "run.log";
    {
        // The inner scope ends the logger before the file is read. The folder is declared outside
        // it and so outlives the daemon's writing.
        Logger log;
        log.set_level(level);
        log.start(file.string());
        body(log);
    }
    const std::string text = ReadFile(file);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back()) << "every line ends with a line feed";
    EXPECT_EQ(std::string::npos, text.find('\r'));
    auto lines = SplitLines(text);
    EXPECT_GE(lines.size(), 2u);
    // The check above does not stop the function. With fewer than two lines the unsigned size() -
    // 2 would wrap round to a huge index.
    if (lines.size() >= 2) {
        EXPECT_EQ(kDaemonEnd, lines[lines.size() - 2]);
        EXPECT_EQ(kLoggerEnd, lines.back());
        lines.resize(lines.size() - 2);
    }
    return lines;
}

TEST(Logger, LineLayoutNamesAndArguments)
{
    auto lines = RunLogged(1, [](Logger& log) {
        log.set_thread_name("MAIN");
        // Arguments are joined with nothing in between: true and false appear as 1 and 0, and the
        // last three numbers run together. Blanks show up only where an argument brings them.
        log.print<4>("CFPLib::Flash", " code=", -12, ' ', true, false, std::string(" s"),
                     std::uint16_t{65535}, std::int64_t{-5000000000}, std::uint32_t{4000000000u});
        // Names belong to threads, so this one has none although the main thread is MAIN. The join
        // makes sure its line is numbered before the next print.
        std::thread([&] { log.print<3>("tag", "glued"); }).join();
        log.set_thread_name("FlashProgrammerThread");
        log.print<2>("x");
        log.print<1>("y");
    });
    ASSERT_EQ(4u, lines.size());
    const Parsed first = Parse(lines[0]);
    EXPECT_EQ(0u, first.number);
    EXPECT_EQ("MAIN", first.thread);
    EXPECT_EQ("ERR", first.prefix);
    EXPECT_EQ("CFPLib::Flash code=-12 10 s65535-50000000004000000000", first.message);

    // An unnamed thread leaves two spaces between the time and the prefix.
    const Parsed second = Parse(lines[1]);
    EXPECT_EQ(1u, second.number);
    EXPECT_NE(std::string::npos, lines[1].find(second.time + "  WRN: tagglued")) << lines[1];

    const Parsed third = Parse(lines[2]);
    EXPECT_EQ(2u, third.number);
    EXPECT_EQ("FlashProgrammerThread", third.thread) << "naming again replaces the name";
    EXPECT_EQ("DBG", third.prefix);
    EXPECT_EQ("DBG", Parse(lines[3]).prefix);
}

TEST(Logger, TimeStampIsUtcNow)
{
    // A zone far from UTC shows a stamp taken from local time at once.
    const char* old = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = old ? old : "";
    // In a POSIX zone text the offset counts westwards, so this local time runs nine and a half
    // hours ahead of UTC.
    setenv("TZ", "UTC-9:30", 1);
    tzset();
    const auto before = std::chrono::system_clock::now();
    auto lines = RunLogged(4, [](Logger& log) { log.print<4>("t"); });
    // The zone goes back before the first ASSERT, which could leave the test and pass the changed
    // zone on to later ones.
    old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();

    ASSERT_EQ(1u, lines.size());
    const Parsed p = Parse(lines[0]);
    // Zeroed first, since strptime fills only the fields it reads.
    std::tm tm{};
    ASSERT_NE(nullptr, strptime((p.date + " " + p.time.substr(0, 8)).c_str(), "%Y-%m-%d %H:%M:%S", &tm));
    // timegm takes the fields as UTC, where mktime would apply the local zone. The fraction was
    // cut off above, so the stamp may lie slightly before the start time; the comparison uses the
    // absolute difference.
    const auto stamp = std::chrono::system_clock::from_time_t(timegm(&tm));
    EXPECT_LT(std::chrono::abs(stamp - before), std::chrono::minutes(1)) << lines[0];
}

TEST(Logger, LevelFiltersBeforeNumbering)
{
    struct Case {
        int set_level;
        std::vector<std::string> prefixes; // of print<1..4>, then a dump, in that order
    };
    // Levels beyond the range act like its ends: 5 and 100 still let errors through like 4, while
    // 0 and -3 behave like 1. A dump ranks with print<1>, so it is missing from level 2 upwards.
    const Case cases[] = {
        {100, {"ERR"}},
        {5, {"ERR"}},
        {4, {"ERR"}},
        {3, {"WRN", "ERR"}},
        {2, {"DBG", "WRN", "ERR"}},
        {1, {"DBG", "DBG", "WRN", "ERR", "DBG"}},
        {0, {"DBG", "DBG", "WRN", "ERR", "DBG"}},
        {-3, {"DBG", "DBG", "WRN", "ERR", "DBG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set_level);
        auto lines = RunLogged(c.set_level, [](Logger& log) {
            log.print<1>("one");
            log.print<2>("two");
            log.print<3>("three");
            log.print<4>("four");
            log.print_dump("\x01", 1, true);
        });
        std::vector<std::string> heads;
        // Dump rows begin with four blanks and belong to the entry above them. rfind from position
        // 0 tests just the beginning of the line.
        for (const auto& line : lines)
            if (line.rfind("    ", 0) != 0)
                heads.push_back(line);
        ASSERT_EQ(c.prefixes.size(), heads.size());
        for (std::size_t i = 0; i < heads.size(); ++i) {
            const Parsed p = Parse(heads[i]);
            EXPECT_EQ(i, p.number) << "filtered calls take no number";
            EXPECT_EQ(c.prefixes[i], p.prefix);
        }
    }
}

TEST(Logger, DebugSettingDrivesLevelAndFile)
{
    struct Case {
        int debug;
        int lowest_written; // least severity that gets through
        bool log_file;
    };
    // For 1 to 4 the lowest severity written is 5 minus the setting, so 2 lets warnings and errors
    // through. Values outside 0 to 4 are treated like 0: errors only, and no log file.
    const Case cases[] = {{0, 4, false}, {1, 4, true},  {2, 3, true},  {3, 2, true},
                          {4, 1, true},  {5, 4, false}, {-1, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug);
        const logging::DebugSetting s = logging::DebugSettingFor(c.debug);
        EXPECT_EQ(c.log_file, s.log_file);
        Logger log;
        log.set_level(s.level);
        // enabled() depends on the level alone, so no logger has to be started here.
        for (int severity = 1; severity <= 4; ++severity)
            EXPECT_EQ(severity >= c.lowest_written, log.enabled(severity)) << severity;
    }
}

TEST(Logger, HexDumpRows)
{
    // The step of 37 is odd, so the 140 bytes all differ and a shifted or repeated row cannot pass
    // unnoticed.
    auto bytes = [](int n) {
        std::string b;
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<char>(i * 37 + 0xA5));
        return b;
    };
    auto hex = [](const std::string& b) {
        std::string h;
        // Has to be unsigned: a negative char would give a negative index into the digits.
        for (unsigned char c : b) {
            h.push_back("0123456789ABCDEF"[c >> 4]);
            h.push_back("0123456789ABCDEF"[c & 15]);
        }
        return h;
    };
    struct Case {
        int length;
        bool received;
        std::vector<std::string> rows; // physical lines after the head
    };
    const std::string b = bytes(140);
    // A row takes 67 bytes and is ended as soon as it is full. 68 bytes give rows of 67 and 1,
    // while 67 and 134 leave a last row holding only the indent. Zero and negative lengths still
    // write one such row.
    const Case cases[] = {
        {0, true, {"    "}},
        {-4, false, {"    "}},
        {1, false, {"    " + hex(b.substr(0, 1))}},
        {67, true, {"    " + hex(b.substr(0, 67)), "    "}},
        {68, false, {"    " + hex(b.substr(0, 67)), "    " + hex(b.substr(67, 1))}},
        {134, true, {"    " + hex(b.substr(0, 67)), "    " + hex(b.substr(67, 67)), "    "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto lines = RunLogged(1, [&](Logger& log) {
            log.print_dump(b.data(), c.length, c.received);
            log.print<4>("after");
        });
        // The rows plus the dump's head line and the "after" entry.
        ASSERT_EQ(c.rows.size() + 2, lines.size());
        const Parsed head = Parse(lines[0]);
        EXPECT_EQ("DBG", head.prefix);
        EXPECT_EQ(c.received ? " RX<< " : " TX>> ", head.message);
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(c.rows[i], lines[1 + i]);
        EXPECT_EQ(1u, Parse(lines.back()).number) << "a dump is one entry with one number";
    }
}

TEST(Logger, ManyThreadsLoseNoLineAndKeepLinesWhole)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    auto lines = RunLogged(1, [](Logger& log) {
        std::vector<std::thread> threads;
        // t is captured by value, because the loop changes it while the threads are running.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, t] {
                log.set_thread_name("worker" + std::to_string(t));
                for (int i = 0; i < kPerThread; ++i)
                    log.print<2>("w", t, " seq=", i, " end");
            });
        // All threads have to finish before the body returns, since RunLogged destroys the logger
        // right after it.
        for (auto& thread : threads)
            thread.join();
    });
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kPerThread), lines.size());
    std::set<unsigned long> numbers;
    // The sequence number expected next from each thread. Order is checked within a thread, not
    // between threads.
    std::vector<int> next(kThreads, 0);
    const std::regex message(R"(w(\d+) seq=(\d+) end)");
    for (const auto& line : lines) {
        const Parsed p = Parse(line);
        numbers.insert(p.number);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(p.message, m, message)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ("worker" + std::to_string(t), p.thread);
        EXPECT_EQ(next[t], std::stoi(m[2])) << "a thread's lines stay in order";
        next[t] = std::stoi(m[2]) + 1;
    }
    // 16000 different numbers with 15999 as the largest leave no gap: they are exactly 0 to 15999.
    EXPECT_EQ(lines.size(), numbers.size()) << "no number is given twice";
    EXPECT_EQ(lines.size() - 1, *numbers.rbegin());
}

TEST(Logger, LinesBeforeStartAndRightBeforeStopAreWritten)
{
    TempDir dir("log");
    const auto file = dir / "run.log";
    {
        Logger log;
        // Printed before start(), so it waits in the queue, yet it already takes number 0.
        log.print<4>("early");
        log.start(file.string());
        // Far more than one 10 ms pass can take, queued just before the destructor stops the daemon.
        for (int i = 0; i < 20000; ++i)
            log.print<4>("late ", i);
    }
    auto lines = SplitLines(ReadFile(file));
    // One early line, 20000 late ones and two closing lines. Late line i therefore stands at index
    // i + 1, and "late 19999" at 20000.
    ASSERT_EQ(20003u, lines.size());
    const Parsed early = Parse(lines[0]);
    EXPECT_EQ(0u, early.number);
    EXPECT_EQ("early", early.message);
    EXPECT_EQ("late 19999", Parse(lines[20000]).message);
    EXPECT_EQ(kDaemonEnd, lines[20001]);
    EXPECT_EQ(kLoggerEnd, lines[20002]);
}

TEST(Logger, QueueOfALoggerNeverStartedStaysBounded)
{
    // A run with logging off never starts the daemon; its queue must not grow with the run.
    TempDir dir("log");
    const auto file = dir / "run.log";
    {
        Logger log;
        for (int i = 0; i < 10000; ++i)
            log.print<4>("early ", i);
        log.start(file.string());
        log.print<4>("after start");
    }
    auto lines = SplitLines(ReadFile(file));
    // The queue keeps the first 4096 lines and drops later ones. The other three are the line
    // printed after start() and the two closing lines. That line gets in although the queue was
    // full just before.
    ASSERT_EQ(4096u + 3u, lines.size());
    EXPECT_EQ("early 0", Parse(lines[0]).message);
    EXPECT_EQ("early 4095", Parse(lines[4095]).message);
    EXPECT_EQ("after start", Parse(lines[4096]).message);
}

TEST(Logger, SecondStartKeepsTheFirstFile)
{
    TempDir dir("log");
    {
        Logger log;
        log.start((dir / "a.log").string());
        log.print<4>("one");
        // The second call is ignored: it neither creates b.log nor moves the output, so "two"
        // follows "one" in a.log.
        log.start((dir / "b.log").string());
        log.print<4>("two");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "b.log"));
    auto lines = SplitLines(ReadFile(dir / "a.log"));
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("two", Parse(lines[1]).message);
}

TEST(Logger, NeverStartedOrUnopenableWritesNothingAndEndsCleanly)
{
    TempDir dir("log");
    {
        Logger idle;
        idle.print<4>("queued but never written");
    }
    {
        Logger broken;
        // The parent folder does not exist, so the file cannot be opened. Printing and destroying
        // the logger must still return normally.
        broken.start((dir / "not-a-folder" / "x.log").string());
        broken.print<4>("dropped");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(GlobalLogger, FilteredMacroCallsDoNotEvaluateArguments)
{
    int evaluations = 0;
    auto value = [&] { return ++evaluations; };
    // At level 3 the two debug macros are filtered before their arguments are evaluated, so only
    // LOG_WRN and LOG_ERR call value(), once each.
    logging::global_logger.set_level(3);
    LOG_DBG1("t", value());
    LOG_DBG("t", value());
    EXPECT_EQ(0, evaluations);
    LOG_WRN("t", value());
    LOG_ERR("t", value());
    EXPECT_EQ(2, evaluations);
    // The level is shared by the whole process, so 3 must not stay set for tests that run later.
    logging::global_logger.set_level(4);
}

} // namespace
