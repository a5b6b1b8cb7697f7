#pragma once

#include <list>
#include <string>
#include <vector>

// An ordered list of untyped pointers. The list never owns its items.
class CItemList {
public:
    // Always false (success).
    bool AddTail(void* item);
    // The item at index, or nullptr when the index is out of range.
    void* GetAt(int index) const;
    // Removes the entry (not the item); true when the list is empty or the index is out of range.
    bool RemoveAt(int index);
    int GetCount() const { return static_cast<int>(items_.size()); }

private:
    std::list<void*> items_;
};

// The wide string that 8-bit texts are exchanged with: a length-carrying string of 16-bit characters.
using Bstr = std::u16string;

// Low byte of each wide character, no terminator; the length, or -1 (and out empty) for an empty string.
int BstrToChars(std::vector<char>& out, const Bstr& wide);
// The same as a text; the length (0 for an empty string).
int BstrToString(std::string& out, const Bstr& wide);
// Replaces wide by count bytes widened by zero extension (no code-page conversion); returns count.
int CharsToBstr(Bstr& wide, const char* bytes, int count);

// Decodes \0 \\ \n \r \t in place; other escapes stay as they are and a backslash at the very end is
// dropped. Returns the new length (a decoded \0 stays in the text as a NUL character).
size_t DecodeEscapes(std::string& text);

// True when a file or folder of that name exists.
bool PathExists(const std::string& path);

enum class WholeFileRead { Ok, CannotOpen, CannotRead };
// Reads a whole file into bytes. A flash job takes its length as an int, so a file beyond INT_MAX bytes
// (or a folder, whose length reads as nonsense) cannot be read whole.
[[nodiscard]] WholeFileRead ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes);

// The content of the build-information file, one line per element, with the texts escaped for XML.
std::string BuildInfoXml(const std::string& name, const std::string& version, const std::string& buildNr);
