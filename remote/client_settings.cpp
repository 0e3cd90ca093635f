/*
 * Builds the client's settings in layers, each later source replacing the earlier one: the config
 * file, the environment, then the URL, which can give only a user name. The source texts change
 * together with the values, so that messages name the place that won. The password file is read
 * last, once it is settled which one counts.
 */
#include "client_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "password_file.h"
#include "table_reader.h"

namespace tarvik::remote {
namespace {

// Unset and empty come out the same, so a variable set to nothing overrides nothing.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string home_directory() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    // The entry lies in storage the C library reuses, so its directory is copied into the returned
    // string at once.
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// The [mqtt] table's shared keys, when the file exists.
void read_config_file(ClientSettings& settings) {
    // Only a path that does not exist counts as no file. Other errors, such as a directory that
    // may not be searched, go on to the read instead of passing for a missing file.
    if (access(settings.config_file.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return;
    const toml::table top =
        mqtt::parse_toml(mqtt::read_config_text(settings.config_file), settings.config_file);
    const toml::node* table = top.get("mqtt");
    if (table == nullptr) return;
    mqtt::TableReader top_reader(top, settings.config_file, "");
    // This has to throw: as_table() below gives null for anything but a table.
    if (!table->is_table()) top_reader.place_of("mqtt").fail("expected a [mqtt] table");
    mqtt::TableReader reader(*table->as_table(), settings.config_file, "mqtt.");
    mqtt::read_mqtt_settings(reader, settings.mqtt);
}

}  // namespace

std::string client_config_path() {
    std::string base = environment("XDG_CONFIG_HOME");
    // A relative $XDG_CONFIG_HOME is ignored: with "conf" and the home /home/u the result is
    // /home/u/.config/tarvik/mqtt.toml.
    if (base.empty() || base.front() != '/') base = home_directory() + "/.config";
    return base + "/tarvik/mqtt.toml";
}

ClientSettings load_client_settings(const std::string& url_user) {
    ClientSettings settings;
    settings.config_file = client_config_path();
    read_config_file(settings);
    if (settings.mqtt.insecure)
        settings.warnings.push_back("insecure = true: the broker's certificate is not checked");
    if (!settings.mqtt.username.empty()) settings.user_source = settings.config_file;
    if (!settings.mqtt.password_file.empty())
        settings.password_source = "password_file in " + settings.config_file;

    if (const std::string user = environment("TARVIK_MQTT_USERNAME"); !user.empty()) {
        settings.mqtt.username = user;
        settings.user_source = "$TARVIK_MQTT_USERNAME";
    }
    // After the environment, so that the URL wins: with a in the file, b in the variable and c in
    // the URL, the user is c.
    if (!url_user.empty()) {
        settings.mqtt.username = url_user;
        settings.user_source = "the URL";
    }
    if (const std::string file = environment("TARVIK_MQTT_PASSWORD_FILE"); !file.empty()) {
        settings.mqtt.password_file = file;
        settings.password_source = "$TARVIK_MQTT_PASSWORD_FILE (" + file + ")";
    }
    // Checked once all sources are in, since the two may come from different places: a
    // password_file from the config file can go with the URL's user.
    if (!settings.mqtt.password_file.empty()) {
        if (settings.mqtt.username.empty()) {
            throw mqtt::ConfigError(settings.password_source +
                                    ": a password needs a user name (the URL's USER@, "
                                    "$TARVIK_MQTT_USERNAME or username in " +
                                    settings.config_file + ")");
        }
        mqtt::PasswordFile file = mqtt::read_password_file(settings.mqtt.password_file);
        settings.password = std::move(file.password);
        if (!file.warning.empty()) settings.warnings.push_back(std::move(file.warning));
    }
    return settings;
}

}  // namespace tarvik::remote
