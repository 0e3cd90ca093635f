// One MQTT 5 connection to the broker over libmosquitto, with a network
// thread of its own that blocks in the library's loop (keepalive included)
// until the connection ends or stop() is called. It never reconnects by
// itself: whoever owns it makes a new one, when it wants to.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_setup.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace tarvik::remote {

// MQTT 5 user properties: name and value.
using UserProperties = std::vector<std::pair<std::string, std::string>>;

// Called on the network thread.
struct ConnectionHandlers {
    // The broker's CONNACK: 0 accepted, else the MQTT 5 reason code.
    std::function<void(int reason)> connected;
    // The loop ended without stop(): the connection failed or was lost.
    // `rc` is libmosquitto's code, `error` the errno value behind it.
    std::function<void(int rc, int error)> ended;
    // A SUBACK: the first reason code (below 0x80: granted).
    std::function<void(int mid, int reason)> subscribed;
    // A PUBACK: its reason code (0x80 and up: refused).
    std::function<void(int mid, int reason)> published;
    std::function<void(const std::string& topic, std::string payload, std::string correlation)>
        message;
};

class ConnectionError : public std::runtime_error {
  public:
    ConnectionError(const std::string& what, int error) : std::runtime_error(what), error_(error) {}
    int error() const { return error_; }

  private:
    int error_;
};

class BrokerConnection {
  public:
    // Sets the client up (TLS files included) and starts connecting: the
    // rest happens on the network thread. Throws ConnectionError, its text
    // complete, when the client cannot be made or the broker cannot be
    // reached at all.
    BrokerConnection(const mqtt::ClientSetup& setup, ConnectionHandlers handlers);
    // stop().
    ~BrokerConnection();
    BrokerConnection(const BrokerConnection&) = delete;
    BrokerConnection& operator=(const BrokerConnection&) = delete;

    // The message ids, or nullopt when it could not be queued. A PUBACK
    // (`published`) comes only for what goes at least once.
    std::optional<int> subscribe(const std::string& topic, mqtt::Delivery delivery);
    std::optional<int> publish(const std::string& topic, const std::string& payload,
                               const std::string& response_topic, const std::string& correlation,
                               std::uint32_t expiry_s, const UserProperties& properties,
                               mqtt::Delivery delivery);

    // Disconnects cleanly (bounded) and joins the network thread.
    void stop();

  private:
    void run();
    static void on_connect(mosquitto*, void* self, int reason, int flags, const mqtt5__property*);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                             const mqtt5__property*);
    static void on_publish(mosquitto*, void* self, int mid, int reason, const mqtt5__property*);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message,
                           const mqtt5__property* properties);

    ConnectionHandlers handlers_;
    mosquitto* mosq_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tarvik::remote
