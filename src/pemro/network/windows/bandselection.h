#pragma once

#include <functional>

class QWidget;

namespace pemro {
class IProgramHost;
} // namespace pemro

namespace pemro::network {

// The Band Selection window's buttons, kept as object names so they can be found by them.
namespace bandselectionid {
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
} // namespace bandselectionid

// Opens the Band Selection window with the terminal as its parent and shows it; null when it cannot be made
// (its message has been shown). OK and the close box close it: onClosed is called (the opener forgets it),
// the main window and then the terminal are enabled, and the window deletes itself. Cancel and Esc leave
// it open.
QWidget* OpenBandSelectionWindow(QWidget& opener, IProgramHost& host, std::function<void()> onClosed);

} // namespace pemro::network
