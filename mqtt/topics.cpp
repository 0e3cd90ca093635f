#include "topics.h"

namespace tarvik::mqtt {

BoardTopics::BoardTopics(const MqttConfig& mqtt, const BoardConfig& board)
    : BoardTopicNames(mqtt.base_topic, board.name),
      board_(board.name),
      prefix_(mqtt.discovery_prefix) {}

std::string BoardTopics::discovery(const EntityConfig& entity) const {
    return prefix_ + "/" + kind_info(entity.kind).component + "/" + device_id() + "/" +
           entity.name + "/config";
}

bool BoardTopics::is_discovery(const std::string& topic) const {
    const std::string head = prefix_ + "/";
    const std::string middle = "/" + device_id() + "/";
    const std::string tail = "/config";
    return topic.size() > head.size() + middle.size() + tail.size() &&
           topic.compare(0, head.size(), head) == 0 &&
           topic.find(middle, head.size()) != std::string::npos &&
           topic.compare(topic.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace tarvik::mqtt
