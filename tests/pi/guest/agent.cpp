// /init of the emulated Pi: sets up the guest (file systems, the watchdog
// driver that powers the machine off) and then runs the commands the host's
// rig driver sends on the console, one line each:
//
//   start ID TIMEOUT_MS UID PROGRAM [ARG...]   run PROGRAM as UID, in the background
//   stop ID                                    send it SIGTERM
//   poweroff                                   end the guest
//
// PROGRAM may also be one of the agent's own actions, run in the child as UID:
//   @open PATH           open PATH read-write, say "opened" or why not (exit 1)
//   @cat PATH            copy PATH to standard output
//   @write PATH TEXT     write TEXT to PATH (a tracefs or sysfs setting)
//   @chmod MODE PATH     chmod PATH to the octal MODE
//   @hold PATH           open the terminal PATH in exclusive mode (TIOCEXCL), say
//                        "holding" and keep it until stopped
//
// Everything the agent says starts with "@@ " so that the host can tell it from
// kernel messages on the same console:
//   @@ ready
//   @@ ID out LINE | @@ ID err LINE     what the program printed
//   @@ ID exit STATUS MONOTONIC_NS      128+N after signal N; the time it was reaped
//   @@ ID timeout                       TIMEOUT_MS passed: the program gets SIGKILL
//   @@ error TEXT                       a command the agent could not carry out
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const kConsole = "/dev/ttyS1";
const char* const kWatchdogModule = "/lib/modules/bcm2835_wdt.ko";

int console = -1;

void say(const std::string& text) {
    const std::string line = "@@ " + text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(console, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The console in raw mode, so that command lines are neither echoed nor edited
// and output is passed on as written.
void open_console() {
    console = ::open(kConsole, O_RDWR | O_NOCTTY);
    if (console < 0) console = ::open("/dev/console", O_RDWR | O_NOCTTY);
    termios tio{};
    if (::tcgetattr(console, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_oflag |= OPOST | ONLCR;
        ::tcsetattr(console, TCSANOW, &tio);
    }
}

void set_up_guest() {
    ::mkdir("/dev", 0755);
    ::mkdir("/proc", 0755);
    ::mkdir("/sys", 0755);
    ::mkdir("/tmp", 01777);
    ::mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    ::mount("proc", "/proc", "proc", 0, nullptr);
    ::mount("sysfs", "/sys", "sysfs", 0, nullptr);
    ::mount("tracefs", "/sys/kernel/tracing", "tracefs", 0, nullptr);
    ::mount("debugfs", "/sys/kernel/debug", "debugfs", 0, nullptr);
    ::mount("tmpfs", "/tmp", "tmpfs", 0, nullptr);
    open_console();
    // Power-off on this machine goes through the watchdog driver.
    const int module = ::open(kWatchdogModule, O_RDONLY | O_CLOEXEC);
    if (module < 0 || ::syscall(SYS_finit_module, module, "", 0) != 0)
        say(std::string("error loading the watchdog driver: ") + std::strerror(errno));
    if (module >= 0) ::close(module);
}

// ---- actions run in the child ------------------------------------------

int action_open(const std::vector<std::string>& args) {
    const int fd = ::open(args.at(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::printf("cannot open %s: %s (%s)\n", args[1].c_str(), std::strerror(errno),
                    errno == EBUSY ? "EBUSY" : "other");
        return 1;
    }
    std::printf("opened %s\n", args[1].c_str());
    ::close(fd);
    return 0;
}

int action_cat(const std::vector<std::string>& args) {
    const int fd = ::open(args.at(1).c_str(), O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", args[1].c_str(), std::strerror(errno));
        return 1;
    }
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) std::fwrite(chunk, 1, n, stdout);
    ::close(fd);
    return 0;
}

int action_write(const std::vector<std::string>& args) {
    const int fd = ::open(args.at(1).c_str(), O_WRONLY);
    const std::string text = args.at(2) + "\n";
    if (fd < 0 || ::write(fd, text.data(), text.size()) < 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", args[1].c_str(), std::strerror(errno));
        return 1;
    }
    ::close(fd);
    return 0;
}

int action_chmod(const std::vector<std::string>& args) {
    if (::chmod(args.at(2).c_str(), std::strtoul(args.at(1).c_str(), nullptr, 8)) != 0) {
        std::fprintf(stderr, "cannot chmod %s: %s\n", args[2].c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

int action_hold(const std::vector<std::string>& args) {
    const int fd = ::open(args.at(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        std::printf("cannot hold %s: %s\n", args[1].c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("holding %s\n", args[1].c_str());
    std::fflush(stdout);
    for (;;) ::pause();
}

[[noreturn]] void run_in_child(const std::vector<std::string>& args) {
    const std::map<std::string, int (*)(const std::vector<std::string>&)> actions = {
        {"@open", action_open},
        {"@cat", action_cat},
        {"@write", action_write},
        {"@chmod", action_chmod},
        {"@hold", action_hold}};
    const auto action = actions.find(args[0]);
    if (action != actions.end()) {
        int status = 2;
        try {
            status = action->second(args);
        } catch (const std::out_of_range&) {
            std::fprintf(stderr, "%s: missing argument\n", args[0].c_str());
        }
        std::fflush(stdout);
        ::_exit(status);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
}

// ---- children ------------------------------------------------------------

struct Stream {
    int fd = -1;
    std::string pending;  // a line not yet ended
};

struct Child {
    pid_t pid = -1;
    Stream out, err;
    long long deadline_ns = 0;
    bool timed_out = false;
};

std::map<std::string, Child> children;

void start(const std::string& id, long timeout_ms, uid_t uid,
           const std::vector<std::string>& args) {
    if (children.count(id)) return say("error " + id + " is already running");
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return say(std::string("error pipe: ") + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (const int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        return say(std::string("error fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::setsid();
        if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) {
            std::fprintf(stderr, "cannot become uid %u: %s\n", uid, std::strerror(errno));
            ::_exit(126);
        }
        run_in_child(args);
    }
    ::close(out[1]);
    ::close(err[1]);
    Child& child = children[id];
    child.pid = pid;
    child.out.fd = out[0];
    child.err.fd = err[0];
    child.deadline_ns = monotonic_ns() + timeout_ms * 1000000LL;
}

// Passes on the complete lines read from STREAM; at its end, the rest.
void drain(const std::string& id, const char* name, Stream& stream) {
    char chunk[1024];
    const ssize_t n = ::read(stream.fd, chunk, sizeof chunk);
    if (n > 0) stream.pending.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = stream.pending.find('\n')) != std::string::npos) {
        say(id + " " + name + " " + stream.pending.substr(0, end));
        stream.pending.erase(0, end + 1);
    }
    if (n <= 0 && !(n < 0 && errno == EINTR)) {
        if (!stream.pending.empty()) say(id + " " + name + " " + stream.pending);
        stream.pending.clear();
        ::close(stream.fd);
        stream.fd = -1;
    }
}

// Reaps the children whose output has ended.
void reap() {
    for (auto it = children.begin(); it != children.end();) {
        Child& child = it->second;
        if (child.out.fd >= 0 || child.err.fd >= 0) {
            ++it;
            continue;
        }
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        say(it->first + " exit " + std::to_string(code) + " " + std::to_string(monotonic_ns()));
        it = children.erase(it);
    }
}

void enforce_deadlines() {
    const long long now = monotonic_ns();
    for (auto& [id, child] : children) {
        if (child.timed_out || now < child.deadline_ns) continue;
        child.timed_out = true;
        say(id + " timeout");
        // The whole session: a program's own children go too.
        ::kill(-child.pid, SIGKILL);
    }
}

// ---- commands ---------------------------------------------------------------

void power_off() {
    for (auto& entry : children) ::kill(-entry.second.pid, SIGKILL);
    ::sync();
    ::reboot(RB_POWER_OFF);
    ::_exit(0);
}

void command(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) return;
    if (words[0] == "poweroff") return power_off();
    if (words[0] == "stop" && words.size() == 2) {
        const auto child = children.find(words[1]);
        if (child == children.end()) return say("error " + words[1] + " is not running");
        ::kill(-child->second.pid, SIGTERM);
        return;
    }
    if (words[0] == "start" && words.size() >= 5) {
        // The @write action's TEXT is the rest of the line, spaces included.
        std::vector<std::string> args(words.begin() + 4, words.end());
        if (args[0] == "@write" && args.size() > 3) {
            const size_t at = line.find(args[1]) + args[1].size() + 1;
            args.resize(2);
            args.push_back(line.substr(at));
        }
        return start(words[1], std::strtol(words[2].c_str(), nullptr, 10),
                     static_cast<uid_t>(std::strtoul(words[3].c_str(), nullptr, 10)), args);
    }
    say("error unknown command: " + line);
}

}  // namespace

int main() {
    set_up_guest();
    say("ready");
    std::string input;
    for (;;) {
        std::vector<pollfd> fds{{console, POLLIN, 0}};
        std::vector<std::pair<std::string, Stream*>> streams;
        for (auto& [id, child] : children) {
            for (Stream* stream : {&child.out, &child.err}) {
                if (stream->fd < 0) continue;
                fds.push_back({stream->fd, POLLIN, 0});
                streams.emplace_back(id, stream);
            }
        }
        if (::poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            char chunk[512];
            const ssize_t n = ::read(console, chunk, sizeof chunk);
            if (n == 0) break;  // the host has gone
            if (n > 0) input.append(chunk, static_cast<size_t>(n));
            size_t end;
            while ((end = input.find_first_of("\r\n")) != std::string::npos) {
                const std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                command(line);
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Stream* stream = streams[i - 1].second;
            const Child& child = children[streams[i - 1].first];
            drain(streams[i - 1].first, stream == &child.out ? "out" : "err", *stream);
        }
        reap();
        enforce_deadlines();
    }
    power_off();
}
