// One connection to the broker over libmosquitto, on a network thread of its
// own: connects in the background, comes back by itself after any failure
// (refused, lost, TLS, login) with a backoff from 1 s up to 30 s, and leaves
// a will with the broker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "broker_url.h"
#include "client_setup.h"
#include "connection_problem.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace tarvik::mqtt {

// The broker, the login and TLS; and the will.
struct LinkSettings : ClientSetup {
    // Published retained by the broker when the connection is lost without a
    // clean disconnect.
    std::string will_topic;
    std::string will_payload;
    // Who logs in, for the message when the broker refuses the login.
    LoginOrigin login;
};

// What MQTT 5 carries beside a message, for requests that want an answer.
struct MessageMeta {
    std::string response_topic;             // empty: no answer wanted
    std::string correlation;                // correlation data, returned with the answer
    std::optional<std::uint32_t> expiry_s;  // message expiry interval left, in seconds
};

// Called on the network thread.
struct LinkHandlers {
    std::function<void()> connected;
    // The connection went; the broker forgets the subscriptions with it.
    std::function<void()> disconnected;
    std::function<void(const std::string& topic, const std::string& payload, bool retained,
                       const MessageMeta& meta)>
        message;
};

class LinkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class MqttLink {
  public:
    // `name` introduces the link's log lines. Throws LinkError (e.g. TLS
    // files that cannot be used).
    MqttLink(std::string name, LinkSettings settings, LinkHandlers handlers);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Starts connecting; returns at once.
    void start();
    // Queues a message (QoS 1). False when it could not be queued (no
    // connection): the next connect publishes current states anyway.
    bool publish(const std::string& topic, const std::string& payload, bool retain);
    // An answer to a request: on its response topic, with its correlation data.
    bool publish_answer(const MessageMeta& request, const std::string& payload);
    void subscribe(const std::string& pattern);
    // Publishes the last message, waits until the broker has it (at most
    // `bound`), disconnects cleanly and stops the network thread.
    void stop(const std::string& topic, const std::string& payload, bool retain,
              std::chrono::milliseconds bound);

    bool connected() const { return connected_; }
    // Connections made again after the first.
    unsigned reconnects() const { return reconnects_; }

  private:
    void run();
    // Waits, unless the link stops first; false once it stops.
    bool pause(std::chrono::seconds time);

    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message,
                           const mqtt5__property* properties);
    static void on_publish(mosquitto*, void* self, int mid);

    std::string name_;
    LinkSettings settings_;
    LinkHandlers handlers_;
    mosquitto* mosq_ = nullptr;
    std::thread thread_;
    bool stopping_ = false;  // under mutex_
    std::atomic<bool> connected_{false};
    std::atomic<unsigned> connects_{0};
    std::atomic<unsigned> reconnects_{0};
    std::atomic<bool> reported_unreachable_{false};
    std::atomic<bool> refused_{false};  // this attempt's login was refused
    std::atomic<bool> reported_refused_{false};
    std::mutex mutex_;
    std::condition_variable delivered_;
    std::set<int> awaited_;
};

}  // namespace tarvik::mqtt
