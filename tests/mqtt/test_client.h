// An MQTT client for the tests (libmosquitto): what arrives on its
// subscriptions is kept in order, and tests wait for what they expect.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;

namespace tarvik::test {

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::string correlation;                // MQTT 5 correlation data, if any
    std::string response_topic;             // MQTT 5 response topic, if any
    std::optional<std::uint32_t> expiry_s;  // message expiry interval left, if any
    int qos = 0;                            // as delivered
};

struct Login {
    std::string username;
    std::string password;
    std::string ca_file;  // TLS when not empty
};

class TestClient {
  public:
    // Connects (waiting until the broker accepted it) and subscribes.
    TestClient(int port, const std::vector<std::string>& subscriptions, const Login& login = {});
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Publishes with QoS 1 and waits until the broker has it; with QoS 0,
    // returns once it is queued.
    void publish(const std::string& topic, const std::string& payload, bool retain = false,
                 int qos = 1);

    // An MQTT 5 request: answered on response_topic with `correlation`; with
    // expiry_s, the broker's message expiry interval. With QoS 0 it returns
    // once the request is queued, as a flood of them would be sent.
    void request(const std::string& topic, const std::string& payload,
                 const std::string& response_topic, const std::string& correlation,
                 std::optional<std::uint32_t> expiry_s = std::nullopt, int qos = 1);

    // Waits for a message on `topic` (after the first `from` messages) whose
    // payload passes `accept`; nullopt when none came within the bound.
    std::optional<Message> wait_for(const std::string& topic,
                                    const std::function<bool(const std::string&)>& accept,
                                    std::chrono::milliseconds bound = std::chrono::seconds(20),
                                    std::size_t from = 0);
    std::optional<Message> wait_for(const std::string& topic, const std::string& payload,
                                    std::chrono::milliseconds bound = std::chrono::seconds(20),
                                    std::size_t from = 0);
    // Every message so far.
    std::vector<Message> messages() const;
    std::size_t count() const;
    // Messages on `topic` among messages().
    std::vector<Message> on(const std::string& topic) const;

  private:
    static void on_message(mosquitto*, void* self, const void* message, const void* properties);
    void wait_acked(int mid, std::unique_lock<std::mutex>& lock);
    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Message> messages_;
    bool connected_ = false;
    int connect_rc_ = -1;
    std::vector<int> acked_;
};

}  // namespace tarvik::test
