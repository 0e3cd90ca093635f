// The topics of one board: its availability, error and stats topics, each
// entity's state and set topic, and its Home Assistant discovery topics.
#pragma once

#include <string>

#include "config.h"

namespace tarvik::mqtt {

class BoardTopics {
  public:
    BoardTopics(const MqttConfig& mqtt, const BoardConfig& board);

    std::string availability() const { return base_ + "/availability"; }
    std::string error() const { return base_ + "/error"; }
    std::string stats() const { return base_ + "/stats"; }
    // Remote exchanges (MQTT 5 request/response), for a board with remote = true.
    std::string exchange() const { return base_ + "/exchange"; }
    std::string state(const EntityConfig& entity) const { return base_ + "/" + entity.name; }
    std::string set(const EntityConfig& entity) const { return state(entity) + "/set"; }
    // Every set topic of the board, as a subscription.
    std::string all_sets() const { return base_ + "/+/set"; }
    // The entity named in a set topic of this board; empty for another topic.
    std::string entity_of_set(const std::string& topic) const;

    // Home Assistant's ids of the board and of one entity.
    std::string device_id() const { return "tarvik_" + board_; }
    std::string unique_id(const EntityConfig& entity) const {
        return device_id() + "_" + entity.name;
    }
    std::string discovery(const EntityConfig& entity) const;
    // Every discovery config of this board, as a subscription.
    std::string all_discovery() const { return prefix_ + "/+/" + device_id() + "/+/config"; }
    bool is_discovery(const std::string& topic) const;
    // Where Home Assistant says it has started.
    std::string home_assistant_status() const { return prefix_ + "/status"; }

  private:
    std::string base_;  // base_topic/board
    std::string board_;
    std::string prefix_;
};

}  // namespace tarvik::mqtt
