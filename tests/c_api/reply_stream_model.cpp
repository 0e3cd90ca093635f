/*
 * Parses one frame from a byte vector in a single forward pass; running out of bytes at any step
 * returns early, with complete false, rest empty and the fields read so far kept.
 */
#include "reply_stream_model.h"

namespace tarvik::test {

ModelOutcome receive_frame(const std::vector<std::uint8_t>& stream) {
    ModelOutcome outcome;
    std::size_t at = 0;
    auto take = [&](std::uint8_t& byte) {
        if (at == stream.size()) return false;
        byte = stream[at++];
        return true;
    };
    std::uint8_t byte = 0;
    do {
        if (!take(byte)) return outcome;
    } while (byte != 0x01);
    ModelFrame& frame = outcome.frame;
    std::uint8_t length = 0;
    if (!take(frame.address) || !take(frame.command) || !take(length)) return outcome;
    // Summed in a wider type and cut to eight bits only at the comparison; the start byte is not
    // included.
    unsigned sum = 0u + frame.address + frame.command + length;
    for (unsigned i = 0; i < length; ++i) {
        if (!take(byte)) return outcome;
        frame.payload.push_back(byte);
        sum += byte;
    }
    std::uint8_t checksum = 0;
    if (!take(checksum)) return outcome;
    do {
        if (!take(byte)) return outcome;
    } while (byte != 0x04);
    // A mismatch still counts as a complete frame.
    frame.checksum_ok = (sum & 0xFFu) == checksum;
    outcome.complete = true;
    outcome.rest.assign(stream.begin() + static_cast<long>(at), stream.end());
    return outcome;
}

}  // namespace tarvik::test
