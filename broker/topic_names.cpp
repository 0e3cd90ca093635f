/*
 * Recognises a board's incoming topics by comparing them with the prefix its topics are built
 * from.
 */
#include "topic_names.h"

#include "exchange_request.h"

namespace tarvik::broker {

BoardTopicNames::BoardTopicNames(const std::string& base_topic, const std::string& board)
    : base_(base_topic + "/" + board) {}

bool BoardTopicNames::is_reply(const std::string& topic) const {
    const std::string head = reply_prefix();
    if (topic.size() <= head.size() || topic.size() > head.size() + kMaxReplyLevel ||
        topic.compare(0, head.size(), head) != 0)
        return false;
    // The search starts after the prefix, whose own slashes must not count.
    return topic.find_first_of("/+#", head.size()) == std::string::npos;
}

std::string BoardTopicNames::entity_of_set(const std::string& topic) const {
    const std::string head = base_ + "/";
    const std::string tail = "/set";
    // The strict comparison refuses an empty entity, as in "tarvik/arm//set".
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
        return {};
    // For "tarvik/arm/led/set" this takes 18 - 11 - 4 = 3 characters from position 11: "led".
    const std::string name = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    return name.find('/') == std::string::npos ? name : std::string();
}

}  // namespace tarvik::broker
