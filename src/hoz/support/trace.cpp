/*
 * Names a trace file after the local date and appends text notes and hex dumps to it. WriteText
 * and WriteHexDump first test their own disable flag, then open the file, build a time-stamped
 * record and hand both to WriteRecord, which closes the file. The name changes only through
 * FindFreeFileName, so without that call records join the N0 file of the construction date.
 */
#include "hoz/support/trace.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <utility>

namespace {

// Month names are fixed: a locale must never change the names of the files.
constexpr const char* kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

std::tm LocalNow()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

std::string TimeOfDay()
{
    std::tm tm = LocalNow();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Covers the paths where a record is abandoned, such as an exception while a dump is being built;
// normally WriteRecord closes the file itself.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Appending creates a missing file, so no second attempt that could truncate one is needed.
File OpenForRecord(const std::string& name)
{
    File f(std::fopen(name.c_str(), "ab"));
    if (!f)
        std::fputs("Error opening output file", stderr);
    return f;
}

// A record that did not reach the file (a full disk) is not reported as written.
bool WriteRecord(File f, const std::string& record)
{
    bool ok = std::fwrite(record.data(), 1, record.size(), f.get()) == record.size();
    // release() keeps FileCloser from closing a second time. fclose stands first so that it runs
    // even after a short write, and its result shows failures of the final flush.
    return std::fclose(f.release()) == 0 && ok;
}

} // namespace

TraceFile::TraceFile()
{
    std::tm tm = LocalNow();
    char date[32];
    // For 5 March 2024 tm_year is 124, which gives March_05_24 and the first name
    // trace_March_05_24_N0.txt.
    std::snprintf(date, sizeof date, "%s_%02d_%02d", kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_year % 100);
    baseName_ = std::string("trace_") + date + "_N";
    fileName_ = baseName_ + "0.txt";
}

bool TraceFile::FindFreeFileName()
{
    std::string candidate = baseName_ + "0.txt";
    // N0 is probed first on each call, then the numbers after counter_. With N0 and N1 present the
    // first call ends at N2; once N2 exists, the next call goes from N0 straight to N3.
    while (FileExists(candidate)) {
        ++counter_;
        candidate = baseName_ + std::to_string(counter_) + ".txt";
    }
    fileName_ = candidate;
    return true;
}

bool TraceFile::FileExists(const std::string& name) const
{
    std::error_code ec;
    std::filesystem::file_status st = std::filesystem::status(name, ec);
    return !ec && std::filesystem::exists(st);
}

void TraceFile::SetTextDisabled(bool disabled)
{
    textDisabled_ = disabled;
}

void TraceFile::SetHexDisabled(bool disabled)
{
    hexDisabled_ = disabled;
    // Cleared whatever the argument is, so SetTextDisabled(true) must come after this call to keep
    // text off.
    textDisabled_ = false;
}

std::string TraceFile::BuildDirectionStamp(int received) const
{
    return TimeOfDay() + (received == 1 ? " RX<< " : " TX>> ");
}

bool TraceFile::WriteText(const std::string& text)
{
    if (textDisabled_)
        return false;
    File f = OpenForRecord(fileName_);
    if (!f)
        return false;
    return WriteRecord(std::move(f), TimeOfDay() + " TEXT: " + text + "\r\n");
}

bool TraceFile::WriteHexDump(const unsigned char* data, int length, int received)
{
    if (hexDisabled_)
        return false;
    File f = OpenForRecord(fileName_);
    if (!f)
        return false;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::string stamp = BuildDirectionStamp(received);
    const std::string indent(stamp.size(), ' ');
    // The stamp takes 14 characters, leaving 86; at three per byte a row breaks after 29 bytes,
    // when column reaches 87.
    const int rowLimit = lineWidth_ - static_cast<int>(stamp.size());
    std::string record = stamp;
    int column = 0;
    for (int i = 0; i < length; ++i) {
        record += kDigits[data[i] >> 4];
        record += kDigits[data[i] & 0x0F];
        record += ' ';
        column += 3;
        if (column >= rowLimit) {
            record += "\r\n";
            record += indent;
            column = 0;
        }
    }
    record += "\r\n";
    return WriteRecord(std::move(f), record);
}

void TraceFile::HexString(const unsigned char* data, int length, std::string& result) const
{
    static constexpr char kDigits[] = "0123456789abcdef";
    result.clear();
    for (int i = 0; i < length; ++i) {
        result += kDigits[data[i] >> 4];
        result += kDigits[data[i] & 0x0F];
    }
}
