/*
 * Checks a remote board in four steps, each resting on the one before: the URL and settings give
 * what the link is built from, and the link then supplies the availability and carries one
 * exchange. A step starts out failed and is marked ok only once its check passes, so an early
 * return leaves the failed step last in the list. Exceptions from parsing, loading settings and
 * connecting become that step's detail.
 */
#include "remote_probe.h"

#include <cstring>
#include <memory>

#include "config_error.h"
#include "core/protocol.hpp"
#include "remote_link.h"
#include "tarvik/board.hpp"

namespace tarvik::remote {
namespace {

// The next step; its reference holds until the one after begins.
ProbeStep& begin(std::vector<ProbeStep>& steps, const char* name) {
    steps.emplace_back();
    steps.back().name = name;
    return steps.back();
}

}  // namespace

std::vector<ProbeStep> probe_remote_board(const std::string& url) {
    std::vector<ProbeStep> steps;
    ProbeStep& settings_step = begin(steps, "settings");
    // Declared outside the try because the later steps need both: the link is built from them, and
    // the broker and bridge texts quote the parsed URL.
    RemoteUrl parsed;
    ClientSettings settings;
    try {
        parsed = parse_remote_url(url);
        settings = load_client_settings(parsed.username);
    } catch (const std::exception& error) {
        settings_step.detail = error.what();
        return steps;
    }
    settings_step.ok = true;
    settings_step.detail = settings.mqtt.username.empty()
                               ? "no user name (anonymous)"
                               : "user '" + settings.mqtt.username + "' from " +
                                     settings.user_source +
                                     (settings.password_source.empty()
                                          ? ", no password"
                                          : ", password from " + settings.password_source);
    settings_step.warnings = settings.warnings;

    ProbeStep& broker_step = begin(steps, "broker");
    // Owned here, so every return below destroys the link and with it the probe's connection.
    std::unique_ptr<RemoteLink> link;
    try {
        link = std::make_unique<RemoteLink>(url, parsed, settings);
    } catch (const std::exception& error) {
        broker_step.detail = error.what();
        return steps;
    }
    broker_step.ok = true;
    broker_step.detail = "connected to " + mqtt::broker_address(parsed.broker) + " as " +
                         link->client_id() + "; reading " + link->reply_topic();

    ProbeStep& bridge_step = begin(steps, "bridge");
    switch (link->availability()) {
        case Availability::online:
            bridge_step.ok = true;
            bridge_step.detail = link->availability_topic() + " says online";
            break;
        case Availability::offline:
            bridge_step.detail = link->availability_topic() + " says offline";
            return steps;
        // Kept apart from offline so that the text can point to a wrong board name or a bridge
        // that never announced itself.
        case Availability::unknown:
            bridge_step.detail = "no bridge serves " + parsed.board + " (nothing on " +
                                 link->availability_topic() + ")";
            return steps;
    }

    ProbeStep& exchange_step = begin(steps, "exchange");
    // Both are set before the exchange they govern; the bound keeps a silent board from holding up
    // the probe.
    link->set_bound(std::chrono::seconds(2));
    link->set_reply_check(true);
    const std::uint8_t request[] = {0};
    const core::Status status =
        link->exchange(protocol::kBoardAddress, protocol::code(protocol::Command::product_id),
                       request, sizeof request, 0);
    if (status != core::Status::ok) {
        exchange_step.detail = link->problem();
        return steps;
    }
    const core::ReplyFrame& reply = link->reply();
    exchange_step.ok = true;
    // The text ends at the first zero byte or at reply.length, whichever comes first, so a payload
    // without a terminator is not read past its end: the four bytes 'v', '1', 0, 0 give "v1".
    exchange_step.detail =
        "the board answered: " +
        std::string(reinterpret_cast<const char*>(reply.payload),
                    strnlen(reinterpret_cast<const char*>(reply.payload), reply.length));
    return steps;
}

}  // namespace tarvik::remote
