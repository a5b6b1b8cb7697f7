#pragma once

#include <string>
#include <vector>

// The private-profile INI calls with the semantics their callers rely on: names compared without regard
// to ASCII case, defaults for what is missing, never an error for a missing file. The file is read as
// "[section]" headers and "key=value" lines; ';' lines are comments, other lines without '=' are passed
// over. A UTF-8 byte-order mark is skipped, tabs count as blanks, CR LF and LF both end lines.
namespace platform {

// Value of key in section, or def when the file, the section or the key is missing. At most maxChars
// characters are returned (the rest is cut). Surrounding blanks of the value are removed, and a value in
// matching single or double quotes loses the quotes.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& file, size_t maxChars = 1023);

// Leading decimal number of the value (optional sign), 0 when it starts with none; def when missing.
int GetPrivateProfileInt(const std::string& section, const std::string& key, int def,
                         const std::string& file);

// Sets key in section, creating the file, the section and the key as needed. A null value (nullptr)
// deletes the key; a null key deletes the whole section (deleting from a missing file creates nothing).
// Every other line of the file stays as it was, new lines take the file's line ends (CR LF for a new
// file), and the file is replaced in one step so a failed write leaves the old one. Returns false when the
// file cannot be written or read back, when section is null, or when a text holds a line break (it would
// become lines of its own).
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file);

// Names of the sections, in file order, each once (a repeated section is searched as one with the first).
std::vector<std::string> GetPrivateProfileSectionNames(const std::string& file);
// Names of the keys of a section, in file order, each once.
std::vector<std::string> GetPrivateProfileKeys(const std::string& section, const std::string& file);

} // namespace platform
