/*
 * Fills a device's configuration record in layers. Every constructor first sets the built-in
 * defaults; the two that name a device then check their arguments and let LoadConfigIni overwrite
 * most fields from an ini file, the instance form taking its folders from the registry first. A
 * constructor that stops early reports at most an incident and leaves the defaults standing, so
 * callers get a usable record but no failure result. The loader's fallbacks differ in places from
 * the built-in defaults, so a loaded record with missing keys is not the same as a default one.
 */
#include "hoz/support/config.h"
#include "hoz/support/text.h"

#include "hoz/support/report.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/registry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <utility>

namespace {

using Word = std::pair<const char*, int>;

// FromWord searches these tables from the top, so the order of entries matters only if a word is
// repeated. The number beside a word is what the record stores.
constexpr std::initializer_list<Word> kChnlTypeWords = {
    {"RS232", hoz::kChnlTypeRs232},
    {"MOXA5610", hoz::kChnlTypeMoxa},
    {"TCP", hoz::kChnlTypeTcp},
    {"UDP", hoz::kChnlTypeUdp},
    {"VTCP", hoz::kChnlTypeVtcp},
    {"CMUX", hoz::kChnlTypeCmux},
    {"VSERIAL", hoz::kChnlTypeVSerial},
    {"USB", hoz::kChnlTypeUsb},
    {"DISK", hoz::kChnlTypeDisk},
    {"IMCSPI", hoz::kChnlTypeImcSpi},
    {"FASTBOOT", hoz::kChnlTypeFastBoot},
    {"ALT1160", hoz::kChnlTypeAlt1160},
    {"VAAK432Y", hoz::kChnlWordVaak432y},
    {"TROX452J6_OWZ", hoz::kChnlWordTrox452j6Owz},
    {"TROX452Jx__UART", hoz::kChnlWordTrox452jxUart},
};
constexpr std::initializer_list<Word> kCmuxModemTypeWords = {
    {"VOREL_MODE_1", 0}, {"GORVANT", 1},     {"HSPA", 2},       {"VOREL_MODE_0", 3},
    {"HSPA_1509", 4},    {"DISK_DECODE", 5}, {"AUTODETECT", 6}, {"HSPA_MODE_0", 7},
};
// Codes run from 0 to 4; the loader uses 5 for a relay whose type is missing or not listed.
constexpr std::initializer_list<Word> kRelayTypeWords = {
    {"RELAYSERVER", 0}, {"MANUAL", 1}, {"RVX210", 2}, {"JUMPER", 3}, {"RVX470", 4},
};
constexpr std::initializer_list<Word> kFileModeWords = {{"READ", 0}, {"WRITE", 1}};

// Words are compared whole and with case.
int FromWord(std::initializer_list<Word> words, const std::string& text, int fallback)
{
    for (const Word& word : words)
        if (text == word.first)
            return word.second;
    // An empty, misspelt or differently cased word ends here: "hspa" does not match "HSPA" and
    // gives the fallback.
    return fallback;
}

// The ini may spell the terminators as escapes; only these four forms are understood.
std::string DecodeTerminator(const std::string& text)
{
    // The text compared is two characters, a backslash and a letter, as typed in the ini; the
    // result is the single control character.
    if (text == "\\r")
        return "\r";
    if (text == "\\n")
        return "\n";
    if (text == "\\r\\n")
        return "\r\n";
    if (text == "\\n\\r")
        return "\n\r";
    // Other text passes through unchanged, which also lets the loader's defaults, already real
    // control characters, go through this function.
    return text;
}

// Leading decimal number, 0 when there is none.
int DecimalValue(const std::string& text)
{
    errno = 0;
    // Parsing in the wider type allows clamping instead of wrapping: "3000000000" gives INT_MAX,
    // "12abc" gives 12 and "abc" gives 0.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Gives the current folder with a closing slash, so that callers can append a name directly; when
// the folder cannot be determined, the relative "./" stands in.
std::string CurrentFolder()
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::current_path(ec);
    if (ec)
        return "./";
    std::string text = folder.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return hoz::Cut(text, Config::kConfigTextMax);
}

void ReportConfigError(const char* message)
{
    // Without a Reporter instance the message is dropped, so a Config can be built before
    // reporting is set up.
    if (Reporter* reporter = Reporter::Instance())
        reporter->AddErrorIncident("Reporter", std::string(" - ") + message);
}

} // namespace

Config::Config()
{
    SetConfigDefaults();
    // SetConfigDefaults does not touch this flag, so calling it later on an existing record keeps
    // a mode chosen through SetUsb1_1Mode.
    Usb1_1Mode = false;
}

Config::Config(int instance, const std::string& deviceName)
{
    SetConfigDefaults();
    Usb1_1Mode = false;
    if (instance < 0) {
        ReportConfigError("Negative instance");
        return;
    }
    // Stored before the device name is checked, so a record refused for an empty name still
    // carries its instance number.
    Instance = instance;
    if (deviceName.empty()) {
        ReportConfigError("Void device name");
        return;
    }

    // If the key cannot be opened, the constructor returns without an incident and no ini file is
    // read; ConfigFileName then stays empty.
    platform::RegKey key;
    if (platform::Registry::OpenKey(platform::RegKey::LocalMachine(), "Software\\Vorel\\VorelActiveObj",
                                    platform::RegAccess::Read, key) != platform::kRegSuccess)
        return;
    // The two values are independent: one that cannot be read leaves its path at the current
    // folder set by the defaults.
    std::string value;
    if (platform::Registry::QueryString(key, "WorkingPath", value, kConfigTextMax + 1) ==
        platform::kRegSuccess)
        WorkingPath = hoz::Cut(value, kConfigTextMax);
    value.clear();
    if (platform::Registry::QueryString(key, "ServerPath", value, kConfigTextMax + 1) ==
        platform::kRegSuccess)
        ServerPath = hoz::Cut(value, kConfigTextMax);

    // No separator is added before "Instance", so the stored path has to end with one. With
    // instance 2, "D:\Bench\" becomes "D:\Bench\Instance2\", and the ini file is looked for in
    // LocalConfig below it.
    WorkingPath = hoz::Cut(WorkingPath + "Instance" + std::to_string(instance) + "\\", kConfigTextMax);
    ConfigFileName = hoz::Cut(WorkingPath + "LocalConfig\\" + "DeviceConfig.ini", kConfigTextMax);
    LoadConfigIni(ConfigFileName, deviceName);
}

// No registry is read here, so WorkingPath and ServerPath stay at the current folder and Instance
// stays 0.
Config::Config(const std::string& configFileName, const std::string& deviceName)
{
    SetConfigDefaults();
    Usb1_1Mode = false;
    if (configFileName.empty()) {
        ReportConfigError("ConfigFileName not specified");
        return;
    }
    if (deviceName.empty()) {
        ReportConfigError("Void device name");
        return;
    }
    LoadConfigIni(configFileName, deviceName);
}

void Config::SetConfigDefaults()
{
    WorkingPath = CurrentFolder();
    ServerPath = CurrentFolder();
    DeviceName.clear();
    ExternalLogFileName.clear();
    ConfigFileName.clear();
    Debug = 1;
    Verbose = 1;
    Instance = 0;
    MonitorServerAddress.clear();
    MonitorServerPort.clear();
    MonitorUseClient = false;
    MonitorClientName.clear();
    MonitorClientPort.clear();
    ResultTestItem.clear();
    CmuxDsrSensitivity = 1;
    // 8 lies outside the word table, whose codes run from 0 to 7. Loading replaces it with a
    // listed code, or with 6 when the word is missing or unknown.
    CmuxModemType = 8;
    CmuxIgnoreDtr = 0;
    CmuxDebug = 0;
    CmuxPythonFlag = 0;
    CmuxMaxFrameSize = 128;
    CmuxTxTimeout = 0;
    ForceCmuxModemType = false;
    // These four are the channels LoadConfigIni fills; higher slots of the array keep what they
    // hold.
    for (std::size_t i = 0; i < 4; ++i)
        ATChannel[i].clear();
    ATLNWriteTerminator.clear();
    ATLNReadTerminator.clear();
    SIMCCID.clear();
    CTChannel.clear();
    CTDebug.clear();
    RTDChannel.clear();
    PowerSection.clear();
    ChnlType = hoz::kChnlTypeNone;
    ChnlRxQueLimit = 0;
    ChnlServerMode = false;
    ChnlPort.clear();
    SerialBufferSize = 32768;
    ChnlIPSerialDll.clear();
    ChnlHost.clear();
    ChnlSpeed.clear();
    ChnlFormat.clear();
    ChnlFlow.clear();
    ChnlMaxSpeed.clear();
    ChnlTimeoutModifier = 0;
    ChnlFtdiDll.clear();
    ChnlFtdiBoard.clear();
    ChnlAdbWinApiDll.clear();
    SpeedEmulation = 1;
    ParallelDll.clear();
    RtdStartPath.clear();
    Compressor7zaPath.clear();
    CompressorOutPath.clear();
    RtdRawMode = false;
    RtdLogTime = false;
    // Type 5 matches no relay word and index -1 names no relay. After loading, a missing type
    // still gives 5, but a missing index gives 0.
    PowerRelayType = 5;
    PowerRelayIndex = -1;
    PowerRelayBank.clear();
    PowerRelayNormalStatus = true;
    PowerRelayChannel.clear();
    OnOffRelayType = 5;
    OnOffRelayIndex = -1;
    OnOffRelayBank.clear();
    OnOffRelayNormalStatus = true;
    OnOffRelayChannel.clear();
    ResetRelayType = 5;
    ResetRelayIndex = -1;
    ResetRelayBank.clear();
    ResetRelayNormalStatus = true;
    ResetRelayChannel.clear();
    FileName.clear();
    // 2 means neither READ nor WRITE, and the loader uses the same value for a missing or unknown
    // word.
    FileMode = 2;
}

void Config::LoadConfigIni(const std::string& configFileName, const std::string& section)
{
    // The record keeps the name as given; the file opened is the native form of it.
    const std::string file = platform::NativePath(configFileName).string();
    // All texts go through this helper, which holds them to kConfigTextMax characters.
    auto text = [&](const char* sec, const char* key, const char* def) {
        return hoz::Cut(platform::GetPrivateProfileString(sec, key, def, file, kConfigTextMax),
                        kConfigTextMax);
    };
    auto number = [&](const char* sec, const char* key, int def) {
        return platform::GetPrivateProfileInt(sec, key, def, file);
    };
    // This points into the caller's section string, which outlives the reads below.
    const char* dev = section.c_str();

    MonitorServerAddress = text("System", "MonitorServerAddress", "");
    MonitorServerPort = text("System", "MonitorServerPort", "");
    MonitorClientName = text("System", "MonitorClientName", "");
    MonitorClientPort = text("System", "MonitorClientPort", "");

    DeviceName = text(dev, "Name", "");
    // A section without a Name entry lends its own name, so the device name is empty only if the
    // section name is too.
    if (DeviceName.empty())
        DeviceName = hoz::Cut(section, kConfigTextMax);
    ExternalLogFileName = text(dev, "ExternalLogFileName", "");
    Debug = number(dev, "Debug", 1);
    // 6 is kept as it is, while 7 and above become 5.
    if (Debug > 6)
        Debug = 5;
    Verbose = number(dev, "Verbose", 1);
    // Loading also acts outside the record: the verbosity read here is handed to the shared
    // Reporter, if there is one.
    if (Reporter* reporter = Reporter::Instance())
        reporter->RaiseVerbosity(Verbose);

    CmuxDsrSensitivity = number(dev, "CmuxDsrSensitivity", 1);
    CmuxModemType = FromWord(kCmuxModemTypeWords, text(dev, "CmuxModemType", ""), 6);
    CmuxIgnoreDtr = number(dev, "CmuxIgnoreDtr", 0);
    CmuxDebug = number(dev, "CmuxDebug", 0);
    CmuxPythonFlag = number(dev, "CmuxPythonFlag", 0);
    CmuxMaxFrameSize = number(dev, "CmuxMaxFrameSize", 128);
    CmuxTxTimeout = number(dev, "CmuxTxTimeout", 0);
    // Only the number 1 switches such a flag on; 2 or any other value counts as off. The other
    // flags compared with 1 below follow the same rule.
    ForceCmuxModemType = number(dev, "ForceCmuxModemType", 0) == 1;

    // The first channel's key has no digit, so the keys are spelled out instead of being built
    // from the index.
    ATChannel[0] = text(dev, "ATChannel", "");
    ATChannel[1] = text(dev, "ATChannel1", "");
    ATChannel[2] = text(dev, "ATChannel2", "");
    ATChannel[3] = text(dev, "ATChannel3", "");
    ATLNWriteTerminator = DecodeTerminator(text(dev, "ATLNWriteTerminator", "\r"));
    ATLNReadTerminator = DecodeTerminator(text(dev, "ATLNReadTerminator", "\r\n"));
    SIMCCID = text(dev, "SIMCCID", "");
    CTChannel = text(dev, "CTChannel", "");
    CTDebug = text(dev, "CTDebug", "");
    RTDChannel = text(dev, "RTDChannel", "");
    PowerSection = text(dev, "PowerSection", "");

    // A missing or unknown word means RS232 here, whereas a record that was never loaded holds
    // kChnlTypeNone.
    ChnlType = FromWord(kChnlTypeWords, text(dev, "ChnlType", ""), hoz::kChnlTypeRs232);
    ChnlRxQueLimit = number(dev, "ChnlRxQueLimit", 0);
    ChnlServerMode = number(dev, "ChnlServerMode", 0) == 1;
    ChnlPort = text(dev, "ChnlPort", "unknown");
    SerialBufferSize = number(dev, "SerialBufferSize", 32768);
    ChnlIPSerialDll = text(dev, "ChnlIPSerialDll", "ipserial.dll");
    ChnlHost = text(dev, "ChnlHost", "");
    ChnlSpeed = text(dev, "ChnlSpeed", "115200");
    ChnlFormat = text(dev, "ChnlFormat", "N81");
    ChnlFlow = text(dev, "ChnlFlow", "H");
    ChnlMaxSpeed = text(dev, "ChnlMaxSpeed", "115200");
    ChnlTimeoutModifier = number(dev, "ChnlTimeoutModifier", 0);
    ChnlFtdiDll = text(dev, "ChnlFtdiDll", "");
    ChnlFtdiBoard = text(dev, "ChnlFtdiBoard", "");
    ChnlAdbWinApiDll = text(dev, "ChnlAdbWinApiDll", "AdbWinApi.dll");
    SpeedEmulation = number(dev, "SpeedEmulation", 1);
    ParallelDll = text(dev, "ParallelDll", "inpout32.dll");
    RtdStartPath = text(dev, "RtdStartPath", "");
    Compressor7zaPath = text(dev, "Compressor7zaPath", "");
    CompressorOutPath = text(dev, "CompressorOutPath", "");
    RtdRawMode = number(dev, "RtdRawMode", 0) == 1;
    RtdLogTime = number(dev, "RtdLogTime", 0) == 1;

    // Ties a key prefix to the fields it fills. The members are references into this record, so
    // assigning through a const Relay still changes the Config.
    struct Relay {
        const char* prefix;
        const char* bankDefault;
        int& type;
        int& index;
        std::string& bank;
        bool& normalStatus;
        std::string& channel;
    };
    const Relay relays[] = {
        {"PowerRelay", "LocalPowerRelay", PowerRelayType, PowerRelayIndex, PowerRelayBank,
         PowerRelayNormalStatus, PowerRelayChannel},
        {"OnOffRelay", "LocalOnOffRelay", OnOffRelayType, OnOffRelayIndex, OnOffRelayBank,
         OnOffRelayNormalStatus, OnOffRelayChannel},
        {"ResetRelay", "LocalResetRelay", ResetRelayType, ResetRelayIndex, ResetRelayBank,
         ResetRelayNormalStatus, ResetRelayChannel},
    };
    // Keys are made from prefix and suffix, for example "PowerRelay" and "Bank" give
    // "PowerRelayBank". A new relay needs only another row in the table above.
    for (const Relay& relay : relays) {
        const std::string prefix = relay.prefix;
        relay.type = FromWord(kRelayTypeWords, text(dev, (prefix + "Type").c_str(), ""), 5);
        // Read as text so that DecimalValue clamps it; a missing entry is empty text and gives 0.
        relay.index = DecimalValue(text(dev, (prefix + "Index").c_str(), ""));
        relay.bank = text(dev, (prefix + "Bank").c_str(), relay.bankDefault);
        // Only the exact word "Closed" gives false; a missing entry, or "closed" in lower case,
        // gives true.
        relay.normalStatus = text(dev, (prefix + "NormalStatus").c_str(), "") != "Closed";
        relay.channel = text(dev, (prefix + "Channel").c_str(), "");
    }

    FileName = text(dev, "FileName", "");
    FileMode = FromWord(kFileModeWords, text(dev, "FileMode", ""), 2);
}
