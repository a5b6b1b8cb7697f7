#pragma once

#include "line.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

// What the AT personality and its command groups share: a command line taken apart, an answer, and the
// interface of a group of commands that keeps its own state (the phone, the messages, the network).
namespace modemsim {

// A command line taken apart: "AT+CPIN=\"1234\"" is name "+CPIN", form Set, arguments "\"1234\"". Basic
// commands are named by their letter and take their digits as arguments: "ATE0" is "E" with "0".
enum class AtForm { Action, Read, Test, Set };

struct AtCommand {
    std::string line; // as received, from "AT" on
    std::string name; // upper case; empty for a bare "AT"
    AtForm form = AtForm::Action;
    std::string args;
};

// Connect: the intermediate result of a data call ("CONNECT", numeric "1"); Prompt: "> " after which the
// module takes text up to Ctrl-Z (sent) or ESC (dropped).
enum class AtResult { Ok, Error, CmeError, Connect, Prompt };

struct AtReply {
    std::string info; // information text, lines separated by "\r\n"; empty: none
    AtResult result = AtResult::Ok;
    int cme = 0; // the +CME ERROR code
    // An answer whose bytes the command makes itself (a data prompt, a file's contents): sent as it is.
    std::optional<Bytes> raw;
    // With Prompt: takes the text sent after "> " up to Ctrl-Z and answers it; empty: the text is dropped
    // with OK. ESC always drops the text with OK.
    std::function<AtReply(const std::string& text)> promptText;
};

using AtHandler = std::function<AtReply(const AtCommand&)>;
using AtHandlers = std::map<std::string, AtHandler>; // by command name, as AtCommand::name

AtReply AtOk(std::string info = {});
AtReply AtError();
AtReply AtCme(int code);

// What the module offers its command groups. Serving thread only.
class AtFeatureContext {
public:
    virtual ~AtFeatureContext() = default;
    virtual bool Numeric() const = 0; // ATV0: numeric result codes, no "\r\n" before information text
    virtual bool Echo() const = 0;
    // Sends text by itself (an unsolicited result code), as it is, line breaks included.
    virtual void Speak(const std::string& text) = 0;
};

// A group of commands with its own state. Its handlers run on the serving thread; what tests read of it
// is kept under its own lock.
class AtFeature {
public:
    virtual ~AtFeature() = default;
    // Serving is about to start (again): the state is set from the options.
    virtual void Begin() = 0;
    // Adds its commands; a name the module already answers is replaced.
    virtual void AddHandlers(AtHandlers& handlers) = 0;
    // When it means to speak by itself; none: not now.
    [[nodiscard]] virtual std::optional<std::chrono::steady_clock::time_point> Alarm() const
    {
        return std::nullopt;
    }
    virtual void Wake(std::chrono::steady_clock::time_point /*now*/) {}
};

} // namespace modemsim
