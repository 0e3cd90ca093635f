// The running bridge: one BoardBridge per configured board, started,
// reloaded and stopped together.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board_bridge.h"
#include "config.h"

namespace tarvik::mqtt {

class Service {
  public:
    Service(ResetPulse reset, std::string version);
    ~Service();

    // Throws ConfigError (the password file) or LinkError (TLS set-up).
    void start(const Config& config);
    // A board whose table, connection and password did not change goes on
    // as it was, so that its clients notice nothing. The others are stopped
    // and started anew: their entities that go are removed from Home
    // Assistant and their states emptied, and boards the new configuration
    // no longer has are retired so. When the new boards cannot be made
    // (the password file, TLS), nothing changes. Throws ConfigError before
    // anything changed.
    void reload(const Config& config);
    // Every board publishes offline and disconnects, at once.
    void stop();

    void publish_stats();
    unsigned stats_interval() const { return config_.mqtt.stats_interval; }

  private:
    // A bridge that stops, with what it keeps retained (see BoardBridge::stop).
    struct Leaving {
        BoardBridge* bridge;
        std::optional<std::set<std::string>> keep;
    };
    std::unique_ptr<BoardBridge> make_bridge(const Config& config, std::size_t board,
                                             const Credentials& credentials);
    // Each board's last messages and disconnect, side by side, so that many
    // boards end as quickly as one.
    static void stop_together(const std::vector<Leaving>& leaving);

    ResetPulse reset_;
    std::string version_;
    Config config_;
    Credentials credentials_;
    std::vector<std::unique_ptr<BoardBridge>> bridges_;
};

}  // namespace tarvik::mqtt
