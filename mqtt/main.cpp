// tarvik-mqtt: the Tarvik controller board on an MQTT broker.
//
// Exit statuses: 0 after SIGTERM or SIGINT (or --check, --help, --version),
// 1 when the bridge cannot run, 2 for a usage or configuration error.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "check_report.h"
#include "config.h"
#include "credentials.h"
#include "log.h"
#include "mqtt_link.h"
#include "options.h"
#include "program_cli.h"
#include "reset_pulse.h"
#include "service.h"

#ifndef TARVIK_VERSION
#error "TARVIK_VERSION must be defined by the build"
#endif

namespace {

using namespace tarvik::mqtt;

constexpr int kFailure = 1;
constexpr int kUsageStatus = 2;
constexpr const char* kSystemConfig = "/etc/tarvik/mqtt.toml";

// The host name as a board name: up to its first dot, other characters as _.
std::string host_board_name() {
    // The array starts zeroed and its last byte is held back, so the name ends in NUL even when
    // gethostname() cuts it short.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "tarvik";
    std::string name(host);
    // Without a dot, find() gives npos and substr() keeps the whole name; a name that begins with
    // a dot becomes empty and is replaced below.
    name = name.substr(0, name.find('.'));
    for (char& c : name) {
        if (!is_valid_name(std::string(1, c))) c = '_';
    }
    return name.empty() ? "tarvik" : name;
}

std::string default_device(const Options& options) {
    return options.device.empty() ? tarvik::program_cli::device_from_environment() : options.device;
}

// A file named in the options comes first, then the system file if it exists, then the built-in
// configuration. This runs again on SIGHUP, so a system file created after the start is picked up
// then.
Config load(const Options& options) {
    const ConfigOverrides overrides{options.broker, options.device, options.name};
    std::string file = options.config_file;
    // Tests only that the file exists: one that is there but cannot be read goes on to
    // load_config_file() instead of being passed over for the built-in configuration.
    if (file.empty() && access(kSystemConfig, F_OK) == 0) file = kSystemConfig;
    if (file.empty()) return default_config(overrides, host_board_name(), default_device(options));
    return load_config_file(file, overrides);
}

// The signals the bridge waits for. They are blocked from the first moment
// on, so that one arriving while the configuration is still being read waits
// for serve() as a later one does, and every thread the bridge starts
// inherits them blocked.
sigset_t block_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the other end has closed then fails with an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

// Starts the service and stays in the loop until SIGTERM or SIGINT. This thread sleeps in
// sigtimedwait() until a signal comes or the next stats are due, so signals are handled as
// ordinary code and not in a handler.
int serve(const Options& options, Config config, const sigset_t& signals) {
    Service service(gpio_reset_pulse(), TARVIK_VERSION);
    service.start(config);
    log_event("started (" + config.source + ", " + std::to_string(config.boards.size()) +
              (config.boards.size() == 1 ? " board)" : " boards)"));
    timespec next_stats{};
    clock_gettime(CLOCK_MONOTONIC, &next_stats);
    next_stats.tv_sec += service.stats_interval();
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // With stats off, the loop merely wakes once a second and waits again.
        timespec wait{1, 0};
        if (service.stats_interval() > 0) {
            // The nanosecond parts may differ either way: from 10.9 s to 12.1 s is 2 s minus 0.8
            // s, which is 1200000000 ns and becomes a wait of 1 s and 200000000 ns.
            const long long left_ns = (next_stats.tv_sec - now.tv_sec) * 1000000000LL +
                                      (next_stats.tv_nsec - now.tv_nsec);
            if (left_ns <= 0) {
                service.publish_stats();
                // Counted from the time that was due and not from now, so the period does not
                // drift. After a long hold-up the missed reports follow one after another.
                next_stats.tv_sec += service.stats_interval();
                continue;
            }
            wait = {static_cast<time_t>(left_ns / 1000000000LL),
                    static_cast<long>(left_ns % 1000000000LL)};
        }
        // A timeout gives -1, which matches none of the signals below, and the next pass works out
        // the wait afresh.
        const int sig = sigtimedwait(&signals, nullptr, &wait);
        if (sig == SIGTERM || sig == SIGINT) {
            log_event(std::string("stopping (") + (sig == SIGTERM ? "SIGTERM" : "SIGINT") + ")");
            service.stop();
            return 0;
        }
        if (sig == SIGHUP) {
            try {
                // A ConfigError from load() comes before the service is touched, so a bad file
                // leaves the running configuration in place.
                Config fresh = load(options);
                log_event("reloading " + fresh.source);
                service.reload(fresh);
                // The reload may have changed the interval, so the next report is counted from
                // now.
                clock_gettime(CLOCK_MONOTONIC, &next_stats);
                next_stats.tv_sec += service.stats_interval();
            } catch (const ConfigError& error) {
                log_event(std::string("reload refused, going on as before: ") + error.what());
            }
        }
    }
}

int run(int argc, char** argv) {
    const sigset_t signals = block_signals();
    const Options options = parse_options(argc, argv);
    if (options.help) {
        std::printf("%s\n%s", tarvik::mqtt::kUsage, tarvik::mqtt::kHelp);
        return 0;
    }
    if (options.version) {
        std::printf("tarvik-mqtt %s\n", TARVIK_VERSION);
        return 0;
    }
    set_verbose(options.verbose);
    Config config = load(options);
    if (options.check) {
        // The password itself is dropped; reading it makes a check fail on a password file that
        // cannot be read.
        read_credentials(config.mqtt);
        std::fputs(check_report(config).c_str(), stdout);
        return 0;
    }
    return serve(options, std::move(config), signals);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The first handler that matches is taken, so the two particular errors stand before
        // std::exception.
        return run(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "tarvik-mqtt: %s\n%s\n", error.what(), tarvik::mqtt::kUsage);
        return kUsageStatus;
    } catch (const ConfigError& error) {
        std::fprintf(stderr, "tarvik-mqtt: %s\n", error.what());
        return kUsageStatus;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarvik-mqtt: %s\n", error.what());
        return kFailure;
    }
}
