/*
 * Turns the global options into an open board: the overload without arguments passes
 * options.device to the other, which opens the path and then applies the timeout and the frame
 * trace.
 */
#include "context.h"

#include "frame_trace.h"

#ifdef TARVIK_TOOL_REMOTE
#include "tarvik/remote.hpp"
#endif

namespace tarvik::tool {

tarvik::Board Context::open_board() const {
    return open_board(options.device);
}

tarvik::Board Context::open_board(const std::string& device) const {
    tarvik::Board board(device);
    board.set_timeout(options.timeout);
    if (options.trace) board.set_frame_observer(print_frame);
    return board;
}

void register_board_schemes() {
#ifdef TARVIK_TOOL_REMOTE
    register_remote_schemes();
#endif
}

}  // namespace tarvik::tool
