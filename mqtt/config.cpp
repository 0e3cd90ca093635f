/*
 * Reads the bridge's TOML text into a Config and refuses it at the first problem, naming the
 * place. The public loaders all end in parse(), which reads the mqtt table, then each board with
 * its entities, and only then applies the command-line overrides. Checks that span several tables,
 * such as repeated names, pins and devices, are made while the tables are collected. The
 * comparisons tell whether two configurations differ in a board or in the broker connection.
 */
#include "config.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "broker_url.h"
#include "table_reader.h"

namespace tarvik::mqtt {
namespace {

using std::chrono::milliseconds;

// Names an entity cannot take: they are the board's own topics.
const std::set<std::string> kReservedNames = {"availability", "error", "stats", "exchange"};

// Each key is optional here: one that is absent leaves the value MqttConfig already has. Values
// are checked before they are stored, and finish() comes after the last key has been asked for, so
// read a new key above it.
void read_mqtt(TableReader& reader, MqttConfig& mqtt) {
    if (auto broker = reader.text("broker")) {
        std::string problem;
        if (!parse_broker_url(*broker, problem)) reader.place_of("broker").fail(problem);
        mqtt.broker = *broker;
    }
    if (auto id = reader.text("client_id")) {
        if (id->empty() || id->size() > 256) reader.place_of("client_id").fail("1-256 characters");
        mqtt.client_id = *id;
    }
    read_mqtt_settings(reader, mqtt);
    if (auto discovery = reader.boolean("discovery")) mqtt.discovery = *discovery;
    if (auto prefix = reader.text("discovery_prefix")) {
        if (!is_valid_topic_base(*prefix))
            reader.place_of("discovery_prefix").fail("not a topic (no +, #, $ or empty levels)");
        mqtt.discovery_prefix = *prefix;
    }
    if (auto interval = reader.integer("stats_interval", 0, 86400)) mqtt.stats_interval = *interval;
    reader.finish();
}

// The kind is settled before the optional keys, since it supplies the defaults and decides which
// of those keys are allowed. The code counts on fail() not returning: kind and pin are
// dereferenced right after their checks.
EntityConfig read_entity(TableReader& reader) {
    EntityConfig entity;
    entity.name = reader.required_text("name");
    if (!is_valid_name(entity.name))
        reader.place_of("name").fail("'" + entity.name + "' is not a name ([A-Za-z0-9_-]+)");
    if (kReservedNames.count(entity.name) != 0)
        reader.place_of("name").fail("'" + entity.name + "' is one of the board's own topics");
    const std::string kind_name = reader.required_text("kind");
    const EntityKindInfo* kind = find_kind(kind_name);
    if (kind == nullptr)
        reader.place_of("kind").fail("'" + kind_name + "' is not one of " + kind_names());
    entity.kind = kind->kind;
    const auto pin = reader.integer("pin", 0, 255);
    if (!pin) reader.place().fail("missing key pin");
    entity.pin = *pin;

    // Set before the keys are looked at, so an entity without interval or debounce gets those of
    // its kind.
    entity.interval = kind->default_interval;
    entity.debounce = kind->default_debounce;
    // Asks for the node first, so that a key that makes no sense for the kind is refused whatever
    // its value, rather than ignored.
    if (reader.node("interval") != nullptr) {
        if (!kind->read) reader.place_of("interval").fail(with_article(*kind) + " is not polled");
        entity.interval = milliseconds(*reader.integer("interval", 1, 60000));
    }
    if (reader.node("debounce") != nullptr) {
        if (kind->style != PayloadStyle::pressed)
            reader.place_of("debounce").fail("only switches are debounced");
        entity.debounce = milliseconds(*reader.integer("debounce", 0, 10000));
    }
    if (reader.node("min_change") != nullptr) {
        if (!kind->read || kind->style != PayloadStyle::number)
            reader.place_of("min_change").fail("only numbers read from the board have one");
        entity.min_change = *reader.integer("min_change", 0, 65535);
    }
    if (auto restore = reader.text("restore")) {
        if (!kind->write)
            reader.place_of("restore").fail("only entities that take commands have one");
        if (*restore != "off" && *restore != "last")
            reader.place_of("restore").fail("'" + *restore + "' is not off or last");
        entity.restore = *restore == "last" ? Restore::last : Restore::off;
    }
    reader.finish();
    return entity;
}

// The array of tables under `key`, each with its own reader.
template <typename Each>
void read_tables(TableReader& parent, const std::string& key, const std::string& prefix,
                 Each&& each) {
    // A missing key counts as no tables and is no error here; a caller that needs at least one
    // must check for itself, as parse() does for boards.
    const toml::node* node = parent.node(key);
    if (node == nullptr) return;
    const toml::array* array = node->as_array();
    if (array == nullptr || !array->is_array_of_tables())
        parent.place_of(key).fail("expected [[" + prefix + "]] tables");
    for (const toml::node& item : *array) {
        // The prefix gives the reader the full path of its keys: entities of a board are read
        // under "board.entity.".
        TableReader reader(*item.as_table(), parent.place().source(), prefix + ".");
        each(reader);
    }
}

BoardConfig read_board(TableReader& reader, const std::string& prefix) {
    BoardConfig board;
    board.name = reader.required_text("name");
    if (!is_valid_name(board.name))
        reader.place_of("name").fail("'" + board.name + "' is not a name ([A-Za-z0-9_-]+)");
    if (auto device = reader.text("device")) board.device = *device;
    if (auto timeout = reader.integer("timeout", 1, 60000)) board.timeout = milliseconds(*timeout);
    if (auto after = reader.integer("reset_after", 0, 1000)) board.reset_after = *after;
    if (auto after = reader.integer("offline_after", 1, 1000)) board.offline_after = *after;
    if (auto remote = reader.boolean("remote")) board.remote = *remote;
    // Tests the value and not the key, so device = "" is refused too. This runs before the
    // overrides, so a device given on the command line cannot stand in for one left out of the
    // file.
    if (board.device.empty()) reader.place().fail("missing key device");

    // Line of each entity's name, for messages that point back at the first use. It starts empty
    // for every board, so two boards may both have an entity called "distance".
    std::map<std::string, std::uint32_t> names;
    read_tables(reader, "entity", prefix + ".entity", [&](TableReader& entity_reader) {
        EntityConfig entity = read_entity(entity_reader);
        if (names.count(entity.name) != 0) {
            entity_reader.place_of("name").fail("'" + entity.name +
                                                "' is used twice on this board (also line " +
                                                std::to_string(names[entity.name]) + ")");
        }
        // One pin, one entity: two would set its mode against each other or
        // share one reading.
        const auto other = std::find_if(board.entities.begin(), board.entities.end(),
                                        [&](const EntityConfig& e) { return e.pin == entity.pin; });
        if (other != board.entities.end()) {
            entity_reader.place_of("pin").fail("pin " + std::to_string(entity.pin) +
                                               " is entity '" + other->name + "' already (line " +
                                               std::to_string(names[other->name]) + ")");
        }
        // Must come before the push_back, which moves the entity and its name away.
        names[entity.name] = entity_reader.place_of("name").line();
        board.entities.push_back(std::move(entity));
    });
    reader.finish();
    return board;
}

void apply_overrides(Config& config, const ConfigOverrides& overrides) {
    if (!overrides.broker.empty()) {
        std::string problem;
        if (!parse_broker_url(overrides.broker, problem))
            Place("command line", "--broker", 0).fail(problem);
        config.mqtt.broker = overrides.broker;
    }
    if (config.boards.empty()) return;
    if (!overrides.device.empty()) config.boards.front().device = overrides.device;
    if (!overrides.name.empty()) {
        if (!is_valid_name(overrides.name))
            Place("command line", "--name", 0)
                .fail("'" + overrides.name + "' is not a name ([A-Za-z0-9_-]+)");
        config.boards.front().name = overrides.name;
    }
}

// The order matters: overrides need the boards to be there, the second name check needs the
// overrides, and the default client id needs the final name of the first board.
Config parse(const std::string& text, const std::string& source, const ConfigOverrides& overrides) {
    const toml::table top = parse_toml(text, source);
    Config config;
    config.source = source;
    TableReader reader(top, source, "");
    if (const toml::node* mqtt = reader.node("mqtt")) {
        if (!mqtt->is_table()) reader.place_of("mqtt").fail("expected a [mqtt] table");
        TableReader mqtt_reader(*mqtt->as_table(), source, "mqtt.");
        read_mqtt(mqtt_reader, config.mqtt);
    }
    // Names and devices must be unique across boards; a device is compared as written. Both maps
    // are filled before the board is moved into the configuration.
    std::map<std::string, std::uint32_t> names;
    std::map<std::string, std::string> devices;
    read_tables(reader, "board", "board", [&](TableReader& board_reader) {
        BoardConfig board = read_board(board_reader, "board");
        const std::uint32_t line = board_reader.place_of("name").line();
        if (names.count(board.name) != 0) {
            board_reader.place_of("name").fail("'" + board.name + "' is used twice (also line " +
                                               std::to_string(names[board.name]) + ")");
        }
        if (devices.count(board.device) != 0) {
            board_reader.place_of("device").fail("'" + board.device + "' is board '" +
                                                 devices[board.device] + "' already");
        }
        names[board.name] = line;
        devices[board.device] = board.name;
        config.boards.push_back(std::move(board));
    });
    reader.finish();
    if (config.boards.empty()) reader.place().fail("no [[board]] table");
    apply_overrides(config, overrides);
    // The check while reading saw only the names in the file. With boards robot1 and robot2, the
    // override robot2 would rename the first board to the second one's name, so the others are
    // compared again here.
    if (config.boards.size() > 1 && !overrides.name.empty()) {
        for (std::size_t i = 1; i < config.boards.size(); ++i) {
            if (config.boards[i].name == overrides.name)
                Place("command line", "--name", 0).fail("'" + overrides.name + "' is taken");
        }
    }
    // Comes after the overrides, so that a first board renamed to "lab" gives "tarvik-lab".
    if (config.mqtt.client_id.empty()) config.mqtt.client_id = "tarvik-" + config.boards[0].name;
    return config;
}

}  // namespace

// The tuples hold references, so nothing is copied. A field missing from the list is invisible to
// the comparison: add each new setting here too.
bool operator==(const EntityConfig& a, const EntityConfig& b) {
    const auto fields = [](const EntityConfig& e) {
        return std::tie(e.name, e.kind, e.pin, e.interval, e.debounce, e.min_change, e.restore);
    };
    return fields(a) == fields(b);
}

// Comparing the entities uses the operator above and is sensitive to order: the same entities
// listed in another order make a different board.
bool operator==(const BoardConfig& a, const BoardConfig& b) {
    const auto fields = [](const BoardConfig& c) {
        return std::tie(c.name, c.device, c.timeout, c.reset_after, c.offline_after, c.remote,
                        c.entities);
    };
    return fields(a) == fields(b);
}

// stats_interval is left out on purpose of this comparison, so two configurations that differ only
// there count as the same connection.
bool same_connection(const MqttConfig& a, const MqttConfig& b) {
    const auto fields = [](const MqttConfig& m) {
        return std::tie(m.broker, m.client_id, m.discovery, m.discovery_prefix, m.username,
                        m.password_file, m.ca_file, m.cert_file, m.key_file, m.insecure,
                        m.keepalive, m.base_topic);
    };
    return fields(a) == fields(b);
}

Config load_config_text(const std::string& text, const std::string& source,
                        const ConfigOverrides& overrides) {
    return parse(text, source, overrides);
}

Config load_config_file(const std::string& path, const ConfigOverrides& overrides) {
    return parse(read_config_text(path), path, overrides);
}

// Name and device are put between quotes as they are, so they must not contain a quote or a
// backslash. The text ends in an empty line and is a complete board table with distinct pins, as
// the reader demands.
std::string demo_board_table(const std::string& name, const std::string& device) {
    return "[[board]]\nname = \"" + name + "\"\ndevice = \"" + device + "\"\n" + R"(
[[board.entity]]
name = "left_bumper"
kind = "switch"
pin = 22

[[board.entity]]
name = "right_bumper"
kind = "switch"
pin = 23

[[board.entity]]
name = "distance"
kind = "distance"
pin = 16

[[board.entity]]
name = "left_servo"
kind = "servo"
pin = 0

[[board.entity]]
name = "right_servo"
kind = "servo"
pin = 1

)";
}

// A name in the overrides wins over the name argument, which wins over robot1; the device works
// the same way. The caller's values travel as overrides instead of going into the TOML text, so
// they need no quoting and a name still gets its check.
Config default_config(const ConfigOverrides& overrides, const std::string& name,
                      const std::string& device) {
    const std::string text = demo_board_table("robot1", "/dev/ttyAMA0");
    ConfigOverrides all = overrides;
    if (all.name.empty()) all.name = name;
    if (all.device.empty()) all.device = device;
    return parse(text, kBuiltInDefault, all);
}

}  // namespace tarvik::mqtt
