#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "hoz/channel/types.h"

// The configuration record of one device under test. A plain value: channels, report objects and relays
// copy what they need from it and keep no pointer to it. All texts hold at most kConfigTextMax characters
// (8-bit CP1252 bytes) when filled by the record itself; callers filling fields in memory should respect
// that limit too.
class Config {
public:
    static constexpr std::size_t kConfigTextMax = 1023;
    static constexpr std::size_t kATChannelCount = 63;

    // Defaults only; the caller fills the fields in memory.
    Config();
    // Test-bench installation: folders from the machine registry, settings from that instance's
    // DeviceConfig.ini.
    Config(int instance, const std::string& deviceName);
    // A named ini file and the device's section in it.
    Config(const std::string& configFileName, const std::string& deviceName);

    void SetConfigDefaults();
    // Reads the "System" section and the device's section. Never fails: what is missing gets the loader's
    // default.
    void LoadConfigIni(const std::string& configFileName, const std::string& section);
    void SetUsb1_1Mode(bool mode) { Usb1_1Mode = mode; }

    std::string WorkingPath;
    std::string ServerPath;
    std::string DeviceName;
    std::string ExternalLogFileName;
    std::string ConfigFileName;
    int Debug = 1;
    int Verbose = 1;
    int Instance = 0;
    std::string MonitorServerAddress;
    std::string MonitorServerPort;
    bool MonitorUseClient = false;
    std::string MonitorClientName;
    std::string MonitorClientPort;
    std::string ResultTestItem;
    int CmuxDsrSensitivity = 1;
    int CmuxModemType = 8;
    int CmuxIgnoreDtr = 0;
    int CmuxDebug = 0;
    int CmuxPythonFlag = 0;
    int CmuxMaxFrameSize = 128;
    int CmuxTxTimeout = 0;
    bool ForceCmuxModemType = false;
    std::array<std::string, kATChannelCount> ATChannel;
    std::string ATLNWriteTerminator;
    std::string ATLNReadTerminator;
    std::string SIMCCID;
    std::string CTChannel;
    std::string CTDebug;
    std::string RTDChannel;
    std::string PowerSection;
    int ChnlType = hoz::kChnlTypeNone;
    int ChnlRxQueLimit = 0;
    bool ChnlServerMode = false;
    std::string ChnlPort;
    int SerialBufferSize = 32768;
    // The controller's serial ports: opened for overlapped input and output (non-blocking here either way).
    bool SerialOverlapped = false;
    std::string ChnlIPSerialDll;
    std::string ChnlHost;
    std::string ChnlSpeed;
    std::string ChnlFormat;
    std::string ChnlFlow;
    std::string ChnlMaxSpeed;
    int ChnlTimeoutModifier = 0;
    std::string ChnlFtdiDll;
    std::string ChnlFtdiBoard;
    std::string ChnlAdbWinApiDll;
    int SpeedEmulation = 1;
    std::string ParallelDll;
    std::string RtdStartPath;
    std::string Compressor7zaPath;
    std::string CompressorOutPath;
    bool RtdRawMode = false;
    bool RtdLogTime = false;
    int PowerRelayType = 5;
    int PowerRelayIndex = -1;
    std::string PowerRelayBank;
    bool PowerRelayNormalStatus = true;
    std::string PowerRelayChannel;
    int OnOffRelayType = 5;
    int OnOffRelayIndex = -1;
    std::string OnOffRelayBank;
    bool OnOffRelayNormalStatus = true;
    std::string OnOffRelayChannel;
    int ResetRelayType = 5;
    int ResetRelayIndex = -1;
    std::string ResetRelayBank;
    bool ResetRelayNormalStatus = true;
    std::string ResetRelayChannel;
    std::string FileName;
    int FileMode = 2;
    bool Usb1_1Mode = false;
};
