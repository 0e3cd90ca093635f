/*
 * Runs a libmosquitto client whose network thread feeds the tests: its callbacks store the
 * connection result, incoming messages and acknowledged message ids under one mutex, then wake
 * whoever waits on the shared condition variable. The constructor returns only after the broker
 * has accepted the connection and echoed a marker message. Publishing hands a message to the
 * library and, above QoS 0, blocks until its id is acknowledged. Waiting and reading work on the
 * stored list, which is appended to and not consumed, so a message can be matched more than once.
 */
#include "test_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

// The pid separates test processes running at once and the counter separates clients within one. A
// repeated client id would make the broker close the earlier connection.
std::string next_id() {
    static std::atomic<int> counter{0};
    return "test-client-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

TestClient::TestClient(int port, const std::vector<std::string>& subscriptions,
                       const Login& login) {
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
    // Passing this makes it the self pointer that the callbacks cast back to TestClient.
    mosq_ = mosquitto_new(next_id().c_str(), true, this);
    // Each message leaves at once, not after the acknowledgement of the last.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    // Correlation data, response topic and message expiry are MQTT 5 properties, so request() and
    // on_message() depend on this.
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (!login.username.empty())
        mosquitto_username_pw_set(mosq_, login.username.c_str(), login.password.c_str());
    if (!login.ca_file.empty())
        mosquitto_tls_set(mosq_, login.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    // connect_rc_ starts at -1, so any value from 0 up means the broker has answered, and only 0
    // means it accepted.
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
        auto& client = *static_cast<TestClient*>(self);
        std::lock_guard<std::mutex> lock(client.mutex_);
        client.connect_rc_ = rc;
        client.connected_ = rc == 0;
        client.arrived_.notify_all();
    });
    mosquitto_message_v5_callback_set(
        mosq_,
        [](mosquitto* m, void* self, const mosquitto_message* message,
           const mosquitto_property* properties) { on_message(m, self, message, properties); });
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int mid) {
        auto& client = *static_cast<TestClient*>(self);
        std::lock_guard<std::mutex> lock(client.mutex_);
        client.acked_.push_back(mid);
        client.arrived_.notify_all();
    });
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("test client cannot connect to port " + std::to_string(port));
    // The broker's answer is handled on this thread, so the wait below could not succeed before it
    // runs. The callbacks are set earlier so that none is missed.
    mosquitto_loop_start(mosq_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, 20s, [this] { return connect_rc_ >= 0; }) || !connected_)
        throw std::runtime_error("the broker refused the test client");
    for (const auto& pattern : subscriptions)
        mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), 1);
    // wait_for() locks mutex_ itself, and a std::mutex must not be locked twice by one thread.
    lock.unlock();
    // A round trip through the broker: the subscriptions are in place once a
    // message published after them comes back.
    const std::string marker = "tarvik-test/ready/" + next_id();
    // The marker is stored like other messages, so count() is at least 1 once the constructor
    // returns.
    mosquitto_subscribe(mosq_, nullptr, marker.c_str(), 1);
    mosquitto_publish(mosq_, nullptr, marker.c_str(), 2, "ok", 1, false);
    if (!wait_for(marker, "ok")) throw std::runtime_error("the test client's subscriptions failed");
}

TestClient::~TestClient() {
    // Disconnecting first lets the network thread end by itself, so the unforced stop can join it.
    // Only then may the handle its callbacks use be destroyed.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void TestClient::on_message(mosquitto*, void* self, const void* raw, const void* raw_properties) {
    const auto* message = static_cast<const mosquitto_message*>(raw);
    const auto* properties = static_cast<const mosquitto_property*>(raw_properties);
    auto& client = *static_cast<TestClient*>(self);
    // The library frees the message after the callback, hence the copy. It is built before
    // locking, so the mutex is held only for the append.
    Message kept;
    kept.topic = message->topic;
    if (message->payload != nullptr && message->payloadlen > 0)
        kept.payload.assign(static_cast<const char*>(message->payload),
                            static_cast<std::size_t>(message->payloadlen));
    kept.retained = message->retain;
    kept.qos = message->qos;
    void* correlation = nullptr;
    std::uint16_t size = 0;
    // The property readers return null when the property is absent, leaving the field at its
    // default. Otherwise they allocate a copy that must be freed here.
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation, &size,
                                       false) != nullptr) {
        kept.correlation.assign(static_cast<const char*>(correlation), size);
        std::free(correlation);
    }
    char* response = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &response, false) !=
        nullptr) {
        kept.response_topic = response;
        std::free(response);
    }
    std::uint32_t expiry = 0;
    if (mosquitto_property_read_int32(properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry,
                                      false) != nullptr)
        kept.expiry_s = expiry;
    std::lock_guard<std::mutex> lock(client.mutex_);
    client.messages_.push_back(std::move(kept));
    client.arrived_.notify_all();
}

void TestClient::publish(const std::string& topic, const std::string& payload, bool retain,
                         int qos) {
    int mid = 0;
    // The publish callback needs this mutex too, so mid is recorded only after wait_acked()
    // releases the lock by waiting.
    std::unique_lock<std::mutex> lock(mutex_);
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), qos, retain) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("test client cannot publish on " + topic);
    if (qos > 0) wait_acked(mid, lock);
}

void TestClient::wait_acked(int mid, std::unique_lock<std::mutex>& lock) {
    // Acknowledgements of other messages land in the same list, so the whole list is searched
    // rather than its last entry.
    arrived_.wait_for(lock, 20s, [&] {
        for (int acked : acked_)
            if (acked == mid) return true;
        return false;
    });
}

void TestClient::request(const std::string& topic, const std::string& payload,
                         const std::string& response_topic, const std::string& correlation,
                         std::optional<std::uint32_t> expiry_s, int qos) {
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC, response_topic.c_str());
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                  static_cast<std::uint16_t>(correlation.size()));
    if (expiry_s)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, *expiry_s);
    int mid = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    const int rc =
        mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, false, properties);
    // The library keeps its own copy of the properties. Freeing before the check covers the
    // throwing path too.
    mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("test client cannot publish on " + topic);
    if (qos > 0) wait_acked(mid, lock);
}

std::optional<Message> TestClient::wait_for(const std::string& topic,
                                            const std::function<bool(const std::string&)>& accept,
                                            std::chrono::milliseconds bound, std::size_t from) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<Message> found;
    // seen outlives each wakeup, so no message is tested twice: with from = 3 and 5 messages
    // stored, 3 and 4 are tested, and the next wakeup starts at 5. Messages already stored count,
    // as the condition is checked before sleeping. accept runs with mutex_ held and so must not
    // call back into this client.
    std::size_t seen = from;
    arrived_.wait_for(lock, bound, [&] {
        for (; seen < messages_.size(); ++seen) {
            if (messages_[seen].topic == topic && accept(messages_[seen].payload)) {
                found = messages_[seen];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<Message> TestClient::wait_for(const std::string& topic, const std::string& payload,
                                            std::chrono::milliseconds bound, std::size_t from) {
    return wait_for(
        topic, [&](const std::string& got) { return got == payload; }, bound, from);
}

std::vector<Message> TestClient::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

// Taken before an action and passed to wait_for() as from, this restricts the wait to messages
// that arrive later.
std::size_t TestClient::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
}

std::vector<Message> TestClient::on(const std::string& topic) const {
    std::vector<Message> found;
    // messages() locks and returns a copy, so the filtering runs without the mutex and keeps
    // arrival order.
    for (const auto& message : messages()) {
        if (message.topic == topic) found.push_back(message);
    }
    return found;
}

}  // namespace tarvik::test
