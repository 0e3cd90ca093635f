#include "options.h"

#include <cstring>

namespace tarvik::mqtt {

const char* const kUsage =
    "Usage: tarvik-mqtt [-c FILE] [--broker URL] [-d PATH] [--name NAME] [--check] [-v] [-h]";

const char* const kHelp = R"(
The Tarvik controller board on an MQTT broker: states, set commands,
availability and Home Assistant discovery.

  -c, --config FILE  configuration (default /etc/tarvik/mqtt.toml if it exists;
                     else one board with the demonstrations' wiring)
  --broker URL       mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS)
  -d, --device PATH  the (first) board's port (default $TARVIK_DEVICE, else
                     /dev/ttyAMA0)
  --name NAME        the (first) board's name (default the host name)
  --check            check the configuration, list its topics and entities, exit
  -v, --verbose      log every command and state change
  -h, --help         this help
  --version          the version

Signals: SIGTERM and SIGINT publish offline and end; SIGHUP reloads the
configuration. Exit status 2 for a configuration or usage error.
)";

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        bool has_inline = false;
        std::string name = arg;
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_inline = true;
            }
        }
        const auto take = [&](std::string& into) {
            if (has_inline) {
                into = value;
            } else if (i + 1 < argc) {
                into = argv[++i];
            } else {
                throw UsageError(name + " needs a value");
            }
            if (into.empty()) throw UsageError(name + " needs a value");
        };
        const auto no_value = [&] {
            if (has_inline) throw UsageError(name + " takes no value");
        };
        if (name == "-c" || name == "--config") {
            take(options.config_file);
        } else if (name == "--broker") {
            take(options.broker);
        } else if (name == "-d" || name == "--device") {
            take(options.device);
        } else if (name == "--name") {
            take(options.name);
        } else if (name == "--check") {
            no_value();
            options.check = true;
        } else if (name == "-v" || name == "--verbose") {
            no_value();
            options.verbose = true;
        } else if (name == "-h" || name == "--help") {
            no_value();
            options.help = true;
        } else if (name == "--version") {
            no_value();
            options.version = true;
        } else {
            throw UsageError("unknown argument '" + arg + "'");
        }
    }
    return options;
}

}  // namespace tarvik::mqtt
