/*
 * Prepares libmosquitto clients and reads parts of the messages they receive. The settings are
 * first gathered into a ClientSetup, then new_client makes the handle and set_up_client applies
 * protocol version, threading, login and TLS to it, which must happen before it connects.
 * acknowledge_at_once needs an open socket, so it has an effect only once connected. The message
 * helpers copy into strings, which stay valid after the library frees the message.
 */
#include "client_setup.h"

#include "mqtt_settings.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvik::mqtt {

ClientSetup client_setup_for(const MqttSettings& settings, BrokerUrl broker, std::string client_id,
                             std::string password) {
    ClientSetup setup;
    setup.broker = std::move(broker);
    setup.client_id = std::move(client_id);
    setup.username = settings.username;
    setup.password = std::move(password);
    setup.ca_file = settings.ca_file;
    setup.cert_file = settings.cert_file;
    setup.key_file = settings.key_file;
    setup.insecure = settings.insecure;
    setup.keepalive = settings.keepalive;
    return setup;
}

mosquitto* new_client(const std::string& client_id, void* owner) {
    // A local static is initialised exactly once even if several threads make their first client
    // together, and before mosquitto_new runs.
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
    return mosquitto_new(client_id.c_str(), true, owner);
}

std::string set_up_client(mosquitto* client, const ClientSetup& setup) {
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Messages go out as they come, one small one at a time: none waits for
    // the acknowledgement of the one before.
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    // Publishes come from other threads than the network loop.
    mosquitto_threaded_set(client, true);
    if (!setup.username.empty()) {
        // A null password sends the user name alone, which differs in MQTT from sending an empty
        // password. Without a user name the password is not used at all.
        mosquitto_username_pw_set(client, setup.username.c_str(),
                                  setup.password.empty() ? nullptr : setup.password.c_str());
    }
    if (!setup.broker.tls) return {};
    const char* ca = setup.ca_file.empty() ? nullptr : setup.ca_file.c_str();
    // Without a CA file the system's trusted certificates verify the broker.
    const char* ca_dir = ca == nullptr ? "/etc/ssl/certs" : nullptr;
    const char* cert = setup.cert_file.empty() ? nullptr : setup.cert_file.c_str();
    const char* key = setup.key_file.empty() ? nullptr : setup.key_file.c_str();
    int rc = mosquitto_tls_set(client, ca, ca_dir, cert, key, nullptr);
    // Each TLS step runs only if the one before succeeded, so rc keeps the first failure for the
    // message below. With insecure set, this step turns off verification of the certificate chain
    // and the next one the host name check.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_opts_set(client, setup.insecure ? 0 : 1, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(client, setup.insecure);
    if (rc == MOSQ_ERR_SUCCESS) return {};
    return std::string("TLS cannot be set up (ca_file, cert_file, key_file): ") +
           (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
}

void acknowledge_at_once(mosquitto* client) {
    const int fd = mosquitto_socket(client);
    const int on = 1;
    // The descriptor is negative while there is no connection. The result is ignored because a
    // failure costs only latency.
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

std::string payload_of(const mosquitto_message* message) {
    if (message->payload == nullptr || message->payloadlen <= 0) return {};
    // Built from the length, since a payload has no terminating zero and may contain zero bytes.
    return std::string(static_cast<const char*>(message->payload),
                       static_cast<std::size_t>(message->payloadlen));
}

std::string correlation_of(const mosquitto_property* properties) {
    void* data = nullptr;
    std::uint16_t size = 0;
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &size,
                                       false) == nullptr)
        return {};
    std::string correlation(static_cast<const char*>(data), size);
    // The library allocated this copy for the caller, so it is freed here once the string holds
    // the bytes.
    std::free(data);
    return correlation;
}

}  // namespace tarvik::mqtt
