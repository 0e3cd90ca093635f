/*
 * Runs a program as a child with standard input from /dev/null, collects its standard output and
 * standard error through two pipes, and bounds the wait with a deadline. runChild prepares
 * argument and environment arrays, spawns, then loops on one poll over both pipes and a process
 * descriptor until all three are finished or time is up. Whatever ended the loop, the child is
 * then reaped, so its pid stays valid until that last waitpid. Set-up failures are thrown as
 * std::runtime_error.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace reset_test {
namespace {

// Sole owner of a descriptor, with -1 meaning none. Copying is deleted because two owners would
// close the same number twice, and reset() can be called again without harm.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

[[noreturn]] void raise(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& extraEnv) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        bool overridden = false;
        for (const auto& [name, value] : extraEnv) {
            // The "=" keeps a name from matching a longer one: overriding PATH drops "PATH=/bin"
            // but keeps "PATHS=x".
            overridden = overridden || item.rfind(name + "=", 0) == 0;
        }
        if (!overridden) env.push_back(item);
    }
    for (const auto& [name, value] : extraEnv) env.push_back(name + "=" + value);
    return env;
}

// The result points into the strings of `items`, so that vector must outlive it unchanged. The
// closing null is the terminator posix_spawn needs.
std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> result;
    for (std::string& item : items) result.push_back(item.data());
    result.push_back(nullptr);
    return result;
}

// Appends what is readable on `fd` to `sink`; false at end of file.
bool drain(int fd, std::string& sink) {
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) sink.append(chunk, static_cast<size_t>(got));
    return got > 0 || (got < 0 && errno == EINTR);
}

}  // namespace

ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& extraEnv,
                  std::chrono::milliseconds timeout) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
    // lose that flag and survive the exec.
    if (pipe2(outPipe, O_CLOEXEC) != 0) raise("pipe2");
    Fd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (pipe2(errPipe, O_CLOEXEC) != 0) raise("pipe2");
    Fd errRead(errPipe[0]), errWrite(errPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = environmentWith(extraEnv);
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);

    ChildRun run;
    run.started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawnError =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) {
        // posix_spawn returns its error number instead of setting errno, which raise() reads.
        errno = spawnError;
        raise(program.c_str());
    }
    // While the parent held these write ends, the pipes would never report end of file.
    outWrite.reset();
    errWrite.reset();

    // The child's end is seen on a process descriptor, so one poll waits for output and exit.
    Fd exitFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (exitFd.get() < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        raise("pidfd_open");
    }

    const auto deadline = run.started + timeout;
    bool outOpen = true, errOpen = true, running = true;
    while (outOpen || errOpen || running) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast truncates, so less than one millisecond left already counts as expired.
        if (left.count() <= 0) break;
        pollfd fds[3] = {
            {outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}, {exitFd.get(), POLLIN, 0}};
        // poll skips negative descriptors, so a finished source cannot wake the loop again.
        if (!outOpen) fds[0].fd = -1;
        if (!errOpen) fds[1].fd = -1;
        if (!running) fds[2].fd = -1;
        if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) raise("poll");
        // Any event counts, not just POLLIN: a hang-up without data must reach drain() to be read
        // as end of file.
        if (fds[0].revents != 0) outOpen = drain(outRead.get(), run.out);
        if (fds[1].revents != 0) errOpen = drain(errRead.get(), run.err);
        if (fds[2].revents != 0 && running) {
            running = false;
            run.ended = std::chrono::steady_clock::now();
        }
    }

    if (running) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal leaves `exited` false too, and exitStatus at -1.
    run.exited = !running && WIFEXITED(status);
    if (run.exited) run.exitStatus = WEXITSTATUS(status);
    return run;
}

}  // namespace reset_test
