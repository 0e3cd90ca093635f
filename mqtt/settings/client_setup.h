// A libmosquitto client set up as the bridge and the remote boards' clients
// both want it: MQTT 5, TCP_NODELAY, publishes from other threads, the
// login and TLS.
#pragma once

#include <string>

#include "broker_url.h"

struct mosquitto;

namespace tarvik::mqtt {

struct ClientSetup {
    BrokerUrl broker;
    std::string client_id;
    std::string username;
    std::string password;  // never logged
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    bool insecure = false;
    unsigned keepalive = 15;  // seconds
};

// Empty, or what went wrong (TLS files that cannot be used).
std::string set_up_client(mosquitto* client, const ClientSetup& setup);

}  // namespace tarvik::mqtt
