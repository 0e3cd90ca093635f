// Board("mqtt://...") and Board("mqtts://...") reach the remote link: the
// schemes are registered as the program starts.
#include "core/board_link.hpp"
#include "remote_link.h"

namespace tarvik {

// Named by the library's link option (-u), so that the linker takes this
// file into every program that links the library: nothing else refers to it.
extern const bool remote_schemes_registered;
const bool remote_schemes_registered = [] {
    core::register_link_scheme("mqtt", &remote::open_remote_link);
    core::register_link_scheme("mqtts", &remote::open_remote_link);
    return true;
}();

}  // namespace tarvik
