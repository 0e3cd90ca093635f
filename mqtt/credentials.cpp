/*
 * Turns the configured password file into the broker login's password; without one the result
 * stays empty-handed, and a warning from the reader is logged without stopping anything.
 */
#include "credentials.h"

#include "log.h"
#include "password_file.h"

namespace tarvik::mqtt {

Credentials read_credentials(const MqttConfig& mqtt) {
    Credentials credentials;
    if (mqtt.password_file.empty()) return credentials;
    PasswordFile file = read_password_file(mqtt.password_file);
    if (!file.warning.empty()) log_event("warning: " + file.warning);
    credentials.password = std::move(file.password);
    return credentials;
}

}  // namespace tarvik::mqtt
