#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class Config;
class CResultXml;

// A connection that every report line is copied to. The channel library supplies it through the factory
// below; without a factory no monitor connection ever opens.
class ReportMonitor {
public:
    virtual ~ReportMonitor() = default;
    // True when the connection can carry lines (it is open, or its device is initialised).
    virtual bool IsUsable() const = 0;
    virtual void Write(std::string_view line) = 0;
};
using ReportMonitorFactory = std::function<std::unique_ptr<ReportMonitor>(const Config&)>;

// The process-wide report sink: stamps report lines, writes them to the report file (or standard output),
// to the external log file and to the monitor connection, and collects incidents for output.xml.
// Methods return false unless stated otherwise.
class Reporter {
public:
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    static constexpr std::size_t kLineBuffer = 1024;

    Reporter(const std::string& reportFileName, int outputXml);
    // Destroying the reporter destroys its result record, which writes output.xml.
    ~Reporter();
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // The process-wide instance; none unless a host installs one.
    static Reporter* Instance();
    // Makes reporter the process-wide instance (none for nullptr) and hands back the previous one.
    static std::unique_ptr<Reporter> Install(std::unique_ptr<Reporter> reporter);
    // Set by the channel library so that ConnectMonitor can build its socket channel.
    static void SetMonitorFactory(ReportMonitorFactory factory);

    bool WriteDebugLine(std::string_view deviceName, std::string_view text);
    bool WriteInfoLine(std::string_view deviceName, std::string_view text);
    bool WriteCTLine(std::string_view deviceName, std::string_view text);
    // True for a negative length; nothing is written for length 0.
    bool WriteRxLine(std::string_view deviceName, const void* data, std::int32_t length);
    bool WriteTxLine(std::string_view deviceName, const void* data, std::int32_t length);

    bool AddErrorIncident(std::string_view deviceName, std::string_view text);
    bool AddWarningIncident(std::string_view deviceName, std::string_view text);
    bool AddInfoIncident(std::string_view deviceName, std::string_view text);
    bool ReportFail(std::string_view deviceName, std::string_view text);
    bool ReportPass(std::string_view deviceName, std::string_view text);

    bool WriteReportLine(std::string_view deviceName, std::string_view marker, std::string_view text);
    // Printable bytes stay, the rest becomes <LF>, <CR> or <XX>; pieces that do not fit into capacity - 1
    // characters end the escaping.
    static std::string EscapeReportData(std::string_view data, std::size_t capacity = kLineBuffer);

    // The first name wins; true when a name was already set.
    bool SetExternalLogFileName(std::string_view name);
    // True when the monitor connection could not be made.
    bool ConnectMonitor(std::string_view serverAddress, std::string_view serverPort,
                        std::string_view clientName, std::string_view clientPort);
    // True when there is no result record.
    bool SetResultTestItem(std::string_view text);
    // The result record then writes no file; true in every case.
    bool DiscardResultFile();
    void RaiseVerbosity(int value);

    // The waits between write attempts and after summaries go through this.
    void SetSleeper(Sleeper sleeper);
    // Where lines go when there is no report file (standard output unless changed).
    void SetConsole(std::FILE* console);

    int ErrorCount() const { return errorCount_; }
    int WarningCount() const { return warningCount_; }
    int HighestVerbosity() const { return highestVerbosity_; }
    const std::string& ReportFileName() const { return reportFileName_; }
    const std::string& ExternalLogFileName() const { return externalLogFileName_; }
    CResultXml* ResultRecord() const { return result_.get(); }
    bool HasMonitor() const { return monitor_ != nullptr; }

private:
    bool WriteTextLine(std::string_view deviceName, std::string_view marker, std::string_view text);
    bool WriteDataLine(std::string_view deviceName, std::string_view marker, const void* data,
                       std::int32_t length);
    CResultXml& Record();
    bool AppendToFile(const std::string& fileName, const std::string& line, bool addPrintNote);
    bool PrintToConsole(const std::string& line);

    int outputXml_ = 0;
    std::string reportFileName_;
    std::string externalLogFileName_;
    int errorCount_ = 0;
    int warningCount_ = 0;
    bool writeFailure_ = false;
    bool printFailure_ = false;
    int highestVerbosity_ = 0;
    bool hasReportFile_ = false;
    std::unique_ptr<CResultXml> result_;
    std::unique_ptr<ReportMonitor> monitor_;
    Sleeper sleep_;
    std::FILE* console_ = nullptr;
};

// The report identity of an object acting for one device: its name and report levels, copied from a
// Config. Every report method returns true when there is no process-wide Reporter (and does nothing);
// otherwise false, also when the level filters the report out.
class CReportObject {
public:
    explicit CReportObject(const Config& config);
    virtual ~CReportObject() = default;

    bool ReportDebug(int level, std::string_view origin, std::string_view text1, std::string_view text2 = {},
                     std::string_view text3 = {});
    bool ReportInfo(int level, std::string_view origin, std::string_view text1, std::string_view text2 = {},
                    std::string_view text3 = {});
    bool ReportCT(int level, std::string_view origin, std::string_view text1, std::string_view text2 = {},
                  std::string_view text3 = {});
    // The level of the following four is not looked at.
    bool ReportError(int level, std::string_view origin, std::string_view text1, std::string_view text2 = {},
                     std::string_view text3 = {});
    bool ReportWarning(int level, std::string_view origin, std::string_view text1,
                       std::string_view text2 = {}, std::string_view text3 = {});
    bool ReportFailed(int level, std::string_view origin, std::string_view text1, std::string_view text2 = {},
                      std::string_view text3 = {});
    bool ReportPassed(int level, std::string_view origin, std::string_view text1, std::string_view text2 = {},
                      std::string_view text3 = {});
    bool ReportInfoIncident(std::string_view origin, std::string_view text);
    // Also true for a negative length.
    bool ReportRxData(int level, const void* data, std::int32_t length);
    bool ReportTxData(int level, const void* data, std::int32_t length);

    // True in every case.
    bool DiscardResult();
    // Copies the device name, cut to size - 1 characters and terminated; true (nothing copied) without a
    // Reporter, a buffer or a size of at least 1.
    bool GetReportName(char* buffer, int size) const;

    const std::string& GetDeviceName() const { return DeviceName; }
    int GetDebugLevel() const { return DebugLevel; }
    int GetReportVerboseLevel() const { return ReportVerboseLevel; }
    // The text of the last text report.
    const std::string& GetReportText() const { return ReportText; }

protected:
    void DumpConfig(const Config& config);
    // Formats the report text from origin and texts into ReportText.
    void FormatReport(std::string_view origin, std::string_view text1, std::string_view text2,
                      std::string_view text3);

    std::string DeviceName;
    int DebugLevel = 0;
    int ReportVerboseLevel = 0;
    std::string ReportText;

private:
    using TextOperation = bool (Reporter::*)(std::string_view, std::string_view);
    bool SendReport(TextOperation operation, bool levelled, int level, std::string_view origin,
                    std::string_view text1, std::string_view text2, std::string_view text3);
};
