// Whether an intact reply answers the request it came for: the one rule of
// the serial session and of the links to boards served elsewhere.
#ifndef TARVIK_CORE_REPLY_CHECK_HPP
#define TARVIK_CORE_REPLY_CHECK_HPP

#include <cstddef>

#include "core/board_session.hpp"

namespace tarvik::core {

// What the answer to a request shows.
struct ExpectedReply {
    int command = -1;               // the request's command byte, echoed; -1: any
    int pin = -1;                   // the request's pin, echoed in payload byte 0; -1: any
    std::size_t result_length = 0;  // payload bytes the caller's result needs
};

enum class ReplyFit {
    answers,
    other_request,  // with the reply check on: skipped and counted, the wait goes on
    too_short,      // the answer, too short to hold the result
};

// `checked`: the reply check is on (else only the length counts).
inline ReplyFit reply_fit(const ReplyFrame& reply, const ExpectedReply& expected, bool checked) {
    if (checked && expected.command >= 0 && reply.command != expected.command)
        return ReplyFit::other_request;
    if (checked && expected.pin >= 0 && (reply.length == 0 || reply.payload[0] != expected.pin))
        return ReplyFit::other_request;
    if (reply.length < expected.result_length) return ReplyFit::too_short;
    return ReplyFit::answers;
}

}  // namespace tarvik::core

#endif
