#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The result record of one test run: incidents with their times, counts and a test item, written as a
// small XML file when the record is destroyed. Texts are held as 8-bit CP1252 and written as UTF-8.
class CResultXml {
public:
    static constexpr std::size_t kTextMax = 1023;

    explicit CResultXml(std::string_view fileName);
    // Sets the end time and writes the file (unless discarded).
    ~CResultXml();
    CResultXml(const CResultXml&) = delete;
    CResultXml& operator=(const CResultXml&) = delete;

    // Each returns true, adding nothing, once the file has been written.
    bool AddInfo(std::string_view text);
    bool AddWarning(std::string_view text);
    // Counts the error when count is set or while the error count is still 0.
    bool AddError(std::string_view text, bool count);
    bool SetTestItem(std::string_view text);
    // The record then writes no file; true.
    bool Discard();
    // Escapes text for XML content and attributes in place, cut to kTextMax characters without splitting
    // an escape.
    static bool ConvertToXml(std::string& text);
    // True when the file cannot be created.
    bool WriteResultFile();

    int ErrorCount() const { return errorCount_; }
    int WarningCount() const { return warningCount_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& TestItem() const { return testItem_; }

private:
    struct Incident {
        std::string severity;
        std::string message;
        std::string stamp;
    };
    bool Add(const char* severity, std::string_view text);

    int errorCount_ = 0;
    int warningCount_ = 0;
    std::string fileName_;
    std::string start_;
    std::string end_;
    std::string testItem_;
    std::optional<std::vector<Incident>> incidents_;
};
