/*
 * Turns the command line into an Options value and holds the texts for usage and help. One table
 * binds each option to the field it fills; problems are thrown as UsageError, which main() reports
 * with the usage line.
 */
#include "options.h"

#include "bound_options.h"

namespace tarvik::web {

const char* const kUsage =
    "Usage: tarvik-web [-c FILE] [-d PATH|URL] [--name NAME] [--listen ADDR:PORT] [--read-only]\n"
    "                  [--password-file FILE] [--cert FILE --key FILE] [-v] [-h] [--version]";

// The raw string starts with a line break, which leaves a blank line after the usage when run()
// prints both. The defaults named here are plain text, so a change to Options::listen must be
// repeated in it.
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
    // Options without a short letter are numbered from 256, above every value a one-byte character
    // can have, so they cannot collide with 'c' or 'v'.
    enum : int { kName = 256, kListen, kReadOnly, kPasswordFile, kCert, kKey, kVersion };
    Options options;
    // In each row the third place is the string to fill; a flag has nullptr there and its bool in
    // fourth place.
    const std::string problem =
        cli::read_bound_options(argc, argv,
                                {{'c', "config", &options.config_file},
                                 {'d', "device", &options.device},
                                 {kName, "name", &options.name},
                                 {kListen, "listen", &options.listen},
                                 {kReadOnly, "read-only", nullptr, &options.read_only},
                                 {kPasswordFile, "password-file", &options.password_file},
                                 {kCert, "cert", &options.cert},
                                 {kKey, "key", &options.key},
                                 {'v', "verbose", nullptr, &options.verbose},
                                 {'h', "help", nullptr, &options.help},
                                 {kVersion, "version", nullptr, &options.version}},
                                {"unknown option", "unexpected argument"});
    if (!problem.empty()) throw UsageError(problem);
    // Both empty or both given compare equal and pass; one alone does not. WebServer looks only at
    // cert to choose HTTPS, so it relies on this check.
    if (options.cert.empty() != options.key.empty())
        throw UsageError("--cert and --key go together");
    return options;
}

}  // namespace tarvik::web
