// Frames in words, for the traces of the tool and the emulator: the
// operation's name comes from the operations table, its arguments and its
// result are laid out by the row's request and result shapes. No I/O.
#ifndef TARVIK_CORE_FRAME_TEXT_HPP
#define TARVIK_CORE_FRAME_TEXT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/protocol.hpp"
#include "tarvik/operations.hpp"

namespace tarvik::core {

enum class HexCase { lower, upper };

// "01 00 0d 01"; "" for no bytes.
inline std::string hex_bytes(const std::uint8_t* bytes, std::size_t size,
                             HexCase letters = HexCase::lower) {
    std::string out;
    char digits[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, letters == HexCase::lower ? "%02x" : "%02X", bytes[i]);
        if (i > 0) out += ' ';
        out += digits;
    }
    return out;
}

namespace frame_text_detail {

// A payload byte, 0 past the end (a short frame still gets described).
inline unsigned byte_at(const std::uint8_t* payload, std::size_t length, std::size_t i) {
    return i < length ? payload[i] : 0;
}
inline unsigned word_at(const std::uint8_t* payload, std::size_t length, std::size_t i) {
    return byte_at(payload, length, i) | byte_at(payload, length, i + 1) << 8;
}

}  // namespace frame_text_detail

// A request's arguments: "pin 22", "pin 0 mode 32", "pin 1 value 2500";
// "" for an operation that takes none.
inline std::string request_arguments(const OperationInfo& op, const std::uint8_t* payload,
                                     std::size_t length) {
    using frame_text_detail::byte_at;
    if (!op.takes_pin()) return "";
    std::string out = "pin " + std::to_string(byte_at(payload, length, 0));
    if (op.request == RequestShape::pin_byte)
        out += std::string(" ") + op.argument + " " + std::to_string(byte_at(payload, length, 1));
    if (op.request == RequestShape::pin_word)
        out += std::string(" ") + op.argument + " " +
               std::to_string(frame_text_detail::word_at(payload, length, 1));
    return out;
}

// A reply's result: "pin 22 = 1", "pin 16 = 300 mm", "= \"the text\""
// (unprintable bytes as '?'), or "done" for an operation without a result.
inline std::string reply_result(const OperationInfo& op, const std::uint8_t* payload,
                                std::size_t length) {
    using frame_text_detail::byte_at;
    if (op.result == ResultShape::none) return "done";
    if (op.result == ResultShape::text) {
        std::string text;
        for (std::size_t i = 0; i < length && payload[i] != 0; ++i)
            text += (payload[i] >= 0x20 && payload[i] < 0x7F) ? static_cast<char>(payload[i]) : '?';
        return "= \"" + text + "\"";
    }
    const unsigned value = op.result == ResultShape::byte
                               ? byte_at(payload, length, 1)
                               : frame_text_detail::word_at(payload, length, 1);
    std::string out =
        "pin " + std::to_string(byte_at(payload, length, 0)) + " = " + std::to_string(value);
    if (*op.unit != '\0') out += std::string(" ") + op.unit;
    return out;
}

// The frame's bytes as a trace shows them, in hex and then decoded from the
// bytes themselves: "01 00 0d 01 16 24 04  address 0, digitalRead (13),
// payload 16". checksum_ok is the receiver's verdict, shown as well.
inline std::string trace_frame(const std::uint8_t* bytes, std::size_t size, bool checksum_ok) {
    if (bytes == nullptr) size = 0;
    std::string line = hex_bytes(bytes, size);
    if (size < protocol::kOverhead || bytes[0] != protocol::kStart) {
        return line + "  (not a whole frame)";
    }
    const std::size_t length = bytes[3];
    const OperationInfo* op = find_operation(bytes[2]);
    line += "  address " + std::to_string(bytes[1]) + ", " +
            (op != nullptr ? op->c_name : "raw command") + " (" + std::to_string(bytes[2]) + ")";
    if (size < length + protocol::kOverhead) return line + ", cut short";
    const std::uint8_t* payload = bytes + protocol::kHeaderSize;
    if (length > 0) line += ", payload " + hex_bytes(payload, length);
    const std::uint8_t sum = payload[length];
    const std::uint8_t expected = protocol::checksum(bytes[1], bytes[2], payload, length);
    if (sum != expected || !checksum_ok) {
        char text[48];
        std::snprintf(text, sizeof text, ", BAD CHECKSUM %02x (should be %02x)", sum, expected);
        line += text;
    }
    if (payload[length + 1] != protocol::kEnd) line += ", no end byte";
    return line;
}

}  // namespace tarvik::core

#endif
