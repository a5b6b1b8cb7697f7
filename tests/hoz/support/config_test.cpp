/*
 * Checks where a Config gets its values: from the defaults alone, from a section of a given ini
 * file, or from an instance number that leads through the registry to an ini file below the
 * bench's working path. A refused constructor argument leaves the defaults and goes to the
 * Reporter, if one is installed. The fixture runs each test in a temporary current folder, because
 * default paths and relative ini paths depend on it. Current folder, Reporter and registry belong
 * to the whole process, so TearDown restores all three.
 */
#include "hoz/support/config.h"
#include "hoz/support/report.h"
#include "platform/registry.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be read before the change below, or TearDown would have no folder to go back to.
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override
    {
        // The Reporter writes into `dir_`, so it goes before that folder is deleted.
        Reporter::Install(nullptr);
        // The process has to leave the folder before `dir_` is destroyed; in a deleted current
        // folder, current_path() fails for whatever runs next.
        std::filesystem::current_path(saved_);
        // The registry is the process's: a later test must not find this one's bench folders.
        for (const std::string& made : madeKeys_)
            EXPECT_EQ(platform::Registry::DeleteKey(platform::RegKey::LocalMachine(), made),
                      platform::kRegSuccess);
    }

    // Writes an ini file into the temporary folder and returns its full path. The same name is
    // used again by default, so a later call replaces the earlier file; pass a name to keep both.
    std::string Ini(const std::string& body, const std::string& name = "DeviceConfig.ini")
    {
        WriteFile(dir_ / name, body);
        return (dir_ / name).string();
    }

    Reporter& InstallReporter()
    {
        auto reporter = std::make_unique<Reporter>((dir_ / "report.txt").string(), 0);
        // The waits of the Reporter take no time in the tests.
        reporter->SetSleeper([](std::chrono::milliseconds) {});
        // Taken before the move, because ownership passes to Install. The reference is good only
        // until another Reporter is installed.
        Reporter& ref = *reporter;
        Reporter::Install(std::move(reporter));
        return ref;
    }

    // Points the bench's registry key at the given working path. Keys that do not exist yet are
    // noted before they are created, so TearDown deletes just those and leaves keys that were
    // there before. A failed ASSERT in here ends only this helper; the calling test goes on.
    void SetBenchFolders(const std::string& workingPath)
    {
        // Deepest first, so that the teardown deletes each key it made after its subkeys.
        for (const char* path : {"Software\\Vorel\\VorelActiveObj", "Software\\Vorel", "Software"}) {
            platform::RegKey existing;
            if (platform::Registry::OpenKey(platform::RegKey::LocalMachine(), path, platform::RegAccess::Read,
                                            existing) != platform::kRegSuccess)
                madeKeys_.push_back(path);
        }
        platform::RegKey key;
        ASSERT_EQ(platform::Registry::CreateKey(platform::RegKey::LocalMachine(),
                                                "Software\\Vorel\\VorelActiveObj", key),
                  platform::kRegSuccess);
        ASSERT_EQ(platform::Registry::SetString(key, "WorkingPath", workingPath), platform::kRegSuccess);
        ASSERT_EQ(platform::Registry::SetString(key, "ServerPath", "D:\\Server\\"), platform::kRegSuccess);
    }

    TempDir dir_;
    std::filesystem::path saved_;
    std::vector<std::string> madeKeys_;
};

// Asks at the time of the call, so within a test this is the temporary folder. The slash is part
// of the expected value, since default paths end in one.
std::string CurrentFolder()
{
    return std::filesystem::current_path().string() + "/";
}

TEST_F(ConfigTest, DefaultsOnlyRecord)
{
    const Config c;
    EXPECT_EQ(c.WorkingPath, CurrentFolder());
    EXPECT_EQ(c.ServerPath, CurrentFolder());
    EXPECT_EQ(c.DeviceName, "");
    EXPECT_EQ(c.Debug, 1);
    EXPECT_EQ(c.Verbose, 1);
    EXPECT_EQ(c.CmuxModemType, 8);
    EXPECT_EQ(c.CmuxMaxFrameSize, 128);
    // 18 stands for nothing loaded. A file without the key gives 0 instead, and later tests use
    // this difference to see whether a file was read at all.
    EXPECT_EQ(c.ChnlType, 18);
    EXPECT_EQ(c.ChnlPort, "");
    EXPECT_EQ(c.ATLNWriteTerminator, "");
    EXPECT_EQ(c.SerialBufferSize, 32768);
    EXPECT_EQ(c.SpeedEmulation, 1);
    EXPECT_EQ(c.PowerRelayType, 5);
    EXPECT_EQ(c.ResetRelayIndex, -1);
    EXPECT_TRUE(c.OnOffRelayNormalStatus);
    EXPECT_EQ(c.PowerRelayBank, "");
    EXPECT_EQ(c.FileMode, 2);
    EXPECT_FALSE(c.Usb1_1Mode);
}

TEST_F(ConfigTest, AbsentKeysGiveTheLoaderDefaults)
{
    // A file without the device's section and a file that does not exist must give the same
    // result. Debug=4 stands in another section and must not be picked up.
    for (const std::string& file : {Ini("[Other]\r\nDebug=4\r\n"), (dir_ / "missing.ini").string()}) {
        Config c(file, "DUT1");
        EXPECT_EQ(c.DeviceName, "DUT1") << file;
        EXPECT_EQ(c.Debug, 1);
        EXPECT_EQ(c.Verbose, 1);
        // The loader has defaults of its own, which replace those of the plain record: 6 here
        // instead of 8, and further down LocalPowerRelay instead of an empty bank.
        EXPECT_EQ(c.CmuxModemType, 6);
        EXPECT_EQ(c.ChnlType, 0);
        EXPECT_EQ(c.ChnlPort, "unknown");
        EXPECT_EQ(c.ChnlSpeed, "115200");
        EXPECT_EQ(c.ChnlFormat, "N81");
        EXPECT_EQ(c.ChnlFlow, "H");
        EXPECT_EQ(c.ChnlMaxSpeed, "115200");
        EXPECT_EQ(c.ChnlIPSerialDll, "ipserial.dll");
        EXPECT_EQ(c.ChnlAdbWinApiDll, "AdbWinApi.dll");
        EXPECT_EQ(c.ParallelDll, "inpout32.dll");
        EXPECT_EQ(c.ATLNWriteTerminator, "\r");
        EXPECT_EQ(c.ATLNReadTerminator, "\r\n");
        EXPECT_EQ(c.PowerRelayType, 5);
        EXPECT_EQ(c.PowerRelayIndex, 0);
        EXPECT_EQ(c.PowerRelayBank, "LocalPowerRelay");
        EXPECT_EQ(c.OnOffRelayBank, "LocalOnOffRelay");
        EXPECT_EQ(c.ResetRelayBank, "LocalResetRelay");
        EXPECT_TRUE(c.PowerRelayNormalStatus);
        EXPECT_EQ(c.FileMode, 2);
        // Stays empty although a path was passed in; the bench constructor does fill it.
        EXPECT_EQ(c.ConfigFileName, "");
        // Fields the loader does not read keep their defaults.
        EXPECT_EQ(c.WorkingPath, CurrentFolder());
        EXPECT_EQ(c.Instance, 0);
    }
}

TEST_F(ConfigTest, KeysAreReadAndInterpreted)
{
    struct Case {
        const char* key;
        const char* value;
        // Returns the field as text, so that one table can hold numbers, flags, texts and an array
        // element.
        std::function<std::string(const Config&)> field;
        std::string expected;
    };
    // Each helper takes a pointer to a member and returns a function that reads this member from a
    // given Config. Flags become "1" or "0".
    auto num = [](int Config::*f) { return [f](const Config& c) { return std::to_string(c.*f); }; };
    auto flag = [](bool Config::*f) { return [f](const Config& c) { return std::to_string(int(c.*f)); }; };
    auto text = [](std::string Config::*f) { return [f](const Config& c) { return c.*f; }; };
    // Names must match exactly, and an unknown one falls back to the loader's default: "usb" and
    // "USB2" give 0, "hspa" gives 6. A relay status is true only for "closed" in small letters,
    // and a flag only for 1, so 2 leaves it false. In terminators the written \r and \n are turned
    // into control characters, while \t stays as two characters. Debug 9 becomes 5, but 6 is kept.
    const Case cases[] = {
        {"Debug", "9", num(&Config::Debug), "5"},
        {"Debug", "6", num(&Config::Debug), "6"},
        {"Debug", "3", num(&Config::Debug), "3"},
        {"Verbose", "2", num(&Config::Verbose), "2"},
        {"Name", "Modem A", text(&Config::DeviceName), "Modem A"},
        {"ChnlType", "usb", num(&Config::ChnlType), "0"},
        {"ChnlType", "USB", num(&Config::ChnlType), "7"},
        {"ChnlType", "FASTBOOT", num(&Config::ChnlType), "10"},
        {"ChnlType", "ALT1160", num(&Config::ChnlType), "11"},
        {"ChnlType", "TROX452Jx__UART", num(&Config::ChnlType), "14"},
        {"ChnlType", "USB2", num(&Config::ChnlType), "0"},
        {"CmuxModemType", "HSPA_1509", num(&Config::CmuxModemType), "4"},
        {"CmuxModemType", "hspa", num(&Config::CmuxModemType), "6"},
        {"ATLNReadTerminator", "\\n\\r", text(&Config::ATLNReadTerminator), "\n\r"},
        {"ATLNReadTerminator", "\\r\\n", text(&Config::ATLNReadTerminator), "\r\n"},
        {"ATLNReadTerminator", "X", text(&Config::ATLNReadTerminator), "X"},
        {"ATLNReadTerminator", "\\t", text(&Config::ATLNReadTerminator), "\\t"},
        {"ATLNWriteTerminator", "\\n", text(&Config::ATLNWriteTerminator), "\n"},
        {"ATLNWriteTerminator", "\\r", text(&Config::ATLNWriteTerminator), "\r"},
        {"PowerRelayNormalStatus", "closed", flag(&Config::PowerRelayNormalStatus), "1"},
        {"PowerRelayNormalStatus", "Closed", flag(&Config::PowerRelayNormalStatus), "0"},
        {"ResetRelayNormalStatus", "Closed", flag(&Config::ResetRelayNormalStatus), "0"},
        {"OnOffRelayType", "RVX470", num(&Config::OnOffRelayType), "4"},
        {"PowerRelayType", "RELAYSERVER", num(&Config::PowerRelayType), "0"},
        {"PowerRelayType", "relayserver", num(&Config::PowerRelayType), "5"},
        {"PowerRelayIndex", "12", num(&Config::PowerRelayIndex), "12"},
        {"PowerRelayIndex", "abc", num(&Config::PowerRelayIndex), "0"},
        {"ResetRelayBank", "B2", text(&Config::ResetRelayBank), "B2"},
        {"FileMode", "READ", num(&Config::FileMode), "0"},
        {"FileMode", "WRITE", num(&Config::FileMode), "1"},
        {"FileMode", "read", num(&Config::FileMode), "2"},
        {"ForceCmuxModemType", "1", flag(&Config::ForceCmuxModemType), "1"},
        {"ForceCmuxModemType", "2", flag(&Config::ForceCmuxModemType), "0"},
        {"ChnlServerMode", "1", flag(&Config::ChnlServerMode), "1"},
        {"RtdRawMode", "1", flag(&Config::RtdRawMode), "1"},
        {"SerialBufferSize", "4096", num(&Config::SerialBufferSize), "4096"},
        {"ChnlTimeoutModifier", "250", num(&Config::ChnlTimeoutModifier), "250"},
        {"ChnlPort", "COM7", text(&Config::ChnlPort), "COM7"},
        {"ExternalLogFileName", "ext.log", text(&Config::ExternalLogFileName), "ext.log"},
        {"ATChannel3", "AT4", [](const Config& c) { return c.ATChannel[3]; }, "AT4"},
    };
    for (const Case& c : cases) {
        // The file is written anew with a single key for each case, so no earlier row can
        // influence the result.
        const std::string file = Ini("[DUT1]\r\n" + std::string(c.key) + "=" + c.value + "\r\n");
        Config config(file, "DUT1");
        EXPECT_EQ(c.field(config), c.expected) << c.key << "=" << c.value;
    }
}

TEST_F(ConfigTest, MonitorKeysComeFromTheSystemSectionOnly)
{
    // The device's section carries a different server address to show that it is ignored there,
    // while ChnlPort still comes from that section in the same load.
    const std::string file = Ini("[System]\r\nMonitorServerAddress=10.0.0.1\r\nMonitorServerPort=7000\r\n"
                                 "MonitorClientName=bench\r\nMonitorClientPort=7001\r\n"
                                 "[DUT1]\r\nMonitorServerAddress=wrong\r\nChnlPort=COM2\r\n");
    Config c(file, "DUT1");
    EXPECT_EQ(c.MonitorServerAddress, "10.0.0.1");
    EXPECT_EQ(c.MonitorServerPort, "7000");
    EXPECT_EQ(c.MonitorClientName, "bench");
    EXPECT_EQ(c.MonitorClientPort, "7001");
    EXPECT_FALSE(c.MonitorUseClient);
    EXPECT_EQ(c.ChnlPort, "COM2");
}

TEST_F(ConfigTest, LongValuesAreCut)
{
    // 3000 characters are cut to kConfigTextMax, and the value is kept rather than replaced by a
    // default.
    Config c(Ini("[DUT1]\r\nChnlHost=" + std::string(3000, 'h') + "\r\n"), "DUT1");
    EXPECT_EQ(c.ChnlHost, std::string(Config::kConfigTextMax, 'h'));
    // With no Name key in the file the constructor's argument becomes the device name, and the
    // same limit applies to it.
    Config named(Ini(""), std::string(2000, 'n'));
    EXPECT_EQ(named.DeviceName.size(), Config::kConfigTextMax);
}

TEST_F(ConfigTest, BenchConstructorFindsTheInstanceFolderThroughTheRegistry)
{
    SetBenchFolders("D:\\Bench\\");
    // The Windows-style path is taken relative to the current folder here.
    std::filesystem::create_directories(dir_ / "D:" / "Bench" / "Instance3" / "LocalConfig");
    WriteFile(dir_ / "D:" / "Bench" / "Instance3" / "LocalConfig" / "DeviceConfig.ini",
              "[DUT1]\r\nChnlType=USB\r\nChnlPort=COM9\r\n");

    Config c(3, "DUT1");
    // The instance folder is appended to the registry's path, so WorkingPath must end in a
    // separator there. The backslashes stay in the stored text even though the file was found in
    // native folders.
    EXPECT_EQ(c.WorkingPath, "D:\\Bench\\Instance3\\");
    EXPECT_EQ(c.ServerPath, "D:\\Server\\");
    EXPECT_EQ(c.ConfigFileName, "D:\\Bench\\Instance3\\LocalConfig\\DeviceConfig.ini");
    EXPECT_EQ(c.Instance, 3);
    EXPECT_EQ(c.DeviceName, "DUT1");
    EXPECT_EQ(c.ChnlType, 7);
    EXPECT_EQ(c.ChnlPort, "COM9");
    EXPECT_FALSE(c.Usb1_1Mode);
}

TEST_F(ConfigTest, BenchConstructorTakesANativeWorkingPath)
{
    // Here the registry holds an absolute path with forward slashes, and the loader adds the
    // instance and LocalConfig parts to it.
    SetBenchFolders(dir_.path().string() + "/");
    std::filesystem::create_directories(dir_ / "Instance0" / "LocalConfig");
    WriteFile(dir_ / "Instance0" / "LocalConfig" / "DeviceConfig.ini", "[DUT]\r\nName=Bench DUT\r\n");
    // Instance 0 is valid; only negative numbers are refused. "DUT" selects the section, and the
    // Name key in it then replaces "DUT" as the device name.
    Config c(0, "DUT");
    EXPECT_EQ(c.DeviceName, "Bench DUT");
}

TEST_F(ConfigTest, BenchConstructorWithoutRegistryKeyKeepsTheDefaultsSilently)
{
    // SetBenchFolders is not called, so the bench key must be absent. That holds only because
    // other tests delete the keys they made.
    Reporter& reporter = InstallReporter();
    Config c(2, "DUT1");
    // The instance is stored although no working path was found and nothing was loaded.
    EXPECT_EQ(c.Instance, 2);
    EXPECT_EQ(c.WorkingPath, CurrentFolder());
    EXPECT_EQ(c.ConfigFileName, "");
    EXPECT_EQ(c.ChnlType, 18);
    // Unlike a bad argument, a missing key is not an error: nothing is counted or written.
    EXPECT_EQ(reporter.ErrorCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "report.txt"));
}

TEST_F(ConfigTest, ConstructorErrorsAreReportedAndKeepTheDefaults)
{
    struct Case {
        const char* name;
        // A function rather than a finished Config, so that construction happens after the case's
        // Reporter is installed.
        std::function<Config()> make;
        const char* message;
        // The instance is stored before the name is checked: 4 with an empty name stays 4, while
        // -1 is refused and leaves 0.
        int instance;
    };
    const std::string ini = Ini("[DUT1]\r\nChnlType=USB\r\n");
    const Case cases[] = {
        {"negative instance", [] { return Config(-1, "DUT1"); }, "Negative instance", 0},
        {"bench without name", [] { return Config(4, ""); }, "Void device name", 4},
        {"no file", [] { return Config(std::string(), "DUT1"); }, "ConfigFileName not specified", 0},
        {"file without name", [&] { return Config(ini, ""); }, "Void device name", 0},
    };
    for (const Case& c : cases) {
        // The old report is removed and a new Reporter installed for each case, so the error count
        // and the file show this case alone.
        std::filesystem::remove(dir_ / "report.txt");
        Reporter& reporter = InstallReporter();
        Config config = c.make();
        EXPECT_EQ(config.ChnlType, 18) << c.name;
        EXPECT_EQ(config.Instance, c.instance) << c.name;
        EXPECT_FALSE(config.Usb1_1Mode) << c.name;
        EXPECT_EQ(reporter.ErrorCount(), 1) << c.name;
        // The whole file is compared, which also proves that nothing but this one line was
        // reported.
        EXPECT_EQ(ReadFile(dir_ / "report.txt"), "Reporter         !-  - " + std::string(c.message) + "\r\n")
            << c.name;
    }
    // Without a reporter the errors go nowhere.
    Reporter::Install(nullptr);
    std::filesystem::remove(dir_ / "report.txt");
    Config silent(-1, "DUT1");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "report.txt"));
}

TEST_F(ConfigTest, LoadedVerbosityOnlyRaisesTheReporters)
{
    Reporter& reporter = InstallReporter();
    // The Config is a temporary and gone after this statement; the raised verbosity stays with the
    // Reporter.
    Config(Ini("[A]\r\nVerbose=3\r\n", "a.ini"), "A");
    EXPECT_EQ(reporter.HighestVerbosity(), 3);
    Config(Ini("[B]\r\nVerbose=2\r\n", "b.ini"), "B");
    // 2 after 3 leaves 3, so loading a quieter device does not silence a more talkative one.
    EXPECT_EQ(reporter.HighestVerbosity(), 3);
}

} // namespace
