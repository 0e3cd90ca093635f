#include "remote_url.h"

#include <stdexcept>

#include "names.h"

namespace tarvik::remote {
namespace {

constexpr const char* kForm = "expected mqtt://[USER@]HOST[:PORT]/BOARD or mqtts://...";

[[noreturn]] void refuse(const std::string& why) {
    throw std::invalid_argument("remote board URL: " + why);
}

}  // namespace

RemoteUrl parse_remote_url(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) refuse(kForm);
    const std::string scheme = url.substr(0, scheme_end + 3);
    const std::string rest = url.substr(scheme_end + 3);
    const auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    RemoteUrl parsed;
    // The last '@' separates user from host, so a user name may itself contain one: a@b@pi gives
    // user a@b.
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        const std::string user = authority.substr(0, at);
        if (user.find(':') != std::string::npos) {
            refuse(
                "no password in the URL: put it in a file named by $TARVIK_MQTT_PASSWORD_FILE or "
                "by password_file in ~/.config/tarvik/mqtt.toml");
        }
        if (user.empty()) refuse("an empty user name before '@'");
        parsed.username = user;
        authority = authority.substr(at + 1);
    }
    if (slash == std::string::npos) refuse(std::string("no board name: ") + kForm);
    parsed.board = rest.substr(slash + 1);
    // Only one trailing slash is forgiven; robot1// leaves robot1/, which the name check refuses.
    if (!parsed.board.empty() && parsed.board.back() == '/') parsed.board.pop_back();
    if (!mqtt::is_valid_name(parsed.board))
        refuse("'" + parsed.board + "' is not a board name ([A-Za-z0-9_-]+)");
    std::string problem;
    const auto broker = mqtt::parse_broker_url(scheme + authority, problem);
    if (!broker) refuse(problem);
    parsed.broker = *broker;
    return parsed;
}

}  // namespace tarvik::remote
