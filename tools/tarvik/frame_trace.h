// --trace: every frame that crosses the line, decoded and in hex, on
// standard error.
#pragma once

#include <string>

#include <tarvik/board.hpp>

namespace tarvik::tool {

// "-> 01 00 0d 01 16 24 04  address 0, digitalRead (13), payload 16"
std::string describe_frame(const tarvik::FrameEvent& event);

// Writes describe_frame(event) as a line "tarvik: ..." on standard error.
void print_frame(const tarvik::FrameEvent& event);

}  // namespace tarvik::tool
