#include "support/tracelog.h"

#include "log/log.h"
#include "support/tempdir.h"

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace testsupport {

fs::path LogPath()
{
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
    auto until = std::chrono::steady_clock::now() + 5s;
    do {
        std::string log = ReadFile(LogPath());
        if (log.size() > from && log.find(text, from) != std::string::npos)
            return true;
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

} // namespace testsupport
