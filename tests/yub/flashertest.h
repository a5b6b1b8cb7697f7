#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hoz/channel/devices.h"
#include "hoz/fastboot/fastboot_fake.h"
#include "hoz/ports/portdetect.h"
#include "hoz/flash/stream.h"
#include "platform/clock.h"
#include "platform/portnames.h"
#include "streamfile/streambuilder.h"
#include "support/tempdir.h"
#include "yub/fakeview.h"
#include "yub/flasher.h"

namespace yubtest {

// No USB interfaces at all: every detection finds nothing.
class NoUsbInterfaces final : public hoz::UsbInterfaceSource {
public:
    bool List(std::vector<hoz::UsbInterfaceEntry>& entries) override
    {
        entries.clear();
        return true;
    }
};

// The window's data and view around one stream file, with no USB module and no fastboot device unless a
// test plugs one in. Waits run on `clock` (virtual, instant unless a test sets another).
class FlasherFixture {
public:
    explicit FlasherFixture(platform::Clock* waits = nullptr)
        : previousSource_(hoz::SetUsbInterfaceSource(std::make_shared<NoUsbInterfaces>()))
    {
        // As the program does at start-up.
        hoz::RegisterChannelDevices();
        state.clock = waits ? waits : &manual;
        fastbootUsb->SetPresent(false);
        state.fastbootOptions.Usb = fastbootUsb;
        state.fastbootOptions.Clock = state.clock;
        std::filesystem::create_directories(platform::DosDevicesFolder());
    }
    ~FlasherFixture() { hoz::SetUsbInterfaceSource(previousSource_); }
    FlasherFixture(const FlasherFixture&) = delete;
    FlasherFixture& operator=(const FlasherFixture&) = delete;

    // Writes the stream, chooses it as the window does and takes its header.
    streamfile::BuiltStream UseStream(const streamfile::StreamRecipe& recipe,
                                      const std::string& name = "image.bin")
    {
        streamfile::BuiltStream built = streamfile::BuildStream(recipe);
        const std::string path = (dir / name).string();
        streamfile::WriteStreamFile(path, built.Bytes);
        view.fileEdit = path;
        state.header = hoz::ParseStreamHeader(built.Bytes);
        state.headerValid = true;
        return built;
    }
    // COMn leads to target (which need not exist).
    static void MapPort(int number, const std::string& target)
    {
        const auto link = platform::DosDevicesFolder() / ("com" + std::to_string(number));
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
    }

    testsupport::TempDir dir{"flasher"};
    platform::ManualClock manual;
    std::shared_ptr<fbfake::FastbootFakeDevice> fastbootDevice =
        std::make_shared<fbfake::FastbootFakeDevice>();
    std::shared_ptr<fbfake::FakeFastbootUsb> fastbootUsb =
        std::make_shared<fbfake::FakeFastbootUsb>(fastbootDevice, manual);
    FakeView view;
    // Declared last: its threads go before anything they use.
    yub::FlasherState state;

private:
    std::shared_ptr<hoz::UsbInterfaceSource> previousSource_;
};

} // namespace yubtest
