// The topics of one board: those its clients know too (availability, error,
// stats, exchange, each entity's state and set topic), and its Home
// Assistant discovery topics.
#pragma once

#include <string>

#include "config.h"
#include "topic_names.h"

namespace tarvik::mqtt {

class BoardTopics : public broker::BoardTopicNames {
  public:
    BoardTopics(const MqttConfig& mqtt, const BoardConfig& board);

    using BoardTopicNames::set;
    using BoardTopicNames::state;
    std::string state(const EntityConfig& entity) const { return state(entity.name); }
    std::string set(const EntityConfig& entity) const { return set(entity.name); }

    // Home Assistant's ids of the board and of one entity.
    std::string device_id() const { return "tarvik_" + board_; }
    std::string unique_id(const EntityConfig& entity) const {
        return device_id() + "_" + entity.name;
    }
    std::string discovery(const EntityConfig& entity) const;
    // Where Home Assistant says it has started.
    std::string home_assistant_status() const { return prefix_ + "/status"; }

  private:
    std::string board_;
    std::string prefix_;
};

}  // namespace tarvik::mqtt
