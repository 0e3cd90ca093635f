// The topics of one board that the bridge and its clients both use, written
// once: every one is <base_topic>/<board>/<what>.
#pragma once

#include <string>

namespace tarvik::broker {

class BoardTopicNames {
  public:
    BoardTopicNames(const std::string& base_topic, const std::string& board);

    // online or offline, retained; the broker's will when the bridge dies.
    std::string availability() const { return base_ + "/availability"; }
    std::string error() const { return base_ + "/error"; }
    std::string stats() const { return base_ + "/stats"; }
    // Raw exchanges, MQTT 5 requests, for a board served with remote = true.
    std::string exchange() const { return base_ + "/exchange"; }
    // Where the answers to one client's exchanges go: one topic level of its own.
    std::string reply(const std::string& client) const { return reply_prefix() + client; }
    // Whether `topic` is a reply topic of this board: the prefix and exactly
    // one non-empty level after it (at most kMaxReplyLevel bytes), without
    // wildcards.
    bool is_reply(const std::string& topic) const;
    // The reply topics' shape, for messages.
    std::string reply_pattern() const { return reply_prefix() + "<client>"; }
    std::string state(const std::string& entity) const { return base_ + "/" + entity; }
    std::string set(const std::string& entity) const { return state(entity) + "/set"; }
    // Every set topic of the board, as a subscription.
    std::string all_sets() const { return base_ + "/+/set"; }
    // The entity named in a set topic of this board; empty for another topic.
    std::string entity_of_set(const std::string& topic) const;

  private:
    std::string reply_prefix() const { return base_ + "/reply/"; }

    std::string base_;  // base_topic/board
};

}  // namespace tarvik::broker
