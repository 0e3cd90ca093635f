#include "options.h"

#include "option_scanner.h"

namespace tarvik::web {

const char* const kUsage =
    "Usage: tarvik-web [-c FILE] [-d PATH|URL] [--name NAME] [--listen ADDR:PORT] [--read-only]\n"
    "                  [--password-file FILE] [--cert FILE --key FILE] [-v] [-h] [--version]";

const char* const kHelp = R"(
The Tarvik controller board live in a browser: a tile per entity with its
state as it changes, and its control next to it.

  -c, --config FILE     the bridge's configuration (its first [[board]] is
                        shown; default: bumpers 22 and 23, distance 16,
                        servos 0 and 1)
  -d, --device PATH|URL the board's port or mqtt://HOST/BOARD (default
                        $TARVIK_DEVICE, else /dev/ttyAMA0)
  --name NAME           the board's name (default robot1)
  --listen ADDR:PORT    where to serve (default 127.0.0.1:8080); anything but
                        loopback needs --password-file or --read-only
  --read-only           show the board, take no commands
  --password-file FILE  HTTP Basic login: the file's first line is the password
  --cert FILE, --key FILE
                        serve HTTPS with this certificate and private key
  -v, --verbose         log every command
  -h, --help            this help
  --version             the version

Interfaces: GET /api/board, GET /api/events (Server-Sent Events),
POST /api/entity/NAME with {"value": ...}; see tarvik-web(1).
)";

Options parse_options(int argc, char** argv) {
    enum : int { kName = 256, kListen, kReadOnly, kPasswordFile, kCert, kKey, kVersion };
    Options options;
    cli::OptionScanner scanner(argc, argv,
                               {{'c', "config", true},
                                {'d', "device", true},
                                {kName, "name", true},
                                {kListen, "listen", true},
                                {kReadOnly, "read-only", false},
                                {kPasswordFile, "password-file", true},
                                {kCert, "cert", true},
                                {kKey, "key", true},
                                {'v', "verbose", false},
                                {'h', "help", false},
                                {kVersion, "version", false}},
                               cli::Operands::stop);
    for (;;) {
        const cli::Found found = scanner.next();
        using Kind = cli::Found::Kind;
        if (found.kind == Kind::end) {
            const int first = scanner.first_operand() - (found.dashes ? 1 : 0);
            if (first < argc)
                throw UsageError("unexpected argument '" + std::string(argv[first]) + "'");
            break;
        }
        if (found.kind == Kind::unknown)
            throw UsageError("unknown option '" + found.argument + "'");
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
            case 'd':
                take(options.device);
                break;
            case kName:
                take(options.name);
                break;
            case kListen:
                take(options.listen);
                break;
            case kReadOnly:
                options.read_only = true;
                break;
            case kPasswordFile:
                take(options.password_file);
                break;
            case kCert:
                take(options.cert);
                break;
            case kKey:
                take(options.key);
                break;
            case 'v':
                options.verbose = true;
                break;
            case 'h':
                options.help = true;
                break;
            case kVersion:
                options.version = true;
                break;
        }
    }
    if (options.cert.empty() != options.key.empty())
        throw UsageError("--cert and --key go together");
    return options;
}

}  // namespace tarvik::web
