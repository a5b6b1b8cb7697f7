#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// YUB's diagnostic log: callers format a whole line on their own thread and queue it; one daemon thread
// writes the queue to the file every 10 ms, so a slow disk never stalls a device or flash thread.
namespace logging {

// Severities fixed at each call site; a line of severity S is produced when the logger's level <= S.
enum severity_type : int {
    debug_detail = 1, // hex dumps and USB traffic
    debug = 2,
    warning = 3,
    error = 4,
};

class log_policy_interface {
public:
    virtual void open(const std::string& name) = 0;
    virtual void close() = 0;
    virtual void write(const std::string& line) = 0;
    virtual ~log_policy_interface() = default;
};

class file_log_policy : public log_policy_interface {
public:
    // Binary mode: lines end with a line feed only.
    void open(const std::string& name) override;
    void close() override;
    // Writes the line and a line feed and flushes, so a crash loses at most the line being written.
    void write(const std::string& line) override;

private:
    std::ofstream out_stream;
};

namespace detail {
// "YYYY-MM-DD hh:mm:ss.fffffff" of the UTC system clock, in 100 ns units.
std::string time_stamp();
// Two upper-case hex digits per byte, 67 bytes per row, each row after a line feed and four spaces.
void append_hex_rows(std::ostream& os, const unsigned char* data, std::int32_t length);
} // namespace detail

template <typename log_policy> class logger {
public:
    logger() = default;
    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    ~logger()
    {
        stop_daemon();
        policy.write("-Logger activity terminated-");
        policy.close();
    }

    // The one comparison a disabled call costs.
    bool enabled(int severity) const { return log_level.load(std::memory_order_relaxed) <= severity; }

    // Concatenates the arguments as a text stream writes them, without separators.
    template <int severity, typename... Args> void print(const Args&... args)
    {
        static_assert(severity >= 1 && severity <= 4, "severity is 1 to 4");
        static_assert(sizeof...(Args) > 0, "a line needs at least a tag");
        if (!enabled(severity))
            return;
        std::ostringstream line = begin_line(severity);
        (line << ... << args);
        push_line(line);
    }

    void print_dump(const void* data, std::int32_t length, bool received)
    {
        if (!enabled(debug_detail))
            return;
        std::ostringstream line = begin_line(debug_detail);
        line << (received ? " RX<< " : " TX>> ");
        detail::append_hex_rows(line, static_cast<const unsigned char*>(data), length);
        push_line(line);
    }

    void set_thread_name(const std::string& name)
    {
        std::lock_guard lock(names_mutex);
        thread_names[std::this_thread::get_id()] = name;
    }

    void set_level(std::int32_t level) { log_level.store(level > 4 ? 4 : level, std::memory_order_relaxed); }

    // A second call leaves the running daemon and its file alone.
    void start(const std::string& file_name)
    {
        if (daemon_thread.joinable())
            return;
        policy.open(file_name);
        running = true;
        daemon_thread = std::thread([this] { daemon(); });
    }

private:
    std::ostringstream begin_line(int severity)
    {
        std::ostringstream line;
        // Numbers and dumps must look the same whatever locale the program runs under.
        line.imbue(std::locale::classic());
        std::string stamp = detail::time_stamp();
        std::uint32_t number;
        std::string name;
        {
            std::lock_guard lock(names_mutex);
            number = line_number++;
            name = thread_names[std::this_thread::get_id()];
        }
        line << number << ' ' << stamp << ' ' << name << ' '
             << (severity == 4   ? "ERR: "
                 : severity == 3 ? "WRN: "
                                 : "DBG: ");
        return line;
    }

    void push_line(const std::ostringstream& line)
    {
        std::string text = line.str();
        std::lock_guard lock(buffer_mutex);
        // A program whose log is switched off never starts the daemon: keep what a later start would
        // still want, but never let the queue grow for the whole run.
        if (!running && line_buffer.size() >= max_unstarted_lines)
            return;
        line_buffer.push_back(std::move(text));
    }

    // Writes outside the lock so that loggers never wait for the disk; only this thread writes, so the
    // order of the queue is kept. Keeps passing until stopped and the queue is empty, so no line queued
    // before the stop is lost.
    void daemon()
    {
        std::unique_lock lock(buffer_mutex);
        for (;;) {
            wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return !running; });
            std::vector<std::string> lines;
            lines.swap(line_buffer);
            if (lines.empty() && !running)
                break;
            lock.unlock();
            for (const std::string& text : lines)
                policy.write(text);
            lock.lock();
        }
        lock.unlock();
        policy.write("-Terminating the logger daemon!-");
    }

    void stop_daemon()
    {
        {
            // Under the lock, so the daemon cannot miss the wake-up between its check and its wait.
            std::lock_guard lock(buffer_mutex);
            running = false;
        }
        wake.notify_all();
        if (daemon_thread.joinable())
            daemon_thread.join();
    }

    std::mutex names_mutex; // guards line_number and thread_names
    std::uint32_t line_number = 0;
    std::atomic<std::int32_t> log_level{4};
    log_policy policy;
    std::mutex buffer_mutex; // guards line_buffer
    std::condition_variable wake;
    std::vector<std::string> line_buffer;
    static constexpr std::size_t max_unstarted_lines = 4096;
    std::thread daemon_thread;
    std::atomic<bool> running{false};
    std::map<std::thread::id, std::string> thread_names;
};

extern template class logger<file_log_policy>;

extern logger<file_log_policy> global_logger;

} // namespace logging

// Call-site helpers: when the level filters the line out, the arguments are not even evaluated.
#define LOG_SEVERITY_(severity, ...)                                                                         \
    do {                                                                                                     \
        if (::logging::global_logger.enabled(severity))                                                      \
            ::logging::global_logger.print<severity>(__VA_ARGS__);                                           \
    } while (0)
#define LOG_DBG1(...) LOG_SEVERITY_(1, __VA_ARGS__)
#define LOG_DBG(...) LOG_SEVERITY_(2, __VA_ARGS__)
#define LOG_WRN(...) LOG_SEVERITY_(3, __VA_ARGS__)
#define LOG_ERR(...) LOG_SEVERITY_(4, __VA_ARGS__)
#define LOG_DUMP(data, length, received) ::logging::global_logger.print_dump((data), (length), (received))
