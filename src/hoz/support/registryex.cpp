/*
 * Opens, reads, writes, lists and deletes registry keys and values through platform::Registry,
 * mostly relative to the key held in m_key. Typed reads go through ReadRaw, which applies a size
 * limit; points, rectangles and collections are then decoded by regarchive, and their writes are
 * encoded by it and pass through WriteArchive. Record keeps an outcome in m_lastResult, m_lastType
 * and m_lastSize, where the next recorded call replaces it. The error box is shared by all objects
 * and guarded by a mutex.
 */
#include "hoz/support/registryex.h"

#include "hoz/support/regarchive.h"
#include "hoz/support/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>

using platform::RegAccess;
using platform::Registry;
using platform::RegKey;
using platform::RegValue;
using regarchive::LoadNumbers;
using regarchive::LoadStrings;
using regarchive::StoreNumbers;
using regarchive::StoreStrings;

namespace {

// Buffer limits of the reads: names of the listings, strings, raw bytes and archived values.
constexpr size_t kNameBuffer = 200;
constexpr size_t kStringRequest = 200;
constexpr size_t kBinaryBuffer = 255;
// An archived point takes 10 bytes: 2 for the count and 4 for each of its two numbers. Up to four
// numbers (18 bytes) pass this limit.
constexpr size_t kPointLimit = 19;
// WriteRect stores five numbers, 2 + 5 * 4 = 22 bytes, which must stay within this limit.
constexpr size_t kRectLimit = 29;
// The 2-byte count is included, so this leaves room for 4093 bytes, 2046 words or 1023 dwords.
constexpr size_t kCollectionLimit = 4095;

// EnumNames hands this and the next constant to ShowError as the line to display; they do not
// follow the position of the call.
constexpr unsigned kEnumSubKeysLine = 1006;
constexpr unsigned kEnumValuesLine = 1081;

// Guards errorBox. It is held only while the box is copied or exchanged, not while it runs.
std::mutex boxMutex;
RegistryErrorBox errorBox;

} // namespace

CRegistryEx::CRegistryEx(const RegKey& key) : m_key(key) {}

CRegistryEx::~CRegistryEx()
{
    Close();
}

// Stores the outcome and turns it into the bool that callers return, so a method can end with a
// single Record call. True means exactly kRegSuccess.
bool CRegistryEx::Record(long result, uint32_t type, uint32_t size)
{
    m_lastResult = result;
    m_lastType = type;
    m_lastSize = size;
    return result == platform::kRegSuccess;
}

long CRegistryEx::OpenForUse(const RegKey& root, const std::string& subKey, RegKey& key)
{
    // Full access where the user has it, reading otherwise; a write through a key opened for reading
    // then fails by itself.
    long rc = Registry::OpenKey(root, subKey, RegAccess::ReadWrite, key);
    // Only a refusal is tried again; another error, such as a missing key, goes straight back to
    // the caller.
    if (rc == platform::kRegAccessDenied)
        rc = Registry::OpenKey(root, subKey, RegAccess::Read, key);
    return rc;
}

// A failure drops the key held before, so later calls do not work on the old one by mistake.
// m_keyPath takes the new path in both cases.
bool CRegistryEx::Open(const RegKey& root, const std::string& subKey)
{
    m_keyPath = subKey;
    RegKey key;
    long rc = OpenForUse(root, subKey, key);
    m_key = rc == platform::kRegSuccess ? key : RegKey();
    return Record(rc);
}

// Differs from Open in two ways: m_keyPath is not touched, and a success is not recorded, so the
// last result still belongs to an earlier call.
bool CRegistryEx::OpenKey(const RegKey& root, const std::string& subKey)
{
    RegKey key;
    long rc = OpenForUse(root, subKey, key);
    if (rc != platform::kRegSuccess) {
        m_key = RegKey();
        return Record(rc);
    }
    m_key = key;
    return true;
}

// Goes down from the current key. On failure the current key stays open, unlike in Open and
// OpenKey.
bool CRegistryEx::OpenSubKey(const std::string& subKey)
{
    RegKey key;
    long rc = OpenForUse(m_key, subKey, key);
    // The key it replaces is released with the assignment.
    if (rc == platform::kRegSuccess)
        m_key = key;
    return Record(rc);
}

bool CRegistryEx::CreateKey(const RegKey& root, const std::string& subKey)
{
    RegKey key;
    long rc = Registry::CreateKey(root, subKey, key);
    // A failed creation keeps the key held before.
    if (rc == platform::kRegSuccess)
        m_key = key;
    return Record(rc);
}

// Closing an open key records success and so overwrites an earlier error; read the last result
// first. With no open key nothing changes.
void CRegistryEx::Close()
{
    if (!m_key.IsOpen())
        return;
    m_key = RegKey();
    Record(platform::kRegSuccess);
}

bool CRegistryEx::DeleteValue(const std::string& name)
{
    return Record(Registry::DeleteValue(m_key, name));
}

bool CRegistryEx::DeleteKey(const RegKey& root, const std::string& subKey)
{
    return Record(Registry::DeleteKey(root, subKey));
}

// True for a value of whatever type or size, since ReadRaw's limit is not applied. False covers
// every failure, not just a missing value; m_lastResult tells which.
bool CRegistryEx::ValueExists(const std::string& name)
{
    RegValue value;
    return Record(Registry::QueryValue(m_key, name, value));
}

// Lists one kind of name below subKey, values or subkeys, through a key of its own, so m_key stays
// where it is. If the opening or the listing fails, names keeps its old content.
bool CRegistryEx::EnumNames(const std::string& subKey, std::vector<std::string>& names, bool values)
{
    RegKey key;
    if (!Record(Registry::OpenKey(m_key, subKey, RegAccess::Read, key)))
        return false;
    std::vector<std::string> found;
    long rc = values ? Registry::EnumValues(key, found) : Registry::EnumSubKeys(key, found);
    if (!Record(rc))
        return false;
    names.clear();
    for (const std::string& name : found) {
        // The limit counts a terminator: 199 characters pass, 200 stop the listing with an error
        // box. The names before the long one are then already in the output although the result is
        // false.
        if (name.size() >= kNameBuffer) {
            Record(platform::kRegMoreData);
            ShowError(m_lastResult, values ? "RegEnumValue" : "RegEnumKeyEx", __FILE__,
                      values ? kEnumValuesLine : kEnumSubKeysLine);
            return false;
        }
        names.push_back(name);
    }
    return true;
}

bool CRegistryEx::EnumSubKeys(const std::string& subKey, std::vector<std::string>& names)
{
    return EnumNames(subKey, names, false);
}

bool CRegistryEx::EnumValues(const std::string& subKey, std::vector<std::string>& names)
{
    return EnumNames(subKey, names, true);
}

namespace {

} // namespace

// Searches depth first and returns the path of the first key whose value matches, or an empty
// text. The value is read below LocalMachine but the subkeys are listed below m_key, so m_key must
// be the LocalMachine root for both to mean the same key. A value that is missing or cannot be
// read counts as empty, and therefore matches an empty wanted text.
std::string CRegistryEx::FindKeyWithValue(const std::string& keyPath, const std::string& valueName,
                                          const std::string& wanted)
{
    std::string value;
    {
        // A separate object does the reading, because Open would replace this object's m_key,
        // which the listing below needs.
        CRegistryEx probe(RegKey::LocalMachine());
        if (!probe.Open(RegKey::LocalMachine(), keyPath) || !probe.ReadString(valueName, value))
            value.clear();
    }
    if (hoz::UpperLatin1(value) == hoz::UpperLatin1(wanted))
        return keyPath;

    std::vector<std::string> subKeys;
    if (!EnumSubKeys(keyPath, subKeys))
        return {};
    std::string found;
    for (const std::string& name : subKeys) {
        if (!found.empty())
            break;
        std::string path = keyPath + "\\" + name;
        std::vector<std::string> below;
        // A subkey that cannot be listed is passed over without a look at its value. The recursive
        // call then checks the subkey itself before going deeper.
        if (EnumSubKeys(path, below))
            found = FindKeyWithValue(path, valueName, wanted);
    }
    return found;
}

// Reads a value whole or not at all: one above maxBytes gives kRegMoreData and leaves data alone.
// The recorded size is then the real one, which tells the caller how much there was.
bool CRegistryEx::ReadRaw(const std::string& name, size_t maxBytes, std::string& data)
{
    RegValue value;
    long rc = Registry::QueryValue(m_key, name, value);
    if (rc != platform::kRegSuccess)
        return Record(rc);
    // Taken before the move below, which may leave value.data empty.
    auto size = static_cast<uint32_t>(value.data.size());
    if (value.data.size() > maxBytes)
        rc = platform::kRegMoreData;
    else
        data = std::move(value.data);
    return Record(rc, value.type, size);
}

// The registry type is not checked, only that there are at most 4 bytes. Shorter data is filled up
// with zeros: the bytes 34 12 give 0x1234, and an empty value gives 0.
bool CRegistryEx::ReadDword(const std::string& name, uint32_t& value)
{
    std::string data;
    if (!ReadRaw(name, sizeof(uint32_t), data))
        return false;
    unsigned char bytes[4] = {};
    std::memcpy(bytes, data.data(), data.size());
    value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
            (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

bool CRegistryEx::ReadDword(const std::string& name, int32_t& value)
{
    uint32_t raw = 0;
    if (!ReadDword(name, raw))
        return false;
    // Keeps the bit pattern, so FF FF FF FF reads as -1.
    value = static_cast<int32_t>(raw);
    return true;
}

bool CRegistryEx::ReadString(const std::string& name, std::string& value)
{
    std::string data;
    if (!ReadRaw(name, kStringRequest, data))
        return false;
    // Cuts at the first NUL, which removes a stored terminator. Without one, find returns npos and
    // the whole text is taken.
    value = data.substr(0, data.find('\0'));
    return true;
}

// The destination must hold size bytes, though at most 255 are accepted. A shorter value fills
// only the front and leaves the rest untouched; m_lastSize tells how many bytes came.
bool CRegistryEx::ReadBinary(const std::string& name, void* destination, uint32_t size)
{
    std::string data;
    if (!ReadRaw(name, std::min<size_t>(size, kBinaryBuffer), data))
        return false;
    if (!data.empty())
        std::memcpy(destination, data.data(), data.size());
    return true;
}

// A value of another type leaves the point unchanged and still counts as success. Binary data
// needs at least two numbers; further ones are ignored.
bool CRegistryEx::ReadPoint(const std::string& name, Point& point)
{
    std::string data;
    bool ok = ReadRaw(name, kPointLimit, data);
    // Saved here because the final Record replaces the raw result, type and size with those of the
    // shape.
    long rc = m_lastResult;
    if (ok && m_lastType == platform::kRegBinary) {
        std::vector<uint32_t> elements;
        if (LoadNumbers(data, elements) && elements.size() >= 2) {
            point.x = static_cast<int32_t>(elements[0]);
            point.y = static_cast<int32_t>(elements[1]);
        } else {
            rc = platform::kRegInvalidData;
        }
    }
    return Record(rc, kTypePoint, 8);
}

bool CRegistryEx::ReadRect(const std::string& name, Rect& rect)
{
    std::string data;
    bool ok = ReadRaw(name, kRectLimit, data);
    long rc = m_lastResult;
    if (ok && m_lastType == platform::kRegBinary) {
        std::vector<uint32_t> elements;
        if (LoadNumbers(data, elements) && elements.size() >= 4) {
            // The stored order is top, bottom, left, right and must match WriteRect. The fifth
            // number written there is not used.
            rect.top = static_cast<int32_t>(elements[0]);
            rect.bottom = static_cast<int32_t>(elements[1]);
            rect.left = static_cast<int32_t>(elements[2]);
            rect.right = static_cast<int32_t>(elements[3]);
        } else {
            rc = platform::kRegInvalidData;
        }
    }
    return Record(rc, kTypeRect, 16);
}

namespace {

// Shared steps of the collection reads: a registry read that succeeds with another type leaves the
// collection alone and still counts as success; archived bytes that do not load are invalid data.
template <typename Loader>
bool LoadCollection(bool readOk, uint32_t type, long& result, const std::string& data, Loader load)
{
    // A failed read has already recorded its error, so result is changed only for data that was
    // read but cannot be decoded.
    if (!readOk || type != platform::kRegBinary)
        return readOk;
    if (!load(data)) {
        result = platform::kRegInvalidData;
        return false;
    }
    return true;
}

} // namespace

// The size of the array on entry is the number of elements wanted. With room for 3, five stored
// elements give the first three, and two stored ones are followed by a zero or an empty string. An
// empty array stays empty.
template <typename Element, typename Loader>
bool CRegistryEx::ReadSizedArray(const std::string& name, std::vector<Element>& array, Loader load)
{
    // Must be taken before load runs, which replaces the array and its size.
    size_t size = array.size();
    std::string data;
    // A statement of its own, so that m_lastType below is the type this read recorded.
    bool ok = ReadRaw(name, kCollectionLimit, data);
    return LoadCollection(ok, m_lastType, m_lastResult, data, [&](const std::string& bytes) {
        if (!load(bytes, array))
            return false;
        array.resize(size); // the caller decides how many elements it receives
        return true;
    });
}

bool CRegistryEx::ReadByteArray(const std::string& name, std::vector<uint8_t>& array)
{
    return ReadSizedArray(name, array, [](const std::string& bytes, std::vector<uint8_t>& out) {
        return LoadNumbers(bytes, out);
    });
}

bool CRegistryEx::ReadDWordArray(const std::string& name, std::vector<uint32_t>& array)
{
    return ReadSizedArray(name, array, [](const std::string& bytes, std::vector<uint32_t>& out) {
        return LoadNumbers(bytes, out);
    });
}

bool CRegistryEx::ReadWordArray(const std::string& name, std::vector<uint16_t>& array)
{
    return ReadSizedArray(name, array, [](const std::string& bytes, std::vector<uint16_t>& out) {
        return LoadNumbers(bytes, out);
    });
}

bool CRegistryEx::ReadStringArray(const std::string& name, std::vector<std::string>& array)
{
    return ReadSizedArray(name, array, [](const std::string& bytes, std::vector<std::string>& out) {
        return LoadStrings(bytes, out);
    });
}

// Unlike the arrays, the list takes all stored strings whatever its size was before. Its old
// content is replaced, or kept when the load fails.
bool CRegistryEx::ReadStringList(const std::string& name, std::list<std::string>& list)
{
    std::string data;
    bool ok = ReadRaw(name, kCollectionLimit, data);
    return LoadCollection(ok, m_lastType, m_lastResult, data,
                          [&](const std::string& bytes) { return LoadStrings(bytes, list); });
}

bool CRegistryEx::WriteString(const std::string& name, const std::string& value)
{
    // Text after an embedded NUL is dropped. The recorded size counts the terminator: "abc" gives
    // 4.
    std::string text = value.substr(0, value.find('\0'));
    long rc = Registry::SetString(m_key, name, text);
    return Record(rc, platform::kRegSz, static_cast<uint32_t>(text.size() + 1));
}

bool CRegistryEx::WriteDword(const std::string& name, uint32_t value)
{
    return Record(Registry::SetDword(m_key, name, value), platform::kRegDword, 4);
}

// Returns the registry's code directly and leaves the last result, type and size as they were,
// unlike WriteDword.
long CRegistryEx::SetDwordValue(const std::string& name, uint32_t value)
{
    return Registry::SetDword(m_key, name, value);
}

// Data above maxBytes is refused as kRegInvalidParameter before the registry is touched, so an
// existing value survives. For example, 1023 dwords make 4094 bytes and fit a collection, while
// 1024 make 4098 and do not. The recorded size is that of the data offered, even when nothing was
// written.
bool CRegistryEx::WriteArchive(const std::string& name, const std::string& bytes, size_t maxBytes,
                               uint32_t typeCode)
{
    // Nothing is stored that the matching read could not take back.
    long rc = bytes.size() > maxBytes ? platform::kRegInvalidParameter
                                      : Registry::SetValue(m_key, name, platform::kRegBinary, bytes);
    return Record(rc, typeCode, static_cast<uint32_t>(bytes.size()));
}

bool CRegistryEx::WritePoint(const std::string& name, const Point& point)
{
    // Two elements, so the value fits what ReadPoint accepts.
    std::vector<uint32_t> elements{static_cast<uint32_t>(point.x), static_cast<uint32_t>(point.y)};
    return WriteArchive(name, StoreNumbers(elements), kPointLimit, kTypePoint);
}

bool CRegistryEx::WriteRect(const std::string& name, const Rect& rect)
{
    // The casts keep the bit pattern, so negative coordinates come back unchanged through
    // ReadRect.
    std::vector<uint32_t> elements{static_cast<uint32_t>(rect.top), static_cast<uint32_t>(rect.bottom),
                                   static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.right), 0};
    return WriteArchive(name, StoreNumbers(elements), kRectLimit, kTypeRect);
}

bool CRegistryEx::WriteByteArray(const std::string& name, const std::vector<uint8_t>& array)
{
    return WriteArchive(name, StoreNumbers(array), kCollectionLimit, kTypeCollection);
}

bool CRegistryEx::WriteDWordArray(const std::string& name, const std::vector<uint32_t>& array)
{
    return WriteArchive(name, StoreNumbers(array), kCollectionLimit, kTypeCollection);
}

bool CRegistryEx::WriteWordArray(const std::string& name, const std::vector<uint16_t>& array)
{
    return WriteArchive(name, StoreNumbers(array), kCollectionLimit, kTypeCollection);
}

bool CRegistryEx::WriteStringArray(const std::string& name, const std::vector<std::string>& array)
{
    // A string shorter than 255 bytes costs its length plus one: {"ab", "c"} takes 2 + 3 + 2 = 7
    // bytes of the limit.
    return WriteArchive(name, StoreStrings(array), kCollectionLimit, kTypeCollection);
}

bool CRegistryEx::WriteStringList(const std::string& name, const std::list<std::string>& list)
{
    return WriteArchive(name, StoreStrings(list), kCollectionLimit, kTypeCollection);
}

// The texts are fixed here and do not depend on the system's language. A code without a case of
// its own still shows its number.
std::string RegistryErrorText(long code)
{
    switch (code) {
    case platform::kRegSuccess:
        return "The operation completed successfully.";
    case platform::kRegFileNotFound:
        return "The system cannot find the file specified.";
    case platform::kRegAccessDenied:
        return "Access is denied.";
    case platform::kRegInvalidHandle:
        return "The handle is invalid.";
    case platform::kRegInvalidData:
        return "The data is invalid.";
    case platform::kRegInvalidParameter:
        return "The parameter is incorrect.";
    case platform::kRegMoreData:
        return "More data is available.";
    case platform::kRegBadDb:
        return "The configuration registry database is corrupt.";
    case platform::kRegIoFailed:
        return "The registry could not read or write its file.";
    case platform::kRegKeyDeleted:
        return "The registry key has been deleted.";
    case platform::kRegUnsupportedType:
        return "The data type is not supported.";
    default:
        return "Unknown error " + std::to_string(code) + ".";
    }
}

// Returns the box it replaces, so that a caller can put it back later. An empty box sends errors
// to standard error.
RegistryErrorBox SetRegistryErrorBox(RegistryErrorBox box)
{
    std::lock_guard<std::mutex> lock(boxMutex);
    return std::exchange(errorBox, std::move(box));
}

void ShowError(long code, const std::string& operation, const std::string& file, unsigned line)
{
    char message[256];
    // snprintf cuts the message at 255 characters, so with a long operation or path the line
    // number at the end is the first to go.
    std::snprintf(message, sizeof message, "%u %s\n%s %u", static_cast<unsigned>(code), operation.c_str(),
                  file.c_str(), line);
    std::string caption = RegistryErrorText(code);
    RegistryErrorBox box;
    {
        std::lock_guard<std::mutex> lock(boxMutex);
        // The copy lets the box run after the lock is released. It can then call ShowError or
        // SetRegistryErrorBox itself without blocking on boxMutex, which is not recursive.
        box = errorBox;
    }
    if (box)
        box(caption, message);
    else
        std::cerr << caption << "\n" << message << std::endl;
}
