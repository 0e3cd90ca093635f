// The bridge's configuration: the broker, and the boards with their
// entities. Read from a TOML file, or built in (one board wired as the
// demonstrations are).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "config_error.h"
#include "entity_kind.h"
#include "mqtt_settings.h"
#include "names.h"

namespace tarvik::mqtt {

// What an entity that takes commands has after the board (re)starts.
enum class Restore {
    off,   // an output is written off; a servo stays where the board has it
    last,  // the value last commanded is written again
};

struct EntityConfig {
    std::string name;
    EntityKind kind = EntityKind::switch_input;
    unsigned pin = 0;
    std::chrono::milliseconds interval{0};  // polled kinds
    std::chrono::milliseconds debounce{0};  // switches
    unsigned min_change = 0;                // numbers read from the board
    Restore restore = Restore::off;         // kinds that take commands
};

struct BoardConfig {
    std::string name;
    std::string device;
    std::chrono::milliseconds timeout{200};
    unsigned reset_after = 3;
    // Exchanges in a row without an answer before the board is said offline.
    unsigned offline_after = 3;
    bool remote = false;
    std::vector<EntityConfig> entities;
};

// The shared settings (login, TLS, keepalive, base_topic) and the bridge's own.
struct MqttConfig : MqttSettings {
    std::string broker = "mqtt://localhost:1883";
    std::string client_id;  // default tarvik-<first board's name>
    bool discovery = true;
    std::string discovery_prefix = "homeassistant";
    unsigned stats_interval = 30;  // seconds; 0: no stats
};

// Config::source without a file.
inline constexpr const char* kBuiltInDefault = "built-in default";

struct Config {
    std::string source;  // the file it came from, or kBuiltInDefault
    MqttConfig mqtt;
    std::vector<BoardConfig> boards;
};

// What the command line changes in whatever configuration is read.
struct ConfigOverrides {
    std::string broker;  // empty: keep
    std::string device;  // the first board's
    std::string name;    // the first board's
};

// Boards and entities configured alike: a reload keeps serving a board whose
// table did not change.
bool operator==(const EntityConfig& a, const EntityConfig& b);
bool operator==(const BoardConfig& a, const BoardConfig& b);
// The same broker, login, TLS, client id and topics.
bool same_connection(const MqttConfig& a, const MqttConfig& b);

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

}  // namespace tarvik::mqtt
