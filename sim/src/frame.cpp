#include "tarvik/sim/frame.h"

#include <stdexcept>

namespace tarvik::sim {

Bytes encode_frame(std::uint8_t address, std::uint8_t command, const Bytes& payload) {
    if (payload.size() > protocol::kMaxPayload)
        throw std::length_error("frame payload over 255 bytes");
    Bytes out(payload.size() + protocol::kOverhead);
    protocol::encode(out.data(), address, command, payload.data(), payload.size());
    return out;
}

std::vector<Frame> FrameReader::feed(const std::uint8_t* data, std::size_t size) {
    std::vector<Frame> out;
    std::size_t at = 0;
    while (at < size) {
        at += decoder_.feed(data + at, size - at);
        if (!decoder_.done()) break;  // everything taken; the frame is not complete yet
        out.push_back(take_frame());
    }
    return out;
}

void FrameReader::reset() {
    skipped_ += decoder_.skipped();
    decoder_.reset();
}

Frame FrameReader::take_frame() {
    Frame frame;
    frame.address = decoder_.address();
    frame.command = decoder_.command();
    frame.payload.assign(decoder_.payload(), decoder_.payload() + decoder_.length());
    frame.checksum = decoder_.received_checksum();
    frame.checksum_ok = decoder_.checksum_ok();
    frame.end_ok = decoder_.end_ok();
    frame.raw = {protocol::kStart, frame.address, frame.command,
                 static_cast<std::uint8_t>(frame.payload.size())};
    frame.raw.insert(frame.raw.end(), frame.payload.begin(), frame.payload.end());
    frame.raw.push_back(frame.checksum);
    if (frame.end_ok) frame.raw.push_back(protocol::kEnd);

    skipped_ += decoder_.skipped();
    if (!frame.checksum_ok) ++bad_checksums_;
    if (!frame.end_ok) ++missing_ends_;
    decoder_.reset();
    return frame;
}

}  // namespace tarvik::sim
