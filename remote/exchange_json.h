// The bridge's remote exchange in JSON: the request
// {"address":A,"command":C,"payload":[...]}, and the answer, the reply in the
// same form or {"error":KIND,"message":TEXT}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::remote {

std::string request_text(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                         std::size_t length);

struct Answer {
    bool is_reply = false;
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
    std::string error;  // the kind: timeout, checksum, reply, port, offline, invalid
    std::string message;
};

// False, with what is wrong in `problem`, for text that is neither.
bool parse_answer(const std::string& text, Answer& answer, std::string& problem);

}  // namespace tarvik::remote
