/*
 * Splits a broker URL into TLS flag, host and port, and joins host and port again for messages.
 * Parsing works inwards: the scheme sets TLS and the default port, one trailing slash is dropped,
 * forbidden characters are refused, and the host is then separated from the port. The first check
 * that fails fills the problem text and returns nullopt.
 */
#include "broker_url.h"

#include <charconv>

namespace tarvik::mqtt {

std::optional<BrokerUrl> parse_broker_url(const std::string& url, std::string& problem) {
    BrokerUrl broker;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        broker.tls = true;
        broker.port = 8883;
    } else {
        problem = "expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // Tested before the path, so a URL with both a login and a path gets the message about the
    // login. The text never repeats the URL, which may hold a password.
    if (rest.find('@') != std::string::npos) {
        problem = "no user or password in the URL: use username and password_file";
        return std::nullopt;
    }
    if (rest.find('/') != std::string::npos || rest.find('?') != std::string::npos) {
        problem = "expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT], without a path";
        return std::nullopt;
    }
    std::string host = rest;
    std::string port;
    bool has_port = false;
    if (!rest.empty() && rest.front() == '[') {  // [IPv6 address]
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            problem = "an IPv6 address without its ']'";
            return std::nullopt;
        }
        // For "[::1]:8884" the bracket closes at index 4, so the host is "::1" and the port starts
        // at index 6.
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                problem = "expected :PORT after the address";
                return std::nullopt;
            }
            port = rest.substr(close + 2);
            has_port = true;
        }
    } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        has_port = true;
    }
    if (host.empty()) {
        problem = "no host name";
        return std::nullopt;
    }
    if (has_port) {
        int value = 0;
        // from_chars stops at the first character that is no digit, so "80x" fails the end test;
        // "host:" fails as empty instead of taking the default port.
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value < 1 ||
            value > 65535) {
            problem = "the port must be a number 1-65535";
            return std::nullopt;
        }
        broker.port = value;
    }
    broker.host = host;
    return broker;
}

std::string broker_address(const BrokerUrl& broker) {
    // The parser strips the brackets, so they are put back here: "::1" with 8883 reads
    // "[::1]:8883".
    const bool ipv6 = broker.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + broker.host + "]" : broker.host) + ":" + std::to_string(broker.port);
}

}  // namespace tarvik::mqtt
