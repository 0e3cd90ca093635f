/*
 * Formats a frame event as text, an arrow for its direction ahead of what core::trace_frame makes
 * of the bytes, and prints it as a line.
 */
#include "frame_trace.h"

#include <cstdio>

#include <core/frame_text.hpp>

namespace tarvik::tool {

std::string describe_frame(const tarvik::FrameEvent& event) {
    const std::string direction = event.direction == tarvik::Direction::sent ? "-> " : "<- ";
    return direction + core::trace_frame(event.bytes, event.size, event.checksum_ok);
}

void print_frame(const tarvik::FrameEvent& event) {
    std::fprintf(stderr, "tarvik: %s\n", describe_frame(event).c_str());
}

}  // namespace tarvik::tool
