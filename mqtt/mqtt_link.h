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
    // The link that published it, for a message published with
    // publish_claim() or a will (empty for others).
    std::string instance;
    std::optional<std::string> timeout_us;  // the kTimeoutProperty user property, as sent
};

// Called on the network thread.
struct LinkHandlers {
    std::function<void()> connected;
    // The connection went; the broker forgets the subscriptions with it.
    std::function<void()> disconnected;
    // The broker confirmed the subscription with this message id.
    std::function<void(int mid)> subscribed;
    // The broker said another client with this id took the session over
    // (DISCONNECT 0x8E; brokers that close the connection without saying
    // so are told apart by the claim, see publish_claim()).
    std::function<void()> taken_over;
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
    // Queues a message. False when it could not be queued (no connection):
    // the next connect publishes current states anyway.
    bool publish(const std::string& topic, const std::string& payload, bool retain,
                 Delivery delivery = Delivery::at_least_once);
    // An answer to a request, at most once: on its response topic, with its
    // correlation data.
    bool publish_answer(const MessageMeta& request, const std::string& payload);
    // A retained message on the will's topic that says it comes from this
    // link (its instance(), as the will does), so that a link that comes
    // back after losing its connection can tell whether another client
    // with its id has been connected since.
    bool publish_claim(const std::string& payload);
    // The message id; 0 when it could not be queued. `delivery` is the most
    // the broker uses for what it passes on.
    int subscribe(const std::string& pattern, Delivery delivery = Delivery::at_least_once);
    // Disconnects and connects no more (another client has its id).
    void give_up();
    // Publishes the last message (none for an empty topic), waits until the
    // broker has it (at most `bound`), disconnects cleanly and stops the
    // network thread.
    void stop(const std::string& topic, const std::string& payload, bool retain,
              std::chrono::milliseconds bound);

    bool connected() const { return connected_; }
    // Connections made again after the first.
    unsigned reconnects() const { return reconnects_; }
    const std::string& client_id() const { return settings_.client_id; }
    // Random, one per link.
    const std::string& instance() const { return instance_; }

  private:
    void run();
    // Waits, unless the link stops first; false once it stops.
    bool pause(std::chrono::seconds time);
    bool stop_requested();

    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message,
                           const mqtt5__property* properties);
    static void on_publish(mosquitto*, void* self, int mid);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);

    std::string name_;
    LinkSettings settings_;
    LinkHandlers handlers_;
    std::string instance_;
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
