// The board's wire format, in one place: frame constants, command codes,
// the checksum, a frame encoder and an incremental frame decoder. No I/O.
//
//     0x01  address  command  N  payload[N]  checksum  0x04
//
// checksum = (address + command + N + sum of payload) mod 256. The payload
// is not escaped: the length field alone delimits it.
#ifndef TARVIK_CORE_PROTOCOL_HPP
#define TARVIK_CORE_PROTOCOL_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tarvik/operations.hpp"

namespace tarvik::protocol {

inline constexpr std::uint8_t kStart = 0x01;
inline constexpr std::uint8_t kEnd = 0x04;
inline constexpr std::size_t kMaxPayload = 255;
// Start, address, command, length before the payload; checksum, end after.
inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kOverhead = 6;
inline constexpr std::size_t kMaxFrame = kMaxPayload + kOverhead;

// The address of the board's own commands, and the one raw frames carry.
inline constexpr std::uint8_t kBoardAddress = 0;
inline constexpr std::uint8_t kRawAddress = 1;

// The command codes of the board's operations (tarvik/operations.hpp).
using Command = Operation;

constexpr std::uint8_t code(Command command) {
    return static_cast<std::uint8_t>(command);
}

constexpr std::uint8_t checksum(std::uint8_t address, std::uint8_t command,
                                const std::uint8_t* payload, std::size_t length) {
    unsigned sum = 0u + address + command + static_cast<unsigned>(length & 0xFF);
    for (std::size_t i = 0; i < length; ++i) sum += payload[i];
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

// Writes one frame into out (room for length + kOverhead bytes) and returns
// its size. The caller keeps length at kMaxPayload or less.
inline std::size_t encode(std::uint8_t* out, std::uint8_t address, std::uint8_t command,
                          const std::uint8_t* payload, std::size_t length) {
    out[0] = kStart;
    out[1] = address;
    out[2] = command;
    out[3] = static_cast<std::uint8_t>(length);
    if (length > 0) std::memcpy(out + kHeaderSize, payload, length);
    out[kHeaderSize + length] = checksum(address, command, payload, length);
    out[kHeaderSize + length + 1] = kEnd;
    return length + kOverhead;
}

// What a decoder does when the byte after the checksum is not the end byte.
enum class MissingEnd {
    // The host's rule: input is skipped up to the next end byte.
    skip_to_end,
    // The board's rule: the frame ends there and that byte is looked at
    // afresh, so a request that lost its end byte does not swallow the next.
    resync,
};

// A length-driven receiver. Feed it bytes in any pieces; it consumes them up
// to the end of one frame and then reports done() until reset().
//
// wanted() is how many bytes the decoder is certain to consume next, so a
// reader that asks for no more than that never takes a byte that belongs
// after the frame.
class Decoder {
  public:
    enum class Stage { seek_start, header, body, seek_end, end_slot, done };

    explicit Decoder(MissingEnd rule = MissingEnd::skip_to_end) : rule_(rule) {}

    void reset() {
        stage_ = Stage::seek_start;
        have_ = 0;
        skipped_ = 0;
        end_ok_ = true;
    }

    Stage stage() const { return stage_; }
    bool done() const { return stage_ == Stage::done; }
    // The address, command and length fields have arrived.
    bool has_header() const { return stage_ != Stage::seek_start && stage_ != Stage::header; }
    // The payload and checksum have arrived too.
    bool has_body() const {
        return stage_ == Stage::seek_end || stage_ == Stage::end_slot || stage_ == Stage::done;
    }

    std::size_t wanted() const {
        switch (stage_) {
            case Stage::header:
                return 3 - have_;
            case Stage::body:
                return body_size() - have_;
            case Stage::done:
                return 0;
            default:
                return 1;
        }
    }

    // The same for a frame known to be at least `shortest` bytes long, start
    // to end (a reply no shorter than the one its caller waits for): until
    // its length has arrived, the rest of `shortest`. A shorter frame may
    // leave bytes of what follows it in such a read.
    std::size_t wanted_at_least(std::size_t shortest) const {
        std::size_t rest = 0;
        if (stage_ == Stage::seek_start) rest = shortest;
        if (stage_ == Stage::header && shortest > 1 + have_) rest = shortest - 1 - have_;
        const std::size_t exact = wanted();
        return rest > exact ? rest : exact;
    }

    // Consumes bytes from data up to the end of the frame; returns how many.
    std::size_t feed(const std::uint8_t* data, std::size_t size) {
        std::size_t used = 0;
        while (used < size && stage_ != Stage::done) {
            switch (stage_) {
                case Stage::seek_start:
                    if (data[used++] == kStart) {
                        stage_ = Stage::header;
                        have_ = 0;
                    } else {
                        ++skipped_;
                    }
                    break;
                case Stage::header:
                    header_[have_++] = data[used++];
                    if (have_ == 3) {
                        stage_ = Stage::body;
                        have_ = 0;
                    }
                    break;
                case Stage::body: {
                    const std::size_t take = min(size - used, body_size() - have_);
                    std::memcpy(body_ + have_, data + used, take);
                    have_ += take;
                    used += take;
                    if (have_ == body_size()) finish_body();
                    break;
                }
                case Stage::seek_end:
                    if (data[used++] == kEnd) stage_ = Stage::done;
                    break;
                case Stage::end_slot:
                    // Not consumed unless it is the end byte (resync).
                    if (data[used] == kEnd) {
                        ++used;
                    } else {
                        end_ok_ = false;
                    }
                    stage_ = Stage::done;
                    break;
                case Stage::done:
                    break;
            }
        }
        return used;
    }

    std::uint8_t address() const { return header_[0]; }
    std::uint8_t command() const { return header_[1]; }
    std::size_t length() const { return header_[2]; }
    const std::uint8_t* payload() const { return body_; }
    std::uint8_t received_checksum() const { return body_[length()]; }
    bool checksum_ok() const {
        return received_checksum() == checksum(address(), command(), body_, length());
    }
    // The byte after the checksum was the end byte.
    bool end_ok() const { return end_ok_; }
    // Bytes skipped before this frame's start byte.
    std::size_t skipped() const { return skipped_; }

  private:
    static std::size_t min(std::size_t a, std::size_t b) { return a < b ? a : b; }

    // Payload and checksum; under skip_to_end also the end byte's slot,
    // which is consumed whatever it holds.
    std::size_t body_size() const { return length() + (rule_ == MissingEnd::skip_to_end ? 2 : 1); }

    void finish_body() {
        if (rule_ == MissingEnd::resync) {
            stage_ = Stage::end_slot;
            return;
        }
        const bool ended = body_[length() + 1] == kEnd;
        end_ok_ = ended;
        stage_ = ended ? Stage::done : Stage::seek_end;
    }

    MissingEnd rule_;
    Stage stage_ = Stage::seek_start;
    std::size_t have_ = 0;
    std::size_t skipped_ = 0;
    bool end_ok_ = true;
    std::uint8_t header_[3] = {};
    std::uint8_t body_[kMaxPayload + 2] = {};
};

}  // namespace tarvik::protocol

#endif
