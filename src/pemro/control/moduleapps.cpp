#include "pemro/control/moduleapps.h"

namespace pemro::control {

AppCheck CheckModuleApplication(std::string_view /*model*/, std::string_view /*release*/, bool& /*flag252*/)
{
    return AppCheck::WrongModule;
}

std::vector<std::string> AppFolderTries(bool /*firmwarePackage*/, bool /*flag252*/)
{
    return {};
}

bool IsFlaggedImage(std::string_view firstBytes)
{
    return firstBytes.substr(0, 4) == "UDOM";
}

std::string WriteAnnouncement(const std::string& moduleName, std::uint64_t size, bool flagged)
{
    return "AT#M2MWRITE=\"" + moduleName + "\"," + std::to_string(size) + (flagged ? ",1\r" : "\r");
}

Exchange PrepareFileUpload(CChannel& /*channel*/, platform::Clock& /*clock*/, const std::string& /*folder*/,
                           const std::string& /*moduleName*/, std::uint64_t /*size*/)
{
    return {};
}

Exchange PrepareAppUpload(CChannel& /*channel*/, platform::Clock& /*clock*/,
                          const std::vector<std::string>& /*folderTries*/, const std::string& /*moduleName*/,
                          std::uint64_t /*size*/, bool /*flagged*/, bool /*fromToolbar*/)
{
    return {};
}

AppStart StartModuleApplication(CChannel& /*channel*/, platform::Clock& /*clock*/,
                                const std::string& /*appFolder*/, const std::string& /*moduleName*/)
{
    return {};
}

} // namespace pemro::control
