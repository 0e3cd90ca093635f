/*
 * Splits ADDR:PORT text into a host and a port, and decides whether a host is loopback. Startup
 * and the check of a request's Host header share one loopback test, so both follow the same rule.
 * Hosts are judged as text and never looked up; localhost is the one name accepted.
 */
#include "listen_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace tarvik::web {
namespace {

bool is_loopback_name(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

std::optional<ListenAddress> parse_listen_address(const std::string& text, std::string& problem) {
    ListenAddress address;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            problem = "expected [ADDR]:PORT";
            return std::nullopt;
        }
        // In [::1]:8080 the bracket closes at index 4, so the host is the 3 characters from 1 and
        // the port starts at 6.
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // A second colon means IPv6 without brackets, where ::1:8080 could be read two ways.
        if (colon == std::string::npos || text.find(':') != colon) {
            problem = "expected ADDR:PORT (or [ADDR]:PORT for IPv6)";
            return std::nullopt;
        }
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    in_addr v4{};
    in6_addr v6{};
    if (address.host != "localhost" && inet_pton(AF_INET, address.host.c_str(), &v4) != 1 &&
        inet_pton(AF_INET6, address.host.c_str(), &v6) != 1) {
        problem = "'" + address.host + "' is not an IP address";
        return std::nullopt;
    }
    // 80x stops before the end and is refused; -1 and 70000 are read but fail the range check.
    // Port 0 passes.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() ||
        address.port < 0 || address.port > 65535) {
        problem = "'" + port + "' is not a port (0-65535)";
        return std::nullopt;
    }
    address.loopback = is_loopback_name(address.host);
    return address;
}

bool is_loopback_host(const std::string& host_header) {
    std::string host = host_header;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return false;
        host = host.substr(1, close - 1);
    } else {
        const auto colon = host.find(':');
        // A bare ::1 is cut at its first colon to an empty host, which is not loopback; IPv6 needs
        // its brackets here.
        if (colon != std::string::npos) host = host.substr(0, colon);
    }
    return is_loopback_name(host);
}

}  // namespace tarvik::web
