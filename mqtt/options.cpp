#include "options.h"

#include <string>

#include "option_scanner.h"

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
    enum : int { kBroker = 256, kName, kCheck, kVersion };
    Options options;
    cli::OptionScanner scanner(argc, argv,
                               {{'c', "config", true},
                                {kBroker, "broker", true},
                                {'d', "device", true},
                                {kName, "name", true},
                                {kCheck, "check", false},
                                {'v', "verbose", false},
                                {'h', "help", false},
                                {kVersion, "version", false}},
                               cli::Operands::stop);
    for (;;) {
        const cli::Found found = scanner.next();
        using Kind = cli::Found::Kind;
        if (found.kind == Kind::end) {
            // Nothing but options: "--" and whatever follows are not ours.
            const int first = scanner.first_operand() - (found.dashes ? 1 : 0);
            if (first < argc)
                throw UsageError("unknown argument '" + std::string(argv[first]) + "'");
            break;
        }
        if (found.kind == Kind::unknown)
            throw UsageError("unknown argument '" + found.argument + "'");
        if (found.kind == Kind::unexpected_value)
            throw UsageError(found.written + " takes no value");
        const std::string needs_value = found.written + " needs a value";
        if (found.kind == Kind::missing_value) throw UsageError(needs_value);
        const auto take = [&](std::string& into) {
            if (found.value.empty()) throw UsageError(needs_value);
            into = found.value;
        };
        switch (found.id) {
            case 'c':
                take(options.config_file);
                break;
            case kBroker:
                take(options.broker);
                break;
            case 'd':
                take(options.device);
                break;
            case kName:
                take(options.name);
                break;
            case kCheck:
                options.check = true;
                break;
            case 'v':
                options.verbose = true;
                break;
            case 'h':
                options.help = true;
                break;
            default:  // kVersion
                options.version = true;
                break;
        }
    }
    return options;
}

}  // namespace tarvik::mqtt
