#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/wait.h"

// What support/argvrecorder.cpp wrote: the folder it ran in and the argument vector it was given.
namespace testsupport {

struct ArgvRecord {
    std::string workingFolder;
    std::vector<std::string> argv;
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
    if (parts.empty())
        return std::nullopt;
    ArgvRecord record;
    record.workingFolder = parts.front();
    record.argv.assign(parts.begin() + 1, parts.end());
    return record;
}

} // namespace testsupport
