// How a remote exchange failed, as the bridge answers it: one kind each,
// with one text on the wire, read back by the remote boards.
#pragma once

#include <optional>
#include <string>

namespace tarvik::broker {

enum class ExchangeError {
    timeout,   // the board did not answer in time, or the request expired
    checksum,  // the reply arrived damaged
    reply,     // the reply was too short or answered another command
    port,      // the board's port failed
    offline,   // the board is offline: the request was not run
    invalid,   // the request itself was wrong: not run
    busy,      // as many requests wait for the board as may: not run
};

const char* text_of(ExchangeError error);
// The kind a text names; nothing for a text this side does not know.
std::optional<ExchangeError> exchange_error_of(const std::string& text);

}  // namespace tarvik::broker
