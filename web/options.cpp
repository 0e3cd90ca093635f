#include "options.h"

#include <getopt.h>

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

namespace {

enum OptionId {
    opt_name = 256,
    opt_listen,
    opt_read_only,
    opt_password_file,
    opt_cert,
    opt_key,
    opt_version
};

}  // namespace

Options parse_options(int argc, char** argv) {
    static const option kLong[] = {
        {"config", required_argument, nullptr, 'c'},
        {"device", required_argument, nullptr, 'd'},
        {"name", required_argument, nullptr, opt_name},
        {"listen", required_argument, nullptr, opt_listen},
        {"read-only", no_argument, nullptr, opt_read_only},
        {"password-file", required_argument, nullptr, opt_password_file},
        {"cert", required_argument, nullptr, opt_cert},
        {"key", required_argument, nullptr, opt_key},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, opt_version},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    opterr = 0;
    optind = 0;
    for (;;) {
        const int id = getopt_long(argc, argv, "+:c:d:vh", kLong, nullptr);
        if (id == -1) break;
        // The option at fault: a short one by its letter, a long one as written.
        const bool letter = optopt > 0 && optopt < opt_name;
        const std::string arg =
            letter ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
        switch (id) {
            case 'c':
                options.config_file = optarg;
                break;
            case 'd':
                options.device = optarg;
                break;
            case opt_name:
                options.name = optarg;
                break;
            case opt_listen:
                options.listen = optarg;
                break;
            case opt_read_only:
                options.read_only = true;
                break;
            case opt_password_file:
                options.password_file = optarg;
                break;
            case opt_cert:
                options.cert = optarg;
                break;
            case opt_key:
                options.key = optarg;
                break;
            case 'v':
                options.verbose = true;
                break;
            case 'h':
                options.help = true;
                break;
            case opt_version:
                options.version = true;
                break;
            case ':':
                throw UsageError(arg + " needs a value");
            default:
                if (!letter && optopt != 0)
                    throw UsageError(arg.substr(0, arg.find('=')) + " takes no value");
                throw UsageError("unknown option '" + arg + "'");
        }
    }
    if (optind < argc) throw UsageError(std::string("unexpected argument '") + argv[optind] + "'");
    if (options.cert.empty() != options.key.empty())
        throw UsageError("--cert and --key go together");
    return options;
}

}  // namespace tarvik::web
