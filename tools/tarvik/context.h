// What every command gets: the global options, the output, and a way to
// open the board as those options say.
#pragma once

#include <tarvik/board.hpp>

#include "global_options.h"
#include "output.h"

namespace tarvik::tool {

struct Context {
    GlobalOptions options;
    Output output;

    // Opens options.device with the timeout, and the trace when asked for.
    // Throws tarvik::PortError.
    tarvik::Board open_board() const;
    // As open_board, for a device path other than options.device.
    tarvik::Board open_board(const std::string& device) const;
};

// Lets a Board open the schemes this tool serves besides serial ports
// (mqtt:// and mqtts://, where it is built with the remote boards' library).
void register_board_schemes();

}  // namespace tarvik::tool
