// A libmosquitto client set up as the bridge and the remote boards' clients
// both want it: MQTT 5, TCP_NODELAY, publishes from other threads, the
// login and TLS.
#pragma once

#include <string>

#include "broker_url.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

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

// How a message travels. At least once (QoS 1, the broker acknowledges it)
// for what must arrive: availability, discovery. At most once (QoS 0) for
// commands and exchanges, and for what the next message supersedes anyway:
// nothing waits for an acknowledgement (which a stock broker's small packets
// hold back up to 40 ms, Nagle's algorithm meeting the delayed ACK), and a
// command is never delivered again after a reconnect, a stale move.
enum class Delivery { at_most_once = 0, at_least_once = 1 };

struct MqttSettings;

// The connection that an [mqtt] table's settings ask for, to `broker` as
// `client_id`, logging in with `password` (the caller reads it from the
// settings' password file).
ClientSetup client_setup_for(const MqttSettings& settings, BrokerUrl broker, std::string client_id,
                             std::string password);

// A new client (clean start) whose callbacks get `owner`; null with errno
// set when it cannot be made. Initialises libmosquitto once per process first.
mosquitto* new_client(const std::string& client_id, void* owner);

// Empty, or what went wrong (TLS files that cannot be used).
std::string set_up_client(mosquitto* client, const ClientSetup& setup);

// Has the system acknowledge what arrives on the client's connection at
// once, not up to 40 ms later: a stock broker holds a small message back
// until the one before is acknowledged (Nagle's algorithm), so a command
// that follows another would wait for the delayed acknowledgement. The
// system drops the setting again after a while (TCP_QUICKACK): called as
// each packet (message, acknowledgement) arrives.
void acknowledge_at_once(mosquitto* client);

// A received message's payload, and its MQTT 5 correlation data (empty for none).
std::string payload_of(const mosquitto_message* message);
std::string correlation_of(const mqtt5__property* properties);

}  // namespace tarvik::mqtt
