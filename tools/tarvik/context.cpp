#include "context.h"

#include "frame_trace.h"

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

}  // namespace tarvik::tool
