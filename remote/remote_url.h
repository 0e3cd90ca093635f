// A board served through an MQTT broker: mqtt://[USER@]HOST[:PORT]/BOARD,
// or mqtts:// for TLS (port 8883).
#pragma once

#include <string>

#include "broker_url.h"

namespace tarvik::remote {

struct RemoteUrl {
    mqtt::BrokerUrl broker;
    std::string username;  // empty: the settings' user
    std::string board;
};

// Throws std::invalid_argument saying what is wrong. A password in the URL
// is refused: it would show in process lists and shell histories.
RemoteUrl parse_remote_url(const std::string& url);

}  // namespace tarvik::remote
