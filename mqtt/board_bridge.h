// One board on the broker: its own connection (whose will is the board's
// `offline`), its runner, the states it last published, and the topics it
// answers on.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board_runner.h"
#include "config.h"
#include "log_limiter.h"
#include "mqtt_link.h"
#include "topics.h"

namespace tarvik::mqtt {

// The login's secret; its user is the configuration's username.
struct Credentials {
    std::string password;
};

class BoardBridge : public BoardEvents {
  public:
    // client_id: the connection's; version: ours, for discovery.
    BoardBridge(const Config& config, std::size_t board, std::string client_id,
                const Credentials& credentials, ResetPulse reset, std::string version);
    ~BoardBridge() override;

    void start();
    // Asks the runner to end (many boards stop at once this way).
    void request_stop();
    // Ends the runner (what it still had queued is answered or refused),
    // publishes `offline` and disconnects cleanly. With `keep`, every
    // retained topic this bridge published that is not in it (the
    // discovery configs and states of entities that go) is emptied, so
    // that nothing of them lingers.
    void stop(const std::optional<std::set<std::string>>& keep);

    void publish_stats();
    const std::string& name() const { return board_.name; }
    // The retained topics of its entities: their states and discovery configs.
    std::set<std::string> retained_topics() const;
    // Before start(): this bridge serves the board `before` served until a
    // reload, and the board still has the outputs that one wrote.
    void continue_from(const BoardBridge& before);
    // Another client connected with this bridge's client id after it did:
    // the connection is not made again.
    bool taken_over() const;

  private:
    // BoardEvents, from the runner's thread.
    void board_online(const std::string& identification) override;
    void board_offline(const std::string& why) override;
    void state_changed(std::size_t entity, unsigned value) override;
    void command_failed(std::size_t entity, const std::string& payload,
                        const std::string& why) override;

    // From the connection's thread.
    void connected();
    void subscribed(int mid);
    // Another client with this client id has the session now: says so and
    // connects no more.
    void give_way();
    void message(const std::string& topic, const std::string& payload, bool retained,
                 const MessageMeta& meta);
    void handle_exchange(const std::string& payload, const MessageMeta& meta);
    void handle_set(const std::string& name, const std::string& topic, const std::string& payload,
                    bool retained);
    void refuse(const std::string& entity, const std::string& payload, const std::string& why);

    // With mutex_ held.
    void publish_states();
    void publish_discovery();

    MqttConfig mqtt_;
    BoardConfig board_;
    BoardTopics topics_;
    std::string version_;
    std::chrono::steady_clock::time_point started_;

    mutable std::mutex mutex_;
    bool online_ = false;
    bool stopping_ = false;
    // This connection has claimed the board (see subscribed()).
    bool subscribed_ = false;
    // The subscription whose SUBACK ends the look at the availability.
    int claim_mid_ = 0;
    bool claimed_before_ = false;  // by an earlier connection of this bridge
    bool other_claim_ = false;     // the availability came from another client
    bool taken_over_ = false;
    // The retained topics published, to be emptied when their entity goes.
    std::set<std::string> published_;
    std::optional<std::string> identification_;  // once the board has told it
    std::vector<std::optional<unsigned>> states_;

    // Lines about what other clients send, at a rate a flood cannot raise.
    LogLimiter refusals_;

    std::unique_ptr<MqttLink> link_;
    std::unique_ptr<BoardRunner> runner_;
};

// The connection of each board: the configured client id for the first, the
// id and the board's name for the others.
std::string client_id_for(const Config& config, std::size_t board);

}  // namespace tarvik::mqtt
