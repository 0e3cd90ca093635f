// tarvik-web: the Tarvik controller board live in a browser.
//
// Exit statuses: 0 after SIGTERM or SIGINT (or --help, --version), 1 when
// it cannot serve (address taken, certificate unreadable), 2 for a usage or
// configuration error.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config.h"
#include "listen_address.h"
#include "live_board.h"
#include "log.h"
#include "options.h"
#include "password_file.h"
#include "program_cli.h"
#include "web_server.h"

#ifdef TARVIK_WEB_REMOTE
#include "tarvik/remote.hpp"
#endif

#ifndef TARVIK_VERSION
#error "TARVIK_VERSION must be defined by the build"
#endif

namespace {

using namespace tarvik;

constexpr int kFailure = 1;
constexpr int kUsageStatus = 2;

// An explicit --device comes before the environment.
std::string default_device(const web::Options& options) {
    return options.device.empty() ? program_cli::device_from_environment() : options.device;
}

// A board served by a bridge is named by its URL's last part.
std::string default_name(const std::string& device) {
    const std::string name = device.substr(device.rfind('/') + 1);
    if (device.rfind("mqtt", 0) == 0 && mqtt::is_valid_name(name)) return name;
    return "robot1";
}

// Only an explicit --device overrides a configuration file; a device from the environment serves
// the built-in board alone. In the same way the name is left empty when a file is given without
// --name, so that the file's own name can stand.
mqtt::BoardConfig load_board(const web::Options& options) {
    const std::string device = default_device(options);
    const mqtt::ConfigOverrides overrides{
        "", options.device,
        options.name.empty() && options.config_file.empty() ? default_name(device) : options.name};
    const mqtt::Config config = options.config_file.empty()
                                    ? mqtt::default_config(overrides, "robot1", device)
                                    : mqtt::load_config_file(options.config_file, overrides);
    return config.boards.front();
}

// Runs before any thread or socket exists, so a bad address or a missing login ends the program as
// a usage error with nothing to undo.
web::ServerSettings server_settings(const web::Options& options) {
    web::ServerSettings settings;
    std::string problem;
    const auto listen = web::parse_listen_address(options.listen, problem);
    if (!listen) throw web::UsageError("--listen " + options.listen + ": " + problem);
    settings.listen = *listen;
    if (!options.password_file.empty()) {
        const mqtt::PasswordFile file = mqtt::read_password_file(options.password_file);
        if (!file.warning.empty()) mqtt::log_event(file.warning);
        settings.password = file.password;
    }
    // Anyone who can reach the port could move the servos.
    if (!settings.listen.loopback && !settings.password && !options.read_only)
        throw web::UsageError("listening on " + options.listen +
                              " (not loopback) needs --password-file or --read-only");
    settings.cert = options.cert;
    settings.key = options.key;
    return settings;
}

int serve(const web::Options& options) {
    const web::ServerSettings settings = server_settings(options);
    mqtt::BoardConfig board = load_board(options);
    // Signals are taken by this thread alone: every thread started from here
    // on inherits them blocked.
    sigset_t signals;
    // The mask must be set before the board and the server are made, because a thread copies the
    // mask of the one that starts it. A thread without it could take SIGTERM and end the process
    // without the orderly stop below.
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the browser has closed then fails with an error instead of killing
    // the process.
    signal(SIGPIPE, SIG_IGN);

    // The server keeps a reference to the board, so the board is declared first and destroyed
    // last.
    web::LiveBoard live(board, options.read_only);
    web::WebServer server(live, settings);
    live.start();
    server.start();
    // The host is stored without brackets, so they are put back for the URL: ::1 with port 8080 is
    // logged as [::1]:8080. The port comes from the server because a configured 0 is replaced by
    // the one actually bound.
    const bool v6 = settings.listen.host.find(':') != std::string::npos;
    mqtt::log_event(std::string("serving ") + board.name + " (" + board.device + ") on " +
                    server.scheme() + "://" + (v6 ? "[" : "") + settings.listen.host +
                    (v6 ? "]" : "") + ":" + std::to_string(server.port()) + "/" +
                    (options.read_only ? " read-only" : "") +
                    (settings.password ? " with a login" : ""));
    int sig = 0;
    while (sigwait(&signals, &sig) != 0) {
    }
    mqtt::log_event(std::string("stopping (") + (sig == SIGTERM ? "SIGTERM" : "SIGINT") + ")");
    // The board goes first: closing its streams lets the server threads that are sending events
    // finish, and server.stop() then has less to wait for.
    live.stop();
    server.stop();
    return 0;
}

int run(int argc, char** argv) {
    const web::Options options = web::parse_options(argc, argv);
    if (options.help) {
        std::printf("%s\n%s", web::kUsage, web::kHelp);
        return 0;
    }
    if (options.version) {
        std::printf("tarvik-web %s\n", TARVIK_VERSION);
        return 0;
    }
#ifdef TARVIK_WEB_REMOTE
    register_remote_schemes();
#endif
    // Set before serve(), which may log a password file warning before anything else happens.
    mqtt::set_log_name("tarvik-web");
    mqtt::set_verbose(options.verbose);
    return serve(options);
}

}  // namespace

int main(int argc, char** argv) {
    // UsageError is a std::exception too, so its handler has to come before the general one. It
    // alone repeats the usage text; a failure to bind or to load the certificate ends in the last
    // handler with status 1.
    try {
        return run(argc, argv);
    } catch (const tarvik::web::UsageError& error) {
        std::fprintf(stderr, "tarvik-web: %s\n%s\n", error.what(), tarvik::web::kUsage);
        return kUsageStatus;
    } catch (const tarvik::mqtt::ConfigError& error) {
        std::fprintf(stderr, "tarvik-web: %s\n", error.what());
        return kUsageStatus;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarvik-web: %s\n", error.what());
        return kFailure;
    }
}
