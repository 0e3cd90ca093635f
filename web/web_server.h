// The page's HTTP(S) server: the built-in page, the board's JSON, its event
// stream and its commands, behind the checks every request passes (host,
// login, origin, sizes, time limits).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "listen_address.h"
#include "live_board.h"

namespace httplib {
class Server;
}

namespace tarvik::web {

struct ServerSettings {
    ListenAddress listen;
    std::optional<std::string> password;  // HTTP Basic login, when set
    std::string cert;                     // HTTPS when both are set
    std::string key;
};

class WebServer {
  public:
    // The largest request body (a command is a few bytes).
    static constexpr std::size_t kMaxBody = 1024;
    // Each stream gets a comment line this often, so that a dead connection
    // is found and the page knows the server is there.
    static constexpr std::chrono::seconds kHeartbeat{10};

    // Throws std::runtime_error when the certificate or the key cannot be
    // loaded or the address cannot be bound.
    WebServer(LiveBoard& board, ServerSettings settings);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // The port bound (the one asked for, or the one given for port 0).
    int port() const { return port_; }
    const char* scheme() const { return settings_.cert.empty() ? "http" : "https"; }
    void start();
    // Ends every connection and joins the server's threads.
    void stop();

  private:
    void routes();

    LiveBoard& board_;
    ServerSettings settings_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tarvik::web
