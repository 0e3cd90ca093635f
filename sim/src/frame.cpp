#include "tarvik/sim/frame.h"

#include <stdexcept>
#include <utility>

namespace tarvik::sim {

std::uint8_t frame_checksum(std::uint8_t address, std::uint8_t command, const Bytes& payload) {
    unsigned sum = address + command + static_cast<unsigned>(payload.size());
    for (std::uint8_t b : payload) sum += b;
    return static_cast<std::uint8_t>(sum & 0xFF);
}

Bytes encode_frame(std::uint8_t address, std::uint8_t command, const Bytes& payload) {
    if (payload.size() > kMaxPayload) throw std::length_error("frame payload over 255 bytes");
    Bytes out;
    out.reserve(payload.size() + 6);
    out.push_back(kFrameStart);
    out.push_back(address);
    out.push_back(command);
    out.push_back(static_cast<std::uint8_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(frame_checksum(address, command, payload));
    out.push_back(kFrameEnd);
    return out;
}

std::vector<Frame> FrameReader::feed(const std::uint8_t* data, std::size_t size) {
    std::vector<Frame> out;
    for (std::size_t i = 0; i < size; ++i) take(data[i], out);
    return out;
}

void FrameReader::reset() {
    state_ = State::seek_start;
    frame_ = Frame{};
}

void FrameReader::take(std::uint8_t byte, std::vector<Frame>& out) {
    if (state_ != State::seek_start) frame_.raw.push_back(byte);
    switch (state_) {
        case State::seek_start:
            if (byte == kFrameStart) {
                frame_ = Frame{};
                frame_.raw.push_back(byte);
                state_ = State::address;
            } else {
                ++skipped_;
            }
            return;
        case State::address:
            frame_.address = byte;
            state_ = State::command;
            return;
        case State::command:
            frame_.command = byte;
            state_ = State::length;
            return;
        case State::length:
            length_ = byte;
            frame_.payload.reserve(length_);
            state_ = length_ == 0 ? State::checksum : State::payload;
            return;
        case State::payload:
            frame_.payload.push_back(byte);
            if (frame_.payload.size() == length_) state_ = State::checksum;
            return;
        case State::checksum:
            frame_.checksum = byte;
            frame_.checksum_ok =
                byte == frame_checksum(frame_.address, frame_.command, frame_.payload);
            if (!frame_.checksum_ok) ++bad_checksums_;
            state_ = State::end;
            return;
        case State::end:
            state_ = State::seek_start;
            if (byte == kFrameEnd) {
                out.push_back(std::move(frame_));
                frame_ = Frame{};
                return;
            }
            // No end byte: deliver what we have and look at this byte again.
            frame_.raw.pop_back();
            frame_.end_ok = false;
            ++missing_ends_;
            out.push_back(std::move(frame_));
            frame_ = Frame{};
            take(byte, out);
            return;
    }
}

}  // namespace tarvik::sim
