// A board served by tarvik-mqtt, reached through the broker: each exchange
// is an MQTT 5 request on <base>/<board>/exchange, answered on a reply topic
// of this link's own with the request's correlation data. It behaves as
// the serial session does (bound, reply check, result length, stats, the
// frames as the wire holds them) and reports the bridge's errors as the
// statuses they stand for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

#include "availability.h"
#include "broker_connection.h"
#include "client_settings.h"
#include "core/board_link.hpp"
#include "core/reply_check.hpp"
#include "remote_url.h"
#include "topic_names.h"

namespace tarvik::remote {

// How long opening (or reconnecting in a call) may take at most.
inline constexpr std::chrono::seconds kConnectBound{5};
// Random bytes of each request's correlation data.
inline constexpr std::size_t kCorrelationBytes = 16;
// Answers with the awaited correlation data kept at once, at most.
inline constexpr std::size_t kKeptAnswers = 8;

using broker::Availability;

class RemoteLink : public core::BoardLink {
  public:
    // Connects and subscribes, within kConnectBound. Throws tarvik::PortError
    // naming the cause (broker unreachable, login refused, TLS, ACL).
    RemoteLink(std::string url, RemoteUrl parsed, ClientSettings settings);
    ~RemoteLink() override;
    RemoteLink(const RemoteLink&) = delete;
    RemoteLink& operator=(const RemoteLink&) = delete;

    core::Status exchange(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                          std::size_t length, std::size_t result_length) override;
    const core::ReplyFrame& reply() const override { return reply_; }
    int error() const override { return error_; }
    std::string problem() const override { return problem_; }
    const core::LinkStats& stats() const override { return stats_; }

    void set_bound(std::chrono::microseconds bound) override { bound_ = bound; }
    void set_reply_check(bool on) override { reply_check_ = on; }
    bool reply_check() const override { return reply_check_; }
    void set_wait_hook(core::WaitHook hook) override { hook_ = std::move(hook); }
    void set_frame_tap(core::FrameTap tap) override { tap_ = std::move(tap); }

    bool is_open() const override { return !closed_; }
    // After fork() the connection stays the parent's: in the child every
    // exchange fails (EBADFD) with nothing sent, and closing or destroying
    // the link leaves the parent's connection alone.
    void close() override;

    // What the bridge last said of the board (retained on its availability topic).
    Availability availability() const;
    const ClientSettings& settings() const { return settings_; }
    const std::string& client_id() const { return client_id_; }
    std::string availability_topic() const { return topics_.availability(); }
    std::string exchange_topic() const { return topics_.exchange(); }
    std::string reply_topic() const { return topics_.reply(client_id_); }

  private:
    struct Failure {
        std::string text;
        int error;
    };
    // A new connection with both subscriptions; the failure, if any.
    std::optional<Failure> connect();
    // Ends the connection (never under mutex_: it joins the network thread).
    void disconnect();
    core::Status wait_for_answer(const core::ExpectedReply& expected, int mid,
                                 const core::Deadline& deadline);
    // How an answer ends the exchange; with `skipped` set (why), it answers
    // another request and the wait goes on.
    core::Status take_answer(const std::string& text, const core::ExpectedReply& expected,
                             std::string& skipped);
    core::Status fail(core::Status status, std::string problem, int error);
    std::string who() const;
    std::string offline_text() const;
    void tap(bool sent, std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
             std::size_t length);

    std::string url_;
    RemoteUrl parsed_;
    ClientSettings settings_;
    broker::BoardTopicNames topics_;
    std::string client_id_;
    bool closed_ = false;
    pid_t owner_;  // the process that connected

    std::chrono::microseconds bound_{0};
    bool reply_check_ = false;
    core::WaitHook hook_;
    core::FrameTap tap_;
    core::ReplyFrame reply_;
    int error_ = 0;
    std::string problem_;
    core::LinkStats stats_;

    // What the network thread reports, under mutex_.
    enum class Phase { connecting, up, down };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Phase phase_ = Phase::down;
    int connack_ = -1;
    int ended_rc_ = 0;
    int ended_error_ = 0;
    std::map<int, int> subacks_;
    std::map<int, int> pubacks_;  // of the exchange in progress
    Availability availability_ = Availability::unknown;
    std::string awaited_;              // the correlation data of the exchange in progress
    std::deque<std::string> answers_;  // with that correlation data, not yet looked at
    // The broker acknowledged a request of this connection: its ACL lets it by.
    bool may_publish_ = false;

    // Last: its network thread uses the members above until it is joined.
    std::unique_ptr<BrokerConnection> connection_;
};

// Board("mqtt://...") and Board("mqtts://..."): parses the URL, reads the
// settings and connects. Throws std::invalid_argument (the URL) or
// tarvik::PortError.
std::unique_ptr<core::BoardLink> open_remote_link(const std::string& url);

}  // namespace tarvik::remote
