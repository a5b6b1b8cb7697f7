// One line through the whole of Send/Execute with the script interpreter behind it, on a scripted module:
// preparation, placeholders with values the module gave, the keyword stage and its sections, and the
// continuations they post, run the way the terminal's queue runs them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hoz/channel/channel.h"
#include "pemro/terminal/outputwriter.h"
#include "pemro/terminal/sendexecute.h"
#include "scratch.h"
#include "support/scripted_device.h"
#include "support/scripthost.h"

namespace {

using fuzzsupport::Check;

struct Views : pemro::IOutputViews {
    void AppendRichEditText(pemro::TerminalView, std::string_view text, pemro::CharFormat) override
    {
        // The views never get a NUL; the log alone keeps them.
        Check(text.find('\0') == std::string_view::npos);
    }
};

struct Log : pemro::ILogLines {
    void WriteLogLine(std::string_view, const pemro::LocalTime&) override { ++lines; }
    int lines = 0;
};

struct Output : pemro::ITerminalOutput {
    void AppendOutput(const std::string& text) override { all += text; }
    std::string all;
};

struct Host : pemro::ISendExecuteHost {
    pemro::SendExecuteOptions options;
    std::shared_ptr<CChannel> channel;
    pemro::SendExecuteOptions Options() const override { return options; }
    pemro::ReceivePrompt LastPrompt() const override { return pemro::ReceivePrompt::None; }
    std::optional<int> Transmit(std::string_view bytes) override
    {
        if (!channel)
            return std::nullopt;
        return channel->Tx(bytes.data(), static_cast<int>(bytes.size()), false);
    }
    void SetCommandEditText(const std::string&) override {}
    void SetHexEditText(const std::string&) override {}
    void FocusCommandEdit() override {}
    void StopLogging() override {}
    void TextTransmitted() override {}
};

// A root to run and loop over, so the sequence and loop commands find something.
constexpr std::string_view kCustomFile0 = "<B>A\r\n\t;<b>AT\r\n\t;<b>VH##NEXT+1\r\n\t;<b>AT+CSQ\r\n"
                                          "<B>B\r\n\t;<b>VH##ENDLOOP \"B\",VH##NEXT\r\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)fuzzsupport::Scratch();
    fuzzsupport::Input input{data, size};
    const std::uint8_t flags = input.Byte();

    testsupport::ScriptBench bench;
    bench.Load(std::string(kCustomFile0));
    bench.host.connected = (flags & 1) != 0;
    bench.host.boxes[static_cast<std::size_t>(pemro::script::ViewBox::TextVsHex)] = (flags & 2) != 0;
    const pemro::SendOrigin origin =
        (flags & 4) != 0 ? pemro::SendOrigin::ControlInterface : pemro::SendOrigin::User;
    for (int i = input.Byte() % 4; i > 0; --i) {
        auto& results = bench.interpreter.Results();
        results.ResultValues.at(static_cast<std::size_t>(results.ResultValueCount)) = input.Bytes(input.Byte() % 24);
        ++results.ResultValueCount;
    }

    platform::ManualClock manual;
    auto device = std::make_unique<testsupport::ScriptedDevice>(manual);
    testsupport::ScriptedDevice& module = *device;
    Host host;
    host.options.textHexMode = (flags & 2) != 0;
    host.options.hexView = (flags & 8) != 0;
    host.options.localEcho = (flags & 16) != 0;
    host.options.wokSequencing = (flags & 32) != 0;
    host.channel = std::make_shared<CChannel>(testsupport::ScriptedChannelConfig(), std::move(device), &manual);
    Views views;
    Log log;
    pemro::OutputWriter writer{views, log};
    Output output;
    pemro::CommandHistory history;
    pemro::SendExecute send{{host, views, log, writer, output, history, bench.variables, &manual,
                             [] { return pemro::LocalTime{2024, 3, 1, 25, 14, 5, 9, 123}; }}};
    send.SetKeywordStage(&bench.interpreter);
    send.SetResultValueSource(&bench.interpreter);

    const std::string line = input.Bytes(size);
    (void)send.OnSendExecute({line, origin, false, false, {}});
    // The continuations the line posted, as the queue runs them; a chain may go on for ever (a loop), so
    // a bound stops it.
    for (int runs = 0; runs < 64 && !bench.host.queue.empty(); ++runs) {
        const auto next = bench.host.queue.front();
        bench.host.queue.pop_front();
        (void)send.OnSendExecute({next.click ? bench.host.commandEdit : next.text, next.origin, false, false, {}});
    }

    // The control interface never gets the program restarted, ended or another program started.
    if (origin == pemro::SendOrigin::ControlInterface) {
        Check(bench.host.spawned.empty());
        Check(bench.host.restarts == 0);
        Check(bench.host.exits == 0);
    }
    (void)module;
    return 0;
}
