#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The byte layout of the control interface's wire protocols: the length-prefixed reply with its
// acknowledged chunks, and the SEND_FILE and GET_FILE requests of the same server.
namespace pemro::control {

// One receive of a request takes at most this much (TCP).
inline constexpr std::size_t kRequestLimit = 4095;
// One pipe message holds at most this much; a longer one is refused unanswered.
inline constexpr std::size_t kPipeRequestLimit = 511;
// A framed reply goes in chunks of this size, each acknowledged by "OK".
inline constexpr std::size_t kReplyChunk = 4096;
// An acknowledgement is read with at most this many bytes.
inline constexpr std::size_t kAckLimit = 4;
// SEND_FILE's data is received this much at a time; GET_FILE sends blocks of kReplyChunk.
inline constexpr std::size_t kFileChunk = 2048;

inline constexpr std::string_view kSendFilePrefix = "SEND_FILE";
inline constexpr std::string_view kGetFilePrefix = "GET_FILE";
// "NOT_FOUND" and its NUL.
inline constexpr std::string_view kNotFoundReply{"NOT_FOUND\0", 10};

// The 4-byte length, most significant byte first.
[[nodiscard]] std::string LengthPrefix(std::uint32_t length);
// The length a client reads from the first 4 bytes; nullopt when fewer are given.
[[nodiscard]] std::optional<std::uint32_t> ReadLengthPrefix(std::string_view bytes);
// An acknowledgement as the server reads it (at most kAckLimit bytes): "OK" as a NUL-terminated text.
[[nodiscard]] bool IsAcknowledgement(std::string_view received);

// A name that stays inside the transfer folder: not empty, no "/" or "\", no drive ("C:"), not "." or
// "..", no leading dot, no NUL or other control character, at most 255 bytes.
[[nodiscard]] bool IsPlainFileName(std::string_view name);

struct SendFileHeader {
    std::string name;
    // The leading digits of the third part, saturating at the largest value.
    std::uint64_t size = 0;
    // Where the file's bytes begin in the first receive (after the NUL; the end when there is none).
    std::size_t dataOffset = 0;
};

enum class SendFileRefusal {
    None,
    Malformed, // not exactly three non-empty ":" parts
    BadName,   // the name is not a plain file name
    TooLarge,  // over the configured limit
};

struct SendFileRequest {
    SendFileRefusal refusal = SendFileRefusal::None;
    SendFileHeader header;
};

// "SEND_FILE:name:size" NUL data..., as the first receive brought it.
[[nodiscard]] SendFileRequest ParseSendFile(std::string_view firstReceive, std::uint64_t maxSize);
// GET_FILE's name: everything after the first 9 characters, unchanged.
[[nodiscard]] std::string GetFileName(std::string_view request);
// "FOUND:" + size + NUL.
[[nodiscard]] std::string FoundReply(std::uint64_t size);

} // namespace pemro::control
