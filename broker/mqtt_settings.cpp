/*
 * Copies the shared broker keys from a table reader into the settings and checks them on the way.
 * An absent key leaves the setting as it was, so defaults survive, and the first problem found
 * throws. Checks that involve two keys run after both have been read.
 */
#include "mqtt_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "names.h"

namespace tarvik::mqtt {
namespace {

// "~/..." is in the home directory, as a shell would have it; empty when
// there is none to be found.
std::string expand_home(const std::string& path) {
    // Only a bare ~ or a leading ~/ is expanded; "~other/ca.pem" comes back unchanged.
    if (path != "~" && path.rfind("~/", 0) != 0) return path;
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else if (const passwd* user = getpwuid(getuid());
               user != nullptr && user->pw_dir != nullptr) {
        home = user->pw_dir;
    }
    if (home.empty()) return {};
    // Dropping just the ~ keeps the slash: with HOME=/home/svc, "~/ca.pem" becomes
    // "/home/svc/ca.pem".
    return home + path.substr(1);
}

}  // namespace

void read_mqtt_settings(TableReader& reader, MqttSettings& mqtt) {
    if (auto user = reader.text("username")) mqtt.username = *user;
    const auto readable_file = [&](const std::string& key, std::string& into) {
        auto file = reader.text(key);
        // An empty string counts as an absent key.
        if (!file || file->empty()) return;
        // The text as written is kept for the message, since a failed expansion leaves the path
        // empty.
        const std::string written = *file;
        *file = expand_home(written);
        if (file->empty())
            reader.place_of(key).fail("'" + written + "': no home directory to find ~ in");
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
        // The error points at the key that is present, because that one has a line of its own to
        // show.
        reader.place_of(mqtt.cert_file.empty() ? "key_file" : "cert_file")
            .fail("cert_file and key_file go together");
    }
    if (auto insecure = reader.boolean("insecure")) mqtt.insecure = *insecure;
    // 65535 is the largest keepalive that MQTT's 16-bit field can carry.
    if (auto keepalive = reader.integer("keepalive", 5, 65535)) mqtt.keepalive = *keepalive;
    if (auto base = reader.text("base_topic")) {
        if (!is_valid_topic_base(*base))
            reader.place_of("base_topic").fail("not a topic (no +, #, $ or empty levels)");
        mqtt.base_topic = *base;
    }
}

}  // namespace tarvik::mqtt
