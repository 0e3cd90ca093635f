// Board("mqtt://...") and Board("mqtts://...") reach the remote link once the
// program has asked for it.
#include "tarvik/remote.hpp"

#include "remote_link.h"
#include "tarvik/link_schemes.hpp"

namespace tarvik {

void register_remote_schemes() {
    register_link_scheme("mqtt", &remote::open_remote_link);
    register_link_scheme("mqtts", &remote::open_remote_link);
}

}  // namespace tarvik
