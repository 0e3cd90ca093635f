// The bridge's configuration: the broker, and the boards with their
// entities. Read from a TOML file, or built in (one board wired as the
// demonstrations are).
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "entity_kind.h"

namespace tarvik::mqtt {

struct EntityConfig {
    std::string name;
    EntityKind kind = EntityKind::switch_input;
    unsigned pin = 0;
    std::chrono::milliseconds interval{0};  // polled kinds
    std::chrono::milliseconds debounce{0};  // switches
    unsigned min_change = 0;                // numbers read from the board
};

struct BoardConfig {
    std::string name;
    std::string device;
    std::chrono::milliseconds timeout{200};
    unsigned reset_after = 3;
    bool remote = false;
    std::vector<EntityConfig> entities;
};

struct MqttConfig {
    std::string broker = "mqtt://localhost:1883";
    std::string client_id;  // default tarvik-<first board's name>
    std::string username;
    std::string password_file;
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    bool insecure = false;
    unsigned keepalive = 15;
    std::string base_topic = "tarvik";
    bool discovery = true;
    std::string discovery_prefix = "homeassistant";
    unsigned stats_interval = 30;  // seconds; 0: no stats
};

struct Config {
    std::string source;  // the file it came from, or "built-in default"
    MqttConfig mqtt;
    std::vector<BoardConfig> boards;
};

// A configuration that cannot be used; what() names the file, the line and
// the key: "FILE:LINE: KEY: problem".
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the command line changes in whatever configuration is read.
struct ConfigOverrides {
    std::string broker;  // empty: keep
    std::string device;  // the first board's
    std::string name;    // the first board's
};

// Reads and checks a configuration file. Throws ConfigError.
Config load_config_file(const std::string& path, const ConfigOverrides& overrides);
// Reads and checks configuration text; `source` names it in messages.
Config load_config_text(const std::string& text, const std::string& source,
                        const ConfigOverrides& overrides);
// The [[board]] table, as a file writes it, of a board named `name` on
// `device` with the demonstrations' wiring: bumpers on 22 and 23, the
// distance sensor on 16, servos on 0 and 1.
std::string demo_board_table(const std::string& name, const std::string& device);
// One such board (the built-in configuration).
Config default_config(const ConfigOverrides& overrides, const std::string& name,
                      const std::string& device);

// [A-Za-z0-9_-]+: names that are safe as topic levels and Home Assistant ids.
bool is_valid_name(const std::string& name);

}  // namespace tarvik::mqtt
