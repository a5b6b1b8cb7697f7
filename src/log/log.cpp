/*
 * Provides the file output, time stamps and hex layout used by the logger template, and defines
 * the one global logger. A line reaches file_log_policy::write already formatted; after a failed
 * open the stream stays in its error state and discards it.
 */
#include "log/log.h"

#include <date/date.h>

#include <iostream>

namespace logging {

void file_log_policy::open(const std::string& name)
{
    out_stream.open(name, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out_stream.is_open())
        // A diagnostic only: the program goes on and the lines of this run are dropped.
        std::cerr << "log: check failed: out_stream.is_open() == true (" << name << ")\n";
}

void file_log_policy::close()
{
    if (out_stream.good())
        out_stream.close();
}

void file_log_policy::write(const std::string& line)
{
    out_stream << line << '\n';
    out_stream.flush();
}

namespace detail {

std::string time_stamp()
{
    using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    // Rounding down to 100 ns ticks makes %T print exactly seven decimals.
    auto now = date::floor<ticks>(std::chrono::system_clock::now());
    return date::format(std::locale::classic(), "%F %T", now);
}

void append_hex_rows(std::ostream& os, const unsigned char* data, std::int32_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    os << "\n    ";
    int column = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        os << digits[data[i] >> 4] << digits[data[i] & 0x0F];
        // Each byte counts as three columns though only two digits are written, so a row ends
        // after 67 bytes (201), or 134 digits.
        column += 3;
        if (column >= 200) {
            os << "\n    ";
            column = 0;
        }
    }
}

} // namespace detail

template class logger<file_log_policy>;

logger<file_log_policy> global_logger;

} // namespace logging
