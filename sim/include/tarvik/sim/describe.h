// Requests and replies in words, for traces: operation, pin, value.
#ifndef TARVIK_SIM_DESCRIBE_H
#define TARVIK_SIM_DESCRIBE_H

#include <string>

#include "tarvik/sim/frame.h"

namespace tarvik::sim {

// e.g. "servoWrite pin 0 value 500", "digitalRead pin 22",
// "command 0x30 address 1 payload 01 02".
std::string describe_request(const Frame& request);

// The reply bytes sent for request, e.g. "digitalRead pin 22 = 1",
// "pinMode done", "no reply", or the bytes in hex when they are not one
// sound frame.
std::string describe_reply(const Frame& request, const Bytes& reply);

}  // namespace tarvik::sim

#endif
