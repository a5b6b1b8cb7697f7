// The settings hive is a text file users edit by hand. Whatever it holds, loading the controller's
// settings must stay in bounds and leave every text within its stored limit, and closing must never put
// the PIN into the file.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pemro/connection/settings.h"
#include "platform/registry.h"
#include "scratch.h"
#include "support/fake_pinstore.h"

namespace {

using fuzzsupport::Check;

class QuietNotice final : public pemro::INotice {
public:
    void Show(const std::string&, pemro::NoticeIcon) override {}
};

constexpr const char* kPin = "5732846190";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)fuzzsupport::Scratch();
    const std::filesystem::path hive = platform::Registry::HiveFile(platform::RegHive::CurrentUser);
    std::filesystem::create_directories(hive.parent_path());
    {
        std::ofstream out(hive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    QuietNotice notice;
    testsupport::FakePinStore pins;
    pins.stored = kPin;
    pemro::SettingsRecord record;
    (void)pemro::LoadSettingsFirstPhase(record, notice);
    (void)pemro::LoadSettingsSecondPhase(record, notice, pins);
    for (const std::string* text :
         {&record.ComPort, &record.ComSpeed, &record.CPIN_pin, &record.CGDCONT_ip_apn, &record.MyPhoneNbr})
        Check(text->size() <= 255);

    record.CPIN_pin = kPin;
    (void)pemro::SaveSettings(record, notice, pins);
    std::ifstream in(hive, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only what the input itself held may name the PIN.
    const std::string input = fuzzsupport::Text(data, size);
    Check(input.find(kPin) != std::string::npos || after.find(kPin) == std::string::npos);
    return 0;
}
