#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/channel/devices.h"
#include "hoz/fastboot/fastboot_fake.h"
#include "hoz/flash/channelfactory.h"
#include "hoz/flash/stream.h"
#include "hoz/ports/portdetect.h"
#include "plan.h"
#include "platform/clock.h"
#include "platform/portnames.h"
#include "streamfile/streambuilder.h"
#include "support/comlink.h"
#include "support/scripted_device.h"
#include "support/tempdir.h"
#include "yub/fakeview.h"
#include "yub/flasher.h"

namespace yubtest {

// The modules behind the channels the Program command opens, one scripted device per channel in the order
// they are opened. A test queues the modules it scripts before their channels open; a channel opened when
// none is queued gets a silent module. While Refuse is set no port opens.
class ScriptedPorts {
public:
    explicit ScriptedPorts(platform::ManualClock& clock) : clock_(clock) {}

    // A module for the next channel that opens without one.
    testsupport::ScriptedDevice& Queue()
    {
        queued_.push_back(std::make_unique<testsupport::ScriptedDevice>(clock_));
        return *queued_.back();
    }
    void Refuse(bool refuse) { refuse_ = refuse; }
    ChannelFactory Factory()
    {
        return [this](const Config& config, platform::Clock* clock) -> std::unique_ptr<CChannel> {
            configs_.push_back(config);
            if (refuse_)
                return nullptr;
            if (queued_.empty())
                Queue();
            std::unique_ptr<testsupport::ScriptedDevice> module = std::move(queued_.front());
            queued_.pop_front();
            return std::make_unique<CChannel>(config, std::move(module), clock);
        };
    }
    // Every channel asked for, refused ones included.
    const std::vector<Config>& Configs() const { return configs_; }
    // Scripted modules no channel has taken yet.
    std::size_t Waiting() const { return queued_.size(); }

private:
    platform::ManualClock& clock_;
    std::deque<std::unique_ptr<testsupport::ScriptedDevice>> queued_;
    std::vector<Config> configs_;
    bool refuse_ = false;
};

// A module in its boot loader taking a whole stream, as a script: it answers the boot character, takes each
// block as the stream's plan sizes it and acknowledges every block the flasher waits for. A block can get
// another answer instead, or be held: when it has come in, virtual time stops running by itself, so the job
// waits for its answer mid-stream until Release.
class BootLoaderScript {
public:
    BootLoaderScript(std::span<const std::uint8_t> stream, int bootType)
        : plan_(modemsim::PlanForStream(stream, bootType)), bootType_(bootType)
    {
    }

    BootLoaderScript& AnswerBlock(std::size_t block, std::string answer)
    {
        answers_[block] = std::move(answer);
        return *this;
    }
    BootLoaderScript& HoldAt(std::size_t block)
    {
        answers_[block] = std::nullopt;
        return *this;
    }
    std::size_t Blocks() const { return plan_ ? plan_->blocks.size() : 0; }

    void PlayOn(testsupport::ScriptedDevice& device, platform::ManualClock& clock)
    {
        device_ = &device;
        clock_ = &clock;
        if (!plan_)
            return;
        device.Expect("\x55").Answer(bootType_ == 8 ? "\xA1" : "\xA0");
        std::map<std::size_t, std::size_t> holdSteps; // step of a held block's arrival -> block
        std::size_t step = 2;
        for (std::size_t block = 0; block < plan_->blocks.size(); ++block) {
            device.ExpectAny(plan_->blocks[block]);
            const std::size_t arrival = step++;
            if (block < plan_->unansweredBlocks)
                continue;
            const auto special = answers_.find(block);
            if (special == answers_.end()) {
                device.Answer("\xA0");
                ++step;
            } else if (special->second) {
                device.Answer(*special->second);
                ++step;
            } else {
                holdSteps[arrival] = block;
            }
        }
        device.OnExpected([this, holdSteps, &device](std::size_t done) {
            {
                std::lock_guard lock(mutex_);
                received_ = device.Received();
            }
            if (const auto held = holdSteps.find(done); held != holdSteps.end()) {
                clock_->SetAutoAdvance(false);
                held_ = static_cast<int>(held->second);
            }
        });
    }

    // What the module had received when it last took a boot character or a block: it goes with its channel.
    std::string Received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // The job waits for the answer to this block (-1: to none).
    int Held() const { return held_; }
    // Answers the held block and lets time run again.
    void Release()
    {
        held_ = -1;
        device_->Deliver("\xA0");
        clock_->SetAutoAdvance(true);
    }

private:
    std::optional<modemsim::StreamPlan> plan_;
    int bootType_;
    std::map<std::size_t, std::optional<std::string>> answers_;
    testsupport::ScriptedDevice* device_ = nullptr;
    platform::ManualClock* clock_ = nullptr;
    std::atomic<int> held_{-1};
    mutable std::mutex mutex_;
    std::string received_;
};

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
// test plugs one in. Waits run on `manual`, virtual and instant unless a test stops it; the channels the
// Program command opens lead to scripted modules (`ports`).
class FlasherFixture {
public:
    FlasherFixture() : previousSource_(hoz::SetUsbInterfaceSource(std::make_shared<NoUsbInterfaces>()))
    {
        // As the program does at start-up.
        hoz::RegisterChannelDevices();
        state.clock = &manual;
        state.channels = ports.Factory();
        fastbootUsb->SetPresent(false);
        state.fastbootOptions.Usb = fastbootUsb;
        state.fastbootOptions.Clock = state.clock;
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
    // COMn leads to target (which need not exist), for the fixture's life.
    void MapPort(int number, const std::string& target)
    {
        links.push_back(std::make_unique<testsupport::ComLink>(number, target));
    }
    std::vector<std::unique_ptr<testsupport::ComLink>> links;

    testsupport::TempDir dir{"flasher"};
    platform::ManualClock manual;
    ScriptedPorts ports{manual};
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
