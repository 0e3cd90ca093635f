#include "remote_link.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "config_error.h"
#include "connection_problem.h"
#include "core/protocol.hpp"
#include "core/reply_check.hpp"
#include "exchange_json.h"
#include "exchange_request.h"
#include "random_bytes.h"
#include "tarvik/board.hpp"
#include "tarvik/operations.hpp"

namespace tarvik::remote {
namespace {

using core::Status;

constexpr int kRefused = 0x80;  // MQTT 5 reason codes from here on are failures

std::string quoted(const std::string& url) {
    return "'" + url + "'";
}

// Unique per link: host, process, a counter and a random part (a process id
// comes back after a restart). Only [A-Za-z0-9_-]: it is a topic level too.
std::string make_client_id() {
    static std::atomic<unsigned> counter{0};
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string name;
    for (const char* c = host; *c != '\0' && name.size() < 32; ++c) {
        const bool ok = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                        (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
        name += ok ? *c : '_';
    }
    if (name.empty()) name = "host";
    return "tarvik-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
           "-" + broker::random_hex().substr(0, 8);
}

std::uint32_t expiry_for(std::chrono::microseconds bound) {
    if (bound.count() <= 0) return 0;  // none: the bridge's default holds
    const auto seconds = (bound.count() + 999999) / 1000000;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(seconds, 0xFFFFFFFF));
}

}  // namespace

RemoteLink::RemoteLink(std::string url, RemoteUrl parsed, ClientSettings settings)
    : url_(std::move(url)),
      parsed_(std::move(parsed)),
      settings_(std::move(settings)),
      topics_(settings_.mqtt.base_topic, parsed_.board),
      client_id_(make_client_id()),
      owner_(getpid()) {
    if (auto failure = connect()) {
        disconnect();
        throw PortError(quoted(url_) + ": cannot open: " + failure->text, failure->error);
    }
}

RemoteLink::~RemoteLink() {
    disconnect();
}

void RemoteLink::close() {
    closed_ = true;
    disconnect();
}

void RemoteLink::disconnect() {
    if (getpid() != owner_) {
        // A child's copy: the thread is the parent's, and so is the socket
        // a clean disconnect would write to.
        (void)connection_.release();
        return;
    }
    // Joins the network thread, whose handlers take mutex_.
    connection_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = Phase::down;
}

Availability RemoteLink::availability() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return availability_;
}

std::string RemoteLink::offline_text() const {
    // The same `offline` comes from the bridge for a board it cannot reach
    // and from the broker, as the bridge's will, for a bridge it lost: the
    // message holds for both.
    return "board " + parsed_.board + " is offline, says " + availability_topic() +
           " (the bridge cannot reach the board, or the broker lost the bridge)";
}

std::string RemoteLink::who() const {
    return settings_.mqtt.username.empty() ? std::string("anonymous clients")
                                           : "user '" + settings_.mqtt.username + "'";
}

std::optional<RemoteLink::Failure> RemoteLink::connect() {
    const std::string broker = mqtt::broker_address(parsed_.broker);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        phase_ = Phase::connecting;
        connack_ = -1;
        subacks_.clear();
        pubacks_.clear();
        availability_ = Availability::unknown;
        awaited_.clear();
        answers_.clear();
        may_publish_ = false;
    }
    const mqtt::ClientSetup connection =
        mqtt::client_setup_for(settings_.mqtt, parsed_.broker, client_id_, settings_.password);

    ConnectionHandlers handlers;
    handlers.connected = [this](int reason) {
        std::lock_guard<std::mutex> lock(mutex_);
        connack_ = reason;
        changed_.notify_all();
    };
    handlers.ended = [this](int rc, int error) {
        std::lock_guard<std::mutex> lock(mutex_);
        phase_ = Phase::down;
        ended_rc_ = rc;
        ended_error_ = error;
        changed_.notify_all();
    };
    handlers.subscribed = [this](int mid, int reason) {
        std::lock_guard<std::mutex> lock(mutex_);
        subacks_[mid] = reason;
        changed_.notify_all();
    };
    handlers.published = [this](int mid, int reason) {
        std::lock_guard<std::mutex> lock(mutex_);
        pubacks_[mid] = reason;
        if (reason < kRefused) may_publish_ = true;
        changed_.notify_all();
    };
    const std::string availability_topic = this->availability_topic();
    handlers.message = [this, availability_topic](const std::string& topic, std::string payload,
                                                  std::string correlation) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (topic == availability_topic) {
            availability_ = broker::availability_of(payload);
            changed_.notify_all();
            return;
        }
        // Answers to requests given up on are dropped here: only the one
        // awaited is kept, by its correlation data, never by its order.
        if (!awaited_.empty() && correlation == awaited_ && answers_.size() < kKeptAnswers) {
            answers_.push_back(std::move(payload));
            changed_.notify_all();
        }
    };

    const auto deadline = std::chrono::steady_clock::now() + kConnectBound;
    try {
        connection_ = std::make_unique<BrokerConnection>(connection, std::move(handlers));
    } catch (const ConnectionError& error) {
        return Failure{error.what(), error.error()};
    }

    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return connack_ >= 0 || phase_ == Phase::down; });
    if (connack_ < 0) {
        if (phase_ == Phase::down) {
            const int rc = ended_rc_;
            const int error = ended_error_;
            // Finding out may take a connection of its own: not under the lock.
            lock.unlock();
            const mqtt::ConnectionProblem problem = mqtt::connection_problem(rc, error, connection);
            return Failure{"cannot reach the broker " + broker + ": " + problem.text,
                           problem.error};
        }
        return Failure{"the broker " + broker + " did not answer within " +
                           std::to_string(kConnectBound.count()) + " s",
                       ETIMEDOUT};
    }
    if (connack_ != 0) {
        mqtt::LoginOrigin login;
        login.user = settings_.mqtt.username;
        login.user_source = settings_.user_source;
        login.password_source = settings_.password_source;
        login.user_hint = "$TARVIK_MQTT_USERNAME, or username in " + settings_.config_file;
        login.password_hint =
            "$TARVIK_MQTT_PASSWORD_FILE or password_file in " + settings_.config_file;
        return Failure{mqtt::refused_login(broker, login, connack_), EACCES};
    }
    lock.unlock();

    // In this order: the broker handles a client's packets in turn, so once
    // the second SUBACK is in, the availability's retained message (sent
    // after the first SUBACK) has arrived too.
    const std::string topics[] = {availability_topic, reply_topic()};
    // Answers come at most once, as the bridge sends them.
    const mqtt::Delivery deliveries[] = {mqtt::Delivery::at_least_once,
                                         mqtt::Delivery::at_most_once};
    int mids[2] = {};
    for (int i = 0; i < 2; ++i) {
        const auto mid = connection_->subscribe(topics[i], deliveries[i]);
        if (!mid) return Failure{"lost the connection to the broker " + broker, ECONNRESET};
        mids[i] = *mid;
    }
    lock.lock();
    changed_.wait_until(lock, deadline,
                        [&] { return subacks_.count(mids[1]) != 0 || phase_ == Phase::down; });
    if (phase_ == Phase::down)
        return Failure{"lost the connection to the broker " + broker, ECONNRESET};
    if (subacks_.count(mids[1]) == 0) {
        return Failure{"the broker " + broker + " did not confirm the subscriptions within " +
                           std::to_string(kConnectBound.count()) + " s",
                       ETIMEDOUT};
    }
    for (int i = 0; i < 2; ++i) {
        const auto found = subacks_.find(mids[i]);
        if (found == subacks_.end() || found->second >= kRefused) {
            return Failure{
                "the broker does not let " + who() + " read " + topics[i] + ": check its ACL",
                EACCES};
        }
    }
    phase_ = Phase::up;
    return std::nullopt;
}

Status RemoteLink::fail(Status status, std::string problem, int error) {
    problem_ = std::move(problem);
    error_ = error;
    return status;
}

void RemoteLink::tap(bool sent, std::uint8_t address, std::uint8_t command,
                     const std::uint8_t* payload, std::size_t length) {
    if (!tap_) return;
    std::uint8_t frame[protocol::kMaxFrame];
    const std::size_t size = protocol::encode(frame, address, command, payload, length);
    tap_(sent, frame, size, true);
}

Status RemoteLink::exchange(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                            std::size_t length, std::size_t result_length) {
    reply_ = core::ReplyFrame{};
    problem_.clear();
    error_ = 0;
    if (closed_) return fail(Status::port_lost, "the board is closed", EBADF);
    if (getpid() != owner_) {
        return fail(Status::port_lost,
                    "the connection to the broker was made before fork(): it stays the "
                    "parent's, and a child must open a Board of its own",
                    EBADFD);
    }
    if (length > protocol::kMaxPayload)
        return fail(Status::invalid_request, "payload over 255 bytes", EINVAL);

    const std::string broker = mqtt::broker_address(parsed_.broker);
    bool up = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        up = connection_ != nullptr && phase_ == Phase::up;
    }
    if (!up) {
        // Once, at once and bounded: a program that calls again decides
        // for itself how often to retry.
        disconnect();
        if (auto failure = connect()) {
            disconnect();
            return fail(Status::port_lost, failure->text, failure->error);
        }
    }
    // Random, so that no other client can answer in the bridge's name by
    // guessing the next one.
    const std::string correlation = broker::random_bytes(kCorrelationBytes);
    mqtt::Delivery delivery = mqtt::Delivery::at_most_once;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (availability_ == Availability::offline)
            return fail(Status::port_lost, offline_text(), ENODEV);
        if (availability_ == Availability::unknown) {
            // A broker may grant a subscription and still deliver nothing
            // its ACL keeps from the user (Mosquitto does).
            return fail(Status::port_lost,
                        "no bridge serves " + parsed_.board + " on " + broker + " (nothing on " +
                            availability_topic() +
                            (settings_.mqtt.username.empty()
                                 ? std::string()
                                 : ", or the broker's ACL does not let " + who() + " read it") +
                            ")",
                        ENODEV);
        }
        awaited_ = correlation;
        answers_.clear();
        pubacks_.clear();
        // Until the broker has acknowledged one request on this connection,
        // requests go at least once, so that one its ACL refuses is told
        // apart from one nobody answers; then at most once. The bridge
        // takes them at most once either way.
        delivery = may_publish_ ? mqtt::Delivery::at_most_once : mqtt::Delivery::at_least_once;
    }
    // Whatever ends the wait (an exception from the hook or the tap
    // included), a late answer to this request is not kept.
    struct Forget {
        RemoteLink& link;
        ~Forget() {
            std::lock_guard<std::mutex> lock(link.mutex_);
            link.awaited_.clear();
            link.answers_.clear();
        }
    } forget{*this};

    // The bridge starts the request no later than this link gives up on it.
    const core::Deadline deadline = core::Deadline::after(bound_);
    UserProperties properties;
    if (deadline.bounded()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline.when() - std::chrono::steady_clock::now());
        properties.emplace_back(broker::kTimeoutProperty,
                                std::to_string(std::max<std::int64_t>(left.count(), 0)));
    }
    const auto mid = connection_->publish(
        exchange_topic(), broker::request_text({address, command, {payload, payload + length}}),
        reply_topic(), correlation, expiry_for(bound_), properties, delivery);
    if (!mid) {
        disconnect();
        return fail(Status::port_lost, "lost the connection to the broker " + broker, ECONNRESET);
    }
    ++stats_.exchanges;
    tap(true, address, command, payload, length);
    core::ExpectedReply expected{command, -1, result_length};
    // Byte 0 of a pin operation's reply echoes the pin: an answer for
    // another pin is not this request's.
    const OperationInfo* op = find_operation(command);
    if (op != nullptr && op->takes_pin() && length > 0) expected.pin = payload[0];
    return wait_for_answer(expected, *mid, deadline);
}

Status RemoteLink::wait_for_answer(const core::ExpectedReply& expected, int mid,
                                   const core::Deadline& deadline) {
    const std::string broker = mqtt::broker_address(parsed_.broker);
    const auto began = std::chrono::steady_clock::now();
    auto report_at = began + core::kHookInterval;
    // Why the last answer that came was not this request's.
    std::string skipped;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto wake = deadline.bounded() ? std::min(deadline.when(), report_at) : report_at;
        const auto refused = [&] {
            const auto puback = pubacks_.find(mid);
            return puback != pubacks_.end() && puback->second >= kRefused;
        };
        // The bridge saying the board is offline (or its will saying so)
        // ends the wait at once: no answer is coming.
        const auto offline = [&] { return availability_ == Availability::offline; };
        changed_.wait_until(lock, wake, [&] {
            return !answers_.empty() || phase_ == Phase::down || refused() || offline();
        });
        if (!answers_.empty()) {
            const std::string text = std::move(answers_.front());
            answers_.pop_front();
            lock.unlock();
            std::string other;
            const Status status = take_answer(text, expected, other);
            if (other.empty()) return status;
            // As on the serial line: an answer to another request is passed
            // over, and the wait goes on.
            skipped = std::move(other);
            lock.lock();
            continue;
        }
        if (offline()) {
            lock.unlock();
            return fail(Status::port_lost, offline_text(), ENODEV);
        }
        if (refused()) {
            const int reason = pubacks_[mid];
            lock.unlock();
            return fail(Status::port_lost,
                        "the broker does not let " + who() + " publish to " + exchange_topic() +
                            " (" + mosquitto_reason_string(reason) + "): check its ACL",
                        EACCES);
        }
        if (phase_ == Phase::down) {
            lock.unlock();
            disconnect();
            return fail(Status::port_lost, "lost the connection to the broker " + broker,
                        ECONNRESET);
        }
        const auto now = std::chrono::steady_clock::now();
        if (deadline.passed(now)) {
            lock.unlock();
            if (!skipped.empty()) return fail(Status::rejected, skipped, EBADMSG);
            ++stats_.timeouts;
            // The bridge starts no request after its deadline, but one it
            // started just before may still be carried out.
            return fail(
                Status::timeout,
                "no answer from the bridge for board " + parsed_.board + " within " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::milliseconds>(bound_).count()) +
                    " ms (is remote = true set for it?); the request may still have reached "
                    "the board",
                ETIMEDOUT);
        }
        if (now >= report_at) {
            lock.unlock();
            const bool go_on =
                !hook_ || hook_(std::chrono::duration_cast<std::chrono::milliseconds>(now - began));
            if (!go_on) return fail(Status::cancelled, "the wait was cancelled", ECANCELED);
            report_at = std::chrono::steady_clock::now() + core::kHookInterval;
            lock.lock();
        }
    }
}

Status RemoteLink::take_answer(const std::string& text, const core::ExpectedReply& expected,
                               std::string& skipped) {
    using broker::ExchangeError;
    broker::Answer answer;
    std::string problem;
    if (!broker::parse_answer(text, answer, problem))
        return fail(Status::port_lost, problem, EPROTO);
    if (!answer.reply) {
        std::string message =
            answer.message.empty() ? "the bridge answered " + answer.kind : answer.message;
        switch (answer.error) {
            case ExchangeError::timeout:
                ++stats_.timeouts;
                return fail(Status::timeout, message, ETIMEDOUT);
            case ExchangeError::checksum:
                ++stats_.bad_checksums;
                return fail(Status::bad_checksum, message, EBADMSG);
            case ExchangeError::reply:
                return fail(Status::short_reply, message, EBADMSG);
            case ExchangeError::invalid:
                return fail(Status::invalid_request, message, EINVAL);
            case ExchangeError::busy:
                return fail(Status::port_lost, message, EBUSY);
            case ExchangeError::port:
            case ExchangeError::offline:
                break;
        }
        // port, offline, and any kind this client does not know.
        return fail(Status::port_lost, message, ENODEV);
    }
    const broker::Frame& frame = *answer.reply;
    reply_.has_header = true;
    reply_.has_payload = true;
    reply_.address = frame.address;
    reply_.command = frame.command;
    reply_.length = frame.payload.size();
    std::copy(frame.payload.begin(), frame.payload.end(), reply_.payload);
    tap(false, reply_.address, reply_.command, reply_.payload, reply_.length);
    switch (core::reply_fit(reply_, expected, reply_check_)) {
        case core::ReplyFit::other_request:
            ++stats_.rejected_replies;
            if (reply_.command != expected.command) {
                skipped = "only replies to another command arrived (last: command " +
                          std::to_string(reply_.command) + ")";
            } else {
                skipped = "only replies for another pin arrived (last: " +
                          (reply_.length == 0 ? std::string("no pin")
                                              : "pin " + std::to_string(reply_.payload[0])) +
                          ")";
            }
            return Status::rejected;
        case core::ReplyFit::too_short:
            return fail(Status::short_reply,
                        "the board's reply holds " + std::to_string(reply_.length) +
                            " payload bytes, " + std::to_string(expected.result_length) + " needed",
                        EBADMSG);
        case core::ReplyFit::answers:
            break;
    }
    return Status::ok;
}

std::unique_ptr<core::BoardLink> open_remote_link(const std::string& url) {
    RemoteUrl parsed = parse_remote_url(url);
    ClientSettings settings;
    try {
        settings = load_client_settings(parsed.username);
    } catch (const mqtt::ConfigError& error) {
        throw PortError(quoted(url) + ": cannot open: " + error.what(), EINVAL);
    }
    return std::make_unique<RemoteLink>(url, std::move(parsed), std::move(settings));
}

}  // namespace tarvik::remote
