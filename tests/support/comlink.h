#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// COMn mapped to `target` (a device path) through a link in the DOS devices folder, for the object's life.
class ComLink {
public:
    ComLink(int comNumber, const std::filesystem::path& target);
    ~ComLink();
    ComLink(const ComLink&) = delete;
    ComLink& operator=(const ComLink&) = delete;

    const std::string& Name() const { return name_; }

private:
    std::string name_;
    std::filesystem::path link_;
};

} // namespace testsupport
