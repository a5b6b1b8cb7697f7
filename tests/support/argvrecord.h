#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/wait.h"

// What support/argvrecorder.cpp wrote: the folder it ran in, the argument vector it was given and the
// descriptors above the standard three it found open.
namespace testsupport {

struct ArgvRecord {
    std::string workingFolder;
    std::vector<std::string> argv;
    std::vector<std::string> openDescriptors;
};

// Waits (bounded) for the recorder's file, then splits it at its NULs.
inline std::optional<ArgvRecord> WaitForArgvRecord(const std::filesystem::path& file)
{
    if (!Eventually([&] { return std::filesystem::exists(file); }))
        return std::nullopt;
    const std::string bytes = ReadFile(file);
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t nul = bytes.find('\0'); nul != std::string::npos; nul = bytes.find('\0', start)) {
        parts.push_back(bytes.substr(start, nul - start));
        start = nul + 1;
    }
    if (parts.size() < 2)
        return std::nullopt;
    const std::size_t argc = std::stoul(parts[1]);
    if (parts.size() < 2 + argc)
        return std::nullopt;
    ArgvRecord record;
    record.workingFolder = parts[0];
    record.argv.assign(parts.begin() + 2, parts.begin() + 2 + static_cast<std::ptrdiff_t>(argc));
    record.openDescriptors.assign(parts.begin() + 2 + static_cast<std::ptrdiff_t>(argc), parts.end());
    return record;
}

} // namespace testsupport
