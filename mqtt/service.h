// The running bridge: one BoardBridge per configured board, started,
// reloaded and stopped together.
#pragma once

#include <memory>
#include <optional>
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
    // Stops every board and starts the new configuration; boards it no longer
    // has are retired (their entities removed from Home Assistant). When the
    // new one cannot start, the old one is started again.
    void reload(const Config& config);
    // Every board publishes offline and disconnects, at once.
    void stop();

    void publish_stats();
    unsigned stats_interval() const { return config_.mqtt.stats_interval; }

  private:
    std::vector<std::unique_ptr<BoardBridge>> make_bridges(const Config& config);
    // With `keep`, the boards not named in it are retired.
    void stop_bridges(const std::optional<std::vector<std::string>>& keep);

    ResetPulse reset_;
    std::string version_;
    Config config_;
    std::vector<std::unique_ptr<BoardBridge>> bridges_;
};

}  // namespace tarvik::mqtt
