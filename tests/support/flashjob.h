#pragma once

// What tests of the flash engine share: a channel on a scripted module, the settings of a COM port and a job
// record as the engine's worker holds it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/flash/fplib.h"
#include "hoz/support/config.h"
#include "platform/clock.h"
#include "support/scripted_device.h"

namespace testsupport {

// A serial port's settings: channel type, port, boot and program speeds.
inline Config PortConfig(const std::string& port = "COM3", int chnlType = 0,
                         const std::string& maxSpeed = "921600")
{
    Config config;
    config.ChnlType = chnlType;
    config.ChnlPort = port;
    config.DeviceName = port;
    config.ChnlSpeed = "115200";
    config.ChnlFormat = "N81";
    config.ChnlFlow = "N";
    config.ChnlMaxSpeed = maxSpeed;
    return config;
}

// A channel on a new scripted module; *device is left pointing at the module, which the channel owns.
inline std::unique_ptr<CChannel> ScriptedChannel(const Config& config, platform::ManualClock& clock,
                                                 ScriptedDevice** device)
{
    auto owned = std::make_unique<ScriptedDevice>(clock);
    *device = owned.get();
    return std::make_unique<CChannel>(config, std::move(owned), &clock);
}

// The modules behind the channels a CFPLib or CBootPrep opens, one per channel, in the order they were
// opened. A test scripts the next module before the code opens its channel (Next), or the factory makes one
// that answers by the shared rule (or not at all). Refuse makes the next channel one whose port does not
// open; OnlyPorts does so for every port not named. The transcript keeps what all modules received.
class ScriptedModules {
public:
    explicit ScriptedModules(platform::ManualClock& clock) : clock_(clock) {}

    // The module the next channel gets.
    ScriptedDevice& Next()
    {
        if (!next_) {
            next_ = std::make_unique<ScriptedDevice>(clock_);
            if (rule_)
                next_->SetRule([this](const std::string&) { return rule_(Transcript()); });
        }
        return *next_;
    }
    void Refuse() { refuse_ = true; }
    // Forgets the rule, the transcript and what was opened (for the next case of a table).
    void Reset()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        next_.reset();
        rule_ = nullptr;
        opened_.clear();
        configs_.clear();
        transcript_.clear();
        refuse_ = false;
    }
    void OnlyPorts(std::vector<std::string> ports) { ports_ = std::move(ports); }
    // The rule of every module made from now on; it is given the transcript, as one module on one port
    // would see the bytes of every channel opened on it.
    void SetRule(ScriptedDevice::Rule rule) { rule_ = std::move(rule); }
    ChannelFactory Factory()
    {
        return [this](const Config& config, platform::Clock* clock) -> std::unique_ptr<CChannel> {
            configs_.push_back(config);
            const bool absent =
                !ports_.empty() && std::find(ports_.begin(), ports_.end(), config.ChnlPort) == ports_.end();
            if (refuse_ || absent) {
                refuse_ = false;
                Config closed = config;
                closed.ChnlPort = "unknown";
                return std::make_unique<CChannel>(closed, clock);
            }
            Next().OnReceived([this](const std::string& bytes) {
                std::lock_guard<std::mutex> guard(mutex_);
                transcript_ += bytes;
            });
            opened_.push_back(next_.get());
            return std::make_unique<CChannel>(config, std::move(next_), clock);
        };
    }
    // Modules of the channels opened so far (owned by their channels: valid while those live).
    const std::vector<ScriptedDevice*>& Opened() const { return opened_; }
    ScriptedDevice& Last() const { return *opened_.back(); }
    // The settings of every channel asked for, opened or not.
    const std::vector<Config>& Configs() const { return configs_; }
    std::string Transcript() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return transcript_;
    }

private:
    platform::ManualClock& clock_;
    std::unique_ptr<ScriptedDevice> next_;
    ScriptedDevice::Rule rule_;
    std::vector<ScriptedDevice*> opened_;
    std::vector<Config> configs_;
    std::vector<std::string> ports_;
    mutable std::mutex mutex_;
    std::string transcript_;
    bool refuse_ = false;
};

// A rule that answers `reply` once, when the n-th copy of `bootChar` has come in.
inline ScriptedDevice::Rule AnswerNth(char bootChar, int n, std::string reply)
{
    auto answered = std::make_shared<bool>(false);
    return [=](const std::string& all) {
        if (*answered || std::count(all.begin(), all.end(), bootChar) < n)
            return std::string();
        *answered = true;
        return reply;
    };
}

// A job record on a channel, as the worker thread would hold it.
inline std::unique_ptr<FlashProgrammerStruct> MakeJob(CChannel* channel, platform::Clock* clock, int bootType,
                                                      std::vector<std::uint8_t> stream)
{
    auto job = std::make_unique<FlashProgrammerStruct>();
    job->Channel = channel;
    job->Clock = clock;
    job->BootType = bootType;
    job->ProgramSpeed = "921600";
    job->PortName = channel ? channel->GetDeviceName() : "";
    job->StreamLength = static_cast<std::int32_t>(stream.size());
    job->Stream = std::move(stream);
    return job;
}

} // namespace testsupport
