#pragma once

#include <string>

#include "pemro/connection/cmdline.h"
#include "pemro/connection/links.h"
#include "pemro/connection/pinstore.h"

// The settings record of the main window: every value the program keeps under
// HKEY_CURRENT_USER\Software\Vorel\Brimdesk, with the defaults a first run creates.
namespace pemro {

inline constexpr const char* kSettingsKey = "Software\\Vorel\\Brimdesk";

struct SettingsRecord {
    int ItsAGirl = 0;
    std::string ComPort = "COM1";
    std::string ComSpeed = "115200";
    int ComParity = 0;      // 0 none, 1 even, 2 odd, 3 mark, 4 space
    int ComDataBits = 0;    // 0 = 8 bits, 1 = 7 bits
    int ComStopBits = 0;    // 0 = 1 bit, 1 = 2 bits
    int ComFlowControl = 1; // 0 off, 1 manual, 2 hardware
    int IsUSBSerialPort = 0;
    int IsVorelUSBModem = 0;
    int AutoEnterPIN = 0;
    // In memory only: the stored form lives in the desktop keyring, never in the settings file.
    std::string CPIN_pin;
    // The keyring could not be read at start: an empty PIN then says nothing about the stored one, and
    // closing must not clear it.
    bool pinKeyringUnread = false;
    int AutoEnterAPN = 0;
    std::string CGDCONT_ip_apn;
    int AutoCheckMyPhoneNbr = 0;
    std::string MyPhoneNbr;
    int SendInitialATCommands = 1;
    int ByPass = 0;
    int DTRLowHighAfterReboot = 0;
    int showAlways = 0;
    int TimerSeq = 4;
    int EnableHexTabLog = 0;
    int TimeInMainTab = 0;
    int TimeInMainTabOUT = 0;
    int Show_Chk_Text_Vs_Hex = 0;
    int Hide_Unhide_0 = 0;
    int Hide_Unhide_1 = 0;
    int Hide_Unhide_2 = 0;
    // Non-zero: the control interface may run the script commands that start processes, restart or end
    // the program, replace command files or take PC paths. Off unless the user turns it on.
    int ServerAllowsProgramCommands = 0;
    // The address the TCP servers of the control interface listen on; "0.0.0.0" is every address.
    std::string ServerListenAddress = "127.0.0.1";
    // The largest file SEND_FILE stores, in bytes.
    int ServerMaxFileSize = 64 * 1024 * 1024;
};

enum class SettingsResult {
    Loaded,
    SkipStartUp, // a failure was shown: the rest of the main window's start-up is skipped
};

enum class SaveResult {
    Saved,
    Stopped, // a failure was shown; the values after it were not written
};

// Opens (or creates) the key and reads ItsAGirl, before the window chooses its background.
[[nodiscard]] SettingsResult LoadSettingsFirstPhase(SettingsRecord& record, INotice& notice);

// Reads every other value, creating the missing ones from the record's defaults. A value of another type,
// or a text longer than 255 characters, leaves the default. The PIN comes from the keyring, or from a text
// value an earlier version left in clear.
[[nodiscard]] SettingsResult LoadSettingsSecondPhase(SettingsRecord& record, INotice& notice,
                                                     IPinStore& pins);

// The command line's values replace the loaded ones for the run (and so are saved at close); a server
// port on the command line becomes the run's.
void ApplyCommandLineOverrides(SettingsRecord& record, const CommandLineValues& values,
                               std::string& runServerPort);

// Writes the record when the main window closes, stopping at the first failure. The PIN goes to the
// keyring; the registry keeps only an empty binary CPIN_pin, so no clear PIN is left behind.
[[nodiscard]] SaveResult SaveSettings(const SettingsRecord& record, INotice& notice, IPinStore& pins);

} // namespace pemro
