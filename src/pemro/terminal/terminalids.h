/*
 * Plain integer constants for the terminal's controls, menu and toolbar commands and status panes,
 * with no code of their own. TerminalCommand takes nearly all its values from here, so changing a
 * number also changes which incoming number selects that command. The values follow no single
 * range: related commands can lie far apart, as ID_REFLASH and ID_REFLASH_MENU do.
 */
#pragma once

#include <array>

// The terminal's controls and commands, by the numbers scripts, peers and posted commands use; kept apart
// from the window so that plain code deciding about them needs no window header.
namespace pemro {

namespace terminal_ids {
inline constexpr int kOutputView = 1001;
inline constexpr int ID_FIND = 1016;
inline constexpr int kHexView = 1002;
inline constexpr int kSendExecute = 1065;
inline constexpr int kInsCrLf = 1053;
inline constexpr int kInsCtrlC = 1054;
inline constexpr int kAddNew = 1063;
inline constexpr int kDelete = 1064;
inline constexpr int kCustomOnly = 1089;
inline constexpr int kCommandEdit = 1091;
inline constexpr int kCommandTree = 1092;
inline constexpr int kInsCtrlZ = 1111;
inline constexpr int kClearScreenButton = 1128;
inline constexpr int kTabControl = 1129;
inline constexpr int kInsEsc = 1134;
// The view check boxes are 1360 to 1363 and 1369; the numbers between belong to other controls, so
// they cannot be tested as one range.
inline constexpr int kHexViewCheck = 1360;
inline constexpr int kTimeStampCheck = 1361;
inline constexpr int kLocalEchoCheck = 1362;
inline constexpr int kLocEchoTsCheck = 1363;
inline constexpr int kStopLoop = 1367;
inline constexpr int kHexEdit = 1368;
inline constexpr int kTextVsHexCheck = 1369;
inline constexpr int kUploadAppDrop = 1371;
inline constexpr int kTransferDrop = 1372;
inline constexpr int kCharDelaySpin = 1377;
inline constexpr int kCharDelayEdit = 1378;
inline constexpr int kCharDelayLabel = 1379;
inline constexpr int kStatusBar = 59393;

inline constexpr int ID_CLEAR_SCREEN_MENU = 32787;
inline constexpr int ID_CLEAR_SCREEN = 32792;
inline constexpr int ID_SET_LOG_FILE_NAME = 32793;
inline constexpr int ID_LOGGING = 32794;
inline constexpr int ID_SHRINK_FONT = 32803;
inline constexpr int ID_GROW_FONT = 32804;
inline constexpr int ID_REFLASH = 32805;
inline constexpr int ID_REFLASH_MENU = 1177;
inline constexpr int ID_TRANSFER_DATA = 32806;
inline constexpr int ID_NETWORK_ANALYZER = 32808;
inline constexpr int ID_UPLOAD_APP = 32815;
inline constexpr int ID_BAND_SELECTION = 32850;
// ScriptCommand::DeactiveStopwatch has this number too; PostCommandNumber tries the terminal's
// commands first, so there it becomes the terminal's.
inline constexpr int ID_VH_DEACTIVE_STOPWATCH = 32855;
// Connect and Disconnect are in neither command enum, so PostCommandNumber ignores both numbers.
inline constexpr int ID_TOOLBAR_CONNECT = 32788;
inline constexpr int ID_TOOLBAR_DISCONNECT = 32807;
inline constexpr int ID_START_SERVER = 32915;
inline constexpr int ID_STOP_SERVER = 32916;
inline constexpr int ID_USER_GUIDE = 32907;

// Status-bar indicators, in pane order.
inline constexpr std::array<unsigned, 10> kIndicators = {103, 249, 250, 109, 106, 107, 108, 105, 102, 111};
} // namespace terminal_ids

} // namespace pemro
