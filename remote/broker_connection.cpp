/*
 * Wraps one libmosquitto client. The constructor sets it up, registers the callbacks and starts
 * the connect; a thread then drives the library's loop until that fails or stop() ends it. The
 * static callbacks get the object back from the pointer given to new_client and pass plain values
 * to the handlers on that thread. subscribe() and publish() do not wait for the broker: the
 * message id they return is what a later SUBACK or PUBACK is matched by. The destructor joins the
 * thread before it destroys the client the thread uses.
 */
#include "broker_connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "connection_problem.h"

namespace tarvik::remote {
namespace {

// How long one pass of the loop may wait for traffic while connected: the
// loop wakes at once for traffic and for what other threads queue, so this
// only sets how often an idle link looks at its keepalive.
constexpr int kIdleWaitMs = 1000;
// While stopping: short passes, until the disconnect is out or the bound passes.
constexpr int kStopWaitMs = 20;
// Counted from the first pass that sees the stop flag, not from the call to stop(): a pass already
// running ends first, and one more of up to 20 ms may start just before the bound.
constexpr auto kStopBound = std::chrono::milliseconds(500);

}  // namespace

BrokerConnection::BrokerConnection(const mqtt::ClientSetup& setup, ConnectionHandlers handlers)
    : handlers_(std::move(handlers)) {
    mosq_ = mqtt::new_client(setup.client_id, this);
    if (mosq_ == nullptr) throw ConnectionError("cannot make an MQTT client", errno);
    const std::string problem = mqtt::set_up_client(mosq_, setup);
    // An exception from a constructor skips the destructor, so each failure path here destroys the
    // client itself.
    if (!problem.empty()) {
        mosquitto_destroy(mosq_);
        throw ConnectionError(problem, EINVAL);
    }
    mosquitto_connect_v5_callback_set(mosq_, &BrokerConnection::on_connect);
    mosquitto_subscribe_v5_callback_set(mosq_, &BrokerConnection::on_subscribe);
    mosquitto_publish_v5_callback_set(mosq_, &BrokerConnection::on_publish);
    mosquitto_message_v5_callback_set(mosq_, &BrokerConnection::on_message);
    const int rc = mosquitto_connect_bind_async(mosq_, setup.broker.host.c_str(), setup.broker.port,
                                                static_cast<int>(setup.keepalive), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        // errno belongs to the failure only with MOSQ_ERR_ERRNO; other codes are reported as
        // EHOSTUNREACH. It is saved before the calls below, which may overwrite it.
        const int error = rc == MOSQ_ERR_ERRNO ? errno : EHOSTUNREACH;
        mosquitto_destroy(mosq_);
        throw ConnectionError("cannot reach the broker " + mqtt::broker_address(setup.broker) +
                                  ": " + mqtt::connection_problem(rc, error, setup).text,
                              error);
    }
    // Last, so that the thread finds the handlers, the client and its callbacks all in place, and
    // so that no failure above leaves a thread to join.
    thread_ = std::thread([this] { run(); });
}

BrokerConnection::~BrokerConnection() {
    stop();
    mosquitto_destroy(mosq_);
}

void BrokerConnection::run() {
    int rc = MOSQ_ERR_SUCCESS;
    int error = 0;
    std::chrono::steady_clock::time_point give_up{};
    bool was_stopping = false;
    for (;;) {
        const bool stopping = stopping_.load();
        // The give-up time is set once, on the first pass that sees the stop; setting it on later
        // passes would push the bound ahead for ever.
        if (stopping && !was_stopping) {
            was_stopping = true;
            give_up = std::chrono::steady_clock::now() + kStopBound;
        }
        if (stopping && std::chrono::steady_clock::now() >= give_up) return;
        rc = mosquitto_loop(mosq_, stopping ? kStopWaitMs : kIdleWaitMs, 1);
        // Read straight after the loop call, before another call can change it; it goes to `ended`
        // along with rc.
        error = errno;
        if (rc != MOSQ_ERR_SUCCESS) break;
    }
    // The flag is read afresh, not taken from `stopping`: a stop() that came during the last pass
    // makes this an expected end, which is not reported.
    if (!stopping_ && handlers_.ended) handlers_.ended(rc, error);
}

void BrokerConnection::stop() {
    // Makes a second call harmless, as when the destructor follows an explicit stop(). Handlers
    // must not call stop(): they run on the network thread, which cannot join itself.
    if (!thread_.joinable()) return;
    // Set before the disconnect, so that run() does not report the end it causes as a lost
    // connection.
    stopping_ = true;
    // Queues the DISCONNECT and wakes the loop; a clean end drops nothing
    // the broker keeps for this client.
    mosquitto_disconnect(mosq_);
    thread_.join();
}

std::optional<int> BrokerConnection::subscribe(const std::string& topic, mqtt::Delivery delivery) {
    int mid = 0;
    if (mosquitto_subscribe_v5(mosq_, &mid, topic.c_str(), static_cast<int>(delivery), 0,
                               nullptr) != MOSQ_ERR_SUCCESS)
        return std::nullopt;
    return mid;
}

std::optional<int> BrokerConnection::publish(const std::string& topic, const std::string& payload,
                                             const std::string& response_topic,
                                             const std::string& correlation, std::uint32_t expiry_s,
                                             const UserProperties& user_properties,
                                             mqtt::Delivery delivery) {
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC, response_topic.c_str());
    // Passed with its length, so correlation may hold zero bytes, while the strings passed by
    // c_str() end at their first one. The length is 16 bits wide: correlation must not exceed
    // 65535 bytes.
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                  static_cast<std::uint16_t>(correlation.size()));
    // With 0 the property is left out and the broker puts no time limit on the message. The unit
    // is whole seconds; RemoteLink rounds up, so a bound of 1500000 microseconds arrives here as
    // 2.
    if (expiry_s > 0)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, expiry_s);
    for (const auto& [name, value] : user_properties) {
        mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, name.c_str(),
                                           value.c_str());
    }
    int mid = 0;
    const int rc =
        mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), static_cast<int>(delivery), false, properties);
    // The library does not take over the list, so it is freed before rc is looked at, on success
    // and failure alike.
    mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) return std::nullopt;
    return mid;
}

void BrokerConnection::on_connect(mosquitto*, void* self, int reason, int, const mqtt5__property*) {
    auto& connection = *static_cast<BrokerConnection*>(self);
    mqtt::acknowledge_at_once(connection.mosq_);
    if (connection.handlers_.connected) connection.handlers_.connected(reason);
}

void BrokerConnection::on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                                    const mqtt5__property*) {
    auto& connection = *static_cast<BrokerConnection*>(self);
    mqtt::acknowledge_at_once(connection.mosq_);
    // subscribe() asks for one topic at a time, so the first code is the whole answer. A SUBACK
    // without codes becomes MQTT_RC_UNSPECIFIED (0x80), which counts as refused.
    const int reason = count > 0 && granted != nullptr ? granted[0] : MQTT_RC_UNSPECIFIED;
    if (connection.handlers_.subscribed) connection.handlers_.subscribed(mid, reason);
}

void BrokerConnection::on_publish(mosquitto*, void* self, int mid, int reason,
                                  const mqtt5__property*) {
    auto& connection = *static_cast<BrokerConnection*>(self);
    mqtt::acknowledge_at_once(connection.mosq_);
    if (connection.handlers_.published) connection.handlers_.published(mid, reason);
}

void BrokerConnection::on_message(mosquitto*, void* self, const mosquitto_message* message,
                                  const mosquitto_property* properties) {
    auto& connection = *static_cast<BrokerConnection*>(self);
    mqtt::acknowledge_at_once(connection.mosq_);
    if (!connection.handlers_.message || message->topic == nullptr) return;
    // The library frees the message once the callback returns, so the handler is given strings of
    // its own.
    connection.handlers_.message(message->topic, mqtt::payload_of(message),
                                 mqtt::correlation_of(properties));
}

}  // namespace tarvik::remote
