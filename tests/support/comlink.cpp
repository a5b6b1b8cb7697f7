/*
 * Makes a COM name usable in a test by linking comN, in lower case, to the target, and unlinks it
 * in the destructor.
 */
#include "support/comlink.h"

#include "platform/portnames.h"

namespace fs = std::filesystem;

namespace testsupport {

ComLink::ComLink(int comNumber, const fs::path& target) : name_("COM" + std::to_string(comNumber))
{
    fs::create_directories(platform::DosDevicesFolder());
    link_ = platform::DosDevicesFolder() / ("com" + std::to_string(comNumber));
    // create_symlink fails on an existing name, so a leftover goes first.
    fs::remove(link_);
    fs::create_symlink(target, link_);
}

ComLink::~ComLink()
{
    // With an error code remove does not throw, which a destructor must not do.
    std::error_code ec;
    fs::remove(link_, ec);
}

} // namespace testsupport
