#include "mqtt_link.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

#include "log.h"

namespace tarvik::mqtt {
namespace {

constexpr int kQos = 1;
constexpr unsigned kFirstRetry = 1;  // seconds
constexpr unsigned kLastRetry = 30;

// libmosquitto wants one initialisation per process before any client.
void init_library() {
    static const int once = [] {
        mosquitto_lib_init();
        return 0;
    }();
    (void)once;
}

std::string error_text(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

}  // namespace

MqttLink::MqttLink(std::string name, LinkSettings settings, LinkHandlers handlers)
    : name_(std::move(name)), settings_(std::move(settings)), handlers_(std::move(handlers)) {
    init_library();
    mosq_ = mosquitto_new(settings_.client_id.c_str(), true, this);
    if (mosq_ == nullptr) throw LinkError(name_ + ": cannot make an MQTT client");
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(mosq_, &MqttLink::on_connect);
    mosquitto_disconnect_callback_set(mosq_, &MqttLink::on_disconnect);
    mosquitto_message_callback_set(mosq_, &MqttLink::on_message);
    mosquitto_publish_callback_set(mosq_, &MqttLink::on_publish);
    mosquitto_reconnect_delay_set(mosq_, kFirstRetry, kLastRetry, true);
    if (!settings_.username.empty()) {
        mosquitto_username_pw_set(
            mosq_, settings_.username.c_str(),
            settings_.password.empty() ? nullptr : settings_.password.c_str());
    }
    if (!settings_.will_topic.empty()) {
        mosquitto_will_set(mosq_, settings_.will_topic.c_str(),
                           static_cast<int>(settings_.will_payload.size()),
                           settings_.will_payload.data(), kQos, true);
    }
    if (settings_.broker.tls) {
        const char* ca = settings_.ca_file.empty() ? nullptr : settings_.ca_file.c_str();
        // Without a CA file the system's trusted certificates verify the broker.
        const char* ca_dir = ca == nullptr ? "/etc/ssl/certs" : nullptr;
        const char* cert = settings_.cert_file.empty() ? nullptr : settings_.cert_file.c_str();
        const char* key = settings_.key_file.empty() ? nullptr : settings_.key_file.c_str();
        int rc = mosquitto_tls_set(mosq_, ca, ca_dir, cert, key, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(mosq_, settings_.insecure ? 0 : 1, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq_, settings_.insecure);
        if (rc != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(mosq_);
            throw LinkError(
                name_ + ": TLS cannot be set up (ca_file, cert_file, key_file): " + error_text(rc));
        }
        if (settings_.insecure)
            log_event(name_ + ": insecure = true: the broker's certificate is not checked");
    }
}

MqttLink::~MqttLink() {
    if (started_) mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

void MqttLink::start() {
    const int rc =
        mosquitto_connect_async(mosq_, settings_.broker.host.c_str(), settings_.broker.port,
                                static_cast<int>(settings_.keepalive));
    if (rc != MOSQ_ERR_SUCCESS) {
        reported_unreachable_ = true;
        log_event(name_ + ": broker " + settings_.broker.host + ":" +
                  std::to_string(settings_.broker.port) + " unreachable (" + error_text(rc) +
                  "); retrying");
    }
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
        throw LinkError(name_ + ": cannot start the MQTT network thread");
    started_ = true;
}

bool MqttLink::publish(const std::string& topic, const std::string& payload, bool retain) {
    const int rc =
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), kQos, retain);
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttLink::subscribe(const std::string& pattern) {
    mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), kQos);
}

void MqttLink::stop(const std::string& topic, const std::string& payload, bool retain,
                    std::chrono::milliseconds bound) {
    if (!started_) return;
    if (connected_) {
        int mid = 0;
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
    const bool clean = connected_;
    mosquitto_disconnect(mosq_);
    // A connected loop ends with the disconnect; one waiting to retry is
    // cancelled rather than waited for.
    mosquitto_loop_stop(mosq_, !clean);
    started_ = false;
    connected_ = false;
}

void MqttLink::on_connect(mosquitto*, void* self, int rc) {
    auto& link = *static_cast<MqttLink*>(self);
    if (rc != 0) {
        log_event(link.name_ +
                  ": the broker refused the connection: " + mosquitto_reason_string(rc));
        return;
    }
    link.connected_ = true;
    link.reported_unreachable_ = false;
    if (link.connects_++ > 0) link.reconnects_++;
    log_event(link.name_ + ": connected to " + link.settings_.broker.host + ":" +
              std::to_string(link.settings_.broker.port) + " as " + link.settings_.client_id);
    if (link.handlers_.connected) link.handlers_.connected();
}

void MqttLink::on_disconnect(mosquitto*, void* self, int rc) {
    auto& link = *static_cast<MqttLink*>(self);
    const bool was = link.connected_.exchange(false);
    {
        std::lock_guard<std::mutex> lock(link.mutex_);
        link.delivered_.notify_all();
    }
    if (rc != 0 && was) {
        log_event(link.name_ + ": connection to the broker lost (" + error_text(rc) +
                  "); retrying");
    }
}

void MqttLink::on_message(mosquitto*, void* self, const mosquitto_message* message) {
    auto& link = *static_cast<MqttLink*>(self);
    if (!link.handlers_.message || message->topic == nullptr) return;
    std::string payload;
    if (message->payload != nullptr && message->payloadlen > 0)
        payload.assign(static_cast<const char*>(message->payload),
                       static_cast<std::size_t>(message->payloadlen));
    link.handlers_.message(message->topic, payload, message->retain);
}

void MqttLink::on_publish(mosquitto*, void* self, int mid) {
    auto& link = *static_cast<MqttLink*>(self);
    std::lock_guard<std::mutex> lock(link.mutex_);
    if (link.awaited_.erase(mid) != 0) link.delivered_.notify_all();
}

}  // namespace tarvik::mqtt
