#include "pemro/control/filestore.h"

namespace pemro::control {

std::optional<IncomingFile> IncomingFile::Create(const std::filesystem::path& /*folder*/,
                                                 const std::string& /*name*/, std::string* error)
{
    if (error)
        *error = "not built yet";
    return std::nullopt;
}

IncomingFile::IncomingFile(int fd, std::filesystem::path scratch, std::filesystem::path target)
    : fd_(fd), scratch_(std::move(scratch)), target_(std::move(target))
{
}

IncomingFile::IncomingFile(IncomingFile&& other) noexcept = default;
IncomingFile& IncomingFile::operator=(IncomingFile&& other) noexcept = default;
IncomingFile::~IncomingFile() = default;

bool IncomingFile::Write(std::string_view /*bytes*/)
{
    return false;
}

bool IncomingFile::Commit(std::string* /*error*/)
{
    return false;
}

void IncomingFile::Discard() {}

std::optional<OutgoingFile> OpenOutgoingFile(const std::filesystem::path& /*folder*/,
                                             std::string_view /*name*/)
{
    return std::nullopt;
}

} // namespace pemro::control
