// The board as the page shows it: one board of the bridge's configuration,
// served by the bridge's runner (Board and Watcher, recovery, commands in
// their turn), with its entities' last states, whether it is online, and
// every change passed to the open event streams.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_runner.h"
#include "config.h"
#include "event_stream.h"

namespace tarvik::web {

// What became of a command: the HTTP status and the JSON answer.
struct CommandAnswer {
    int status = 200;
    nlohmann::json body;
};

class LiveBoard : public mqtt::BoardEvents {
  public:
    // The most streams open at once; more are refused (each holds a thread).
    static constexpr std::size_t kMaxStreams = 20;
    // How often the board's counters go out as a stats event.
    static constexpr std::chrono::seconds kStatsInterval{2};

    explicit LiveBoard(mqtt::BoardConfig config, bool read_only = false);
    ~LiveBoard() override;
    LiveBoard(const LiveBoard&) = delete;
    LiveBoard& operator=(const LiveBoard&) = delete;

    void start();
    // Ends the streams, then the runner (it finishes at most one exchange).
    void stop();

    // The board and every entity with its current value (GET /api/board).
    nlohmann::json snapshot() const;
    // A new stream whose first events are the availability and the current
    // states; nullptr when kMaxStreams are open.
    std::shared_ptr<EventStream> subscribe();
    void unsubscribe(const std::shared_ptr<EventStream>& stream);
    // A command for entity `name` with the JSON value `value`, by the
    // bridge's rules; waits until the board has carried it out.
    CommandAnswer command(const std::string& name, const nlohmann::json& value);
    const mqtt::BoardConfig& config() const { return config_; }

  private:
    // mqtt::BoardEvents, from the runner's and the watcher's threads.
    void board_online(const std::string& identification) override;
    void board_offline(const std::string& why) override;
    void state_changed(std::size_t entity, unsigned value) override;
    void command_failed(std::size_t entity, const std::string& payload,
                        const std::string& why) override;

    // With mutex_ held.
    nlohmann::json entity_json(std::size_t entity) const;
    nlohmann::json availability_json() const;
    nlohmann::json stats_json() const;
    void broadcast(const std::string& name, const nlohmann::json& event);
    void stats_loop();

    const mqtt::BoardConfig config_;
    const bool read_only_;
    std::unique_ptr<mqtt::BoardRunner> runner_;

    mutable std::mutex mutex_;
    bool online_ = false;
    std::string identification_;
    std::string offline_reason_ = "not connected yet";
    std::vector<std::optional<unsigned>> states_;
    std::vector<std::uint64_t> presses_;
    std::vector<std::shared_ptr<EventStream>> streams_;
    std::uint64_t last_exchanges_ = 0;
    bool stopping_ = false;
    std::condition_variable stop_wake_;
    std::thread stats_thread_;
};

// An entity's state as JSON: a number, or the bridge's ON/OFF text.
nlohmann::json state_value(mqtt::EntityKind kind, unsigned value);

}  // namespace tarvik::web
