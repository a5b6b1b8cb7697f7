/*
 * Resolves the guide's path against the current folder, checks that something exists there and
 * hands it to an opener, turning either failure into a warning box that names the path.
 */
#include "pemro/connection/windows/userguide.h"

#include <QFile>
#include <QProcess>

#include <system_error>

#include "ui/text.h"

namespace pemro {

std::filesystem::path UserGuidePath()
{
    const std::filesystem::path relative = std::filesystem::path(kUserGuideFolder) / kUserGuideFile;
    // The error code keeps a failed lookup of the current folder from throwing; the relative path
    // is then returned instead.
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(relative, ec);
    return ec ? relative : full;
}

bool OpenWithDesktopViewer(const std::filesystem::path& document)
{
    // Detached: the viewer lives on by itself and leaves no process of ours to collect.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QFile::decodeName(document.c_str())});
}

void OpenUserGuide(INotice& notice, const DocumentOpener& open)
{
    const std::filesystem::path path = UserGuidePath();
    const std::string shown = ui::FromQString(QFile::decodeName(path.c_str()));
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        notice.Show(kUserGuideMissingText + shown, NoticeIcon::Warning);
        return;
    }
    // Calling an empty std::function would throw, so it is tested first.
    const bool opened = open ? open(path) : OpenWithDesktopViewer(path);
    if (!opened)
        notice.Show(kUserGuideNoViewerText + shown, NoticeIcon::Warning);
}

} // namespace pemro
