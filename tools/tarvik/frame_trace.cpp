#include "frame_trace.h"

#include <cstdio>

#include <core/protocol.hpp>

namespace tarvik::tool {
namespace {

namespace protocol = tarvik::protocol;

const char* command_name(std::uint8_t code) {
    const char* name = protocol::operation_name(code);
    return name != nullptr ? name : "raw command";
}

std::string hex_bytes(const std::uint8_t* bytes, std::size_t size) {
    std::string out;
    char digits[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        if (i > 0) out += ' ';
        out += digits;
    }
    return out;
}

}  // namespace

std::string describe_frame(const tarvik::FrameEvent& event) {
    const std::uint8_t* bytes = event.bytes;
    const std::size_t size = bytes == nullptr ? 0 : event.size;
    std::string line = event.direction == tarvik::Direction::sent ? "-> " : "<- ";
    line += hex_bytes(bytes, size);
    // Decoded from the bytes themselves: start, address, command, length,
    // payload, checksum, end.
    if (size < protocol::kOverhead || bytes[0] != protocol::kStart) {
        return line + "  (not a whole frame)";
    }
    const std::size_t length = bytes[3];
    line += "  address " + std::to_string(bytes[1]) + ", " + command_name(bytes[2]) + " (" +
            std::to_string(bytes[2]) + ")";
    if (size < length + protocol::kOverhead) return line + ", cut short";
    if (length > 0) line += ", payload " + hex_bytes(bytes + protocol::kHeaderSize, length);
    const std::uint8_t sum = bytes[protocol::kHeaderSize + length];
    const std::uint8_t expected =
        protocol::checksum(bytes[1], bytes[2], bytes + protocol::kHeaderSize, length);
    if (sum != expected || !event.checksum_ok) {
        char text[48];
        std::snprintf(text, sizeof text, ", BAD CHECKSUM %02x (should be %02x)", sum, expected);
        line += text;
    }
    if (bytes[protocol::kHeaderSize + length + 1] != protocol::kEnd) line += ", no end byte";
    return line;
}

void print_frame(const tarvik::FrameEvent& event) {
    std::fprintf(stderr, "tarvik: %s\n", describe_frame(event).c_str());
}

}  // namespace tarvik::tool
