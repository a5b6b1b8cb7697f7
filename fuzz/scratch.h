#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// A harness's own check of what must hold: a failure stops the run where libFuzzer keeps the input.
inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

inline std::string Text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Reads the input front to back; past its end every read yields 0 or nothing.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::string Bytes(std::size_t n)
    {
        n = std::min(n, size - at);
        std::string out(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return out;
    }
    bool Done() const { return at >= size; }
};

} // namespace fuzzsupport
