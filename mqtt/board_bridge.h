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
    // Publishes `offline`, ends the runner, disconnects cleanly. With
    // `retire`, the board leaves for good: its discovery configs are emptied
    // so no entity of it lingers.
    void stop(bool retire);

    void publish_stats();
    const std::string& name() const { return board_.name; }

  private:
    // BoardEvents, from the runner's thread.
    void board_online(const std::string& identification) override;
    void board_offline(const std::string& why) override;
    void state_changed(std::size_t entity, unsigned value) override;
    void command_failed(std::size_t entity, const std::string& payload,
                        const std::string& why) override;

    // From the connection's thread.
    void connected();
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
    std::set<std::string> discovery_topics_;
    std::chrono::steady_clock::time_point started_;

    std::mutex mutex_;
    bool online_ = false;
    bool stopping_ = false;
    // connected() has subscribed on this connection (see there).
    bool subscribed_ = false;
    std::optional<std::string> identification_;  // once the board has told it
    std::vector<std::optional<unsigned>> states_;

    std::unique_ptr<MqttLink> link_;
    std::unique_ptr<BoardRunner> runner_;
};

// The connection of each board: the configured client id for the first, the
// id and the board's name for the others.
std::string client_id_for(const Config& config, std::size_t board);

}  // namespace tarvik::mqtt
