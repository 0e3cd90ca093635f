// The broker's address as the configuration and --broker give it:
// mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883, TLS).
#pragma once

#include <optional>
#include <string>

namespace tarvik::mqtt {

struct BrokerUrl {
    bool tls = false;
    std::string host;
    int port = 1883;
};

// nullopt with why in `problem`. A user or password in the URL is refused:
// secrets come from the password file only.
std::optional<BrokerUrl> parse_broker_url(const std::string& url, std::string& problem);

// HOST:PORT ([HOST]:PORT for an IPv6 address), for messages.
std::string broker_address(const BrokerUrl& broker);

}  // namespace tarvik::mqtt
