// The broker settings of the [mqtt] table that the bridge and the remote
// boards' clients share: the login, TLS, keepalive and the topics' base.
#pragma once

#include <string>

#include "table_reader.h"

namespace tarvik::mqtt {

struct MqttSettings {
    std::string username;
    std::string password_file;
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    bool insecure = false;
    unsigned keepalive = 15;  // seconds
    std::string base_topic = "tarvik";
};

// Reads the shared keys of an [mqtt] table, checking each (files must be
// readable). Throws ConfigError; other keys are left to the caller.
void read_mqtt_settings(TableReader& reader, MqttSettings& settings);

}  // namespace tarvik::mqtt
