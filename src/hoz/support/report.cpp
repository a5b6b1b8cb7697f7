/*
 * Turns the reports of many objects into lines of text and sends them to one shared sink. A
 * CReportObject filters by level, joins origin and texts into ReportText, and calls the installed
 * Reporter through a member pointer. The Reporter escapes the text, updates its error and warning
 * counts and the XML record where the report is an incident, and ends in WriteReportLine, which
 * builds the line and passes it to the report file or console, the external log and the monitor.
 * Counts gather until a pass or fail summary prints and clears them. Without an installed Reporter
 * the reporting calls do nothing and return true.
 */
#include "hoz/support/report.h"
#include "hoz/support/text.h"

#include "hoz/support/config.h"
#include "hoz/support/resultxml.h"
#include "platform/folders.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

// Bounds file names, configuration texts and summaries, and is the budget from which
// WriteReportLine works out the room for a line's text.
constexpr std::size_t kTextMax = 1023;
constexpr std::size_t kReportTextMax = 1022;
constexpr std::size_t kNameColumn = 16;
// A wait follows every failed attempt, the last one included, so a write that never succeeds
// blocks its caller for 10 * 50 ms = 500 ms. A line that fails on both the report file and the
// external log costs a full second.
constexpr int kWriteAttempts = 10;
constexpr std::chrono::milliseconds kRetryWait{50};
constexpr std::chrono::milliseconds kSummaryWait{100};

// A plain pointer for readers that take no lock; ownership lies in OwnedReporter, and Install
// keeps the two in step.
std::atomic<Reporter*> g_reporter{nullptr};

// Guards the owned reporter and the monitor factory, not the fields inside a Reporter. Being a
// function-local static, it is constructed on first use and so also works for calls made during
// static initialisation.
std::mutex& InstallMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Install touches this only while it holds InstallMutex.
std::unique_ptr<Reporter>& OwnedReporter()
{
    static std::unique_ptr<Reporter> owned;
    return owned;
}

ReportMonitorFactory& MonitorFactory()
{
    static ReportMonitorFactory factory;
    return factory;
}

// The report texts are zero-terminated: nothing after a NUL is part of them.
std::string_view CText(std::string_view text)
{
    // Without a NUL, find gives npos and substr then keeps the whole text.
    return text.substr(0, text.find('\0'));
}

// A field keeps its text up to the first NUL, at most max bytes of it.
std::string Cut(std::string_view text, std::size_t max)
{
    // The hoz:: qualifier is needed: an unqualified call would pick this same function and recurse
    // without end.
    return hoz::Cut(CText(text), max);
}

// The incident text leaves out the leading blank of a report without origin.
std::string_view WithoutFirst(std::string_view text)
{
    // The test for empty matters because substr(1) on an empty view throws.
    return text.empty() ? text : text.substr(1);
}

// Starts with a blank, which WithoutFirst takes off again for the XML record. With 2 errors, 1
// warning and the text "done" the result is " 2 errors, 1  warnings - done".
std::string Summary(int errors, int warnings, std::string_view text)
{
    std::string summary = " " + std::to_string(errors) + " errors, " + std::to_string(warnings) +
                          "  warnings - " + std::string(CText(text));
    return summary.substr(0, std::min(summary.size(), kTextMax));
}

} // namespace

// ---- Reporter ----

Reporter::Reporter(const std::string& reportFileName, int outputXml)
    : outputXml_(outputXml), reportFileName_(Cut(reportFileName, kTextMax)),
      hasReportFile_(!reportFileName_.empty()),
      sleep_([](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }), console_(stdout)
{
    // Creating the record at once lets SetResultTestItem succeed before the first incident
    // arrives.
    if (outputXml_)
        result_ = std::make_unique<CResultXml>("output.xml");
}

Reporter::~Reporter()
{
    // Closes the monitor while all other members still exist; otherwise the sleeper and console
    // members, declared after it, would go first. The destructor also has to be defined where
    // CResultXml is a complete type, since the header only declares it.
    monitor_.reset();
}

Reporter* Reporter::Instance()
{
    // The acquire load pairs with the release store in Install, so a thread that sees the pointer
    // also sees the finished object. The pointer is borrowed and is good only while that reporter
    // is alive.
    return g_reporter.load(std::memory_order_acquire);
}

// The old reporter is handed back instead of destroyed, so g_reporter never points to a dead
// object during the exchange. The caller must let other threads finish with the old one before
// destroying it.
std::unique_ptr<Reporter> Reporter::Install(std::unique_ptr<Reporter> reporter)
{
    std::lock_guard lock(InstallMutex());
    std::unique_ptr<Reporter> previous = std::move(OwnedReporter());
    OwnedReporter() = std::move(reporter);
    g_reporter.store(OwnedReporter().get(), std::memory_order_release);
    return previous;
}

void Reporter::SetMonitorFactory(ReportMonitorFactory factory)
{
    std::lock_guard lock(InstallMutex());
    MonitorFactory() = std::move(factory);
}

// The function must not be empty: it is called without a test after failed writes and after
// summaries, and an empty std::function throws.
void Reporter::SetSleeper(Sleeper sleeper)
{
    sleep_ = std::move(sleeper);
}

// The stream is borrowed and is not closed here. With a null stream every attempt in
// PrintToConsole fails and the waits still run.
void Reporter::SetConsole(std::FILE* console)
{
    console_ = console;
}

// Example: the bytes "A%", line feed and 0x02 become "A<25><LF><02>". The range ends at 0x7D, so a
// tilde is written as <7E>, while '<' itself passes unchanged.
std::string Reporter::EscapeReportData(std::string_view data, std::size_t capacity)
{
    std::string out;
    // Must come before the subtraction below, which would wrap round for 0.
    if (capacity == 0)
        return out;
    const std::size_t limit = capacity - 1;
    for (char ch : data) {
        // Where char is signed, bytes from 0x80 up would be negative and print as a sign-extended
        // number instead of two digits.
        const auto c = static_cast<unsigned char>(ch);
        char piece[8];
        if (c >= 0x20 && c <= 0x7D && c != '%') {
            piece[0] = ch;
            piece[1] = '\0';
        } else if (c == '\n') {
            std::snprintf(piece, sizeof piece, "<LF>");
        } else if (c == '\r') {
            std::snprintf(piece, sizeof piece, "<CR>");
        } else {
            std::snprintf(piece, sizeof piece, "<%02X>", c);
        }
        const std::string_view p(piece);
        // A piece goes in whole or not at all, and the first that does not fit ends the loop, so
        // nothing later is joined on after a gap. With a limit of 5, "abc" and a line feed give
        // "abc", because 3 + 4 is too long.
        if (out.size() + p.size() > limit)
            break;
        out += p;
    }
    return out;
}

bool Reporter::WriteTextLine(std::string_view deviceName, std::string_view marker, std::string_view text)
{
    // The text is cut at its NUL before escaping; afterwards the NUL would already have become
    // <00>.
    return WriteReportLine(deviceName, marker, EscapeReportData(CText(text)));
}

bool Reporter::WriteDataLine(std::string_view deviceName, std::string_view marker, const void* data,
                             std::int32_t length)
{
    // Has to precede the cast to size_t, which would turn a negative length into a huge one.
    if (length < 0)
        return true;
    if (length == 0 || !data)
        return false;
    const std::string_view bytes(static_cast<const char*>(data), static_cast<std::size_t>(length));
    // Bytes are taken by length, so a NUL inside the data shows as <00>. If every byte needs a
    // four-character code, 255 of them fit into the 1023 characters.
    return WriteReportLine(deviceName, marker, EscapeReportData(bytes));
}

bool Reporter::WriteDebugLine(std::string_view deviceName, std::string_view text)
{
    return WriteTextLine(deviceName, "++", text);
}

bool Reporter::WriteInfoLine(std::string_view deviceName, std::string_view text)
{
    return WriteTextLine(deviceName, "--", text);
}

bool Reporter::WriteCTLine(std::string_view deviceName, std::string_view text)
{
    return WriteTextLine(deviceName, "CT", text);
}

bool Reporter::WriteRxLine(std::string_view deviceName, const void* data, std::int32_t length)
{
    return WriteDataLine(deviceName, "<-", data, length);
}

bool Reporter::WriteTxLine(std::string_view deviceName, const void* data, std::int32_t length)
{
    return WriteDataLine(deviceName, "->", data, length);
}

// Callers test outputXml_ first, so no record comes into being while XML output is off.
CResultXml& Reporter::Record()
{
    if (!result_)
        result_ = std::make_unique<CResultXml>("output.xml");
    return *result_;
}

bool Reporter::AddErrorIncident(std::string_view deviceName, std::string_view text)
{
    // Counted before any output, so the next summary includes the incident even if the record or a
    // file cannot take it.
    ++errorCount_;
    const std::string escaped = EscapeReportData(CText(text));
    // The Add calls return true on failure. The resulting line is written directly, not through
    // AddWarningIncident, so it does not raise the warning count.
    if (outputXml_ && Record().AddError(WithoutFirst(escaped), true))
        WriteReportLine(deviceName, "** WARNING:", "Can not add Error Incident in output.xml");
    return WriteReportLine(deviceName, "!-", escaped);
}

bool Reporter::AddWarningIncident(std::string_view deviceName, std::string_view text)
{
    ++warningCount_;
    const std::string escaped = EscapeReportData(CText(text));
    if (outputXml_ && Record().AddWarning(WithoutFirst(escaped)))
        WriteReportLine(deviceName, "** WARNING:", "Can not add Warning Incident in output.xml");
    return WriteReportLine(deviceName, "** WARNING:", escaped);
}

// Information incidents reach the record but are not counted in the summary.
bool Reporter::AddInfoIncident(std::string_view deviceName, std::string_view text)
{
    const std::string escaped = EscapeReportData(CText(text));
    if (outputXml_ && Record().AddInfo(WithoutFirst(escaped)))
        WriteReportLine(deviceName, "** WARNING:", "Can not add Info Incident in output.xml");
    return WriteReportLine(deviceName, "--", escaped);
}

bool Reporter::ReportFail(std::string_view deviceName, std::string_view text)
{
    // A failure never reports zero errors: with no earlier incident the summary reads "1 errors".
    if (errorCount_ == 0)
        errorCount_ = 1;
    const std::string escaped = EscapeReportData(Summary(errorCount_, warningCount_, text));
    if (outputXml_ && Record().AddError(WithoutFirst(escaped), false))
        WriteReportLine(deviceName, "** WARNING:", "Can not add Error Incident in output.xml");
    // Cleared only after the summary has used them, so the next run counts from zero.
    errorCount_ = 0;
    warningCount_ = 0;
    WriteReportLine(deviceName, "!! FAIL:", escaped);
    sleep_(kSummaryWait);
    return false;
}

// Unlike ReportFail this leaves the error count as it is, so a pass can show errors, and it is
// recorded as information.
bool Reporter::ReportPass(std::string_view deviceName, std::string_view text)
{
    const std::string summary = Summary(errorCount_, warningCount_, text);
    errorCount_ = 0;
    warningCount_ = 0;
    const std::string escaped = EscapeReportData(summary);
    if (outputXml_ && Record().AddInfo(WithoutFirst(escaped)))
        WriteReportLine(deviceName, "** WARNING:", "Can not add PASS message in output.xml");
    const bool result = WriteReportLine(deviceName, "== PASS:", escaped);
    sleep_(kSummaryWait);
    return result;
}

bool Reporter::PrintToConsole(const std::string& line)
{
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        if (console_ && std::fwrite(line.data(), 1, line.size(), console_) == line.size() &&
            std::fflush(console_) == 0)
            return true;
        if (console_)
            std::clearerr(console_);
        sleep_(kRetryWait);
        // Remembered until AppendToFile has put a note about it into the external log.
        printFailure_ = true;
    }
    return false;
}

// Opens and closes the file for each line. Every attempt starts again with the line itself, then
// adds notes about earlier failures; addPrintNote is set only for the external log.
bool Reporter::AppendToFile(const std::string& fileName, const std::string& line, bool addPrintNote)
{
    const std::filesystem::path path = platform::NativePath(fileName);
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        bool ok = file && std::fwrite(line.data(), 1, line.size(), file) == line.size();
        bool wroteWriteNote = false;
        bool wrotePrintNote = false;
        if (ok && writeFailure_) {
            const std::string note = "There was an exception in write on " + fileName + "\r\n";
            ok = std::fwrite(note.data(), 1, note.size(), file) == note.size();
            wroteWriteNote = ok;
        }
        if (ok && addPrintNote && printFailure_) {
            static constexpr std::string_view note = "There was an exception in printf\r\n";
            ok = std::fwrite(note.data(), 1, note.size(), file) == note.size();
            wrotePrintNote = ok;
        }
        // Buffered bytes may reach the disk only now, so a failing close counts as a failed write.
        if (file && std::fclose(file) != 0)
            ok = false;
        // The flags are dropped only once the close has succeeded; until then the notes stay
        // pending for the next attempt or the next line.
        if (ok) {
            if (wroteWriteNote)
                writeFailure_ = false;
            if (wrotePrintNote)
                printFailure_ = false;
            return true;
        }
        sleep_(kRetryWait);
        writeFailure_ = true;
    }
    return false;
}

// Returns false whatever the outputs did; their failures show up only as notes in the log files.
bool Reporter::WriteReportLine(std::string_view deviceName, std::string_view marker, std::string_view text)
{
    std::string stamp;
    // The stamp is in UTC, for example "[ 7:05:09] ", and appears once RaiseVerbosity has been
    // given a positive value.
    if (highestVerbosity_ != 0) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "[%2d:%02d:%02d] ", tm.tm_hour, tm.tm_min, tm.tm_sec);
        stamp = buffer;
    }
    std::string name(CText(deviceName).substr(0, kNameColumn));
    const std::string_view body = CText(text);

    std::string line = stamp + name;
    // Padding keeps the markers in one column: a five-character name gets 11 blanks.
    if (name.size() < kNameColumn)
        line.append(kNameColumn - name.size(), ' ');
    line += ' ';
    line += marker;
    if (!body.empty()) {
        // Example: an 11-character stamp, a name of 5 and a marker of 2 make 40, which leaves 983
        // characters for the text. The comparison below keeps the unsigned subtraction from
        // wrapping when the marker is very long.
        const std::size_t used = stamp.size() + name.size() + marker.size() + 22;
        const std::size_t room = used < kTextMax ? kTextMax - used : 0;
        line += ' ';
        line += body.substr(0, room);
    }
    line += "\r\n";

    if (hasReportFile_)
        AppendToFile(reportFileName_, line, false);
    else
        PrintToConsole(line);
    if (!externalLogFileName_.empty())
        AppendToFile(externalLogFileName_, line, true);
    if (monitor_)
        monitor_->Write(line);
    return false;
}

bool Reporter::SetExternalLogFileName(std::string_view name)
{
    if (!externalLogFileName_.empty())
        return true;
    // A name that is empty after the cut leaves the log unset, so a later call can still supply
    // one.
    externalLogFileName_ = Cut(name, kTextMax);
    return false;
}

bool Reporter::ConnectMonitor(std::string_view serverAddress, std::string_view serverPort,
                              std::string_view clientName, std::string_view clientPort)
{
    // An existing connection is kept and counts as success, whatever address is asked for.
    if (monitor_)
        return false;
    ReportMonitorFactory factory;
    {
        std::lock_guard lock(InstallMutex());
        // Copied so that the factory runs without the lock; it may then take its time or call
        // SetMonitorFactory without blocking on this mutex.
        factory = MonitorFactory();
    }
    if (!factory)
        return true;

    auto config = std::make_unique<Config>();
    config->ChnlType = hoz::kChnlTypeTcp;
    config->ChnlHost = Cut(serverAddress, kTextMax);
    config->ChnlPort = Cut(serverPort, kTextMax);
    config->MonitorUseClient = true;
    config->MonitorClientName = Cut(clientName, kTextMax);
    config->MonitorClientPort = Cut(clientPort, kTextMax);
    config->ChnlServerMode = false;
    std::unique_ptr<ReportMonitor> monitor = factory(*config);
    // The configuration is gone before the monitor is first used, so a factory must copy what it
    // needs and keep no reference to it.
    config.reset();

    // An unusable monitor is destroyed on return and monitor_ stays empty, so a later call can try
    // again.
    if (monitor && monitor->IsUsable()) {
        monitor_ = std::move(monitor);
        return false;
    }
    return true;
}

bool Reporter::SetResultTestItem(std::string_view text)
{
    if (!result_)
        return true;
    return result_->SetTestItem(CText(text));
}

bool Reporter::DiscardResultFile()
{
    if (result_)
        result_->Discard();
    return true;
}

void Reporter::RaiseVerbosity(int value)
{
    if (value > highestVerbosity_)
        highestVerbosity_ = value;
}

// ---- CReportObject ----

CReportObject::CReportObject(const Config& config)
{
    // Construction can change the shared Reporter, since a configuration may bring an external
    // log, a monitor or a test item.
    DumpConfig(config);
}

void CReportObject::DumpConfig(const Config& config)
{
    // These three come first because the reports below already use the name and the debug level.
    DeviceName = Cut(config.DeviceName, kTextMax);
    DebugLevel = config.Debug;
    ReportVerboseLevel = config.Verbose;

    ReportDebug(4, "", "WorkingPath: ", config.WorkingPath);
    ReportDebug(4, "", "ServerPath: ", config.ServerPath);
    ReportDebug(4, "", "DeviceName: ", DeviceName);
    ReportDebug(4, "", "DebugLevel: ", std::to_string(DebugLevel));
    ReportDebug(4, "", "ReportVerboseLevel: ", std::to_string(ReportVerboseLevel));

    if (Reporter* reporter = Reporter::Instance(); reporter && !CText(config.ExternalLogFileName).empty()) {
        ReportDebug(4, "", "ExternalLogFileName: ", config.ExternalLogFileName);
        reporter->SetExternalLogFileName(config.ExternalLogFileName);
    }
    // Server address and port are both required; the client name and port may be empty. The result
    // is ignored, so reporting goes on without a monitor if the connection fails.
    if (Reporter* reporter = Reporter::Instance();
        reporter && !CText(config.MonitorServerAddress).empty() && !CText(config.MonitorServerPort).empty()) {
        ReportDebug(4, "", "MonitorServerAddress: ", config.MonitorServerAddress);
        ReportDebug(4, "", "MonitorServerPort: ", config.MonitorServerPort);
        ReportDebug(4, "", "MonitorClientName: ", config.MonitorClientName);
        ReportDebug(4, "", "MonitorClientPort: ", config.MonitorClientPort);
        reporter->ConnectMonitor(CText(config.MonitorServerAddress), CText(config.MonitorServerPort),
                                 CText(config.MonitorClientName), CText(config.MonitorClientPort));
    }
    if (Reporter* reporter = Reporter::Instance(); reporter && !CText(config.ResultTestItem).empty())
        reporter->SetResultTestItem(config.ResultTestItem);
    // When this object has just set the external log, this line lands in it; the same report above
    // went out before the name was set.
    ReportDebug(4, "", "ExternalLogFileName: ", config.ExternalLogFileName);
}

// With origin "Open", verbosity 2 and texts "a" and "b" the result is "Open - ab"; below verbosity
// 2 it is " ab". Each part ends at its own NUL.
void CReportObject::FormatReport(std::string_view origin, std::string_view text1, std::string_view text2,
                                 std::string_view text3)
{
    const std::string_view from = CText(origin);
    std::string text;
    if (!from.empty() && ReportVerboseLevel >= 2) {
        text.append(from);
        text += " - ";
    } else {
        text += ' ';
    }
    text.append(CText(text1));
    text.append(CText(text2));
    text.append(CText(text3));
    if (text.size() > kReportTextMax)
        text.resize(kReportTextMax);
    // Built in a local string and moved in last, so the arguments may be views into the old
    // ReportText.
    ReportText = std::move(text);
}

bool CReportObject::SendReport(TextOperation operation, bool levelled, int level, std::string_view origin,
                               std::string_view text1, std::string_view text2, std::string_view text3)
{
    Reporter* reporter = Reporter::Instance();
    if (!reporter)
        return true;
    // At DebugLevel 3 a level 3 report passes and level 4 is dropped. A dropped report is not
    // formatted, so ReportText keeps the previous text.
    if (levelled && level > DebugLevel)
        return false;
    FormatReport(origin, text1, text2, text3);
    return (reporter->*operation)(DeviceName, ReportText);
}

bool CReportObject::ReportDebug(int level, std::string_view origin, std::string_view text1,
                                std::string_view text2, std::string_view text3)
{
    return SendReport(&Reporter::WriteDebugLine, true, level, origin, text1, text2, text3);
}

bool CReportObject::ReportInfo(int level, std::string_view origin, std::string_view text1,
                               std::string_view text2, std::string_view text3)
{
    return SendReport(&Reporter::WriteInfoLine, true, level, origin, text1, text2, text3);
}

bool CReportObject::ReportCT(int level, std::string_view origin, std::string_view text1,
                             std::string_view text2, std::string_view text3)
{
    return SendReport(&Reporter::WriteCTLine, true, level, origin, text1, text2, text3);
}

// Passing false for levelled skips the DebugLevel test, so the error count does not depend on how
// much debug output is wanted.
bool CReportObject::ReportError(int level, std::string_view origin, std::string_view text1,
                                std::string_view text2, std::string_view text3)
{
    return SendReport(&Reporter::AddErrorIncident, false, level, origin, text1, text2, text3);
}

bool CReportObject::ReportWarning(int level, std::string_view origin, std::string_view text1,
                                  std::string_view text2, std::string_view text3)
{
    return SendReport(&Reporter::AddWarningIncident, false, level, origin, text1, text2, text3);
}

bool CReportObject::ReportFailed(int level, std::string_view origin, std::string_view text1,
                                 std::string_view text2, std::string_view text3)
{
    return SendReport(&Reporter::ReportFail, false, level, origin, text1, text2, text3);
}

bool CReportObject::ReportPassed(int level, std::string_view origin, std::string_view text1,
                                 std::string_view text2, std::string_view text3)
{
    return SendReport(&Reporter::ReportPass, false, level, origin, text1, text2, text3);
}

bool CReportObject::ReportInfoIncident(std::string_view origin, std::string_view text)
{
    return SendReport(&Reporter::AddInfoIncident, false, 0, origin, text, {}, {});
}

// Goes to the Reporter without FormatReport, so ReportText is left untouched.
bool CReportObject::ReportRxData(int level, const void* data, std::int32_t length)
{
    Reporter* reporter = Reporter::Instance();
    if (!reporter)
        return true;
    if (level > DebugLevel)
        return false;
    return reporter->WriteRxLine(DeviceName, data, length);
}

bool CReportObject::ReportTxData(int level, const void* data, std::int32_t length)
{
    Reporter* reporter = Reporter::Instance();
    if (!reporter)
        return true;
    if (level > DebugLevel)
        return false;
    return reporter->WriteTxLine(DeviceName, data, length);
}

bool CReportObject::DiscardResult()
{
    if (Reporter* reporter = Reporter::Instance())
        reporter->DiscardResultFile();
    return true;
}

bool CReportObject::GetReportName(char* buffer, int size) const
{
    if (!Reporter::Instance() || !buffer || size < 1)
        return true;
    // One place is kept for the terminator, which copy does not write. A size of 8 turns
    // "Controller" into "Control" plus the NUL.
    const std::size_t room = static_cast<std::size_t>(std::min(size, 1024)) - 1;
    const std::size_t count = std::min(room, DeviceName.size());
    DeviceName.copy(buffer, count);
    buffer[count] = '\0';
    return false;
}
