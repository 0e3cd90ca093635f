#include "tarvik/sim/describe.h"

#include <cstdio>

#include "tarvik/sim/board.h"

namespace tarvik::sim {
namespace {

using protocol::Command;

using protocol::operation_name;

std::string hex(const Bytes& bytes) {
    std::string out;
    char cell[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, out.empty() ? "%02X" : " %02X", b);
        out += cell;
    }
    return out.empty() ? "(none)" : out;
}

unsigned byte_at(const Bytes& bytes, std::size_t i) {
    return i < bytes.size() ? bytes[i] : 0;
}
unsigned word_at(const Bytes& bytes, std::size_t i) {
    return byte_at(bytes, i) | byte_at(bytes, i + 1) << 8;
}

std::string unknown(const Frame& frame) {
    char head[64];
    std::snprintf(head, sizeof head, "command 0x%02X address %u payload ", frame.command,
                  frame.address);
    return head + hex(frame.payload);
}

std::string damage(const Frame& frame) {
    std::string out;
    if (!frame.checksum_ok) out += " (bad checksum)";
    if (!frame.end_ok) out += " (no end byte)";
    return out;
}

std::string text_of(const Bytes& payload) {
    std::string text;
    for (std::uint8_t b : payload) {
        if (b == 0) break;
        text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
    }
    return text;
}

}  // namespace

std::string describe_request(const Frame& request) {
    const char* name = operation_name(request.command);
    if (!name) return unknown(request) + damage(request);
    const Bytes& p = request.payload;
    std::string out = name;
    char args[64] = "";
    switch (static_cast<Command>(request.command)) {
        case Command::product_id:
            break;
        case Command::pin_mode:
            std::snprintf(args, sizeof args, " pin %u mode %u", byte_at(p, 0), byte_at(p, 1));
            break;
        case Command::digital_write:
        case Command::analog_write:
            std::snprintf(args, sizeof args, " pin %u value %u", byte_at(p, 0), byte_at(p, 1));
            break;
        case Command::servo_write:
            std::snprintf(args, sizeof args, " pin %u value %u", byte_at(p, 0), word_at(p, 1));
            break;
        default:
            std::snprintf(args, sizeof args, " pin %u", byte_at(p, 0));
            break;
    }
    return out + args + damage(request);
}

std::string describe_reply(const Frame& request, const Bytes& reply) {
    if (reply.empty()) return "no reply";
    FrameReader reader;
    const auto frames = reader.feed(reply);
    if (frames.size() != 1 || reader.mid_frame() || reader.skipped_bytes() != 0 ||
        !frames[0].checksum_ok || !frames[0].end_ok)
        return "damaged reply: " + hex(reply);
    const Frame& frame = frames[0];
    const char* name = operation_name(frame.command);
    if (!name || frame.command != request.command) return unknown(frame);
    const Bytes& p = frame.payload;
    char out[96];
    switch (static_cast<Command>(frame.command)) {
        case Command::product_id:
            return std::string(name) + " = \"" + text_of(p) + "\"";
        case Command::read_mode:
        case Command::digital_read:
            std::snprintf(out, sizeof out, "%s pin %u = %u", name, byte_at(p, 0), byte_at(p, 1));
            return out;
        case Command::analog_read:
        case Command::analog_read_raw:
        case Command::servo_read:
            std::snprintf(out, sizeof out, "%s pin %u = %u", name, byte_at(p, 0), word_at(p, 1));
            return out;
        case Command::read_distance:
            std::snprintf(out, sizeof out, "%s pin %u = %u mm", name, byte_at(p, 0), word_at(p, 1));
            return out;
        default:
            return std::string(name) + " done";
    }
}

}  // namespace tarvik::sim
