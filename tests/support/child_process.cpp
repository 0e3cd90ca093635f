/*
 * Two ways to watch a child process. run_in_child forks the test itself and collects both output
 * pipes until they close or time runs out, while Process spawns a separate program and keeps its
 * pipes, a pidfd and any text not yet handed out. Both read through read_into and turn deadlines
 * into poll timeouts with left_ms. In Process, wait_status_ is the shared mark that the program
 * has been reaped: once it is set, pid_ is neither signalled nor waited for again.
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
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace tarvik::test {

namespace {

using Clock = std::chrono::steady_clock;

// How long a program ended by its owner gets to clean up after SIGTERM.
constexpr auto kTerminateGrace = std::chrono::seconds(2);

// The error is passed in because posix_spawn returns its error number instead of setting errno.
[[noreturn]] void fail(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Never negative, since poll takes a negative timeout as no limit at all. Part milliseconds are
// dropped, so 0.4 ms left gives 0 and poll returns at once.
int left_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Appends what one read gives; false at end of file or on an error.
bool read_into(int fd, std::string& sink) {
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) sink.append(chunk, static_cast<std::size_t>(n));
    // An interrupted read counts as success with nothing appended, so the caller polls again
    // instead of giving up the pipe.
    return n > 0 || (n < 0 && errno == EINTR);
}

// Collects both pipes until they close or the deadline passes.
void collect(int out_fd, int err_fd, ChildResult& result, Clock::time_point deadline) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0 && Clock::now() < deadline) {
        // A timeout or an interrupted poll goes back to the loop condition, which checks the
        // deadline.
        if (::poll(fds, 2, left_ms(deadline)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP,
            // and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            if (!read_into(fds[i].fd, *sinks[i])) {
                // poll skips entries with a negative descriptor. The descriptor itself is closed
                // by run_in_child.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// Exit code 3 gives 3; death by SIGTERM (15) gives 143.
int shell_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

ChildResult run_in_child(const std::function<void()>& body, const std::function<void()>& on_started,
                         std::chrono::milliseconds limit) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail(errno, "pipe2");
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) fail(errno, "pipe2");
    // Text still buffered here would be copied by fork and flushed a second time by the child's
    // exit, into the captured output.
    std::fflush(stdout);
    std::fflush(stderr);
    ChildResult result;
    result.started = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) fail(errno, "fork");
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        body();
        // exit rather than _exit, so that what body left in stdio buffers still reaches the pipes.
        std::exit(0);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Counted from before the fork, so the time on_started takes is part of the limit. The pipes
    // are not read until it returns.
    const auto deadline = result.started + limit;
    if (on_started) on_started();
    collect(out_pipe[0], err_pipe[0], result, deadline);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        ::usleep(2000);  // output closed: the child is on its way out
    }
    result.ended = Clock::now();
    // Killed at the limit: exited stays false and status -1, the same as for a child that died by
    // a signal.
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return result;
    }
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

Environment current_environment() {
    Environment env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

Environment environment_with(Environment base,
                             const std::vector<std::pair<std::string, std::string>>& changes) {
    Environment env;
    for (auto& entry : base) {
        bool replaced = false;
        // The "=" is part of the comparison, so a change to PATH leaves an entry such as PATHX=1
        // alone.
        for (const auto& change : changes)
            replaced = replaced || entry.rfind(change.first + "=", 0) == 0;
        if (!replaced) env.push_back(std::move(entry));
    }
    // Changes go at the end in their given order, including names that base did not have.
    for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
    return env;
}

Process::Process(const std::vector<std::string>& argv, const Environment& env, Input input) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the test's pipe ends out of the program. If it inherited in[1], it would
    // hold its own standard input open and never see the end of it.
    if (::pipe2(in, O_CLOEXEC) != 0) fail(errno, "pipe2");
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) fail(errno, "pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == Input::null)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    // The duplicates made by dup2 do not carry close-on-exec, so they survive into the program.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    // Ignored signals and the signal mask both pass through exec, so each is reset explicitly; the
    // flags below make the two settings take effect.
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args, envp;
    // These pointers refer into argv and env, which outlive the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    started_ = Clock::now();
    const int error = ::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Only the test's ends remain open here, so out and err reach end of file once no other
    // process holds their write ends.
    stdin_ = in[1];
    out_.fd = out[0];
    err_.fd = err[0];
    if (error != 0) {
        pid_ = -1;
        // A constructor that throws gets no destructor call, so the descriptors are closed by
        // hand.
        for (int fd : {stdin_, out_.fd, err_.fd}) ::close(fd);
        fail(error, "posix_spawn");
    }
    // A pidfd becomes readable when the process ends, which lets wait and finish poll for it with
    // a timeout.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
        // The clean-up calls below may overwrite errno.
        const int saved = errno;
        ::kill(pid_, SIGKILL);
        reap(0);
        for (int fd : {stdin_, out_.fd, err_.fd}) ::close(fd);
        fail(saved, "pidfd_open");
    }
}

Process::~Process() {
    if (pid_ > 0 && !wait_status_) {
        ::kill(pid_, SIGTERM);
        if (!wait(std::chrono::duration_cast<std::chrono::milliseconds>(kTerminateGrace))) {
            ::kill(pid_, SIGKILL);
            reap(0);
        }
    }
    for (int fd : {pidfd_, stdin_, out_.fd, err_.fd})
        if (fd >= 0) ::close(fd);
}

// With options 0 this blocks until the program ends. ended_ is the moment of reaping, which may be
// later than the end itself.
bool Process::reap(int options) {
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
    }
    if (got != pid_) return false;
    wait_status_ = status;
    ended_ = Clock::now();
    return true;
}

std::optional<std::string> Process::line(Stream& s, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered lines are served first, even with no time left or the stream closed. From
        // "a\nb" this returns "a" and keeps "b"; on a timeout a partial line stays for the next
        // call.
        const auto nl = s.pending.find('\n');
        if (nl != std::string::npos) {
            std::string text = s.pending.substr(0, nl);
            s.pending.erase(0, nl + 1);
            return text;
        }
        if (s.fd < 0) return std::nullopt;
        pollfd p{s.fd, POLLIN, 0};
        if (::poll(&p, 1, left_ms(deadline)) <= 0) return std::nullopt;
        if (!read_into(s.fd, s.pending)) {
            ::close(s.fd);
            s.fd = -1;
            // At end of file, leftover text without a newline counts as one last line; the next
            // call then returns nullopt.
            if (s.pending.empty()) return std::nullopt;
            std::string text;
            text.swap(s.pending);
            return text;
        }
    }
}

std::optional<std::string> Process::out_line(std::chrono::milliseconds timeout) {
    return line(out_, timeout);
}

std::optional<std::string> Process::err_line(std::chrono::milliseconds timeout) {
    return line(err_, timeout);
}

std::string Process::rest_of_output(std::chrono::milliseconds timeout) {
    // One deadline for all lines together; each line gets only the time that remains.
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
    if (pid_ > 0 && !wait_status_) ::kill(pid_, sig);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (!wait_status_) {
        pollfd p{pidfd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        // Does not block, because the poll above has already reported the end.
        if (!reap(0)) return std::nullopt;
    }
    return shell_status(*wait_status_);
}

ChildResult Process::finish(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Stream* streams[2] = {&out_, &err_};
    while (Clock::now() < deadline && (out_.fd >= 0 || err_.fd >= 0 || !wait_status_)) {
        // Both pipes and the pidfd are polled together, so a program with much output cannot stall
        // on a full pipe while its end is awaited. Entries that are finished hold -1 and are
        // skipped.
        pollfd fds[3] = {{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}, {-1, POLLIN, 0}};
        if (!wait_status_) fds[2].fd = pidfd_;
        if (::poll(fds, 3, left_ms(deadline)) < 0 && errno != EINTR) fail(errno, "poll");
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            if (!read_into(fds[i].fd, streams[i]->pending)) {
                ::close(fds[i].fd);
                streams[i]->fd = -1;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) reap(0);
    }
    ChildResult result;
    result.started = started_;
    // Still running at the deadline: exited and status keep their defaults, but the output read so
    // far is returned.
    if (!wait_status_) {
        ::kill(pid_, SIGKILL);
        reap(0);
        result.ended = ended_;
    } else {
        result.ended = ended_;
        result.exited = WIFEXITED(*wait_status_);
        result.status = result.exited ? WEXITSTATUS(*wait_status_) : -1;
    }
    result.out.swap(out_.pending);
    result.err.swap(err_.pending);
    return result;
}

ChildResult run_program(const std::vector<std::string>& argv, const Environment& env,
                        std::chrono::milliseconds limit) {
    Process program(argv, env, Process::Input::null);
    return program.finish(limit);
}

}  // namespace tarvik::test
