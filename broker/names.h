// What may stand as a board's name and as the topics' base.
#pragma once

#include <string>

namespace tarvik::mqtt {

// [A-Za-z0-9_-]+: names that are safe as topic levels and Home Assistant ids.
bool is_valid_name(const std::string& name);
// A topic to publish under: no wildcards, no empty levels, not a $ topic.
bool is_valid_topic_base(const std::string& topic);

}  // namespace tarvik::mqtt
