/*
 * Sends the process's log to one temporary file and lets tests search it. A test can take
 * LogSize() before an action and pass it to LogShows(), which then ignores earlier text.
 */
#include "support/tracelog.h"

#include "log/log.h"
#include "support/tempdir.h"
#include "support/wait.h"

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace testsupport {

fs::path LogPath()
{
    // Both statics are set up once, the folder first because starting the logger needs its path.
    static TempDir dir("trace-log");
    static bool started = [] {
        logging::global_logger.set_level(1);
        logging::global_logger.start((dir / "trace.log").string());
        return true;
    }();
    (void)started;
    return dir / "trace.log";
}

std::size_t LogSize()
{
    std::error_code ec;
    auto size = fs::file_size(LogPath(), ec);
    return ec ? 0 : static_cast<std::size_t>(size);
}

bool LogShows(const std::string& text, std::size_t from)
{
    return Eventually([&] {
        const std::string log = ReadFile(LogPath());
        return log.size() > from && log.find(text, from) != std::string::npos;
    });
}

} // namespace testsupport
