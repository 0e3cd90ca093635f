/*
 * Starts a child process on three pipes and gives a test timed access to its output, its signals
 * and its exit status. Both output streams go through one line reader, which keeps bytes that
 * arrived after a newline for the next call. The end of the child is awaited through a pidfd, and
 * the status is stored once it has been reaped, so later calls and the destructor leave the pid
 * alone.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace tarvik::test {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Clamped at 0 because poll takes a negative timeout as "wait for ever"; a deadline already past
// still lets poll report data that is ready.
int left_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the test's pipe ends out of the child; the dup2 copies on 0, 1 and 2
    // lose the flag and stay open. A child holding the write end of its own stdin would never see
    // end of input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        fail(errno, "pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    // A blocked signal stays blocked across exec, so the child gets an empty mask whatever the
    // calling thread blocks.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int error = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends were closed just above: while the test held a write end of stdout or
    // stderr, reading would never reach end of file.
    stdin_ = in[1];
    out_.fd = out[0];
    err_.fd = err[0];
    if (error != 0) {
        pid_ = -1;
        fail(error, "posix_spawn");
    }
    // A pidfd becomes readable when the process ends, which lets wait() use poll with a timeout.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) fail(errno, "pidfd_open");
}

Process::~Process() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    for (int fd : {pidfd_, stdin_, out_.fd, err_.fd})
        if (fd >= 0) ::close(fd);
}

std::optional<std::string> Process::line(Stream& s, std::chrono::milliseconds timeout) {
    // Fixed once, so output trickling in without a newline cannot stretch the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto nl = s.pending.find('\n');
        if (nl != std::string::npos) {
            std::string text = s.pending.substr(0, nl);
            s.pending.erase(0, nl + 1);
            return text;
        }
        if (s.fd < 0) return std::nullopt;
        pollfd p{s.fd, POLLIN, 0};
        if (::poll(&p, 1, left_ms(deadline)) <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(s.fd, chunk, sizeof chunk);
        // At end of file or on an error, an unfinished last line is handed out once; later calls
        // find fd at -1 and return nullopt.
        if (n <= 0) {
            ::close(s.fd);
            s.fd = -1;
            if (s.pending.empty()) return std::nullopt;
            std::string text;
            text.swap(s.pending);
            return text;
        }
        s.pending.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> Process::out_line(std::chrono::milliseconds timeout) {
    return line(out_, timeout);
}

std::optional<std::string> Process::err_line(std::chrono::milliseconds timeout) {
    return line(err_, timeout);
}

std::string Process::rest_of_output(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string all;
    while (auto l = line(out_, std::chrono::milliseconds(left_ms(deadline)))) all += *l + "\n";
    return all;
}

void Process::write_stdin(const std::string& text) {
    if (stdin_ >= 0) {
        [[maybe_unused]] auto n = ::write(stdin_, text.data(), text.size());
    }
}

void Process::close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
}

void Process::signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    // For example, exit 3 gives 3 and SIGTERM (15) gives 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

}  // namespace tarvik::test
