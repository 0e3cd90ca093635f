// Feeds arbitrary bytes to the frame receiver through a pipe whose write end
// is closed, and checks every outcome against a plain byte-at-a-time model
// of the same receiver:
//   - com_get_packet returns only TARVIK_OK, TARVIK_BAD_CHECKSUM or -1;
//   - a delivered frame is the model's frame, field for field;
//   - nothing is written past the payload in the caller's 255-byte buffer
//     (exactly 255 bytes on the heap, so AddressSanitizer sees an overrun,
//     and a fill pattern that must survive beyond the payload);
//   - the input is consumed exactly as the model consumes it, so the last
//     call ends at end of input with -1.
// The receiver waits on end of input for nothing: a closed pipe ends its
// read at once. A bound is set all the same, so no input can hang a run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "TarvikLib.h"

namespace {

constexpr std::size_t kPayloadRoom = 255;
// Well below a pipe's 64 KiB capacity: the whole input is written before
// the receiver starts, with no second thread.
constexpr std::size_t kMaxInput = 16 * 1024;
constexpr unsigned char kFill = 0xA5;

struct ModelFrame {
    int address = 0;
    int command = 0;
    int length = 0;
    std::vector<unsigned char> payload;
    int result = TARVIK_OK;
};

// The receiver's rules, one byte at a time: skip to the start byte, take
// address, command and length, the payload, the checksum, then skip up to
// the end byte. Returns nothing when the input ends first.
class ModelReceiver {
  public:
    ModelReceiver(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::optional<ModelFrame> next() {
        int byte = 0;
        do {
            if (!take(byte)) return std::nullopt;
        } while (byte != 0x01);
        ModelFrame frame;
        int checksum = 0;
        if (!take(frame.address) || !take(frame.command) || !take(frame.length))
            return std::nullopt;
        unsigned sum = static_cast<unsigned>(frame.address + frame.command + frame.length);
        for (int i = 0; i < frame.length; ++i) {
            if (!take(byte)) return std::nullopt;
            frame.payload.push_back(static_cast<unsigned char>(byte));
            sum += static_cast<unsigned>(byte);
        }
        if (!take(checksum)) return std::nullopt;
        do {
            if (!take(byte)) return std::nullopt;
        } while (byte != 0x04);
        frame.result =
            (sum & 0xFFu) == static_cast<unsigned>(checksum) ? TARVIK_OK : TARVIK_BAD_CHECKSUM;
        return frame;
    }

  private:
    bool take(int& byte) {
        if (at_ == size_) return false;
        byte = data_[at_++];
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "frame receiver fuzz: %s\n", what);
    std::abort();
}

// A pipe holding the whole input, its write end already closed.
int pipe_holding(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2 failed");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(ends[1], data + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) fail("write to the pipe failed");
        done += static_cast<std::size_t>(wrote);
    }
    close(ends[1]);
    // The library expects a non-blocking descriptor, as TarvikInit opens it.
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return ends[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;  // not added to the corpus
    TarvikTimeout(1000);
    const int port = pipe_holding(data, size);
    const auto payload = std::make_unique<unsigned char[]>(kPayloadRoom);
    ModelReceiver model(data, size);

    for (;;) {
        std::memset(payload.get(), kFill, kPayloadRoom);
        int address = -1;
        unsigned char command = 0;
        int length = -1;
        const int result = com_get_packet(port, &address, &command, payload.get(), &length);
        const std::optional<ModelFrame> expected = model.next();

        if (result == -1) {
            if (expected) fail("no frame delivered where the input holds one");
            if (errno == ETIMEDOUT) fail("waited for the bound on a closed pipe");
            break;
        }
        if (result != TARVIK_OK && result != TARVIK_BAD_CHECKSUM) fail("unexpected result");
        if (!expected) fail("a frame delivered that the input does not hold");
        if (result != expected->result) fail("checksum verdict differs");
        if (address != expected->address || command != expected->command ||
            length != expected->length)
            fail("header differs");
        if (length < 0 || length > static_cast<int>(kPayloadRoom)) fail("length out of range");
        const auto count = static_cast<std::size_t>(length);
        if (count > 0 && std::memcmp(payload.get(), expected->payload.data(), count) != 0)
            fail("payload differs");
        for (std::size_t i = count; i < kPayloadRoom; ++i)
            if (payload[i] != kFill) fail("written beyond the payload");
    }
    close(port);
    return 0;
}
