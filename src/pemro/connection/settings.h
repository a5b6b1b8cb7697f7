#pragma once

#include <string>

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
};

} // namespace pemro
