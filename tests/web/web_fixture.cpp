/*
 * Starts tarvik-web as a child process for a test and talks to it over HTTP. start_web() must come
 * first: it learns the port from the server's log, and client(), command(), board_json() and
 * wait_online() depend on that port.
 */
#include "web_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <thread>

#include "durations.h"

namespace tarvik::test {

using namespace std::chrono_literals;

const char* const kWeb = TARVIK_WEB;

void WebTest::start_web(const std::vector<std::string>& args, bool online) {
    std::vector<std::string> all{"-d", device_.empty() ? board_.path() : device_};
    bool listens = false;
    for (const std::string& arg : args) listens = listens || arg == "--listen";
    // Port 0 lets the system pick a free one, so tests can run side by side.
    if (!listens) all.insert(all.end(), {"--listen", "127.0.0.1:0"});
    all.insert(all.end(), args.begin(), args.end());
    // A log of its own for each start: the port is read from it.
    web_ = std::make_unique<BridgeProcess>(kWeb, all,
                                           file("web" + std::to_string(++starts_) + ".log"));
    ASSERT_TRUE(web_->wait_for_log("serving ")) << web_->log();
    std::smatch match;
    const std::string log = web_->log();
    // The port is the digits between a colon and the slash after them: ":40123/" gives 40123.
    ASSERT_TRUE(std::regex_search(log, match, std::regex(R"( on https?://[^ ]*:(\d+)/)"))) << log;
    port_ = std::stoi(match[1]);
    // Callers pass false where a plain request without a login cannot read /api/board.
    if (online) {
        ASSERT_TRUE(wait_online(true)) << web_->log();
    }
}

httplib::Client WebTest::client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(kHangRoom);
    return client;
}

httplib::Result WebTest::command(const std::string& entity, const std::string& body) const {
    return client().Post("/api/entity/" + entity, {{"Origin", origin()}}, body, "application/json");
}

nlohmann::json WebTest::board_json() const {
    auto res = client().Get("/api/board");
    if (!res || res->status != 200) {
        // ADD_FAILURE, as ASSERT cannot be used in a function that returns a value.
        ADD_FAILURE() << "GET /api/board: " << (res ? res->body : httplib::to_string(res.error()));
        return nullptr;
    }
    return nlohmann::json::parse(res->body);
}

bool WebTest::wait_online(bool online) const {
    const auto give_up = std::chrono::steady_clock::now() + hang_bound(1s);
    while (std::chrono::steady_clock::now() < give_up) {
        // No answer, or a status other than 200, counts as neither online nor offline; the loop
        // just asks again.
        if (auto res = client().Get("/api/board"); res && res->status == 200) {
            if (nlohmann::json::parse(res->body)["online"] == online) return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace tarvik::test
