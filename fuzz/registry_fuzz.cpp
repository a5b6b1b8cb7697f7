// The hive files are text a user may edit. Whatever they hold, reading must stay in bounds, and a change
// to one value must keep every other value the file held.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "scratch.h"

namespace {

using platform::Registry;
using platform::RegKey;
using platform::RegValue;

using fuzzsupport::Check;

// The defaulted comparison covers the type as well as the bytes, so a value that kept its data but
// changed its type counts as changed.
struct Stored {
    std::uint32_t type;
    std::string data;
    bool operator==(const Stored&) const = default;
};
// (key path, value name) -> value.
using Snapshot = std::map<std::pair<std::string, std::string>, Stored>;

// Folds ASCII letters only and leaves other bytes as they are. It serves just to recognise the
// probe's own value under any spelling.
std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The root is depth 0, so keys down to depth 8 are read.
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxKeys = 256;

// The key count is passed by reference through the whole recursion, so 256 bounds the walk in
// total, not per branch. Values beyond either limit never enter the snapshot and are not compared
// later.
void Walk(const RegKey& key, int depth, std::size_t& keys, Snapshot& values)
{
    if (depth > kMaxDepth || ++keys > kMaxKeys)
        return;
    std::vector<std::string> names;
    if (Registry::EnumValues(key, names) == platform::kRegSuccess) {
        for (const std::string& name : names) {
            RegValue value;
            if (Registry::QueryValue(key, name, value) == platform::kRegSuccess)
                values.emplace(std::make_pair(key.Path(), name), Stored{value.type, value.data});
            // Status and text are dropped: the call is there to run the string read on a value of
            // whatever type.
            std::string text;
            (void)Registry::QueryString(key, name, text, 8);
        }
    }
    std::vector<std::string> subKeys;
    if (Registry::EnumSubKeys(key, subKeys) != platform::kRegSuccess)
        return;
    for (const std::string& name : subKeys) {
        RegKey child;
        if (Registry::OpenKey(key, name, platform::RegAccess::Read, child) == platform::kRegSuccess)
            Walk(child, depth + 1, keys, values);
    }
}

Snapshot Read()
{
    Snapshot values;
    std::size_t keys = 0;
    Walk(RegKey::CurrentUser(), 0, keys, values);
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)fuzzsupport::Scratch();
    const std::filesystem::path hive = Registry::HiveFile(platform::RegHive::CurrentUser);
    std::filesystem::create_directories(hive.parent_path());
    {
        // The inner block closes the stream, so the input is on disk before the first read.
        std::ofstream out(hive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    // Taken before the probe is created, since the comparison below needs the state the input
    // alone gave.
    const Snapshot before = Read();
    RegKey probe;
    if (Registry::CreateKey(RegKey::CurrentUser(), "Fuzz\\Probe", probe) != platform::kRegSuccess)
        return 0;
    Check(Registry::SetString(probe, "Value", "text") == platform::kRegSuccess);
    std::string text;
    Check(Registry::QueryString(probe, "Value", text) == platform::kRegSuccess && text == "text");

    for (const auto& [where, value] : before) {
        // The probe's write replaced this value, so it may differ. The snapshot keeps the file's
        // spelling, so "FUZZ\probe" has to match too.
        if (Lower(where.first) == "fuzz\\probe" && Lower(where.second) == "value")
            continue;
        RegKey key;
        RegValue now;
        Check(Registry::OpenKey(RegKey::CurrentUser(), where.first, platform::RegAccess::Read, key) ==
              platform::kRegSuccess);
        Check(Registry::QueryValue(key, where.second, now) == platform::kRegSuccess);
        Check(Stored{now.type, now.data} == value);
    }
    Check(Registry::DeleteValue(probe, "Value") == platform::kRegSuccess);
    return 0;
}
