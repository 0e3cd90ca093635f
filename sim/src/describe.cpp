/*
 * Turns one request or reply into a line of text and keeps no state between calls. A request
 * arrives already decoded, while a reply is decoded afresh from its raw bytes, since a fault may
 * have altered them. Both look the command up in the operation table and fall back to hex for what
 * it does not hold.
 */
#include "tarvik/sim/describe.h"

#include <cstdio>

#include "core/frame_text.hpp"
#include "tarvik/sim/board.h"

namespace tarvik::sim {
namespace {

std::string hex(const Bytes& bytes) {
    return bytes.empty() ? "(none)"
                         : core::hex_bytes(bytes.data(), bytes.size(), core::HexCase::upper);
}

std::string unknown(const Frame& frame) {
    // The longest head, with address 255, is 33 characters, so it is not cut.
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

}  // namespace

std::string describe_request(const Frame& request) {
    const OperationInfo* op = find_operation(request.command);
    if (op == nullptr) return unknown(request) + damage(request);
    std::string out = op->c_name;
    const std::string args =
        core::request_arguments(*op, request.payload.data(), request.payload.size());
    if (!args.empty()) out += " " + args;
    return out + damage(request);
}

std::string describe_reply(const Frame& request, const Bytes& reply) {
    if (reply.empty()) return "no reply";
    // A new reader for each call, so its skipped count and state concern this reply alone.
    FrameReader reader;
    const auto frames = reader.feed(reply);
    // Noise shows as skipped bytes, and half a frame as no frame with the reader still in the
    // middle of one.
    if (frames.size() != 1 || reader.mid_frame() || reader.skipped_bytes() != 0 ||
        !frames[0].checksum_ok || !frames[0].end_ok)
        return "damaged reply: " + hex(reply);
    const Frame& frame = frames[0];
    const OperationInfo* op = find_operation(frame.command);
    // A sound reply to a different command is shown in raw form, so the mismatch stands out.
    if (op == nullptr || frame.command != request.command) return unknown(frame);
    return std::string(op->c_name) + " " +
           core::reply_result(*op, frame.payload.data(), frame.payload.size());
}

}  // namespace tarvik::sim
