/*
 * Turns the command line into an Options: each row of a table ties an option to the field it
 * fills, and the reader in cli goes through argv with that table. A complaint comes back as text
 * and leaves as a UsageError. Help and version only set flags here; acting on them is left to the
 * caller.
 */
#include "options.h"

#include <string>

#include "bound_options.h"

namespace tarvik::mqtt {

const char* const kUsage =
    "Usage: tarvik-mqtt [-c FILE] [--broker URL] [-d PATH] [--name NAME] [--check] [-v] [-h]";

// Fixed text, not built from the table in parse_options(): an option added there needs its line
// here too.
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
    // Options without a letter count from 256, above any one-byte character, so kName (257) cannot
    // clash with a letter such as 'c'.
    enum : int { kBroker = 256, kName, kCheck, kVersion };
    Options options;
    // A row with a string takes a value; nullptr followed by a bool makes a switch.
    const std::string problem =
        cli::read_bound_options(argc, argv,
                                {{'c', "config", &options.config_file},
                                 {kBroker, "broker", &options.broker},
                                 {'d', "device", &options.device},
                                 {kName, "name", &options.name},
                                 {kCheck, "check", nullptr, &options.check},
                                 {'v', "verbose", nullptr, &options.verbose},
                                 {'h', "help", nullptr, &options.help},
                                 {kVersion, "version", nullptr, &options.version}},
                                {"unknown argument", "unknown argument"});
    if (!problem.empty()) throw UsageError(problem);
    return options;
}

}  // namespace tarvik::mqtt
