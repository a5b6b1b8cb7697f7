#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

// A running controller driven from outside, as another program drives it: one connection per call to the
// length-prefixed TCP server, the line-based TCP server or the pipe (a Unix domain packet socket). Every
// call is bounded by `within`; a failure says what came so far.
namespace testsupport {

struct ControlReply {
    std::string text;  // the reply's bytes (for a failure: what came before it)
    std::string error; // empty: the exchange went as the protocol says

    bool Ok() const { return error.empty(); }
};

// One request to the length-prefixed server: the 4-byte length, then each chunk of at most 4096 bytes
// acknowledged with "OK".
ControlReply FramedRequest(int port, std::string_view request,
                           std::chrono::milliseconds within = std::chrono::seconds(30));

// Bytes sent as they are to the length-prefixed server (SEND_FILE, GET_FILE), the sending side then shut;
// the reply is everything that came until the server closed.
ControlReply FramedRaw(int port, std::string_view bytes,
                       std::chrono::milliseconds within = std::chrono::seconds(30));

// One request to the line-based server; the reply is everything until the end of the stream.
ControlReply LineRequest(int port, std::string_view request,
                         std::chrono::milliseconds within = std::chrono::seconds(30));

// One message to the pipe and its one message back. A connection ended without a message is an error
// ("no reply").
ControlReply PipeRequest(const std::filesystem::path& socket, std::string_view request,
                         std::chrono::milliseconds within = std::chrono::seconds(30));

// A port p below the system's range of passing ports with both p and p + 100 free on 127.0.0.1 now; 0 when
// none was found.
int FreeServerPort();

} // namespace testsupport
