#include "core/board_session.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/line_clock.hpp"
#include "core/reply_check.hpp"

namespace tarvik::core {

namespace {

// After a wait without a bound was cancelled, the line counts as settled
// once it has been silent this long.
constexpr std::chrono::milliseconds kSettleQuiet{50};

}  // namespace

BoardSession::BoardSession(Port port) : port_(std::move(port)) {}

Status BoardSession::exchange(std::uint8_t address, std::uint8_t command,
                              const std::uint8_t* payload, std::size_t length,
                              std::size_t result_length) {
    return guarded([&] {
        WaitContext wait(Deadline::none());
        const Status sent = request(address, command, payload, length, wait);
        if (sent != Status::ok) return sent;
        return receive_frame(result_length, wait);
    });
}

Status BoardSession::send(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                          std::size_t length) {
    return guarded([&] {
        WaitContext wait(Deadline::none());
        return request(address, command, payload, length, wait);
    });
}

// The request: checked, prepared for and sent. wait becomes the exchange's,
// its bound counted from the request's first byte.
Status BoardSession::request(std::uint8_t address, std::uint8_t command,
                             const std::uint8_t* payload, std::size_t length, WaitContext& wait) {
    if (length > protocol::kMaxPayload) {
        error_ = EINVAL;
        return finish(Status::invalid_request);
    }
    if (const Status ready = prepare(); ready != Status::ok) return ready;
    wait = WaitContext(Deadline::after(bound_), &hook_);
    return send_frame(address, command, payload, length, wait);
}

Status BoardSession::receive(std::size_t result_length) {
    return guarded([&] {
        WaitContext wait(Deadline::after(bound_), &hook_);
        return receive_frame(result_length, wait);
    });
}

// A hook or tap that throws abandons the exchange: its reply may still be on
// its way and must not be taken for the next one's, so the next exchange
// recovers as after a timeout (or, without a bound, a cancel).
template <typename Step>
Status BoardSession::guarded(Step&& step) {
    reply_taken_ = false;
    try {
        return step();
    } catch (...) {
        decoder_.reset();
        if (!reply_taken_) {
            recovery_ = bound_.count() > 0 ? Recovery::wait_window : Recovery::settle;
            recover_at_ = Clock::now() + bound_;
            error_ = ECANCELED;
            finish(Status::cancelled);
        }
        throw;
    }
}

// Before a request: whatever input is there arrived before it and so cannot
// be its reply. After an exchange that did not end in a good reply, that
// reply may still be on its way: wait until it would have arrived, at most
// one bound late, then drop whatever came. After a cancel, wait until the
// line falls silent, for at most one bound: a board that never stops
// sending fails the exchange (timeout, EBUSY) before its request is sent.
Status BoardSession::prepare() {
    int result = 0;
    switch (recovery_) {
        case Recovery::wait_window: {
            WaitContext wait(Deadline::none(), &hook_);
            result = port_.sleep_until(recover_at_, wait);
            if (result == 0) port_.discard_input();
            break;
        }
        case Recovery::settle: {
            WaitContext wait(Deadline::after(bound_), &hook_);
            result = port_.discard_until_silent(kSettleQuiet, wait);
            break;
        }
        default:
            port_.discard_input();
            break;
    }
    if (result < 0) {
        error_ = -result;
        switch (result) {
            case -ECANCELED:
                return finish(Status::cancelled);
            case -ETIMEDOUT:
                error_ = EBUSY;
                return finish(Status::timeout);
            default:
                return finish(Status::port_lost);
        }
    }
    recovery_ = Recovery::none;
    return Status::ok;
}

Status BoardSession::send_frame(std::uint8_t address, std::uint8_t command,
                                const std::uint8_t* payload, std::size_t length,
                                WaitContext& wait) {
    std::uint8_t frame[protocol::kMaxFrame];
    const std::size_t size = protocol::encode(frame, address, command, payload, length);
    expected_command_ = command;
    std::size_t written = 0;
    const int result = port_.write_all(frame, size, wait, &written);
    if (result == 0 || written > 0) ++stats_.exchanges;
    if (result == 0) {
        // Its first byte went out about when the wait began, just before.
        request_at_ = wait.began;
        request_size_ = size;
        // Shown once it is on its way: a tap that throws here leaves an
        // exchange whose reply is to come.
        if (tap_) tap_(true, frame, size, true);
        return Status::ok;
    }
    // Never half a frame on the line: the board would take the next request
    // for the rest of this one.
    if (written > 0) port_.discard_output();
    return fail(result, false);
}

Status BoardSession::receive_frame(std::size_t result_length, WaitContext& wait) {
    decoder_.reset();
    reply_.has_header = reply_.has_payload = false;
    bool rejected_seen = false;
    // Until its length is there, a frame is taken to be the shortest reply
    // the caller accepts: one read then takes a whole reply that is there,
    // and one sleep covers header and body.
    const std::size_t shortest =
        protocol::kOverhead + std::min(result_length, protocol::kMaxPayload);
    const std::size_t request_size = std::exchange(request_size_, 0);
    LineClock::Wait next = line_.expect(static_cast<std::uint8_t>(expected_command_), request_at_,
                                        request_size, shortest);
    std::uint8_t chunk[protocol::kMaxFrame];
    for (;;) {
        // A wait, then reads of what is there until one comes back short.
        std::size_t asked = decoder_.wanted_at_least(shortest);
        long got = 0;
        if (next.sleeps) {
            // A pause ends at the deadline at the latest; what it finds then
            // came in time.
            if (const int ended = port_.pause_until(next.until, wait); ended < 0)
                return fail(ended, rejected_seen);
            got = port_.read_now(chunk, asked);
        } else {
            // The bytes awaited are not there yet: waiting first saves the
            // read that would find nothing.
            if (const int ready = port_.wait_readable(wait); ready < 0)
                return fail(ready, rejected_seen);
            got = port_.read_some(chunk, asked, wait);
        }
        for (;;) {
            if (got < 0) return fail(static_cast<int>(got), rejected_seen);
            line_.read_ended(static_cast<std::size_t>(got), asked,
                             decoder_.stage() != protocol::Decoder::Stage::seek_start);
            // A frame shorter than the read (one the reply check passes
            // over) leaves the next frame's first bytes in the chunk.
            std::size_t used = 0;
            while (used < static_cast<std::size_t>(got)) {
                used += decoder_.feed(chunk + used, static_cast<std::size_t>(got) - used);
                if (!decoder_.done()) break;
                bool keep_waiting = false;
                const Status status = frame_arrived(result_length, &keep_waiting);
                if (!keep_waiting) return status;
                rejected_seen = true;
                decoder_.reset();
            }
            if (static_cast<std::size_t>(got) < asked) break;
            asked = decoder_.wanted_at_least(shortest);
            got = read_available(chunk, asked, wait);
        }
        // The rest is on its way, unless the bound has passed (a pause
        // that ended at the deadline found the reply incomplete).
        const Clock::time_point now = Clock::now();
        if (wait.deadline.passed(now)) return fail(-ETIMEDOUT, rejected_seen);
        next = line_.next(now, static_cast<std::size_t>(got), decoder_.wanted_at_least(shortest),
                          decoder_.stage() != protocol::Decoder::Stage::seek_start);
    }
}

// What is there of up to count bytes, without waiting; -ETIMEDOUT once the
// deadline has passed, so that a flood of noise cannot outlast it.
long BoardSession::read_available(std::uint8_t* into, std::size_t count, WaitContext& wait) {
    if (wait.deadline.passed(Clock::now())) return -ETIMEDOUT;
    return port_.read_now(into, count);
}

Status BoardSession::frame_arrived(std::size_t result_length, bool* keep_waiting) {
    stats_.skipped_bytes += decoder_.skipped();
    reply_.has_header = reply_.has_payload = true;
    reply_.address = decoder_.address();
    reply_.command = decoder_.command();
    reply_.length = decoder_.length();
    std::memcpy(reply_.payload, decoder_.payload(), reply_.length);
    // Counted and settled before the tap sees it, so that a tap that throws
    // leaves the exchange as it ended.
    Status status = Status::ok;
    error_ = 0;
    if (!decoder_.checksum_ok()) {
        ++stats_.bad_checksums;
        error_ = EBADMSG;
        recovery_ = bound_.count() > 0 ? Recovery::wait_window : Recovery::discard;
        recover_at_ = Clock::now() + bound_;
        status = Status::bad_checksum;
    } else {
        // One request at a time on the line: its pin is not looked at.
        switch (reply_fit(reply_, {expected_command_, -1, result_length}, reply_check_)) {
            case ReplyFit::other_request:
                ++stats_.rejected_replies;
                *keep_waiting = true;
                status = Status::rejected;
                break;
            case ReplyFit::too_short:
                error_ = EBADMSG;
                status = Status::short_reply;
                break;
            case ReplyFit::answers:
                break;
        }
    }
    if (!*keep_waiting) {
        line_.arrived();
        reply_taken_ = true;
        finish(status);
    }
    tap_received();
    return status;
}

void BoardSession::tap_received() {
    if (!tap_) return;
    std::uint8_t frame[protocol::kMaxFrame];
    std::size_t size =
        protocol::encode(frame, reply_.address, reply_.command, reply_.payload, reply_.length);
    frame[size - 2] = decoder_.received_checksum();
    tap_(false, frame, size, decoder_.checksum_ok());
}

Status BoardSession::fail(int negative_errno, bool rejected_seen) {
    // A frame cut short still leaves what had arrived of it.
    if (decoder_.has_header()) {
        reply_.has_header = true;
        reply_.address = decoder_.address();
        reply_.command = decoder_.command();
        reply_.length = decoder_.length();
    }
    if (decoder_.has_body()) {
        reply_.has_payload = true;
        std::memcpy(reply_.payload, decoder_.payload(), reply_.length);
    }
    stats_.skipped_bytes += decoder_.skipped();
    decoder_.reset();
    error_ = -negative_errno;
    switch (-negative_errno) {
        case ETIMEDOUT:
            ++stats_.timeouts;
            recovery_ = Recovery::wait_window;
            recover_at_ = Clock::now() + bound_;
            return finish(rejected_seen ? Status::rejected : Status::timeout);
        case ECANCELED:
            recovery_ = Recovery::settle;
            return finish(Status::cancelled);
        default:
            return finish(Status::port_lost);
    }
}

Status BoardSession::finish(Status status) {
    status_ = status;
    return status;
}

}  // namespace tarvik::core
