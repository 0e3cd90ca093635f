#include "core/port.hpp"

#include "core/port_advice.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

namespace tarvik::core {

namespace {

// Pseudo-terminal slaves (Unix 98 and legacy) and the multiplexor.
bool is_pseudo_terminal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned kind = major(st.st_rdev);
    return (kind >= 136 && kind <= 143) || kind == 3 || (kind == 5 && minor(st.st_rdev) == 2);
}

// A file, FIFO or socket would take the requests and hand back bytes that
// were never a reply. Terminals are character devices; the memory devices
// (/dev/null, /dev/zero, ...) are character devices that are no terminal.
bool is_serial_candidate(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && core::is_serial_candidate(st);
}

// Raw 115200 8N1: every flag word replaced whole, the separate speed fields
// kept. A read returns as soon as one byte is there (VMIN 1, VTIME 0)
// whatever an earlier user of the device left in the control characters.
void set_raw_115200(int fd, termios& settings) {
    tcgetattr(fd, &settings);
    settings.c_cflag = B115200 | CS8 | CLOCAL | CREAD;
    settings.c_iflag = IGNPAR;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &settings);
}

// Timer slack (50 us by default) would add to every sleep that waits for
// bytes on their way; the receiver's sleeps are already as long as they
// need to be. Set once per thread that waits.
void tighten_timer_slack() {
    thread_local bool tightened = false;
    if (tightened) return;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    tightened = true;
}

timespec to_timespec(Clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// How long the next sleep of a wait may last: to the deadline, and to the
// next report to the hook; *unlimited when neither applies.
Clock::duration slice(const WaitContext& wait, Clock::time_point now, bool* unlimited) {
    *unlimited = true;
    Clock::duration left = Clock::duration::max();
    if (wait.deadline.bounded()) {
        *unlimited = false;
        left = wait.deadline.when() - now;
    }
    if (wait.has_hook()) {
        *unlimited = false;
        const Clock::duration to_report = wait.last_report + kHookInterval - now;
        if (to_report < left) left = to_report;
    }
    return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

// Ends the wait when its deadline has passed or its hook cancels it.
int check_wait(WaitContext& wait) {
    const Clock::time_point now = Clock::now();
    if (wait.deadline.passed(now)) return -ETIMEDOUT;
    if (wait.has_hook() && now - wait.last_report >= kHookInterval) {
        wait.last_report = now;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - wait.began);
        if (!(*wait.hook)(waited)) return -ECANCELED;
    }
    return 0;
}

// Forks of this process's ancestry seen so far: a child counts one more
// than the parent it came from. Reading it costs no system call.
std::atomic<unsigned> fork_count{0};

void count_fork() {
    fork_count.fetch_add(1, std::memory_order_relaxed);
}

unsigned forks_so_far() {
    static const bool counting = (pthread_atfork(nullptr, nullptr, count_fork), true);
    (void)counting;
    return fork_count.load(std::memory_order_relaxed);
}

}  // namespace

Port::Port(int fd, bool owned) : fd_(fd), owned_(owned), forks_(forks_so_far()) {}

bool Port::forked() const {
    return fd_ >= 0 && forks_ != fork_count.load(std::memory_order_relaxed);
}

int Port::unusable() const {
    if (fd_ < 0) return -EBADF;
    return forked() ? -EBADFD : 0;
}

// A character device counts as a terminal for what its failures mean; unlike
// isatty(), fstat() still answers once the terminal has hung up.
bool Port::terminal() const {
    if (terminal_ < 0) {
        struct stat st {};
        terminal_ = fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode) ? 1 : 0;
    }
    return terminal_ == 1;
}

Port::Port(Port&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(other.owned_),
      forks_(other.forks_),
      terminal_(other.terminal_),
      exclusive_(other.exclusive_),
      settings_(other.settings_),
      wake_delay_(other.wake_delay_) {}

Port& Port::operator=(Port&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        owned_ = other.owned_;
        forks_ = other.forks_;
        terminal_ = other.terminal_;
        exclusive_ = other.exclusive_;
        settings_ = other.settings_;
        wake_delay_ = other.wake_delay_;
    }
    return *this;
}

Port Port::borrow(int fd) {
    return Port(fd, false);
}

Port Port::view() const {
    Port seen(fd_, false);
    seen.forks_ = forks_;
    seen.terminal_ = terminal_;
    return seen;
}

int Port::open(const std::string& device, Port& out) {
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    // With a standard stream closed, the port would otherwise take its
    // number and the program's output would go to the board.
    if (fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        ::close(fd);
        if (moved < 0) return error;
        fd = moved;
    }
    Port port(fd, true);
    if (!is_serial_candidate(fd)) return ENOTTY;
    port.terminal_ = 1;
    // One program per port: another one reading would take our replies.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return EBUSY;
    // The lock binds only programs that take it too; the terminal's exclusive
    // mode also keeps out other non-root openers. Not on pseudo-terminals,
    // where the mode outlives a holder that was killed.
    if (!is_pseudo_terminal(fd) && ioctl(fd, TIOCEXCL) == 0) port.exclusive_ = true;
    set_raw_115200(fd, port.settings_);
    out = std::move(port);
    return 0;
}

void Port::close() {
    if (fd_ < 0) return;
    if (owned_) {
        // The terminal's mode is the parent's too: a child leaves it be.
        if (exclusive_ && !forked()) ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    fd_ = -1;
    exclusive_ = false;
}

int Port::failure_from(short revents) const {
    if (revents & POLLNVAL) return -EBADF;
    if (revents & POLLHUP) return terminal() ? -ECONNRESET : -ENODATA;
    return -EIO;
}

int Port::wait_for(short events, WaitContext& wait) {
    if (const int refused = unusable(); refused < 0) return refused;
    tighten_timer_slack();
    for (;;) {
        if (const int ended = check_wait(wait); ended < 0) return ended;
        bool unlimited = false;
        const Clock::duration limit = slice(wait, Clock::now(), &unlimited);
        const timespec ts = to_timespec(limit);
        pollfd watched{fd_, events, 0};
        const int ready = ppoll(&watched, 1, unlimited ? nullptr : &ts, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (ready == 0) continue;
        // Bytes still queued are delivered before a hang-up is reported.
        if (watched.revents & events) return watched.revents;
        return failure_from(watched.revents);
    }
}

long Port::read_now(std::uint8_t* into, std::size_t count) {
    if (const int refused = unusable(); refused < 0) return refused;
    for (;;) {
        const ssize_t got = ::read(fd_, into, count);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -errno;
    }
}

long Port::read_some(std::uint8_t* into, std::size_t count, WaitContext& wait) {
    // Checked before reading too, so that a flood of noise cannot outlast it.
    if (wait.deadline.passed(Clock::now())) return -ETIMEDOUT;
    int seen = 0;  // what the last wait reported
    for (;;) {
        const long got = read_now(into, count);
        if (got != 0) return got;
        // A read of 0 after the wait said "readable" is the end of the input
        // (a terminal whose minimum count is 0 also returns 0 for "nothing").
        if (seen != 0) return failure_from(POLLHUP);
        seen = wait_for(POLLIN, wait);
        if (seen < 0) return seen;
    }
}

int Port::wait_readable(WaitContext& wait) {
    const int seen = wait_for(POLLIN, wait);
    return seen < 0 ? seen : 0;
}

int Port::write_all(const std::uint8_t* from, std::size_t count, WaitContext& wait,
                    std::size_t* written) {
    std::size_t done = 0;
    int result = unusable();
    while (result == 0 && done < count) {
        const ssize_t wrote = ::write(fd_, from + done, count - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote == 0) {
            result = -EIO;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int seen = wait_for(POLLOUT, wait);
            if (seen < 0) result = seen;
        } else if (errno != EINTR) {
            result = -errno;
        }
    }
    if (written != nullptr) *written = done;
    return result;
}

int Port::sleep_until(Clock::time_point when, WaitContext& wait) {
    tighten_timer_slack();
    for (;;) {
        if (const int ended = check_wait(wait); ended < 0) return ended;
        const Clock::time_point now = Clock::now();
        if (now >= when) return 0;
        bool unlimited = false;
        Clock::duration limit = slice(wait, now, &unlimited);
        if (unlimited || when - now < limit) limit = when - now;
        const timespec ts = to_timespec(limit);
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    }
}

int Port::pause_until(Clock::time_point when, WaitContext& wait) {
    const Clock::time_point until = when - wake_delay_;
    const bool sleeps = Clock::now() < until;
    const int ended = sleep_until(until, wait);
    if (ended == 0 && sleeps) {
        // A moving average; one long delay (the thread preempted) counts
        // for at most a byte time.
        const Clock::duration late = std::min<Clock::duration>(Clock::now() - until, kByteTime);
        wake_delay_ += (late - wake_delay_) / 8;
    }
    // A pause cut short by the deadline is not a failure of its own: the
    // read after it decides.
    return ended == -ETIMEDOUT ? 0 : ended;
}

void Port::discard_input() {
    if (unusable() < 0) return;
    if (terminal()) {
        tcflush(fd_, TCIFLUSH);
        return;
    }
    std::uint8_t sink[256];
    while (read_now(sink, sizeof sink) > 0) {
    }
}

void Port::discard_output() {
    if (unusable() == 0 && terminal()) tcflush(fd_, TCOFLUSH);
}

int Port::discard_until_silent(std::chrono::milliseconds quiet, WaitContext& wait) {
    for (;;) {
        discard_input();
        const Clock::time_point silent_at = Clock::now() + quiet;
        const bool bound_first = wait.deadline.bounded() && wait.deadline.when() < silent_at;
        WaitContext listen(bound_first ? wait.deadline : Deadline::at(silent_at), wait.hook);
        listen.began = wait.began;
        listen.last_report = wait.last_report;
        const int seen = wait_readable(listen);
        wait.last_report = listen.last_report;
        if (seen == -ETIMEDOUT) return bound_first ? -ETIMEDOUT : 0;
        if (seen < 0) return seen;
    }
}

}  // namespace tarvik::core
