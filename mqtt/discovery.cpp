/*
 * Builds the JSON text that announces one entity. A common part (names, topics, availability,
 * device) comes first, then the keys that depend on the entity's row in the kind table.
 */
#include "discovery.h"

#include <nlohmann/json.hpp>

#include "availability.h"

namespace tarvik::mqtt {

std::string discovery_config(const BoardTopics& topics, const BoardConfig& board,
                             const EntityConfig& entity, const std::string& identification,
                             const std::string& version) {
    const EntityKindInfo& kind = kind_info(entity.kind);
    nlohmann::json config = {
        {"name", entity.name},
        {"unique_id", topics.unique_id(entity)},
        // The entity id Home Assistant gives it when it first sees it.
        {"default_entity_id", std::string(kind.component) + "." + topics.unique_id(entity)},
        {"state_topic", topics.state(entity)},
        {"availability_topic", topics.availability()},
        {"payload_available", broker::kOnline},
        {"payload_not_available", broker::kOffline},
        {"device",
         {{"identifiers", {topics.device_id()}},
          {"name", board.name},
          {"manufacturer", "Tarvik"},
          {"model", identification},
          {"sw_version", version}}},
    };
    if (kind.write.has_value()) config["command_topic"] = topics.set(entity);
    // Both ON/OFF styles get the two texts format_state() writes. A number that takes commands,
    // such as a servo, gets its range, and one that is only read, such as a distance, gets a state
    // class instead.
    if (kind.style != PayloadStyle::number) {
        config["payload_on"] = "ON";
        config["payload_off"] = "OFF";
    } else if (kind.write.has_value()) {
        config["min"] = kind.set_min;
        config["max"] = kind.set_max;
        config["step"] = 1;
    } else {
        config["state_class"] = "measurement";
    }
    if (kind.device_class != nullptr) config["device_class"] = kind.device_class;
    // The unit is the operation's own (the distance sensor's mm).
    if (kind.read && *operation_info(*kind.read).unit != '\0')
        config["unit_of_measurement"] = operation_info(*kind.read).unit;
    // With the replace handler, bytes that are not valid UTF-8, say in the board's identification,
    // become U+FFFD; the default handler would throw on them.
    return config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarvik::mqtt
