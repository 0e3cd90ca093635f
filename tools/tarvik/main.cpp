// tarvik: the Tarvik controller board from the shell.
//
// Exit statuses: 0 success, 1 a board or port failure (or a doctor problem),
// 2 a usage error, for which nothing is sent to the board.
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "commands.h"
#include "context.h"
#include "global_options.h"
#include "help.h"
#include "output.h"
#include "usage_error.h"

#ifndef TARVIK_VERSION
#error "TARVIK_VERSION must be defined by the build"
#endif

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

int usage_error(const tarvik::tool::UsageError& error) {
    std::fprintf(stderr, "tarvik: %s\n%s\nTry 'tarvik --help' for more.\n", error.what(),
                 error.usage().empty() ? tarvik::tool::kUsageSummary : error.usage().c_str());
    return kUsage;
}

int failure(const char* what) {
    std::fprintf(stderr, "tarvik: %s\n", what);
    return kFailure;
}

int run(int argc, char** argv) {
    using namespace tarvik::tool;
    const GlobalOptions options = parse_global_options(argc, argv);
    if (options.help) {
        if (options.command.empty()) {
            write_stdout(help_text());
            return 0;
        }
        const CommandInfo* command = find_command(options.command[0]);
        if (command == nullptr) throw UsageError("unknown command '" + options.command[0] + "'");
        write_stdout(command_help(*command));
        return 0;
    }
    if (options.version) {
        write_stdout(std::string("tarvik ") + TARVIK_VERSION + "\n");
        return 0;
    }
    if (options.command.empty()) throw UsageError("no command given");
    const CommandInfo* command = find_command(options.command[0]);
    if (command == nullptr) throw UsageError("unknown command '" + options.command[0] + "'");
    register_board_schemes();
    const Context context{options, Output(options.json)};
    return command->run(context, {options.command.begin() + 1, options.command.end()});
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int status = run(argc, argv);
        // Everything goes out through write_stdout; this catches a stray buffered write.
        if (std::fflush(stdout) != 0) return failure("cannot write to standard output");
        return status;
    } catch (const tarvik::tool::OutputError& error) {
        // A reader that went away (e.g. `| head -1`) wants no more, and no message either.
        return error.broken_pipe() ? kFailure : failure(error.what());
    } catch (const tarvik::tool::UsageError& error) {
        return usage_error(error);
    } catch (const std::invalid_argument& error) {
        // The board's own range checks: a usage error that slipped past ours.
        return usage_error(tarvik::tool::UsageError(error.what()));
    } catch (const std::exception& error) {
        // tarvik::Error names the device and the cause; ToolError says what failed.
        return failure(error.what());
    }
}
