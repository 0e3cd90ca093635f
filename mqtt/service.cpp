#include "service.h"

#include <algorithm>
#include <thread>

#include "credentials.h"
#include "log.h"

namespace tarvik::mqtt {

Service::Service(ResetPulse reset, std::string version)
    : reset_(std::move(reset)), version_(std::move(version)) {}

Service::~Service() {
    stop();
}

std::vector<std::unique_ptr<BoardBridge>> Service::make_bridges(const Config& config) {
    const Credentials credentials = read_credentials(config.mqtt);
    std::vector<std::unique_ptr<BoardBridge>> bridges;
    for (std::size_t i = 0; i < config.boards.size(); ++i) {
        bridges.push_back(std::make_unique<BoardBridge>(config, i, client_id_for(config, i),
                                                        credentials, reset_, version_));
    }
    return bridges;
}

void Service::start(const Config& config) {
    bridges_ = make_bridges(config);
    config_ = config;
    for (auto& bridge : bridges_) bridge->start();
}

void Service::stop_bridges(const std::optional<std::vector<std::string>>& keep) {
    for (auto& bridge : bridges_) bridge->request_stop();
    // Each board's last message and disconnect, side by side, so that many
    // boards end as quickly as one.
    std::vector<std::thread> stopping;
    for (auto& bridge : bridges_) {
        const bool retire =
            keep && std::find(keep->begin(), keep->end(), bridge->name()) == keep->end();
        BoardBridge* one = bridge.get();
        stopping.emplace_back([one, retire] { one->stop(retire); });
    }
    for (auto& thread : stopping) thread.join();
    bridges_.clear();
}

void Service::reload(const Config& config) {
    std::vector<std::string> keep;
    for (const BoardConfig& board : config.boards) keep.push_back(board.name);
    // The password file is read before anything stops, so a bad one leaves
    // the bridge as it was.
    read_credentials(config.mqtt);
    stop_bridges(keep);
    try {
        start(config);
    } catch (const std::exception& error) {
        log_event(std::string("the new configuration cannot start: ") + error.what() +
                  "; going on with the old one");
        start(config_);
    }
}

void Service::stop() {
    stop_bridges(std::nullopt);
}

void Service::publish_stats() {
    for (auto& bridge : bridges_) bridge->publish_stats();
}

}  // namespace tarvik::mqtt
