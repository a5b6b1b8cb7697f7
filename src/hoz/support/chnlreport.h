#pragma once

#include "hoz/support/report.h"

#include <cstdint>
#include <string>

class Config;

// The report object of a channel: the common report identity plus the channel's private-profile (INI)
// access, a generator of a line-art test pattern and the writer of the build-information file.
class CChnlReportObject : public CReportObject {
public:
    explicit CChnlReportObject(const Config& config);

    // False when the name was stored; true (and the name kept) when one is already open.
    bool IniOpen(const std::string& fileName);
    // False when a file was open.
    bool IniClose();
    // The value (or def when absent), cut to size - 1 characters; its length, or -1 when no file is open.
    int IniRead(const std::string& section, const std::string& key, std::string& value, int size,
                const std::string& def);
    // False when written; true when no file is open or the file cannot be written.
    bool IniWrite(const std::string& section, const std::string& key, const std::string& value);
    const std::string& GetIniFileName() const { return IniFileName; }

    // Modes 0 (decimal counter), 1 (three hex digits), 2 (four hex digits) give 0; others -1 and leave
    // the pattern not set up.
    int PatternInit(int mode);
    // Fills exactly length bytes with the pattern, continuing where the last call stopped; -1 when the
    // pattern is not set up.
    int PatternRead(char* buffer, int length);

    // Writes BuildInfos/VorelBuildInfo.xml under the common data folder, which must exist; false on success.
    bool WriteBuildInfo(const std::string& name, const std::string& version, const std::string& buildNr);

private:
    static constexpr int kPatternNotSetUp = 3;

    void BuildPatternLine();

    std::string IniFileName;

    std::string PatternLine;
    std::uint16_t PatternWritePos = 0;
    std::uint16_t PatternReadPos = 0;
    std::uint16_t PatternCounter = 0;
    std::uint16_t PatternPhase = 0;
    char PatternLetter = 0x40;
    std::uint16_t PatternBars = 0;
    char PatternFrame = '|';
    int PatternMode = kPatternNotSetUp;
    int PatternWidth = 0;
};
