// What a receiver that follows the frame rules takes off a byte stream, one
// byte at a time: skip to the start byte, address, command, length, the
// payload, the checksum, then skip up to the end byte. Used to predict, from
// the bytes the board really sent, what the library must deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvik::test {

struct ModelFrame {
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
    bool checksum_ok = false;
};

struct ModelOutcome {
    bool complete = false;  // false: the stream ended inside a frame (or before one)
    ModelFrame frame;
    std::vector<std::uint8_t> rest;  // what a complete frame left unread
};

ModelOutcome receive_frame(const std::vector<std::uint8_t>& stream);

}  // namespace tarvik::test
