/*
 * Owns the bridges and replaces them as a set when the configuration changes. bridges_[i] belongs
 * to config_.boards[i], and reload() relies on that pairing to find what can go on running. It
 * makes the new bridges first, then stops the old ones, hands over their state, and only then
 * starts the new ones.
 */
#include "service.h"

#include <thread>

#include "credentials.h"
#include "log.h"

namespace tarvik::mqtt {

Service::Service(ResetPulse reset, std::string version)
    : reset_(std::move(reset)), version_(std::move(version)) {}

// After an explicit stop() no bridges are left, so this one does nothing more.
Service::~Service() {
    stop();
}

std::unique_ptr<BoardBridge> Service::make_bridge(const Config& config, std::size_t board,
                                                  const Credentials& credentials) {
    return std::make_unique<BoardBridge>(config, board, client_id_for(config, board), credentials,
                                         reset_, version_);
}

void Service::start(const Config& config) {
    const Credentials credentials = read_credentials(config.mqtt);
    // Collected locally, so that a bridge that cannot be made leaves the members as they were and
    // none started.
    std::vector<std::unique_ptr<BoardBridge>> bridges;
    for (std::size_t i = 0; i < config.boards.size(); ++i)
        bridges.push_back(make_bridge(config, i, credentials));
    bridges_ = std::move(bridges);
    config_ = config;
    credentials_ = credentials;
    for (auto& bridge : bridges_) bridge->start();
}

void Service::stop_together(const std::vector<Leaving>& leaving) {
    // Every bridge hears of the stop before any is waited for; with a thread each, the wait is
    // that of the slowest, not the sum.
    for (const Leaving& one : leaving) one.bridge->request_stop();
    std::vector<std::thread> stopping;
    for (const Leaving& one : leaving) {
        stopping.emplace_back([one] { one.bridge->stop(one.keep); });
    }
    for (auto& thread : stopping) thread.join();
}

void Service::reload(const Config& config) {
    // The password file is read before anything stops, so a bad one leaves
    // the bridge as it was.
    const Credentials credentials = read_credentials(config.mqtt);
    const bool same_broker =
        same_connection(config_.mqtt, config.mqtt) && credentials.password == credentials_.password;
    // For each new board: the running bridge it keeps, or a new one.
    std::vector<std::unique_ptr<BoardBridge>> next(config.boards.size());
    // An index into bridges_, or its size for "none": with two running, {0, 2} keeps bridge 0 for
    // the first board and makes a new one for the second.
    std::vector<std::size_t> kept_from(config.boards.size(), bridges_.size());
    try {
        for (std::size_t j = 0; j < config.boards.size(); ++j) {
            for (std::size_t i = 0; i < bridges_.size(); ++i) {
                // A bridge whose session another client took over is not kept even if nothing
                // changed; it is made anew.
                if (same_broker && config_.boards[i] == config.boards[j] &&
                    client_id_for(config_, i) == client_id_for(config, j) &&
                    !bridges_[i]->taken_over())
                    kept_from[j] = i;
            }
            if (kept_from[j] == bridges_.size()) next[j] = make_bridge(config, j, credentials);
        }
    } catch (const std::exception& error) {
        // Nothing running has been touched yet; the new bridges made so far go with `next`.
        log_event(std::string("the new configuration cannot start: ") + error.what() +
                  "; going on as before");
        return;
    }
    std::vector<Leaving> leaving;
    std::size_t retired = 0;
    for (std::size_t i = 0; i < bridges_.size(); ++i) {
        bool kept = false;
        for (const std::size_t from : kept_from) kept = kept || from == i;
        if (kept) continue;
        // What its successor publishes stays; the rest of it goes.
        std::set<std::string> keep;
        // The successor is matched by name, so a renamed board counts as retired and its `keep`
        // stays empty.
        bool successor = false;
        for (std::size_t j = 0; j < config.boards.size(); ++j) {
            if (next[j] && next[j]->name() == bridges_[i]->name()) {
                keep = next[j]->retained_topics();
                successor = true;
            }
        }
        retired += successor ? 0 : 1;
        leaving.push_back({bridges_[i].get(), keep});
    }
    // The old connections end before the new ones start, because a broker drops the older of two
    // clients with the same id.
    stop_together(leaving);
    for (const Leaving& one : leaving) {
        for (auto& bridge : next) {
            // Needs the old bridge still alive; the assignment to bridges_ below destroys it.
            if (bridge && bridge->name() == one.bridge->name()) bridge->continue_from(*one.bridge);
        }
    }
    std::size_t kept = 0;
    for (std::size_t j = 0; j < next.size(); ++j) {
        // Slots still empty are the boards that keep their bridge.
        if (next[j]) continue;
        next[j] = std::move(bridges_[kept_from[j]]);
        ++kept;
    }
    // The "none" mark in kept_from is the old size, so it is saved before bridges_ changes: going
    // from two boards to three, the mark is 2, not 3.
    const std::size_t running = bridges_.size();
    bridges_ = std::move(next);
    for (std::size_t j = 0; j < bridges_.size(); ++j) {
        if (kept_from[j] == running) bridges_[j]->start();
    }
    config_ = config;
    credentials_ = credentials;
    log_event("reloaded: " + std::to_string(kept) + " of " + std::to_string(bridges_.size()) +
              " boards kept as they were, " + std::to_string(retired) + " retired");
}

void Service::stop() {
    std::vector<Leaving> leaving;
    // No set of topics at all, unlike reload(), which passes one even when it is empty.
    for (auto& bridge : bridges_) leaving.push_back({bridge.get(), std::nullopt});
    stop_together(leaving);
    bridges_.clear();
}

void Service::publish_stats() {
    for (auto& bridge : bridges_) bridge->publish_stats();
}

}  // namespace tarvik::mqtt
