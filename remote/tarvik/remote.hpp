// Tarvik::Remote: boards served by tarvik-mqtt elsewhere, reached through an
// MQTT broker as tarvik::Board{"mqtt://[USER@]HOST[:PORT]/BOARD"} (mqtts://
// for TLS).
//
//     tarvik::register_remote_schemes();
//     tarvik::Board board{"mqtt://pi.local/robot1"};
#ifndef TARVIK_REMOTE_HPP
#define TARVIK_REMOTE_HPP

namespace tarvik {

// Board("mqtt://...") and Board("mqtts://...") open remote boards from now
// on (tarvik/link_schemes.hpp). Call it once, before opening one; calling it
// again does no harm. Safe from several threads.
void register_remote_schemes();

}  // namespace tarvik

#endif
