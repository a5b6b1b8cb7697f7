#pragma once

#include "platform/registry.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

// One open registry key with typed reads and writes. Every operation keeps the registry's result code and
// the type and size of the last value in the object; failures are reported by the Boolean results.
class CRegistryEx {
public:
    struct Point {
        int32_t x = 0;
        int32_t y = 0;
    };
    struct Rect {
        int32_t top = 0;
        int32_t bottom = 0;
        int32_t left = 0;
        int32_t right = 0;
    };

    // The wrapper's own type codes for shapes and collections written through it.
    static constexpr uint32_t kTypeRect = 1;
    static constexpr uint32_t kTypePoint = 2;
    static constexpr uint32_t kTypeCollection = 3;

    // Stores the key (normally a root) so values can be read from it without opening anything.
    explicit CRegistryEx(const platform::RegKey& key);
    virtual ~CRegistryEx();
    CRegistryEx(const CRegistryEx&) = delete;
    CRegistryEx& operator=(const CRegistryEx&) = delete;

    // Keys. Opening asks for reading and writing and settles for reading where the user may only read.
    bool Open(const platform::RegKey& root, const std::string& subKey);
    bool OpenKey(const platform::RegKey& root, const std::string& subKey);
    bool OpenSubKey(const std::string& subKey);
    bool CreateKey(const platform::RegKey& root, const std::string& subKey);
    void Close();
    bool DeleteValue(const std::string& name);
    bool DeleteKey(const platform::RegKey& root, const std::string& subKey);
    bool ValueExists(const std::string& name);

    // Listing and searching.
    bool EnumSubKeys(const std::string& subKey, std::vector<std::string>& names);
    bool EnumValues(const std::string& subKey, std::vector<std::string>& names);
    std::string FindKeyWithValue(const std::string& keyPath, const std::string& valueName,
                                 const std::string& wanted);

    // Typed reads.
    bool ReadDword(const std::string& name, uint32_t& value);
    bool ReadDword(const std::string& name, int32_t& value);
    bool ReadString(const std::string& name, std::string& value);
    bool ReadBinary(const std::string& name, void* destination, uint32_t size);
    bool ReadPoint(const std::string& name, Point& point);
    bool ReadRect(const std::string& name, Rect& rect);
    bool ReadByteArray(const std::string& name, std::vector<uint8_t>& array);
    bool ReadDWordArray(const std::string& name, std::vector<uint32_t>& array);
    bool ReadStringArray(const std::string& name, std::vector<std::string>& array);
    bool ReadStringList(const std::string& name, std::list<std::string>& list);
    bool ReadWordArray(const std::string& name, std::vector<uint16_t>& array);

    // Typed writes.
    bool WriteString(const std::string& name, const std::string& value);
    bool WriteDword(const std::string& name, uint32_t value);
    long SetDwordValue(const std::string& name, uint32_t value);
    bool WritePoint(const std::string& name, const Point& point);
    bool WriteRect(const std::string& name, const Rect& rect);
    bool WriteByteArray(const std::string& name, const std::vector<uint8_t>& array);
    bool WriteDWordArray(const std::string& name, const std::vector<uint32_t>& array);
    bool WriteStringArray(const std::string& name, const std::vector<std::string>& array);
    bool WriteStringList(const std::string& name, const std::list<std::string>& list);
    bool WriteWordArray(const std::string& name, const std::vector<uint16_t>& array);

    long GetLastResult() const { return m_lastResult; }
    uint32_t GetLastType() const { return m_lastType; }
    uint32_t GetLastSize() const { return m_lastSize; }
    const platform::RegKey& GetKey() const { return m_key; }
    const std::string& GetKeyPath() const { return m_keyPath; }

private:
    bool Record(long result, uint32_t type = 0, uint32_t size = 0);
    // Reads a value of at most maxBytes; records result, type and size.
    bool ReadRaw(const std::string& name, size_t maxBytes, std::string& data);
    // Reads an archived collection into `array`, which keeps the number of elements the caller gave it.
    template <typename Element, typename Loader>
    bool ReadSizedArray(const std::string& name, std::vector<Element>& array, Loader load);
    bool WriteArchive(const std::string& name, const std::string& bytes, size_t maxBytes, uint32_t typeCode);
    long OpenForUse(const platform::RegKey& root, const std::string& subKey, platform::RegKey& key);
    bool EnumNames(const std::string& subKey, std::vector<std::string>& names, bool values);

    long m_lastResult = 0;
    uint32_t m_lastType = 0;
    uint32_t m_lastSize = 0;
    platform::RegKey m_key;
    std::string m_keyPath;
};

// Shows a registry failure: "<code> <operation>\n<file> <line>" under the system's text for the code.
void ShowError(long code, const std::string& operation, const std::string& file, unsigned line);

// The text the system gives for a registry result code.
std::string RegistryErrorText(long code);

// Where ShowError's box goes; the windowed programs route it to their message box. Without a handler
// the caption and text go to standard error. Returns the previous handler.
using RegistryErrorBox = std::function<void(const std::string& caption, const std::string& text)>;
RegistryErrorBox SetRegistryErrorBox(RegistryErrorBox box);
