// Where the page is served: ADDR:PORT, with [ADDR]:PORT for IPv6.
#pragma once

#include <optional>
#include <string>

namespace tarvik::web {

struct ListenAddress {
    std::string host;  // without brackets
    int port = 0;
    // 127.0.0.0/8, ::1 or localhost: only this machine can connect.
    bool loopback = false;
};

// nullopt with why in `problem` for text that is not one.
std::optional<ListenAddress> parse_listen_address(const std::string& text, std::string& problem);

// Whether a request's Host header names this machine (a loopback name or
// address, any port): a page on another name that resolves here (DNS
// rebinding) is refused.
bool is_loopback_host(const std::string& host_header);

}  // namespace tarvik::web
