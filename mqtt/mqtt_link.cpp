/*
 * Keeps one broker connection going on a thread of its own. start() launches run(), which
 * connects, drives mosquitto_loop() until it fails, pauses and tries again. The library calls the
 * static on_ functions, which find the link through the pointer given at creation and pass events
 * to the handlers. The mutex guards stopping_ and the awaited message ids, and delivered_ wakes
 * those who wait for a change in either. stop(), give_up() and the destructor end the thread by
 * setting stopping_.
 */
#include "mqtt_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exchange_request.h"
#include "log.h"
#include "random_bytes.h"

namespace tarvik::mqtt {
namespace {

constexpr int kQos = 1;
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLastRetry = std::chrono::seconds(30);
// How long one pass of the network loop waits for traffic; publishes from
// other threads wake it at once.
constexpr int kLoopWaitMs = 200;
// Once stopping: short passes until the DISCONNECT is out, at most this long.
constexpr int kStopWaitMs = 20;
constexpr auto kStopBound = std::chrono::milliseconds(300);

// The user property that names the link a claim or a will comes from.
constexpr const char* kInstanceProperty = "instance";

// The value of a message's user property `name`, if it has one.
std::optional<std::string> user_property(const mosquitto_property* properties, const char* name) {
    const mosquitto_property* at = properties;
    bool skip_first = false;
    for (;;) {
        char* key = nullptr;
        char* value = nullptr;
        // Each pass goes on from the property found last, and skip_first makes the library step
        // over it; without that the same pair would be found for ever.
        at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &key, &value,
                                                 skip_first);
        if (at == nullptr) return std::nullopt;
        skip_first = true;
        std::optional<std::string> found;
        if (std::strcmp(key, name) == 0) found = value;
        // The library allocates both strings for the caller; the value has been copied into found
        // by now.
        std::free(key);
        std::free(value);
        if (found) return found;
    }
}

std::string error_text(int rc) {
    // This code only says that the reason is in errno.
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

}  // namespace

MqttLink::MqttLink(std::string name, LinkSettings settings, LinkHandlers handlers)
    : name_(std::move(name)),
      settings_(std::move(settings)),
      handlers_(std::move(handlers)),
      instance_(broker::random_hex()) {
    mosq_ = new_client(settings_.client_id, this);
    if (mosq_ == nullptr) throw LinkError(name_ + ": cannot make an MQTT client");
    const std::string problem = set_up_client(mosq_, settings_);
    if (!problem.empty()) {
        // A constructor that throws gets no destructor call, so the client has to be freed here.
        mosquitto_destroy(mosq_);
        throw LinkError(name_ + ": " + problem);
    }
    mosquitto_connect_callback_set(mosq_, &MqttLink::on_connect);
    mosquitto_disconnect_callback_set(mosq_, &MqttLink::on_disconnect);
    mosquitto_message_v5_callback_set(mosq_, &MqttLink::on_message);
    mosquitto_publish_callback_set(mosq_, &MqttLink::on_publish);
    mosquitto_subscribe_callback_set(mosq_, &MqttLink::on_subscribe);
    // The will travels in the CONNECT packet, so it has to be set before run() first connects. Its
    // instance property lets a receiver tell this link's will from another's.
    if (!settings_.will_topic.empty()) {
        mosquitto_property* properties = nullptr;
        mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, kInstanceProperty,
                                           instance_.c_str());
        // The library keeps the properties; on failure they are still ours.
        if (mosquitto_will_set_v5(mosq_, settings_.will_topic.c_str(),
                                  static_cast<int>(settings_.will_payload.size()),
                                  settings_.will_payload.data(), kQos, true,
                                  properties) != MOSQ_ERR_SUCCESS)
            mosquitto_property_free_all(&properties);
    }
    if (settings_.broker.tls && settings_.insecure)
        log_event(name_ + ": insecure = true: the broker's certificate is not checked");
}

// Works after stop() too: the thread is joined by then and joinable() is false. The join has to
// come before the destroy, because run() uses the client up to its end.
MqttLink::~MqttLink() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        delivered_.notify_all();
    }
    mosquitto_disconnect(mosq_);
    if (thread_.joinable()) thread_.join();
    mosquitto_destroy(mosq_);
}

void MqttLink::start() {
    thread_ = std::thread([this] { run(); });
}

bool MqttLink::stop_requested() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

// Sleeps between two attempts. Returns true once the whole time has passed and false as soon as a
// stop is asked for; a notification meant for something else does not end the wait.
bool MqttLink::pause(std::chrono::seconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    delivered_.wait_for(lock, time, [this] { return stopping_; });
    return !stopping_;
}

// The network thread. Each turn of the outer loop is one attempt: connect, serve the connection
// until an error or a stop, report how it ended, pause. A refused login, an unreachable broker and
// a lost connection all come through the same steps below.
void MqttLink::run() {
    const std::string where = settings_.broker.host + ":" + std::to_string(settings_.broker.port);
    auto retry = kFirstRetry;
    bool first = true;
    for (;;) {
        if (stop_requested()) return;
        // The first call hands over the address and keepalive, which a reconnect reuses. Until an
        // attempt has begun without error, first stays true and the address is handed over again.
        int rc = first ? mosquitto_connect_async(mosq_, settings_.broker.host.c_str(),
                                                 settings_.broker.port,
                                                 static_cast<int>(settings_.keepalive))
                       : mosquitto_reconnect_async(mosq_);
        if (rc == MOSQ_ERR_SUCCESS) first = false;
        // Empty until a stop is seen, then the time by which the loop ends: 300 ms later, in
        // passes of 20 ms.
        std::optional<std::chrono::steady_clock::time_point> give_up;
        while (rc == MOSQ_ERR_SUCCESS) {
            if (!give_up && stop_requested()) {
                // The stop may have come before this connection was begun,
                // when there was nothing to disconnect: the DISCONNECT is
                // queued here again, and whatever state the connection is in
                // (the broker silent, the TCP handshake pending) the loop
                // ends within the bound.
                mosquitto_disconnect(mosq_);
                give_up = std::chrono::steady_clock::now() + kStopBound;
            }
            if (give_up && std::chrono::steady_clock::now() >= *give_up) break;
            rc = mosquitto_loop(mosq_, give_up ? kStopWaitMs : kLoopWaitMs, 1);
        }
        // Saved before the handler and the log calls can change errno.
        const int error = errno;
        // on_connect() has said why.
        const bool refused = refused_.exchange(false);
        // The exchange lets the handler hear of an end only for a connection that was accepted,
        // and once for each. It is called on a stop as well, before the thread returns.
        const bool was = connected_.exchange(false);
        if (was && handlers_.disconnected) handlers_.disconnected();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Wakes a stop() that waits for a delivery; with connected_ cleared above, it gives up
            // at once instead of waiting out its bound.
            delivered_.notify_all();
            if (stopping_) return;
        }
        if (was) {
            log_event(name_ + ": connection to the broker lost (" + error_text(rc) + "); retrying");
            // A connection that had been up starts again with the shortest pause. The unreachable
            // line below is logged once and not again until on_connect() clears its flag.
            retry = kFirstRetry;
        } else if (!refused && !reported_unreachable_.exchange(true)) {
            log_event(name_ + ": broker " + where + " unreachable (" +
                      connection_problem(rc, error, settings_).text + "); retrying every " +
                      std::to_string(kFirstRetry.count()) + "-" +
                      std::to_string(kLastRetry.count()) + " s");
        }
        log_detail(name_ + ": next try to reach the broker in " + std::to_string(retry.count()) +
                   " s");
        if (!pause(retry)) return;
        // The pauses run 1, 2, 4, 8, 16 and then 30 s, as 32 is cut to the limit.
        retry = std::min(retry * 2, kLastRetry);
    }
}

// True means that the library has accepted the message, not that the broker has it. The values of
// Delivery are used as MQTT QoS numbers.
bool MqttLink::publish(const std::string& topic, const std::string& payload, bool retain,
                       Delivery delivery) {
    const int rc =
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), static_cast<int>(delivery), retain);
    return rc == MOSQ_ERR_SUCCESS;
}

// Answers on the topic the request named and returns its correlation data unchanged, so that the
// asker can match the two. The answer is not retained, so later subscribers do not see it.
bool MqttLink::publish_answer(const MessageMeta& request, const std::string& payload) {
    mosquitto_property* properties = nullptr;
    if (!request.correlation.empty()) {
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                      request.correlation.data(),
                                      static_cast<std::uint16_t>(request.correlation.size()));
    }
    const int rc = mosquitto_publish_v5(
        mosq_, nullptr, request.response_topic.c_str(), static_cast<int>(payload.size()),
        payload.data(), static_cast<int>(Delivery::at_most_once), false, properties);
    // Publishing copies the properties, so they are freed here whether it worked or not, unlike
    // those of the will, which the library takes over.
    mosquitto_property_free_all(&properties);
    return rc == MOSQ_ERR_SUCCESS;
}

// Published retained on the will's topic, so it replaces whatever is retained there, and marked
// with the same instance as the will. on_message() hands that property on as meta.instance.
bool MqttLink::publish_claim(const std::string& payload) {
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, kInstanceProperty,
                                       instance_.c_str());
    const int rc = mosquitto_publish_v5(mosq_, nullptr, settings_.will_topic.c_str(),
                                        static_cast<int>(payload.size()), payload.data(), kQos,
                                        true, properties);
    mosquitto_property_free_all(&properties);
    return rc == MOSQ_ERR_SUCCESS;
}

// Returns the message id that on_subscribe() later passes to the subscribed handler, or 0 on
// failure, a number MQTT does not use as an id.
int MqttLink::subscribe(const std::string& pattern, Delivery delivery) {
    // Retained messages keep their flag when they arrive live too, so that a
    // retained command is told apart however it comes.
    int mid = 0;
    if (mosquitto_subscribe_v5(mosq_, &mid, pattern.c_str(), static_cast<int>(delivery),
                               MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr) != MOSQ_ERR_SUCCESS)
        return 0;
    return mid;
}

void MqttLink::give_up() {
    // The network loop disconnects cleanly once it sees this (see run()):
    // the broker must not publish this link's will, which would say the
    // board is this link's again. Called from a callback, where a
    // disconnect would not be sent whole.
    std::lock_guard<std::mutex> lock(mutex_);
    // Only sets the flag and does not join: a callback runs on the network thread, which cannot
    // wait for its own end.
    stopping_ = true;
    delivered_.notify_all();
}

// Sends a last message if there is a topic and a connection, waits up to bound for its
// acknowledgement, then ends the thread. It joins the network thread, so it must not be called
// from a handler.
void MqttLink::stop(const std::string& topic, const std::string& payload, bool retain,
                    std::chrono::milliseconds bound) {
    if (connected_ && !topic.empty()) {
        int mid = 0;
        // Held from before the publish until the wait: on_publish() needs the same mutex, so an
        // acknowledgement cannot be handled before its id is in awaited_. Otherwise it would be
        // missed and the wait would last the whole bound.
        std::unique_lock<std::mutex> lock(mutex_);
        const int rc =
            mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), kQos, retain);
        if (rc == MOSQ_ERR_SUCCESS) {
            awaited_.insert(mid);
            delivered_.wait_for(lock, bound,
                                [&] { return awaited_.count(mid) == 0 || !connected_; });
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        delivered_.notify_all();
    }
    // A clean disconnect: the broker drops the will.
    mosquitto_disconnect(mosq_);
    if (thread_.joinable()) thread_.join();
    connected_ = false;
}

void MqttLink::on_connect(mosquitto*, void* self, int rc) {
    auto& link = *static_cast<MqttLink*>(self);
    acknowledge_at_once(link.mosq_);
    if (rc != 0) {
        // Tells run() that the reason is already logged, so it does not call the broker
        // unreachable as well.
        link.refused_ = true;
        // Only the first of several refusals in a row is logged; a connection that succeeds clears
        // the flag.
        if (!link.reported_refused_.exchange(true)) {
            log_event(
                link.name_ + ": " +
                refused_login(broker_address(link.settings_.broker), link.settings_.login, rc) +
                "; retrying");
        }
        return;
    }
    link.connected_ = true;
    link.reported_unreachable_ = false;
    link.reported_refused_ = false;
    // The first connection is no reconnect: after three connections reconnects_ has grown by 2.
    if (link.connects_++ > 0) link.reconnects_++;
    log_event(link.name_ + ": connected to " + link.settings_.broker.host + ":" +
              std::to_string(link.settings_.broker.port) + " as " + link.settings_.client_id);
    if (link.handlers_.connected) link.handlers_.connected();
}

void MqttLink::on_disconnect(mosquitto*, void* self, int rc) {
    auto& link = *static_cast<MqttLink*>(self);
    {
        std::lock_guard<std::mutex> lock(link.mutex_);
        link.delivered_.notify_all();
    }
    // The broker ends a session with this code when another client connects under the same client
    // id.
    if (rc == MQTT_RC_SESSION_TAKEN_OVER && link.handlers_.taken_over) link.handlers_.taken_over();
}

// Gathers the MQTT 5 properties into a MessageMeta before handing the message on. A missing
// instance becomes an empty string, a missing timeout stays without a value, and expiry_s is
// written only when the property is there.
void MqttLink::on_message(mosquitto*, void* self, const mosquitto_message* message,
                          const mosquitto_property* properties) {
    auto& link = *static_cast<MqttLink*>(self);
    acknowledge_at_once(link.mosq_);
    MessageMeta meta;
    char* response = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &response, false) !=
        nullptr) {
        meta.response_topic = response;
        std::free(response);
    }
    meta.correlation = correlation_of(properties);
    meta.instance = user_property(properties, kInstanceProperty).value_or("");
    meta.timeout_us = user_property(properties, broker::kTimeoutProperty);
    std::uint32_t expiry = 0;
    if (mosquitto_property_read_int32(properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry,
                                      false) != nullptr)
        meta.expiry_s = expiry;
    if (!link.handlers_.message || message->topic == nullptr) return;
    // Runs inside mosquitto_loop(), so a handler that takes long holds up all other traffic of
    // this link.
    link.handlers_.message(message->topic, payload_of(message), message->retain, meta);
}

// Passes on the id that subscribe() returned; the QoS levels the broker granted are not looked at.
void MqttLink::on_subscribe(mosquitto*, void* self, int mid, int, const int*) {
    auto& link = *static_cast<MqttLink*>(self);
    acknowledge_at_once(link.mosq_);
    if (link.handlers_.subscribed) link.handlers_.subscribed(mid);
}

void MqttLink::on_publish(mosquitto*, void* self, int mid) {
    auto& link = *static_cast<MqttLink*>(self);
    acknowledge_at_once(link.mosq_);
    std::lock_guard<std::mutex> lock(link.mutex_);
    // For a QoS 1 message this comes once the broker has acknowledged it. Ids of ordinary
    // publishes are not in awaited_, so erase() gives 0 and nobody is woken.
    if (link.awaited_.erase(mid) != 0) link.delivered_.notify_all();
}

}  // namespace tarvik::mqtt
