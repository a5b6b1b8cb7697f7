#pragma once

#include <functional>

class QWidget;

namespace pemro {
class CCustomDlg;
class IMainWindowHost;
} // namespace pemro

namespace pemro::network {

// Opens the Band Selection window with the terminal as its parent and shows it; null when it cannot be made
// (its message has been shown). When it closes (OK or the close box) it enables the main window, then the
// terminal, calls onClosed and deletes itself.
QWidget* OpenBandSelectionWindow(CCustomDlg& opener, IMainWindowHost& host, std::function<void()> onClosed);

} // namespace pemro::network
