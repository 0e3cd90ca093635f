/*
 * Runs the board's end of the line on one thread. run() sleeps in ppoll; read_input() turns
 * arriving bytes into frames; plan_reply() has the Board answer each one and queues the reply as
 * timed pieces, altered by a fault if one is due; send_due() writes what has come due. Other
 * threads change settings and read counters under mutex_, while the reader and the outgoing queue
 * belong to the emulator's thread and need no lock. stop() and hang_up() also write to an eventfd,
 * because they must interrupt the sleep.
 */
#include "tarvik/sim/emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tarvik::sim {

const Bytes kNoiseBytes = {0x7F, 0x55, 0x00, 0xAA, 0xFF, 0x04};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// While no client holds the pty's slave side the master reports a hang-up
// at once on every poll. The emulator then waits for the slave to be opened
// (inotify), so that a new client's first request is answered at once; where
// that cannot be watched, it looks again after this long instead of spinning.
constexpr auto kNoClientRetry = std::chrono::milliseconds(10);

// Watches the slave side of the pty master fd for being opened; -1 when it
// cannot (not a pty master, or no inotify).
int watch_slave_opening(int master) {
    char slave[128];
    if (master < 0 || ::ptsname_r(master, slave, sizeof slave) != 0) return -1;
    // Non-blocking because drain() reads until nothing is left; a blocking descriptor would hang
    // the thread there.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) return -1;
    if (::inotify_add_watch(watch, slave, IN_OPEN) < 0) {
        ::close(watch);
        return -1;
    }
    return watch;
}

// The events' contents do not matter, only that they are gone: left unread, they would make each
// later poll of this descriptor return at once.
void drain(int fd) {
    alignas(inotify_event) char events[4096];
    while (::read(fd, events, sizeof events) > 0) {
    }
}

// A client reading a partial reply gets this long before the line goes.
constexpr auto kHangUpGrace = std::chrono::milliseconds(50);

}  // namespace

Emulator::Emulator(int fd, Ownership ownership) : fd_(fd), ownership_(ownership) {}

Emulator::~Emulator() {
    // The thread must be joined before any descriptor is closed, or it could go on using a number
    // that has since been given to another file.
    stop();
    if (ownership_ == Ownership::own && fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (open_watch_fd_ >= 0) ::close(open_watch_fd_);
}

void Emulator::start() {
    if (thread_.joinable()) throw std::logic_error("Emulator already started");
    if (wake_fd_ < 0) {
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    if (open_watch_fd_ < 0) open_watch_fd_ = watch_slave_opening(fd_);
    if (fd_ >= 0) {
        const int flags = ::fcntl(fd_, F_GETFL);
        // read_input() and send_due() rely on EAGAIN to tell them the line is empty or full. The
        // flag belongs to the open file, so the owner of a borrowed descriptor sees it too.
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0)
            throw std::system_error(errno, std::generic_category(), "fcntl");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the thread exists, so that a start after a stop does not end at once. An
        // earlier hang-up is not undone.
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void Emulator::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // Lets wait_for_requests() return early instead of sitting out its timeout.
    requests_cv_.notify_all();
    wake();
    // Joined without holding mutex_, which run() needs in order to see stopping_.
    thread_.join();
}

void Emulator::wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) {
        // Several wakes before the thread reads the eventfd add up in its counter and are taken by
        // one read.
        [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    }
}

void Emulator::press(std::uint8_t pin) {
    std::lock_guard<std::mutex> lock(mutex_);
    board_.press(pin);
}

void Emulator::release(std::uint8_t pin) {
    std::lock_guard<std::mutex> lock(mutex_);
    board_.release(pin);
}

void Emulator::pulse(std::uint8_t pin, PressTrain train) {
    // The default time point stands for "not set". The time is taken before the lock, so waiting
    // for the mutex does not shift the press.
    if (train.start == std::chrono::steady_clock::time_point{})
        train.start = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    board_.pulse(pin, train);
}

void Emulator::pulse(std::uint8_t pin, std::chrono::nanoseconds width) {
    PressTrain train;
    train.width = width;
    pulse(pin, train);
}

void Emulator::set_distance(std::optional<std::uint16_t> mm) {
    std::lock_guard<std::mutex> lock(mutex_);
    board_.set_distance(mm);
}

void Emulator::keep_log(std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_limit_ = limit;
    log_.clear();
    // Caps only the memory set aside up front, so a huge limit costs nothing until it is used; the
    // log can still grow to the limit.
    log_.reserve(limit < 4096 ? limit : 4096);
}

std::vector<Exchange> Emulator::exchanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::size_t Emulator::idle_wakeups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_wakeups_;
}

std::size_t Emulator::request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool Emulator::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_cv_.wait_for(lock, timeout, [&] { return requests_ >= count || stopping_; });
    // Tested again because the wait also ends on a timeout or on stop().
    return requests_ >= count;
}

std::size_t Emulator::bad_checksum_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_checksums_;
}

std::size_t Emulator::missing_end_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return missing_ends_;
}

std::size_t Emulator::skipped_bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return skipped_;
}

void Emulator::set_trickle(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    trickle_ = on;
}

void Emulator::set_pacing(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    pacing_ = on;
}

void Emulator::set_reply_delay(std::chrono::microseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_delay_ = std::max(delay, std::chrono::microseconds(0));
}

void Emulator::set_split_pause(std::chrono::milliseconds pause) {
    std::lock_guard<std::mutex> lock(mutex_);
    split_pause_ = std::max(pause, std::chrono::milliseconds(0));
}

void Emulator::inject(Fault fault, unsigned replies) {
    // next_fault() decrements before it compares with 0, so an entry of 0 would wrap round and
    // apply to billions of replies.
    if (replies == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.emplace_back(fault, replies);
}

void Emulator::clear_faults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

void Emulator::hang_up() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a request: the emulator's thread owns the queue and does the hang-up itself, so
        // hung_up() may still be false when this returns.
        hang_up_requested_ = true;
    }
    wake();
}

bool Emulator::hung_up() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hung_up_;
}

void Emulator::set_observer(Observer observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void Emulator::set_reply_mangler(ReplyMangler mangler) {
    std::lock_guard<std::mutex> lock(mutex_);
    mangler_ = std::move(mangler);
}

// ---- The emulator's thread ----

void Emulator::run() {
    // Empty while the line is polled. Otherwise the line is left alone until this time, or, at
    // time_point::max(), until inotify reports an opening.
    std::optional<Clock::time_point> no_client_until;
    for (;;) {
        bool hang_up_now = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            // Read and cleared under one lock, so no request is lost in between; one made after
            // the line has gone has no effect.
            hang_up_now = hang_up_requested_ && !hung_up_;
            hang_up_requested_ = false;
        }
        if (hang_up_now) do_hang_up();
        const bool serving = !hung_up();

        auto now = Clock::now();
        if (no_client_until && now >= *no_client_until) no_client_until.reset();
        std::optional<Clock::time_point> deadline;
        if (no_client_until && *no_client_until != Clock::time_point::max())
            deadline = no_client_until;
        // While the client's side is full, an overdue reply would make the timeout zero and spin
        // the loop, so POLLOUT does the waking instead.
        if (serving && !waiting_for_room_) {
            if (auto next = next_send_time())
                deadline = deadline ? std::min(*deadline, *next) : next;
        }

        // poll ignores negative descriptors, so a slot left at -1 is switched off.
        pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}, {-1, POLLIN, 0}};
        if (serving && !no_client_until) {
            fds[1].fd = fd_;
            // With the queue full, POLLIN is left out and further requests stay in the pty until
            // replies have gone.
            fds[1].events = static_cast<short>((accepts_requests() ? POLLIN : 0) |
                                               (waiting_for_room_ ? POLLOUT : 0));
        }
        if (serving && no_client_until) fds[2].fd = open_watch_fd_;
        timespec ts{};
        timespec* timeout = nullptr;
        if (deadline) {
            const auto wait = std::max(nanoseconds(0), *deadline - now);
            ts.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000LL);
            ts.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000LL);
            timeout = &ts;
        }
        // After EINTR the revents are still the zeros set above, so the pass only sends what is
        // due. Any other error ends the thread.
        if (::ppoll(fds, 3, timeout, nullptr) < 0 && errno != EINTR) return;
        if (no_client_until) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++idle_wakeups_;
        }
        if (fds[2].revents & POLLIN) {
            // Someone opened the slave: look at the line again now.
            drain(open_watch_fd_);
            no_client_until.reset();
        }

        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
            continue;  // look at stopping_ and hang-up requests first
        }
        if (!serving) continue;
        now = Clock::now();
        if (fds[1].revents & POLLOUT) waiting_for_room_ = false;

        // No client on the other side (yet, or any more): whatever was under
        // way belongs to a client that is gone. Dropped before the read, which
        // may already bring the next client's request: that one is answered.
        const bool client_gone =
            (fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN);
        if (client_gone) {
            // Without this, half a request from the old client would be joined to the first bytes
            // of the next one.
            reader_.reset();
            outgoing_.clear();
            waiting_for_room_ = false;
        }
        std::vector<Exchange> planned;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) read_input(now, planned);
        // Bytes just read mean a new client is already there, so the line stays polled. An opening
        // since the poll is still queued on the inotify descriptor and ends the sleep at once.
        if (client_gone && planned.empty() && !reader_.mid_frame())
            no_client_until = open_watch_fd_ >= 0 ? Clock::time_point::max() : now + kNoClientRetry;

        if (!planned.empty()) {
            Observer observer;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Copied so that it runs without mutex_ held, and set_observer() can replace it
                // meanwhile. It runs before the replies planned in this pass are written, so a
                // slow one delays them.
                observer = observer_;
            }
            if (observer)
                for (const auto& exchange : planned) observer(exchange);
        }
        // The clock is read again because reading and the observer took time, and more may be due
        // by now.
        send_due(Clock::now());
    }
}

bool Emulator::accepts_requests() const {
    // Counts pieces, not replies: a split reply takes up to three places. It is checked between
    // reads, so the requests of one chunk can carry the queue past the limit.
    return outgoing_.size() < kMaxQueuedReplies;
}

void Emulator::read_input(Clock::time_point now, std::vector<Exchange>& planned) {
    std::uint8_t chunk[512];
    while (accepts_requests()) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) return;  // EAGAIN: all read; EIO: no client
        // For pacing: when the frame under way started to arrive.
        if (!reader_.mid_frame()) frame_began_ = now;
        auto frames = reader_.feed(chunk, static_cast<std::size_t>(n));
        std::lock_guard<std::mutex> lock(mutex_);
        // The reader keeps running totals, so they are copied, not added.
        skipped_ = reader_.skipped_bytes();
        bad_checksums_ = reader_.bad_checksums();
        missing_ends_ = reader_.missing_ends();
        for (auto& frame : frames) {
            planned.push_back(plan_reply(std::move(frame), now));
            ++requests_;
            if (log_.size() < log_limit_) log_.push_back(planned.back());
        }
        if (!frames.empty()) requests_cv_.notify_all();
        // The frame now under way began in this chunk, after the ones just completed. Keeping the
        // earlier time would pace its reply too soon.
        if (!frames.empty() && reader_.mid_frame()) frame_began_ = now;
    }
}

// Needs mutex_ held. After inject(noise, 2) and inject(split), three requests in a row get noise,
// noise and split.
std::optional<Fault> Emulator::next_fault() {
    if (faults_.empty()) return std::nullopt;
    const Fault fault = faults_.front().first;
    if (--faults_.front().second == 0) faults_.pop_front();
    return fault;
}

// Works out the reply to one request and puts it on the outgoing queue.
// Called with mutex_ held.
Exchange Emulator::plan_reply(Frame request, Clock::time_point now) {
    Exchange exchange;
    exchange.received = now;
    exchange.fault = next_fault();
    // The board acts on the request even when a fault then withholds the reply, so it is the reply
    // that is lost and not the command.
    const Reply reply = board_.answer(request, now);

    Clock::time_point ready = now;
    // A request with one payload byte is 7 bytes, about 608 µs on the line. Its reply waits until
    // that long after the frame began, or until now if that is later, and then for the board's own
    // work.
    if (pacing_) ready = std::max(now, frame_began_ + line_time(request.raw.size())) + reply.busy;
    ready += reply_delay_;
    // A reply never starts before the previous one has its planned time on the line, which keeps
    // replies in order and apart.
    Clock::time_point start = std::max(ready, line_free_);

    // The reply carries the request's address.
    Bytes bytes = encode_frame(request.address, reply.command, reply.payload);
    // A frame ends in checksum and end byte. The length is at index 3 and the payload starts at
    // index 4, so with an empty payload this is 4.
    const std::size_t checksum_at = bytes.size() - 2;
    std::vector<Outgoing> pieces;
    // Captures start by reference: with pacing each piece moves it on by its own line time, so the
    // next piece follows rather than overlaps.
    auto add = [&](Bytes piece, bool hang_up_after = false) {
        pieces.push_back({start, std::move(piece), 0, pacing_, hang_up_after, pacing_ && trickle_});
        if (pacing_) start += line_time(pieces.back().bytes.size());
    };

    if (!exchange.fault) {
        if (mangler_) bytes = mangler_(std::move(bytes));
        add(std::move(bytes));
    } else {
        switch (*exchange.fault) {
            case Fault::no_reply:
                break;
            case Fault::noise: {
                Bytes noisy = kNoiseBytes;
                noisy.insert(noisy.end(), bytes.begin(), bytes.end());
                add(std::move(noisy));
                break;
            }
            case Fault::bad_checksum:
                // Flipping all the bits makes sure the value differs from the right one: 0x3C
                // becomes 0xC3.
                bytes[checksum_at] = static_cast<std::uint8_t>(bytes[checksum_at] ^ 0xFF);
                add(bytes);
                break;
            case Fault::long_length:
                // 255 is left alone, as one more would wrap to 0; below, 0 is left alone, as one
                // less would wrap to 255. The checksum stays as encoded.
                if (bytes[3] < 0xFF) ++bytes[3];
                add(bytes);
                break;
            case Fault::short_length:
                if (bytes[3] > 0) --bytes[3];
                add(bytes);
                break;
            case Fault::split: {
                // header | payload | checksum and end, with a pause between pieces
                const auto payload_end = bytes.begin() + static_cast<long>(checksum_at);
                add(Bytes(bytes.begin(), bytes.begin() + 4));
                // An empty payload gets two pieces and one pause, not an empty piece between two
                // pauses.
                if (payload_end != bytes.begin() + 4) {
                    start += split_pause_;
                    add(Bytes(bytes.begin() + 4, payload_end));
                }
                start += split_pause_;
                add(Bytes(payload_end, bytes.end()));
                break;
            }
            case Fault::hang_up:
                // Queued rather than acted on here, so that replies planned earlier go out first.
                add({}, true);
                break;
            case Fault::hang_up_mid_frame:
                // Rounded down: 3 bytes of a 7-byte reply.
                add(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
                start += kHangUpGrace;
                add({}, true);
                break;
        }
    }
    // Set even when nothing was queued, so an unanswered request still takes up its time on the
    // line.
    line_free_ = start;
    for (auto& piece : pieces) {
        // The log holds the bytes as planned; they may yet be dropped if the client goes away.
        exchange.reply.insert(exchange.reply.end(), piece.bytes.begin(), piece.bytes.end());
        outgoing_.push_back(std::move(piece));
    }
    // Moved last, because the address and raw size are used above.
    exchange.request = std::move(request);
    return exchange;
}

std::optional<Clock::time_point> Emulator::next_send_time() const {
    if (outgoing_.empty()) return std::nullopt;
    const Outgoing& next = outgoing_.front();
    if (!next.paced || next.trickled || next.bytes.empty()) return next.start;
    // Due when one more byte has fully crossed: with 2 sent, 3 byte times after start, about 260
    // µs. line_time() rounds up, so on waking at that moment the byte is counted as due.
    return next.start + line_time(next.sent + 1);
}

void Emulator::send_due(Clock::time_point now) {
    while (!outgoing_.empty() && !waiting_for_room_) {
        Outgoing& next = outgoing_.front();
        if (now < next.start) return;
        // Even pacing goes by the time since start, so a late thread sends the bytes it missed
        // together. Without pacing the whole piece is due.
        const std::size_t due =
            next.trickled ? next.sent + 1
            : next.paced  ? std::min(next.bytes.size(), bytes_on_line_in(now - next.start))
                          : next.bytes.size();
        while (next.sent < due) {
            const ssize_t n = ::write(fd_, next.bytes.data() + next.sent, due - next.sent);
            if (n < 0 && errno == EAGAIN) {
                // sent keeps its value, so writing resumes at the same byte once poll reports
                // room.
                waiting_for_room_ = true;  // the client is not reading: wait for room
                return;
            }
            if (n < 0) {
                outgoing_.clear();  // no client to hear it
                return;
            }
            next.sent += static_cast<std::size_t>(n);
        }
        // Counted from now and not from the time it was due, so lateness adds up instead of being
        // caught up.
        if (next.trickled) next.start = now + line_time(1);
        if (next.sent < next.bytes.size()) return;  // the rest is not due yet
        // Copied first, because pop_front() destroys the piece that next refers to.
        const bool hang_up_after = next.hang_up_after;
        outgoing_.pop_front();
        if (hang_up_after) {
            do_hang_up();
            return;
        }
    }
}

void Emulator::do_hang_up() {
    {
        // Said before the line goes, so that whoever sees the hang-up sees this too.
        std::lock_guard<std::mutex> lock(mutex_);
        hung_up_ = true;
    }
    // Closing the master is what the client sees as a hang-up. The -1 set afterwards keeps the
    // destructor from closing the number again.
    if (ownership_ == Ownership::own && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Invalidates references into the queue, so send_due() returns straight after calling this.
    outgoing_.clear();
}

}  // namespace tarvik::sim
