/*
 * Holds an ini file in memory as ordered sections, entries and comments. Load parses lines into
 * the lists, the getters and setters work on memory alone, and nothing reaches the disk until Save
 * rewrites the whole file. Section names and section records sit in parallel lists, as do the
 * names and values inside a record, so each change must keep both sides in step. Calls by name are
 * turned into an index first, and a failed lookup is handled like an index out of range. Indexes
 * held by a caller are valid only until something before them is removed.
 */
#include "hoz/support/inifile.h"

#include "platform/cp1252.h"
#include "platform/replacefile.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale.h>

namespace {

// Number texts are written and read the same way whatever locale the program runs in.
locale_t CLocale()
{
    // Built once on first use and never freed, because any thread may be running under it.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Switches the calling thread to the C locale and back again on every way out of the scope, so a
// decimal comma in the user's locale cannot get into number texts. Other threads are not affected.
class ScopedCLocale {
public:
    ScopedCLocale() : previous_(uselocale(CLocale())) {}
    ~ScopedCLocale() { uselocale(previous_); }
    // A copy would restore the old locale a second time, possibly in the middle of another scope.
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

std::string FormatV(const char* format, va_list args)
{
    // Longer results are cut to 2047 characters, which also limits what SetFormatted can store.
    char buffer[2048];
    ScopedCLocale c;
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    return n < 0 ? std::string() : std::string(buffer);
}

// The attribute lets the compiler check the arguments against the format text.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

} // namespace

CIniFile::CIniFile(const std::string& path) : path_(path) {}

CIniFile::~CIniFile() = default;

void CIniFile::SetFilePath(const std::string& path)
{
    // What is held in memory stays, so a file can be loaded from one path and saved to another.
    path_ = path;
}

// Adds to what is already held; call Empty first for a fresh start. On failure, the lines read so
// far remain.
bool CIniFile::Load()
{
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return false;
    std::string current;
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened in binary, so the carriage return of a CRLF line end is still there
        // and would become part of the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const char first = line.front();
        // A line starting with a control character, a tab or a byte above '~' ends the load. The
        // test holds whether char is signed or not.
        if (first < ' ' || first > '~') {
            std::printf("Failing on char %d\n", static_cast<int>(static_cast<signed char>(first)));
            std::fflush(stdout);
            return false;
        }
        // The first of these marks decides what the line is: "a=b;c" is an entry with value "b;c",
        // not a comment. A line with none of them is skipped.
        const size_t mark = line.find_first_of(";#[=");
        if (mark == std::string::npos)
            continue;
        switch (line[mark]) {
        case '[': {
            const size_t close = line.rfind(']');
            // The last bracket closes the name, so "[a]b]" gives "a]b". A heading without a
            // closing bracket is ignored and the current section goes on.
            if (close != std::string::npos && close > mark) {
                current = line.substr(mark + 1, close - mark - 1);
                AddSection(current);
            }
            break;
        }
        case '=':
            // Nothing is trimmed: "a = 1" gives the name "a " and the value " 1". A repeated name
            // keeps its last value, and entries before the first heading go into a section with an
            // empty name.
            SetString(current, line.substr(0, mark), line.substr(mark + 1), true);
            break;
        default:
            // A comment whose section is not held (possible when loading onto existing content) would
            // otherwise be dropped; keep it with the file's comments.
            if (sectionNames_.empty() || !AddSectionComment(current, line.substr(mark + 1)))
                AddFileComment(line.substr(mark + 1));
            break;
        }
    }
    // Reaching the end also stops getline, so only a real read error counts as failure here.
    if (in.bad())
        return false;
    // A file with nothing but comments gives false, although its comments are held.
    return !sectionNames_.empty();
}

// Writes comments ahead of the entries of their section, whatever their place in the loaded file,
// and with ';' even if they were read with '#'.
bool CIniFile::Save()
{
    static constexpr const char* kLineEnd = "\r\n";
    std::string out;
    for (const std::string& comment : fileComments_)
        out += ";" + comment + kLineEnd;
    if (!fileComments_.empty())
        out += kLineEnd;
    for (size_t i = 0; i < sections_.size(); ++i) {
        out += "[" + sectionNames_[i] + "]" + kLineEnd;
        for (const std::string& comment : sections_[i].comments)
            out += ";" + comment + kLineEnd;
        for (size_t n = 0; n < sections_[i].names.size(); ++n)
            out += sections_[i].names[n] + "=" + sections_[i].values[n] + kLineEnd;
        out += kLineEnd;
    }
    // The text is complete before the file is touched, so the old contents are replaced in one
    // call.
    return platform::ReplaceFileContents(path_, out);
}

void CIniFile::Empty()
{
    sections_.clear();
    sectionNames_.clear();
    fileComments_.clear();
}

std::string CIniFile::FoldCase(const std::string& text) const
{
    return caseInsensitive_ ? platform::FoldAsciiCase(text) : text;
}

// Returns the first match, so of two sections with the same name only the earlier can be reached
// by name.
int CIniFile::FindSection(const std::string& name) const
{
    const std::string wanted = FoldCase(name);
    for (size_t i = 0; i < sectionNames_.size(); ++i) {
        if (FoldCase(sectionNames_[i]) == wanted)
            return static_cast<int>(i);
    }
    return -1;
}

int CIniFile::FindName(unsigned sectionIndex, const std::string& name) const
{
    const Section* section = SectionAt(sectionIndex);
    // An invalid section index gives the same -1 as a name that is not there.
    if (!section)
        return -1;
    const std::string wanted = FoldCase(name);
    for (size_t i = 0; i < section->names.size(); ++i) {
        if (FoldCase(section->names[i]) == wanted)
            return static_cast<int>(i);
    }
    return -1;
}

std::string CIniFile::GetString(const std::string& section, const std::string& name,
                                const std::string& def) const
{
    const int s = FindSection(section);
    if (s < 0)
        return def;
    const int n = FindName(static_cast<unsigned>(s), name);
    if (n < 0)
        return def;
    // An entry that exists with an empty value gives the empty text, not the default.
    return sections_[static_cast<size_t>(s)].values[static_cast<size_t>(n)];
}

int CIniFile::GetInt(const std::string& section, const std::string& name, int def) const
{
    // The default is turned into text and parsed back, so both cases share one path. Text that is
    // present but not a number gives 0, not the default.
    const std::string text = GetString(section, name, Format("%d", def));
    // strtol saturates where a plain int conversion would overflow.
    const long value = strtol_l(text.c_str(), nullptr, 10, CLocale());
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

double CIniFile::GetFloat(const std::string& section, const std::string& name, double def) const
{
    // A missing value gives the caller's default exactly, not its six-decimal text.
    const int s = FindSection(section);
    if (s < 0 || FindName(static_cast<unsigned>(s), name) < 0)
        return def;
    // The entry exists at this point; text that is not a number gives 0.0.
    return strtod_l(GetString(section, name, "").c_str(), nullptr, CLocale());
}

// Returns how many fields were converted: "10 x" read with "%d %d" gives 1 and leaves the second
// target unwritten. A missing or empty value gives 0.
int CIniFile::GetFormatted(const std::string& section, const std::string& name, const char* format, ...) const
{
    const std::string text = GetString(section, name, "");
    if (text.empty())
        return 0;
    va_list args;
    va_start(args, format);
    int converted;
    {
        ScopedCLocale c;
        converted = std::vsscanf(text.c_str(), format, args);
    }
    va_end(args);
    // vsscanf returns a negative number when the text ends before any conversion; callers see that
    // as 0.
    return converted < 0 ? 0 : converted;
}

std::string CIniFile::GetStringAt(unsigned sectionIndex, unsigned nameIndex, const std::string& def) const
{
    const Section* section = SectionAt(sectionIndex);
    if (!section || nameIndex >= section->values.size())
        return def;
    return section->values[nameIndex];
}

std::string CIniFile::GetSectionName(unsigned index) const
{
    // An index past the end and a section with an empty name both give empty text; CountNames does
    // not tell them apart either if that section has no entries.
    return index < sectionNames_.size() ? sectionNames_[index] : std::string();
}

std::string CIniFile::GetNameAt(unsigned sectionIndex, unsigned nameIndex) const
{
    const Section* section = SectionAt(sectionIndex);
    if (!section || nameIndex >= section->names.size())
        return {};
    return section->names[nameIndex];
}

std::string CIniFile::GetNameAt(const std::string& section, unsigned nameIndex) const
{
    return GetNameAt(IndexOrEnd(section), nameIndex);
}

unsigned CIniFile::CountNames(unsigned sectionIndex) const
{
    const Section* section = SectionAt(sectionIndex);
    return section ? static_cast<unsigned>(section->names.size()) : 0;
}

unsigned CIniFile::CountNames(const std::string& section) const
{
    return CountNames(IndexOrEnd(section));
}

bool CIniFile::SetString(const std::string& section, const std::string& name, const std::string& value,
                         bool create)
{
    int s = FindSection(section);
    if (s < 0) {
        if (!create)
            return false;
        // The section has to be added before the reference below is taken, because growing the
        // list can move its records.
        s = static_cast<int>(AddSection(section));
    }
    Section& record = sections_[static_cast<size_t>(s)];
    const int n = FindName(static_cast<unsigned>(s), name);
    if (n < 0) {
        if (!create)
            return false;
        // Name and value are appended together so that they share one index.
        record.names.push_back(name);
        record.values.push_back(value);
        return true;
    }
    // The name keeps the spelling it was first stored with, even when a differently cased one
    // matched.
    record.values[static_cast<size_t>(n)] = value;
    return true;
}

bool CIniFile::SetInt(const std::string& section, const std::string& name, int value)
{
    return SetString(section, name, Format("%d", value), true);
}

bool CIniFile::SetFloat(const std::string& section, const std::string& name, double value)
{
    // "%f" keeps six decimals, so 0.0000001 is stored as "0.000000" and reads back as 0.
    return SetString(section, name, Format("%f", value), true);
}

bool CIniFile::SetFormatted(const std::string& section, const std::string& name, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = FormatV(format, args);
    va_end(args);
    return SetString(section, name, text, true);
}

// Changes an existing entry only; unlike SetString with create, it never adds one.
bool CIniFile::SetStringAt(unsigned sectionIndex, unsigned nameIndex, const std::string& value)
{
    Section* section = SectionAt(sectionIndex);
    if (!section || nameIndex >= section->values.size())
        return false;
    section->values[nameIndex] = value;
    return true;
}

// Appends without looking for an existing section of that name; SetString checks first, Load does
// not.
unsigned CIniFile::AddSection(const std::string& name)
{
    sections_.emplace_back();
    sectionNames_.push_back(name);
    return static_cast<unsigned>(sectionNames_.size() - 1);
}

bool CIniFile::RemoveName(const std::string& section, const std::string& name)
{
    const int s = FindSection(section);
    if (s < 0)
        return false;
    const int n = FindName(static_cast<unsigned>(s), name);
    if (n < 0)
        return false;
    Section& record = sections_[static_cast<size_t>(s)];
    // Both lists lose the same position, and later entries move down by one.
    record.names.erase(record.names.begin() + n);
    record.values.erase(record.values.begin() + n);
    return true;
}

bool CIniFile::RemoveSection(const std::string& name)
{
    const int s = FindSection(name);
    if (s < 0)
        return false;
    // The record takes its entries and comments with it. If another section has the same name,
    // lookups find that one from now on.
    sections_.erase(sections_.begin() + s);
    sectionNames_.erase(sectionNames_.begin() + s);
    return true;
}

void CIniFile::AddFileComment(const std::string& text)
{
    // The text is kept without its comment mark, which Save puts in front.
    fileComments_.push_back(text);
}

std::string CIniFile::GetFileComment(unsigned index) const
{
    return index < fileComments_.size() ? fileComments_[index] : std::string();
}

bool CIniFile::RemoveFileComment(unsigned index)
{
    if (index >= fileComments_.size())
        return false;
    fileComments_.erase(fileComments_.begin() + index);
    // Later comments move down by one, so a caller removing several by index should go from the
    // last to the first.
    return true;
}

bool CIniFile::AddSectionComment(unsigned sectionIndex, const std::string& text)
{
    Section* section = SectionAt(sectionIndex);
    if (!section)
        return false;
    section->comments.push_back(text);
    return true;
}

bool CIniFile::AddSectionComment(const std::string& section, const std::string& text)
{
    return AddSectionComment(IndexOrEnd(section), text);
}

std::string CIniFile::GetSectionComment(unsigned sectionIndex, unsigned commentIndex) const
{
    const Section* section = SectionAt(sectionIndex);
    if (!section || commentIndex >= section->comments.size())
        return {};
    return section->comments[commentIndex];
}

std::string CIniFile::GetSectionComment(const std::string& section, unsigned commentIndex) const
{
    return GetSectionComment(IndexOrEnd(section), commentIndex);
}

unsigned CIniFile::CountSectionComments(unsigned sectionIndex) const
{
    const Section* section = SectionAt(sectionIndex);
    return section ? static_cast<unsigned>(section->comments.size()) : 0;
}

unsigned CIniFile::CountSectionComments(const std::string& section) const
{
    return CountSectionComments(IndexOrEnd(section));
}

bool CIniFile::RemoveSectionComment(unsigned sectionIndex, unsigned commentIndex)
{
    Section* section = SectionAt(sectionIndex);
    if (!section || commentIndex >= section->comments.size())
        return false;
    section->comments.erase(section->comments.begin() + commentIndex);
    return true;
}

bool CIniFile::RemoveSectionComment(const std::string& section, unsigned commentIndex)
{
    return RemoveSectionComment(IndexOrEnd(section), commentIndex);
}

bool CIniFile::RemoveSectionComments(unsigned sectionIndex)
{
    Section* section = SectionAt(sectionIndex);
    if (!section)
        return false;
    // Gives true for a valid section even if it had no comments.
    section->comments.clear();
    return true;
}

bool CIniFile::RemoveSectionComments(const std::string& section)
{
    return RemoveSectionComments(IndexOrEnd(section));
}

// The one range check behind the index calls: null means no such section. The pointer must not be
// kept across adding or removing sections.
const CIniFile::Section* CIniFile::SectionAt(unsigned index) const
{
    return index < sections_.size() ? &sections_[index] : nullptr;
}

CIniFile::Section* CIniFile::SectionAt(unsigned index)
{
    return index < sections_.size() ? &sections_[index] : nullptr;
}

// Turns a name into an index for the by-name overloads. An unknown name gives the number of
// sections, say 3 when there are 0 to 2, which SectionAt rejects, so those overloads need no check
// of their own.
unsigned CIniFile::IndexOrEnd(const std::string& section) const
{
    const int s = FindSection(section);
    return s < 0 ? static_cast<unsigned>(sections_.size()) : static_cast<unsigned>(s);
}
