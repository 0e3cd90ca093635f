// A board named by URL, served by tarvik-mqtt: the client's settings and
// login, the broker, the bridge's word on the board, and one exchange through
// it. The serial port, the Pi's serial set-up and the reset line belong to the
// bridge's machine, so they are not looked at here.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <tarvik/board.hpp>
#include <tarvik/link_schemes.hpp>

#include "core/board_link.hpp"
#include "scene.h"

#ifdef TARVIK_TOOL_REMOTE
#include "remote_probe.h"
#include "remote_url.h"
#endif

namespace tarvik::tool::doctor {
namespace {

#ifdef TARVIK_TOOL_REMOTE

const char* const kSettingsHelp =
    "the URL is mqtt://HOST[:PORT]/BOARD or mqtts://...; the login is $TARVIK_MQTT_USERNAME and "
    "the password file $TARVIK_MQTT_PASSWORD_FILE, else username and password_file in the [mqtt] "
    "table of ~/.config/tarvik/mqtt.toml (man tarvik)";

Check local_checks_skipped(const std::string& url) {
    return {"local", Status::skipped,
            url +
                " is served through a broker: its serial port, the Pi's serial set-up and the "
                "reset line are checked by tarvik doctor on the machine its bridge runs on",
            ""};
}

// What to do when a step failed; its own detail says what was found. Every
// step after the first was made with the URL read (`board` its board).
std::string fix_for(const std::string& step, const std::string& board) {
    if (step == "settings") return kSettingsHelp;
    if (step == "broker")
        return "check the broker's host and port in the URL and that it runs; a refused login: "
               "the user and password (see credentials); TLS (mqtts://): ca_file in "
               "~/.config/tarvik/mqtt.toml, or the broker's certificate";
    if (step == "bridge")
        return "start tarvik-mqtt with board " + board +
               " on the board's machine (systemctl status tarvik-mqtt), and see its log there "
               "(journalctl -u tarvik-mqtt) and tarvik doctor for the board's port";
    return "set remote = true for board " + board +
           " in the bridge's configuration; the broker's ACL must let this user write its "
           "exchange topic and read its replies";
}

// The check each step of the probe stands for, by the name scripts see.
const char* check_name(const std::string& step) {
    if (step == "settings") return "credentials";
    if (step == "exchange") return "board";
    return step == "broker" ? "broker" : "bridge";
}

std::vector<Check> probe_checks(const std::string& url) {
    std::vector<Check> checks;
    const std::vector<remote::ProbeStep> steps = remote::probe_remote_board(url);
    // Past the first step, the URL is known to be sound.
    const remote::RemoteUrl parsed =
        steps.size() > 1 ? remote::parse_remote_url(url) : remote::RemoteUrl{};
    const bool tls = parsed.broker.tls;
    for (const remote::ProbeStep& step : steps) {
        Check check{check_name(step.name), step.ok ? Status::ok : Status::problem, step.detail,
                    step.ok ? "" : fix_for(step.name, parsed.board)};
        if (step.ok && step.name == "broker")
            check.detail += tls ? ", over TLS" : ", without TLS (mqtts:// encrypts)";
        if (step.ok && step.name == "exchange") check.detail = "through the bridge, " + step.detail;
        checks.push_back(check);
        for (const std::string& warning : step.warnings)
            checks.push_back({"password_file", Status::problem, warning,
                              "chmod 600 the password file: only its owner may read it"});
    }
    // The steps after the first that failed were not made.
    const char* const all[] = {"settings", "broker", "bridge", "exchange"};
    for (std::size_t i = steps.size(); i < std::size(all); ++i)
        checks.push_back({check_name(all[i]), Status::skipped,
                          "not checked: the " + steps.back().name + " check failed", ""});
    return checks;
}

// How long an exchange through the broker takes: the identification's,
// which every board answers and which changes nothing. Tens of milliseconds
// point at a slow network or a loaded broker or bridge, which nothing else
// shows (on loopback, with a stock Mosquitto, one takes about a millisecond
// more than on the port itself).
Check round_trip(const std::string& url) {
    constexpr int kExchanges = 5;
    constexpr auto kSlow = std::chrono::milliseconds(20);
    Check check{"round_trip", Status::info, "", ""};
    std::vector<std::chrono::steady_clock::duration> times;
    try {
        tarvik::Board board(url);
        board.set_timeout(std::chrono::seconds(2));
        for (int i = 0; i < kExchanges; ++i) {
            const auto start = std::chrono::steady_clock::now();
            board.product_id();
            times.push_back(std::chrono::steady_clock::now() - start);
        }
    } catch (const std::exception& error) {
        check.status = Status::skipped;
        check.detail = std::string("not measured: ") + error.what();
        return check;
    }
    std::sort(times.begin(), times.end());
    const auto median =
        std::chrono::duration_cast<std::chrono::microseconds>(times[kExchanges / 2]);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(median.count()) / 1000.0);
    check.detail = std::string(
                       "the identification exchange (product_id) through the broker "
                       "takes ") +
                   text + " (median of " + std::to_string(kExchanges) + ")";
    if (median > kSlow)
        check.detail +=
            "; slow for one exchange: is the network between here, the broker and the bridge "
            "slow, or the broker's or the bridge's machine busy?";
    return check;
}

#endif

}  // namespace

std::vector<Check> check_remote(const std::string& url) {
#ifdef TARVIK_TOOL_REMOTE
    if (link_opener(core::scheme_of(url)) != nullptr) {
        std::vector<Check> checks{local_checks_skipped(url)};
        const std::vector<Check> probed = probe_checks(url);
        checks.insert(checks.end(), probed.begin(), probed.end());
        if (probed.back().status == Status::ok) checks.push_back(round_trip(url));
        return checks;
    }
#endif
    // No library of this program serves the scheme: the Board says why.
    Check check{"device", Status::problem, url + " cannot be opened", ""};
    try {
        tarvik::Board board(url);
    } catch (const std::exception& error) {
        check.detail = error.what();
    }
    check.fix =
        "name the board's port by its path (e.g. /dev/ttyAMA0), or a board served by tarvik-mqtt "
        "as mqtt://HOST[:PORT]/BOARD with a tarvik built with libmosquitto and toml++";
    return {check};
}

}  // namespace tarvik::tool::doctor
