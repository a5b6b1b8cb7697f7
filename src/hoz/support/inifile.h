#pragma once

#include <string>
#include <vector>

// The content of one INI file in memory: sections in file order, each with its name-value pairs and its
// comments, and the comments before the first section. Names of sections and keys are compared without
// regard to ASCII letter case; duplicates are allowed and every lookup finds the first. Changes stay in
// memory until Save. Texts are CP1252 bytes, kept as they are.
class CIniFile {
public:
    explicit CIniFile(const std::string& path);
    virtual ~CIniFile();

    void SetFilePath(const std::string& path);
    // Adds the file's content to what is held; true when at least one section exists afterwards. A line
    // that starts with anything but a printable ASCII character stops the load with a message on standard
    // output and false; what was read before it stays.
    bool Load();
    // Writes the whole content, replacing the file in one step: a failed write leaves the old file as it
    // was. Comments are written with ';' before the pairs of their section; blank lines are not kept.
    bool Save();
    void Empty();
    std::string FoldCase(const std::string& text) const;

    // -1 when not found.
    int FindSection(const std::string& name) const;
    int FindName(unsigned sectionIndex, const std::string& name) const;

    // A name present with an empty value gives the empty text, not the default.
    std::string GetString(const std::string& section, const std::string& name, const std::string& def) const;
    // Leading blanks, optional sign, digits up to the first other character; no digits give 0; numbers
    // beyond int saturate. Numbers are read and written the same in every locale.
    int GetInt(const std::string& section, const std::string& name, int def) const;
    // A missing value gives def exactly.
    double GetFloat(const std::string& section, const std::string& name, double def) const;
    // Scans the value with a scanf format into the pointers that follow; the number of fields converted,
    // 0 when the value is missing or empty.
    int GetFormatted(const std::string& section, const std::string& name, const char* format, ...) const
        __attribute__((format(scanf, 4, 5)));
    std::string GetStringAt(unsigned sectionIndex, unsigned nameIndex, const std::string& def) const;
    std::string GetSectionName(unsigned index) const;
    std::string GetNameAt(unsigned sectionIndex, unsigned nameIndex) const;
    std::string GetNameAt(const std::string& section, unsigned nameIndex) const;
    unsigned CountNames(unsigned sectionIndex) const;
    unsigned CountNames(const std::string& section) const;

    // Without create, a missing section or name gives false and changes nothing.
    bool SetString(const std::string& section, const std::string& name, const std::string& value,
                   bool create);
    // These always create what is missing.
    bool SetInt(const std::string& section, const std::string& name, int value);
    bool SetFloat(const std::string& section, const std::string& name, double value);
    // printf format; the result is cut to 2047 characters.
    bool SetFormatted(const std::string& section, const std::string& name, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    bool SetStringAt(unsigned sectionIndex, unsigned nameIndex, const std::string& value);
    // Appends a section even when one of that name exists; its index.
    unsigned AddSection(const std::string& name);
    bool RemoveName(const std::string& section, const std::string& name);
    bool RemoveSection(const std::string& name);

    void AddFileComment(const std::string& text);
    std::string GetFileComment(unsigned index) const;
    bool RemoveFileComment(unsigned index);
    bool AddSectionComment(unsigned sectionIndex, const std::string& text);
    bool AddSectionComment(const std::string& section, const std::string& text);
    std::string GetSectionComment(unsigned sectionIndex, unsigned commentIndex) const;
    std::string GetSectionComment(const std::string& section, unsigned commentIndex) const;
    unsigned CountSectionComments(unsigned sectionIndex) const;
    unsigned CountSectionComments(const std::string& section) const;
    bool RemoveSectionComment(unsigned sectionIndex, unsigned commentIndex);
    bool RemoveSectionComment(const std::string& section, unsigned commentIndex);
    bool RemoveSectionComments(unsigned sectionIndex);
    bool RemoveSectionComments(const std::string& section);

private:
    struct Section {
        std::vector<std::string> names;
        std::vector<std::string> values; // values[i] belongs to names[i]
        std::vector<std::string> comments;
    };

    const Section* SectionAt(unsigned index) const;
    Section* SectionAt(unsigned index);
    unsigned IndexOrEnd(const std::string& section) const;

    bool caseInsensitive_ = true;
    std::string path_;
    std::vector<Section> sections_;
    std::vector<std::string> sectionNames_; // sectionNames_[i] names sections_[i]
    std::vector<std::string> fileComments_;
};
