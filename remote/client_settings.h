// What a remote board's client needs besides the URL: the broker login, TLS
// and the topics' base. $TARVIK_MQTT_USERNAME and $TARVIK_MQTT_PASSWORD_FILE
// override the [mqtt] table of ~/.config/tarvik/mqtt.toml (under
// $XDG_CONFIG_HOME when set), which holds the bridge's keys: the client reads
// the login, TLS, keepalive and base_topic and leaves the rest to the bridge.
#pragma once

#include <string>
#include <vector>

#include "mqtt_settings.h"

namespace tarvik::remote {

struct ClientSettings {
    mqtt::MqttSettings mqtt;
    std::string config_file;      // the file it looked for (it may not exist)
    std::string password;         // never logged nor put in a message
    std::string user_source;      // where the user name came from; empty: none
    std::string password_source;  // where the password came from; empty: none
    std::vector<std::string> warnings;
};

// `url_user` (the URL's USER@, if any) comes first. A missing file is no
// error; a broken one throws mqtt::ConfigError naming the file and line.
ClientSettings load_client_settings(const std::string& url_user);

// The file the settings come from.
std::string client_config_path();

}  // namespace tarvik::remote
