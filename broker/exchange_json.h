// A board's remote exchange in JSON, as the bridge and its clients write and
// read it: the request {"address":A,"command":C,"payload":[...]} and its
// answer, the reply frame in the same form or {"error":KIND,"message":TEXT}.
// Every number is a byte; a payload holds at most 255 of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchange_error.h"

namespace tarvik::broker {

struct Frame {
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
};

// A request: the frame to send. `address` and `payload` may be left out of
// the text (0 and none).
std::string request_text(const Frame& request);
// False, with what is wrong in `problem`, for text that is not a request.
bool parse_request(const std::string& text, Frame& request, std::string& problem);

struct Answer {
    std::optional<Frame> reply;  // the board's reply, or else the error
    ExchangeError error = ExchangeError::port;
    // The error's kind as the text named it (a kind this side does not know
    // is a port failure, named in the message).
    std::string kind;
    std::string message;
};

std::string answer_text(const Frame& reply);
std::string answer_text(ExchangeError error, const std::string& message);
// False, with what is wrong in `problem`, for text that is neither answer.
bool parse_answer(const std::string& text, Answer& answer, std::string& problem);

}  // namespace tarvik::broker
