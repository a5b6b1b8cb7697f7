/*
 * Gives a channel its INI access, a test pattern and the build-information file. The INI methods
 * share one remembered file name: IniOpen stores it, IniRead and IniWrite refuse to work without
 * it, and IniClose drops it. PatternInit resets the pattern state, after which PatternRead copies
 * out bytes and calls BuildPatternLine whenever the current line is used up. The bool methods
 * return true for failure, so a caller must not read true as success.
 */
#include "hoz/support/chnlreport.h"

#include "hoz/support/utils.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/replacefile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

CChnlReportObject::CChnlReportObject(const Config& config) : CReportObject(config) {}

bool CChnlReportObject::IniOpen(const std::string& fileName)
{
    if (!IniFileName.empty()) {
        ReportError(0, "", "Ini already opened");
        return true;
    }
    // Only the name is kept here; the file itself is not touched until a read or write names it.
    IniFileName = fileName;
    return false;
}

bool CChnlReportObject::IniClose()
{
    if (IniFileName.empty()) {
        ReportError(0, "", "Ini not opened");
        return true;
    }
    IniFileName.clear();
    ReportInfo(4, "", "Ini file closed");
    return false;
}

int CChnlReportObject::IniRead(const std::string& section, const std::string& key, std::string& value,
                               int size, const std::string& def)
{
    if (IniFileName.empty()) {
        ReportError(0, "", "Ini not opened");
        return -1;
    }
    // The size counts a terminator, as a C buffer would, so size 10 allows 9 characters. A size of
    // zero or less allows none and gives an empty value with length 0.
    size_t maxChars = size > 0 ? static_cast<size_t>(size) - 1 : 0;
    value = platform::GetPrivateProfileString(section, key, def, IniFileName, maxChars);
    if (value.size() > maxChars)
        value.resize(maxChars);
    ReportDebug(4, "", "[" + section + "] ", key + "=", value);
    return static_cast<int>(value.size());
}

bool CChnlReportObject::IniWrite(const std::string& section, const std::string& key, const std::string& value)
{
    if (IniFileName.empty()) {
        ReportError(0, "", "Ini not opened");
        return true;
    }
    bool failed =
        !platform::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), IniFileName);
    ReportDebug(4, "", "[" + section + "] ", key + "=", value);
    // A write that did not reach the file is not reported as done.
    return failed;
}

int CChnlReportObject::PatternInit(int mode)
{
    PatternWritePos = 0;
    PatternReadPos = 0;
    PatternCounter = 0;
    PatternPhase = 0;
    PatternBars = 0;
    // 0x40 is the character just before 'A', and phase 0 steps the letter before drawing, so the
    // first figure is drawn with 'A'.
    PatternLetter = 0x40;
    PatternLine.clear();
    switch (mode) {
    case 0:
    case 1:
        PatternWidth = 4;
        break;
    case 2:
        PatternWidth = 5;
        break;
    default:
        // Marking the pattern as not set up makes PatternRead refuse, and keeps a bad mode from
        // being used as an index into the counter formats.
        PatternMode = kPatternNotSetUp;
        return -1;
    }
    PatternMode = mode;
    return 0;
}

// Builds one line and moves the phase on. A figure takes 12 lines: a dashed top, five lines
// widening (bars 1 to 5), four narrowing (4 to 1), a dashed bottom and a blank one.
void CChnlReportObject::BuildPatternLine()
{
    static const char* const kCounterFormats[] = {"%-3d ", "%03X ", "%04X "};
    char counter[16];
    std::snprintf(counter, sizeof counter, kCounterFormats[PatternMode],
                  static_cast<unsigned>(PatternCounter));
    // The cut keeps the column width fixed: in mode 0, counter 7 gives "7" and three spaces, while
    // 1000 gives "1000" and loses its trailing space.
    std::string line(counter, std::min<size_t>(std::strlen(counter), static_cast<size_t>(PatternWidth)));
    if (PatternMode == 0 && PatternCounter == 9999)
        PatternCounter = 0;
    else
        ++PatternCounter;

    switch (PatternPhase) {
    case 0:
        PatternLetter = PatternLetter == 'Z'   ? 'a'
                        : PatternLetter == 'z' ? 'A'
                                               : static_cast<char>(PatternLetter + 1);
        PatternFrame = '|';
        PatternBars = 0;
        break;
    case 1:
        PatternFrame = '|';
        ++PatternBars;
        break;
    case 2:
        PatternFrame = '|';
        --PatternBars;
        break;
    case 3:
        --PatternBars;
        break;
    default:
        PatternBars = 0;
        PatternFrame = ' ';
        break;
    }

    const bool dashed = PatternPhase == 0 || PatternPhase == 3;
    const char fill = PatternPhase == 4 ? ' ' : PatternLetter;
    // Bars k fill 2k - 1 cells around the middle cell 4: k = 1 fills cell 4 only, k = 2 fills 3 to
    // 5, and k = 5 fills all nine.
    const int k = PatternBars;
    for (int box = 0; box < 5; ++box) {
        if (box > 0)
            line += "   ";
        line += PatternFrame;
        for (int cell = 0; cell < 9; ++cell)
            line += dashed ? '-' : (cell >= 5 - k && cell <= 3 + k ? fill : ' ');
        line += PatternFrame;
    }
    line += PatternPhase == 4 ? " " : "  ";
    // The star moves right as the figure widens, so line lengths differ and PatternWritePos must
    // be taken from each finished line.
    line.append(static_cast<size_t>(k), ' ');
    line += "*\r\n";

    // The phase changes only after the line is drawn, because the drawing above depends on the
    // phase it started with.
    switch (PatternPhase) {
    case 0:
        PatternPhase = 1;
        break;
    case 1:
        if (PatternBars >= 5)
            PatternPhase = 2;
        break;
    case 2:
        if (PatternBars <= 1)
            PatternPhase = 3;
        break;
    case 3:
        PatternPhase = 4;
        break;
    default:
        PatternPhase = 0;
        break;
    }

    PatternLine = std::move(line);
    PatternWritePos = static_cast<std::uint16_t>(PatternLine.size());
    PatternReadPos = 0;
}

int CChnlReportObject::PatternRead(char* buffer, int length)
{
    if (PatternMode == kPatternNotSetUp)
        return -1;
    // A request may span lines. In mode 0 the first line has 76 bytes, so a first read of 100
    // takes those and 24 from the second line, and the next read goes on from byte 24.
    for (int done = 0; done < length;) {
        if (PatternReadPos >= PatternWritePos)
            BuildPatternLine();
        int take = std::min(length - done, PatternWritePos - PatternReadPos);
        std::memcpy(buffer + done, PatternLine.data() + PatternReadPos, static_cast<size_t>(take));
        PatternReadPos = static_cast<std::uint16_t>(PatternReadPos + take);
        done += take;
    }
    return 0;
}

bool CChnlReportObject::WriteBuildInfo(const std::string& name, const std::string& version,
                                       const std::string& buildNr)
{
    const std::filesystem::path commonData = platform::DataHome();
    if (commonData.empty()) {
        ReportError(0, "", "Can not read Common AppData Key in registry");
        return true;
    }
    const std::filesystem::path xmlPath = commonData / "BuildInfos" / "VorelBuildInfo.xml";
    ReportDebug(5, "", "XmlPath: ", xmlPath.string());

    // Readers see the old file or the new one, never a half-written one.
    if (!platform::ReplaceFileContents(xmlPath, BuildInfoXml(name, version, buildNr))) {
        ReportWarning(5, "", "Can not save ", "\\BuildInfos\\VorelBuildInfo.xml");
        return true;
    }
    return false;
}
