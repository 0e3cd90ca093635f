// doctor: checks the set-up, a line per check, and exits 1 if any found a
// problem. It only reads (files through --root, the GPIO chip's line
// information, and one id exchange with the board); it never changes anything.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_args.h"
#include "commands.h"
#include "core/board_link.hpp"
#include "core/printable_text.hpp"
#include "scene.h"
#include "usage_error.h"

namespace tarvik::tool {
namespace {

using doctor::Check;
using doctor::Status;

constexpr auto kDefaultBoardWait = std::chrono::milliseconds(1000);

// Who runs this, by name: the root's passwd first, then the machine's.
std::string own_user_name(const core::Accounts& accounts) {
    const uid_t uid = getuid();
    if (const auto account = accounts.user(uid)) return account->name;
    if (const passwd* entry = getpwuid(uid)) return entry->pw_name;
    return std::to_string(uid);
}

std::string port_name(const core::RootFs& root, const std::string& device) {
    std::string name = device.substr(device.rfind('/') + 1);
    if (name == "serial0" || name == "serial1") {
        if (const auto target = root.read_link(device))
            name = target->substr(target->rfind('/') + 1);
    }
    return name;
}

// The verdict after the checks; the exit status.
int summarise(const Output& output, std::size_t problems) {
    const std::string verdict = problems == 0   ? "all checks passed"
                                : problems == 1 ? "1 problem found"
                                                : std::to_string(problems) + " problems found";
    output.result(verdict, {{"check", std::string("summary")},
                            {"status", std::string(problems == 0 ? "ok" : "problem")},
                            {"problems", number(problems)}});
    return problems == 0 ? 0 : 1;
}

void print(const Output& output, const Check& check) {
    // Details quote files and names that anyone may have written: on a
    // terminal no control byte may act, and no NUL may cut the line.
    std::string plain =
        std::string(doctor::status_name(check.status)) +
        std::string(9 - std::string(doctor::status_name(check.status)).size(), ' ') +
        core::printable_text(check.detail);
    if (!check.fix.empty()) plain += "\n         fix: " + core::printable_text(check.fix);
    Record record{{"check", check.name},
                  {"status", std::string(doctor::status_name(check.status))},
                  {"detail", check.detail}};
    if (!check.fix.empty()) record.push_back({"fix", check.fix});
    output.result(plain, record);
}

}  // namespace

namespace doctor {

const char* status_name(Status status) {
    switch (status) {
        case Status::ok:
            return "ok";
        case Status::problem:
            return "problem";
        case Status::info:
            return "info";
        case Status::skipped:
            return "skipped";
    }
    return "?";
}

}  // namespace doctor

int run_doctor(const Context& context, const std::vector<std::string>& args) {
    const std::string usage = usage_line("doctor");
    const CommandArgs parsed =
        parse_command_args(args, {{"root", true}, {"user", true}}, 0, 0, usage);
    const std::string root_dir = parsed.value("root").value_or("/");
    if (root_dir.empty() || root_dir[0] != '/')
        throw UsageError("--root wants an absolute directory, not '" + root_dir + "'", usage);
    std::size_t problems = 0;
    const auto report = [&](const std::vector<Check>& checks) {
        for (const Check& check : checks) {
            print(context.output, check);
            if (check.status == Status::problem) ++problems;
        }
    };
    if (!core::scheme_of(context.options.device).empty()) {
        // A board served elsewhere: this machine's files and users play no part.
        if (parsed.has("root") || parsed.has("user"))
            throw UsageError("--root and --user check a local port, not a board named by URL",
                             usage);
        report(doctor::check_remote(context.options.device));
        return summarise(context.output, problems);
    }
    if (context.options.device.empty() || context.options.device[0] != '/')
        throw UsageError("doctor wants the port as an absolute path or a board's URL, not '" +
                             context.options.device + "'",
                         usage);

    core::RootFs root(root_dir);
    core::Accounts accounts(root);
    std::string user = parsed.value("user").value_or("");
    bool user_is_self = user.empty();
    if (!user.empty() && !accounts.user(user)) {
        // Advice for someone who does not exist would only mislead.
        const int error = accounts.passwd_error();
        throw ToolError(error != 0 ? "/etc/passwd could not be read (" +
                                         std::string(std::strerror(error)) + "), so user '" + user +
                                         "' cannot be checked"
                                   : "no user '" + user + "' in /etc/passwd");
    }
    if (user.empty()) {
        // Under sudo, the person who asked is the one whose access matters.
        const char* sudo_user = std::getenv("SUDO_USER");
        if (getuid() == 0 && sudo_user != nullptr && *sudo_user != '\0') {
            user = sudo_user;
            user_is_self = false;
        } else {
            user = own_user_name(accounts);
        }
    }
    const doctor::Scene scene{
        context,
        root,
        context.options.device,
        port_name(root, context.options.device),
        accounts,
        user,
        user_is_self,
        context.options.timeout.count() > 0 ? context.options.timeout : kDefaultBoardWait};

    // Each group is printed as soon as it is done: the last one waits for the board.
    bool present = false;
    bool is_pi = false;
    report(doctor::check_port(scene, present));
    report(doctor::check_pi(scene, is_pi));
    report(doctor::check_gpio(scene, is_pi));
    report({doctor::check_board(scene, present)});
    return summarise(context.output, problems);
}

}  // namespace tarvik::tool
