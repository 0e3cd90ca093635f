#include "mqtt_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "names.h"

namespace tarvik::mqtt {

void read_mqtt_settings(TableReader& reader, MqttSettings& mqtt) {
    if (auto user = reader.text("username")) mqtt.username = *user;
    const auto readable_file = [&](const std::string& key, std::string& into) {
        auto file = reader.text(key);
        if (!file || file->empty()) return;
        if (access(file->c_str(), R_OK) != 0)
            reader.place_of(key).fail("cannot read '" + *file + "': " + std::strerror(errno));
        into = *file;
    };
    readable_file("password_file", mqtt.password_file);
    if (!mqtt.password_file.empty() && mqtt.username.empty())
        reader.place_of("password_file").fail("a password needs a username");
    readable_file("ca_file", mqtt.ca_file);
    readable_file("cert_file", mqtt.cert_file);
    readable_file("key_file", mqtt.key_file);
    if (mqtt.cert_file.empty() != mqtt.key_file.empty()) {
        reader.place_of(mqtt.cert_file.empty() ? "key_file" : "cert_file")
            .fail("cert_file and key_file go together");
    }
    if (auto insecure = reader.boolean("insecure")) mqtt.insecure = *insecure;
    if (auto keepalive = reader.integer("keepalive", 5, 65535)) mqtt.keepalive = *keepalive;
    if (auto base = reader.text("base_topic")) {
        if (!is_valid_topic_base(*base))
            reader.place_of("base_topic").fail("not a topic (no +, #, $ or empty levels)");
        mqtt.base_topic = *base;
    }
}

}  // namespace tarvik::mqtt
