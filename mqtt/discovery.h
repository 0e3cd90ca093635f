// Home Assistant MQTT discovery: the retained config that makes one entity
// appear, with its topics and the board as its device.
#pragma once

#include <string>

#include "config.h"
#include "topics.h"

namespace tarvik::mqtt {

// identification: the board's product text (its model); version: ours.
// Published only once the board has identified itself, so that Home
// Assistant sees each entity once, with its real model.
std::string discovery_config(const BoardTopics& topics, const BoardConfig& board,
                             const EntityConfig& entity, const std::string& identification,
                             const std::string& version);

}  // namespace tarvik::mqtt
