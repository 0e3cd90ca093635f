// tarvik-sim: plays the Tarvik controller board for a program on this
// machine, either by standing up /dev/ttyAMA0 for a program it starts
// (umockdev) or by serving a pseudo-terminal.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "commands.h"
#include "options.h"
#include "tarvik/sim/describe.h"
#include "tarvik/sim/emulator.h"
#include "tarvik/sim/pty.h"
#ifdef TARVIK_SIM_HAVE_UMOCKDEV
#include "tarvik/sim/port_testbed.h"
#endif

#ifndef TARVIK_VERSION
#error "TARVIK_VERSION must be defined by the build"
#endif

extern char** environ;

namespace {

using namespace tarvik::sim;
using namespace tarvik::sim::tool;

constexpr int kStatusUsage = 2;
constexpr int kStatusFailure = 1;
constexpr int kStatusNotFound = 127;
constexpr int kStatusCannotRun = 126;
constexpr int kTerminateGraceMs = 2000;
// Longer than any command: a longer line is not one that anybody typed.
constexpr std::size_t kMaxCommandLine = 256;

void say(const std::string& text) {
    std::fprintf(stderr, "tarvik-sim: %s\n", text.c_str());
}

void configure(Emulator& emulator, const Options& options) {
    emulator.set_pacing(options.pacing);
    emulator.set_reply_delay(std::chrono::milliseconds(options.delay_ms));
    emulator.with_board([&](Board& board) {
        board.set_distance(options.distance);
        for (auto pin : options.pressed) board.press(pin);
        for (auto [pin, value] : options.analog) board.set_analog(pin, value);
        if (options.id) board.set_id(*options.id);
    });
    if (options.trace) {
        emulator.set_observer([](const Exchange& exchange) {
            std::fprintf(stderr, "tarvik-sim: -> %s\ntarvik-sim: <- %s\n",
                         describe_request(exchange.request).c_str(),
                         describe_reply(exchange.request, exchange.reply).c_str());
        });
    }
}

// Reads standard input line by line and carries out the commands. A line
// over kMaxCommandLine bytes is dropped whole, up to its newline, so that no
// tail of it runs as a command.
class Console {
  public:
    explicit Console(bool enabled) : fd_(enabled ? STDIN_FILENO : -1) {}
    int fd() const { return fd_; }
    void on_readable(Emulator& emulator) {
        char chunk[256];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            fd_ = -1;  // end of input: go on without commands
            return;
        }
        for (ssize_t i = 0; i < n; ++i) take(chunk[i], emulator);
    }

  private:
    void take(char c, Emulator& emulator) {
        if (c == '\n') {
            if (!discarding_) {
                const CommandResult result = run_command(pending_, emulator);
                if (!result.feedback.empty()) say(result.feedback);
            }
            pending_.clear();
            discarding_ = false;
            return;
        }
        if (discarding_) return;
        if (pending_.size() == kMaxCommandLine) {
            say("ignored a command line longer than " + std::to_string(kMaxCommandLine) + " bytes");
            pending_.clear();
            discarding_ = true;
            return;
        }
        pending_ += c;
    }

    int fd_;
    std::string pending_;
    bool discarding_ = false;  // inside a line that is too long, up to its newline
};

struct Signals {
    int fd = -1;
    ~Signals() {
        if (fd >= 0) ::close(fd);
    }
    // The next signal, waiting at most timeout_ms (-1: no bound) while
    // serving console input. Returns 0 when the time ran out.
    int wait(Console& console, Emulator& emulator, int timeout_ms) {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {console.fd(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeout_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return 0;
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                if (::read(fd, &info, sizeof info) == sizeof info)
                    return static_cast<int>(info.ssi_signo);
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) console.on_readable(emulator);
        }
    }
};

int usage_error(const std::string& message) {
    say(message);
    std::fprintf(stderr,
                 "Usage: tarvik-sim [OPTIONS] -- PROGRAM [ARGS...]\n"
                 "       tarvik-sim [OPTIONS] --pty [--link PATH]\n"
                 "Run 'tarvik-sim --help' for more.\n");
    return kStatusUsage;
}

bool is_terminating(int sig) {
    return sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
}

// Links `link` to `target`. A link left by a run that was killed points to a
// pseudo-terminal that is gone: it is replaced. Anything else already at
// `link` is left alone (and the call fails with EEXIST).
bool make_link(const std::string& target, const std::string& link) {
    if (::symlink(target.c_str(), link.c_str()) == 0) return true;
    struct stat st {};
    const bool dangling = errno == EEXIST && ::lstat(link.c_str(), &st) == 0 &&
                          S_ISLNK(st.st_mode) && ::access(link.c_str(), F_OK) != 0;
    if (!dangling) return false;
    if (::unlink(link.c_str()) != 0) return false;
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

int serve_pty(const Options& options, Signals& signals, Console& console) {
    Pty pty;
    const std::string path = pty.slave_path();
    if (!options.link.empty() && !make_link(path, options.link)) {
        say("cannot make the link '" + options.link + "': " + std::strerror(errno));
        return kStatusFailure;
    }
    Emulator emulator(pty.release_master(), Emulator::Ownership::own);
    configure(emulator, options);
    emulator.start();
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    say("serving the board on " + path +
        (options.link.empty() ? "" : " (also " + options.link + ")") + "; Ctrl-C ends");
    int sig = 0;
    while (!is_terminating(sig)) sig = signals.wait(console, emulator, -1);
    emulator.stop();
    if (!options.link.empty()) {
        // Remove the link only if it is still ours.
        char target[256];
        const ssize_t n = ::readlink(options.link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path)
            ::unlink(options.link.c_str());
    }
    return 128 + sig;
}

#ifdef TARVIK_SIM_HAVE_UMOCKDEV
// PROGRAM's environment: the testbed's, and TARVIK_DEVICE naming the emulated
// port, so that a value from the shell never sends it to a real port.
std::vector<std::string> program_environment(const PortTestbed& testbed) {
    std::vector<std::string> env;
    for (std::string& entry : testbed.child_environment(environ))
        if (entry.rfind("TARVIK_DEVICE=", 0) != 0) env.push_back(std::move(entry));
    env.push_back("TARVIK_DEVICE=" + testbed.device());
    return env;
}

int run_program(const Options& options, Signals& signals, Console& console) {
    if (!PortTestbed::preload_library()) {
        say("umockdev's preload library (libumockdev-preload.so.0) is not installed; install "
            "umockdev (Debian: apt-get install umockdev libumockdev0), or use --pty");
        return kStatusFailure;
    }
    std::unique_ptr<PortTestbed> testbed;
    try {
        testbed = std::make_unique<PortTestbed>(true, options.device);
    } catch (const std::exception& e) {
        say("cannot stand up " + options.device + ": " + e.what());
        return kStatusFailure;
    }
    Emulator emulator(testbed->master_fd(), Emulator::Ownership::borrow);
    configure(emulator, options);
    emulator.start();

    const pid_t pid =
        spawn_program(options.program, program_environment(*testbed), options.commands);
    if (pid < 0) {
        const int error = errno;
        say("cannot run '" + options.program[0] + "': " + std::strerror(error));
        return error == ENOENT ? kStatusNotFound : kStatusCannotRun;
    }
    if (options.commands && ::isatty(STDIN_FILENO))
        say(options.device + " is emulated for " + options.program[0] +
            "; type 'help' for commands");

    int status = 0;
    auto reaped = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
    for (;;) {
        const int sig = signals.wait(console, emulator, -1);
        if (sig == SIGCHLD && reaped()) return shell_status(status);
        if (!is_terminating(sig)) continue;
        // Interrupted: end the program too (a terminal's Ctrl-C has usually
        // reached it already), then leave as the shell would.
        ::kill(pid, SIGTERM);
        for (int waited = 0; !reaped();) {
            if (waited >= kTerminateGraceMs) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            signals.wait(console, emulator, 100);
            waited += 100;
        }
        return 128 + sig;
    }
}
#else
int run_program(const Options&, Signals&, Console&) {
    say("this tarvik-sim was built without umockdev, so it cannot stand up /dev/ttyAMA0 for a "
        "program; use --pty, or install umockdev (Debian: apt-get install libumockdev-dev "
        "umockdev) and rebuild");
    return kStatusFailure;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = parse_options(argc, argv, error);
    if (!options) return usage_error(error);
    if (options->help || options->version) {
        const std::string text =
            options->help ? kUsage : std::string("tarvik-sim ") + TARVIK_VERSION + "\n";
        // A help nobody could read is not a success.
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            say(std::string("cannot write to standard output: ") + std::strerror(errno));
            return kStatusFailure;
        }
        return 0;
    }

    // Signals arrive through a descriptor, so that the emulator's thread
    // (started below, inheriting this mask) never sees them.
    const sigset_t handled = handled_signals();
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    Signals signals;
    signals.fd = ::signalfd(-1, &handled, SFD_CLOEXEC);
    if (signals.fd < 0) {
        say(std::string("signalfd: ") + std::strerror(errno));
        return kStatusFailure;
    }
    Console console(options->commands);
    try {
        return options->pty ? serve_pty(*options, signals, console)
                            : run_program(*options, signals, console);
    } catch (const std::exception& e) {
        say(e.what());
        return kStatusFailure;
    }
}
