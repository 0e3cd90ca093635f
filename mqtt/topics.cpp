/*
 * Adds the discovery topic to the names BoardTopicNames builds from base topic and board.
 */
#include "topics.h"

namespace tarvik::mqtt {

BoardTopics::BoardTopics(const MqttConfig& mqtt, const BoardConfig& board)
    : BoardTopicNames(mqtt.base_topic, board.name),
      board_(board.name),
      prefix_(mqtt.discovery_prefix) {}

// Board "lab", entity "door", prefix "ha": ha/<component>/tarvik_lab/door/config.
std::string BoardTopics::discovery(const EntityConfig& entity) const {
    return prefix_ + "/" + kind_info(entity.kind).component + "/" + device_id() + "/" +
           entity.name + "/config";
}

}  // namespace tarvik::mqtt
