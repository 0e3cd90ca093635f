/*
 * Serves the page, the board's JSON, the event streams and the commands over HTTP or HTTPS. The
 * constructor binds the port and sets up the routes, so a port already taken is reported before
 * any thread starts; start() then accepts connections on a thread of its own. Each request first
 * passes the Host and login checks, then reaches a handler that asks LiveBoard for the answer. An
 * open event stream keeps one pool thread busy until the reader leaves or the board closes it.
 */
#include "web_server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <cstdlib>
#include <stdexcept>

#include "basic_auth.h"
#include "log.h"
#include "page_files.h"

namespace tarvik::web {
namespace {

using nlohmann::json;

// A thread per connection: every stream, and room for the page's other
// requests beside them.
constexpr std::size_t kThreads = LiveBoard::kMaxStreams + 8;
// A client that sends nothing for this long, or takes no data for this
// long, is dropped.
constexpr time_t kIdleSeconds = 5;
// Per connection: a stalled reader holds at most this much in the kernel
// before its writes time out (and its events wait in its own queue).
constexpr int kSendBuffer = 32 * 1024;
// The wait given to a stream's take(); when it brings nothing, the provider gets a turn to see
// whether a heartbeat is due.
constexpr auto kStreamWait = std::chrono::seconds(1);

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    // Text that is not UTF-8 is replaced rather than thrown on, so the answer still goes out.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& why) {
    send_json(res, status, {{"error", why}});
}

// Every connection of the server on `port` (not the listening socket) is
// shut down, so that the thread serving it ends at once: the library would
// otherwise wait out its idle keep-alive before it lets go.
void shut_down_connections(int port) {
    DIR* fds = opendir("/proc/self/fd");
    // Without the list nothing is shut down here, and idle connections end by their timeouts
    // instead.
    if (fds == nullptr) return;
    while (const dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips the entries . and .., which are not numbers, and the descriptor this listing
        // itself uses.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(fds)) continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        // The call fails on descriptors that are not sockets, which drops files and pipes as well
        // as the listening socket.
        if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
            listening != 0)
            continue;
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0)
            continue;
        int local_port = -1;
        if (local.ss_family == AF_INET)
            local_port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
        if (local.ss_family == AF_INET6)
            local_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
        // Accepted connections share the server's local port, while connections this program
        // opened itself have another one and are left alone. The socket is shut down but not
        // closed, because the thread serving it still owns the descriptor.
        if (local_port == port) shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    closedir(fds);
}

}  // namespace

WebServer::WebServer(LiveBoard& board, ServerSettings settings)
    : board_(board), settings_(std::move(settings)) {
    if (settings_.cert.empty()) {
        server_ = std::make_unique<httplib::Server>();
    } else {
        server_ =
            std::make_unique<httplib::SSLServer>(settings_.cert.c_str(), settings_.key.c_str());
        if (!server_->is_valid())
            throw std::runtime_error("cannot serve HTTPS with " + settings_.cert + " and " +
                                     settings_.key + " (not a certificate and its key)");
    }
    // The library takes ownership of the pool returned here.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server_->set_payload_max_length(kMaxBody);
    server_->set_read_timeout(kIdleSeconds);
    server_->set_write_timeout(kIdleSeconds);
    server_->set_keep_alive_timeout(kIdleSeconds);
    server_->set_tcp_nodelay(true);
    // This replaces the library's own socket options, so SO_REUSEADDR has to be set here; without
    // it a quick restart could fail to bind while old connections linger.
    server_->set_socket_options([](socket_t sock) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Accepted connections inherit it.
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    });
    routes();
    // Port 0 lets the system choose, and port_ then holds the real number, which the log line and
    // stop() depend on.
    if (settings_.listen.port == 0) {
        port_ = server_->bind_to_any_port(settings_.listen.host);
    } else if (server_->bind_to_port(settings_.listen.host, settings_.listen.port)) {
        port_ = settings_.listen.port;
    } else {
        port_ = -1;
    }
    if (port_ <= 0)
        throw std::runtime_error("cannot listen on " + settings_.listen.host + " port " +
                                 std::to_string(settings_.listen.port));
}

WebServer::~WebServer() {
    stop();
}

void WebServer::start() {
    // listen_after_bind() blocks until the server is stopped, so it needs its own thread.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void WebServer::stop() {
    // Covers a server that was never started as well as the destructor's call after an explicit
    // stop().
    if (!thread_.joinable()) return;
    // Accepting ends first, then the open connections are shut down, and only then is the thread
    // joined; joining earlier would wait for idle connections to time out.
    server_->stop();
    shut_down_connections(port_);
    thread_.join();
}

void WebServer::routes() {
    httplib::Server& server = *server_;
    // These go with every answer. The content policy allows only files from this server, so an
    // inline script or style in the page would be blocked by the browser.
    server.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
        {"Referrer-Policy", "no-referrer"},
    });

    // Runs before routing, so the page files, the API and unknown paths are all behind the same
    // two checks. With a loopback address the Host localhost:8080 passes and board.example:8080
    // gets 421; on other addresses the Host is not checked here.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // On loopback only this machine's names are answered: a site whose
        // name is made to resolve here (DNS rebinding) gets nothing.
        if (settings_.listen.loopback && !is_loopback_host(req.get_header_value("Host"))) {
            send_error(res, 421, "this server answers for localhost only");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (settings_.password) {
            const auto given = basic_password(req.get_header_value("Authorization"));
            if (!given || !same_secret(*given, *settings_.password)) {
                // This header is what makes a browser ask for the password.
                res.set_header("WWW-Authenticate", "Basic realm=\"tarvik-web\", charset=\"UTF-8\"");
                send_error(res, 401, "a login is needed");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Answers from send_error() already have a body and stay as they are; only the library's
        // own bare errors are given JSON text.
        if (!res.body.empty()) return;
        const char* why = res.status == 413   ? "the request body is too large"
                          : res.status == 404 ? "not found"
                          : res.status == 405 ? "method not allowed"
                                              : "not a valid request";
        send_error(res, res.status, why);
    });

    for (const PageFile& file : page_files()) {
        // The file is captured by value, so each handler keeps its own copy of the content.
        server.Get(file.path, [file](const httplib::Request&, httplib::Response& res) {
            res.set_content(file.content, file.content_type);
        });
    }

    server.Get("/api/board", [this](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, board_.snapshot());
    });

    server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        std::shared_ptr<EventStream> stream = board_.subscribe();
        if (!stream) {
            send_error(res, 503, "too many event streams are open");
            return;
        }
        // Asks a reverse proxy that knows this header to pass events on at once instead of
        // collecting them.
        res.set_header("X-Accel-Buffering", "no");
        // The provider lambda cannot change its own captures, so the time of the last write sits
        // behind a shared pointer.
        auto last = std::make_shared<std::chrono::steady_clock::time_point>(
            std::chrono::steady_clock::now());
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream, last](std::size_t, httplib::DataSink& sink) {
                std::string text = stream->take(kStreamWait);
                // Checked after the wait, so a stream closed meanwhile ends the response and
                // whatever was just taken is not sent.
                if (stream->closed()) return false;
                const auto now = std::chrono::steady_clock::now();
                if (text.empty()) {
                    // Returning true without writing makes the library call again. Any write
                    // resets the time, so heartbeats go out only on a quiet stream.
                    if (now - *last < kHeartbeat) return true;
                    // A line starting with a colon is a comment in Server-Sent Events: the browser
                    // ignores it, but writing it shows whether the reader is still there.
                    text = ":\n\n";
                }
                *last = now;
                return sink.write(text.data(), text.size());
            },
            [this, stream](bool) {
                if (const std::uint64_t dropped = stream->dropped())
                    mqtt::log_event("an event stream ended " + std::to_string(dropped) +
                                    " events behind (a slow or stalled reader)");
                // Runs however the response ended and frees the stream's place; otherwise ended
                // streams would fill the limit and subscribe() would refuse new ones.
                board_.unsubscribe(stream);
            });
    });

    server.Post(R"(/api/entity/([A-Za-z0-9_-]+))", [this](const httplib::Request& req,
                                                          httplib::Response& res) {
        // Only the page itself (or a script that says it is) may command:
        // a form or script on another site cannot send JSON with our origin.
        const std::string content_type = req.get_header_value("Content-Type");
        // Only the start is compared, so application/json; charset=utf-8 passes too.
        if (content_type.rfind("application/json", 0) != 0) {
            send_error(res, 415, "a command is a JSON body (Content-Type: application/json)");
            return;
        }
        const std::string origin = req.get_header_value("Origin");
        const std::string expected = std::string(scheme()) + "://" + req.get_header_value("Host");
        if (origin != expected) {
            send_error(res, 403,
                       origin.empty() ? "a command needs an Origin header (" + expected + ")"
                                      : "the Origin does not match this server");
            return;
        }
        // With exceptions turned off, broken JSON gives a discarded value, which is not an object
        // and so gets the 400 below. The test for "value" must stay before body["value"], since
        // reading a missing key of a const object is undefined.
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("value")) {
            send_error(res, 400, "expected {\"value\": ...}");
            return;
        }
        // Holds this thread until the board has answered or the wait runs out; the status chosen
        // by command() is sent unchanged.
        const CommandAnswer answer = board_.command(req.matches[1], body["value"]);
        send_json(res, answer.status, answer.body);
    });
}

}  // namespace tarvik::web
