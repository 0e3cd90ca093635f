// Feeds arbitrary bytes to the wire format's frame decoder under both of its
// rules for a missing end byte (the host's skip_to_end, the board's resync),
// in three ways (all at once, byte by byte, and in pieces of wanted()), and
// checks each outcome against a plain byte-at-a-time model written here on
// its own:
//   - the same frames, field for field, and the same bytes skipped before each;
//   - each frame ends where the model's does (feed() consumes exactly up to it);
//   - wanted() is at least 1 until a frame is done, and a piece of wanted()
//     bytes is consumed whole (the board's rule may leave the byte after a
//     checksum, which is not its end byte, for the next frame);
//   - an input that ends inside a frame leaves the decoder inside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/protocol.hpp"

namespace {

using tarvik::protocol::Decoder;
using tarvik::protocol::MissingEnd;

constexpr std::uint8_t kStartByte = 0x01;
constexpr std::uint8_t kEndByte = 0x04;

struct Frame {
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
    std::uint8_t checksum = 0;
    bool checksum_ok = false;
    bool end_ok = false;
    std::size_t skipped = 0;  // bytes before its start byte
    std::size_t end = 0;      // input position just after its last consumed byte
};

struct Outcome {
    std::vector<Frame> frames;
    bool inside_frame = false;  // the input ended after a start byte, before the frame's end
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "decoder fuzz: %s\n", what);
    std::abort();
}

// The rules, one byte at a time.
Outcome model(const std::uint8_t* data, std::size_t size, bool resync) {
    Outcome outcome;
    std::size_t at = 0;
    for (;;) {
        Frame frame;
        while (at < size && data[at] != kStartByte) {
            ++frame.skipped;
            ++at;
        }
        if (at == size) return outcome;
        ++at;  // the start byte
        outcome.inside_frame = true;
        if (size - at < 4) return outcome;  // address, command, length, and at least a checksum
        frame.address = data[at++];
        frame.command = data[at++];
        const std::size_t length = data[at++];
        if (size - at < length + 1) return outcome;
        unsigned sum = frame.address + frame.command + static_cast<unsigned>(length);
        for (std::size_t i = 0; i < length; ++i) {
            frame.payload.push_back(data[at]);
            sum += data[at++];
        }
        frame.checksum = data[at++];
        frame.checksum_ok = (sum % 256) == frame.checksum;
        if (at == size) return outcome;
        if (data[at] == kEndByte) {
            frame.end_ok = true;
            ++at;
        } else if (!resync) {
            // The host skips up to and including the next end byte.
            while (at < size && data[at] != kEndByte) ++at;
            if (at == size) return outcome;
            ++at;
        }
        frame.end = at;
        outcome.frames.push_back(frame);
        outcome.inside_frame = false;
    }
}

enum class Pieces { whole, bytes, wanted };

Outcome decode(const std::uint8_t* data, std::size_t size, bool resync, Pieces pieces) {
    Decoder decoder(resync ? MissingEnd::resync : MissingEnd::skip_to_end);
    Outcome outcome;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t wanted = decoder.wanted();
        if (wanted == 0) fail("wanted() is 0 before the frame is done");
        std::size_t piece = size - at;
        if (pieces == Pieces::bytes) piece = 1;
        if (pieces == Pieces::wanted && wanted < piece) piece = wanted;
        const bool end_slot = decoder.stage() == Decoder::Stage::end_slot;
        const std::size_t used = decoder.feed(data + at, piece);
        if (used > piece) fail("consumed more than it was given");
        if (pieces == Pieces::wanted && used < piece && !(resync && end_slot))
            fail("a piece of wanted() bytes was not consumed whole");
        at += used;
        if (!decoder.done()) {
            if (used != piece) fail("stopped short without finishing a frame");
            continue;
        }
        if (decoder.wanted() != 0) fail("wanted() is not 0 once done");
        Frame frame;
        frame.address = decoder.address();
        frame.command = decoder.command();
        frame.payload.assign(decoder.payload(), decoder.payload() + decoder.length());
        frame.checksum = decoder.received_checksum();
        frame.checksum_ok = decoder.checksum_ok();
        frame.end_ok = decoder.end_ok();
        frame.skipped = decoder.skipped();
        frame.end = at;
        outcome.frames.push_back(frame);
        decoder.reset();
    }
    outcome.inside_frame = decoder.stage() != Decoder::Stage::seek_start;
    return outcome;
}

void expect_same(const Outcome& got, const Outcome& expected) {
    if (got.frames.size() != expected.frames.size()) fail("frame count differs");
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
        const Frame& g = got.frames[i];
        const Frame& e = expected.frames[i];
        if (g.address != e.address || g.command != e.command) fail("header differs");
        if (g.payload != e.payload) fail("payload differs");
        if (g.checksum != e.checksum || g.checksum_ok != e.checksum_ok) fail("checksum differs");
        if (g.end_ok != e.end_ok) fail("end byte verdict differs");
        if (g.skipped != e.skipped) fail("bytes skipped differ");
        if (g.end != e.end) fail("frame ends elsewhere");
    }
    if (got.inside_frame != expected.inside_frame) fail("state at the end of input differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (bool resync : {false, true}) {
        const Outcome expected = model(data, size, resync);
        for (Pieces pieces : {Pieces::whole, Pieces::bytes, Pieces::wanted})
            expect_same(decode(data, size, resync, pieces), expected);
    }
    return 0;
}
