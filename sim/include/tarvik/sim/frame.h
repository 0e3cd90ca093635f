// Frames on the board's serial line, as the board sees them. The wire
// format itself (frame bytes, checksum, decoder) is the protocol module's;
// this adds what the emulator keeps of each request.
#ifndef TARVIK_SIM_FRAME_H
#define TARVIK_SIM_FRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/protocol.hpp"

namespace tarvik::sim {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    Bytes payload;
    std::uint8_t checksum = 0;  // as received
    bool checksum_ok = true;
    bool end_ok = true;  // the byte after the checksum was the end byte
    Bytes raw;           // every byte of the frame as received, start to end
};

// The bytes of one frame. Throws std::length_error for a payload over 255 bytes.
Bytes encode_frame(std::uint8_t address, std::uint8_t command, const Bytes& payload);

// The board's receiver: feed it bytes as they arrive, in any pieces, and it
// hands back each frame once its last byte is in.
//
// - Bytes before a start byte are skipped (and counted).
// - The length field alone delimits the payload: start and end values inside
//   a frame are data.
// - A frame whose checksum does not match is still delivered, with
//   checksum_ok false: the board answers every request frame, so the host is
//   never left waiting on a damaged request.
// - The frame ends at the byte after the checksum. If that byte is not the
//   end byte the frame is delivered with end_ok false, and the byte is looked
//   at afresh: a start byte there begins the next frame, so a request that
//   lost its end byte does not swallow the one after it.
class FrameReader {
  public:
    std::vector<Frame> feed(const std::uint8_t* data, std::size_t size);
    std::vector<Frame> feed(const Bytes& data) { return feed(data.data(), data.size()); }

    // Drops a partly received frame (e.g. after the line was hung up).
    void reset();
    bool mid_frame() const { return decoder_.stage() != protocol::Decoder::Stage::seek_start; }

    std::size_t skipped_bytes() const { return skipped_ + decoder_.skipped(); }
    std::size_t bad_checksums() const { return bad_checksums_; }
    std::size_t missing_ends() const { return missing_ends_; }

  private:
    Frame take_frame();

    protocol::Decoder decoder_{protocol::MissingEnd::resync};
    std::size_t skipped_ = 0;  // before the frames already taken
    std::size_t bad_checksums_ = 0;
    std::size_t missing_ends_ = 0;
};

}  // namespace tarvik::sim

#endif
