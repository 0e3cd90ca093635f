#include "topics.h"

namespace tarvik::mqtt {

BoardTopics::BoardTopics(const MqttConfig& mqtt, const BoardConfig& board)
    : base_(mqtt.base_topic + "/" + board.name),
      board_(board.name),
      prefix_(mqtt.discovery_prefix) {}

std::string BoardTopics::entity_of_set(const std::string& topic) const {
    const std::string head = base_ + "/";
    const std::string tail = "/set";
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
        return {};
    const std::string name = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    return name.find('/') == std::string::npos ? name : std::string();
}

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
