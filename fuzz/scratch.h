#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/tempdir.h"

// What every harness shares: a fresh home and a scratch folder per process, removed when it exits, so
// fuzzing never touches the user's settings and parallel jobs never share a file.
namespace fuzzsupport {

inline const std::filesystem::path& Scratch()
{
    static testsupport::FreshHome home;
    static testsupport::TempDir dir{"fuzz"};
    return dir.path();
}

inline std::string Text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

} // namespace fuzzsupport
