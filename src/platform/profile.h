#pragma once

#include <string>
#include <vector>

// The private-profile INI calls with the semantics their callers rely on: names compared without regard
// to case, defaults for what is missing, never an error for a missing file.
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
// deletes the key; a null key deletes the whole section. Other content of the file stays as it was.
// Returns false when the file cannot be written.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file);

// Names of the sections, in file order.
std::vector<std::string> GetPrivateProfileSectionNames(const std::string& file);
// Names of the keys of a section, in file order.
std::vector<std::string> GetPrivateProfileKeys(const std::string& section, const std::string& file);

} // namespace platform
