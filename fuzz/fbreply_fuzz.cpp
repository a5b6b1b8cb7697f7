// What a fastboot module answers is outside input: the status packets of commands and downloads, and the
// reply bytes of the stream upload. One reply per input line; a line "~" is a read that timed out.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hoz/fastboot/fbclient.h"
#include "platform/clock.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;

// The replies still to come, shared by the transports of one run.
struct Script {
    std::vector<std::string> replies;
    // Index of the next reply to hand out; it stops at replies.size().
    std::size_t next = 0;
    std::string partial; // what the host's last read left of a reply
};

// Keeps the reading position in the shared Script and not in itself, so a second transport goes on
// where the first one stopped.
class ScriptedTransport final : public hoz::FastbootTransport {
public:
    explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    const std::string& Name() const override { return name_; }
    const hoz::FastbootInterfaceDescription& Description() const override { return description_; }
    std::string SerialNumber() override { return "FUZZ"; }

    // Gives at most one reply per call and never joins two. A reply longer than the buffer is
    // spread over several reads: "OKAY" read with length 3 gives "OKA", then "Y". An empty reply
    // gives zero bytes without an error.
    hoz::FastbootIo Read(unsigned char* data, int length, unsigned) override
    {
        // Tested before the script is touched, so a read after Close uses up no reply.
        if (closed_)
            return {0, EBADF};
        Script& s = *script_;
        if (s.partial.empty()) {
            // Once the script has run out every read fails, so a host that keeps asking gets an
            // error and not endless empty reads.
            if (s.next == s.replies.size())
                return {0, EIO};
            const std::string& reply = s.replies[s.next++];
            if (reply == "~")
                return {0, ETIMEDOUT};
            s.partial = reply;
        }
        // A negative length counts as 0; cast directly to size_t it would become a huge count.
        const std::size_t count = std::min(s.partial.size(), static_cast<std::size_t>(std::max(length, 0)));
        std::memcpy(data, s.partial.data(), count);
        s.partial.erase(0, count);
        return {static_cast<int>(count), 0};
    }
    // Accepts the whole length without looking at the bytes, so the replies do not depend on what
    // the host sends.
    hoz::FastbootIo Write(const unsigned char*, int length, unsigned) override
    {
        return closed_ ? hoz::FastbootIo{0, EBADF} : hoz::FastbootIo{length, 0};
    }
    void Close() override { closed_ = true; }

private:
    std::shared_ptr<Script> script_;
    std::string name_ = "fuzz";
    hoz::FastbootInterfaceDescription description_;
    bool closed_ = false;
};

// No other device ever shows up.
class NoUsb final : public hoz::FastbootUsb {
public:
    // An empty list inside a present optional, which differs from returning no list.
    std::optional<std::vector<std::string>> Enumerate() override { return std::vector<std::string>{}; }
    std::unique_ptr<hoz::FastbootTransport> Open(const std::string&) override { return nullptr; }
};

// A header of 80 bytes and two blocks.
std::string StreamFile()
{
    // A static set up by a lambda: the file is written on the first call only, and later runs in
    // the same process reuse it.
    static const std::string path = [] {
        std::string bytes(80, '\x11');
        bytes[0] = 80;
        bytes[1] = 0;
        // The explicit lengths, 6 here and 3 below, are needed because the literals hold NUL
        // bytes, at which a plain conversion would stop. Each literal is split so that the letters
        // after \x00 are not read as more hex digits.
        bytes += std::string("\x03\x00"
                             "abcd",
                             6);
        bytes += std::string("\x00\x00"
                             "e",
                             3);
        const std::string file = (fuzzsupport::Scratch() / "image.bin").string();
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto script = std::make_shared<Script>();
    const std::string text = fuzzsupport::Text(data, size);
    // The test is <= so that the piece after the last newline counts too: "OKAY\n" gives "OKAY"
    // and an empty reply, and empty input gives one empty reply.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        script->replies.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    // The clock and the diagnostics stream are passed to the engines by address, so they are
    // declared first and outlive both.
    platform::ManualClock clock;
    std::ostringstream diagnostics;
    hoz::FastbootEngineOptions options;
    options.Usb = std::make_shared<NoUsb>();
    options.Clock = &clock;
    options.Diagnostics = &diagnostics;
    options.DeviceWaitMs = 0;

    {
        // The first engine runs a queue of a query, a download and a command. The inner scope ends
        // it before the second engine starts on the replies that are left.
        hoz::fastboot_engine engine(options);
        engine.SetTransport(std::make_unique<ScriptedTransport>(script));
        const unsigned char payload[16] = {1, 2, 3};
        std::string version;
        engine.QueueQuery("getvar:version", "reading version", &version);
        engine.QueueDownload("boot", payload, sizeof payload);
        engine.QueueCommand("flash:boot", "writing boot");
        (void)engine.fb_execute_queue(&diagnostics);
    }

    hoz::fastboot_engine engine(options);
    engine.SetTransport(std::make_unique<ScriptedTransport>(script));
    // A refused start is an accepted outcome; the upload is tried only after both steps succeed.
    if (!engine.initialize(StreamFile()) || !engine.StartStream())
        return 0;
    (void)engine.uploadStream(
        [](hoz::FastbootUploadWindow*, int percentage) {
            // The only explicit check in this target; everything else just has to finish without a
            // crash.
            Check(percentage >= 0 && percentage <= 100);
            return 0L;
        },
        nullptr);
    return 0;
}
