#include "core/board_session.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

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
    if (length > protocol::kMaxPayload) {
        error_ = EINVAL;
        return finish(Status::invalid_request);
    }
    // Recovering is not counted against this exchange's own bound.
    if (const Status recovered = recover(); recovered != Status::ok) return recovered;
    WaitContext wait(Deadline::after(bound_), &hook_);
    const Status sent = send_frame(address, command, payload, length, wait);
    if (sent != Status::ok) return sent;
    return receive_frame(result_length, wait);
}

Status BoardSession::send(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                          std::size_t length) {
    if (length > protocol::kMaxPayload) {
        error_ = EINVAL;
        return finish(Status::invalid_request);
    }
    if (const Status recovered = recover(); recovered != Status::ok) return recovered;
    WaitContext wait(Deadline::after(bound_), &hook_);
    return send_frame(address, command, payload, length, wait);
}

Status BoardSession::receive(std::size_t result_length) {
    WaitContext wait(Deadline::after(bound_), &hook_);
    return receive_frame(result_length, wait);
}

// After an exchange that did not end in a good reply, its reply may still be
// on its way: wait until it would have arrived, at most one bound late, then
// drop whatever came, so that it is never taken for the next request's.
Status BoardSession::recover() {
    if (recovery_ == Recovery::none) return Status::ok;
    WaitContext wait(Deadline::none(), &hook_);
    int result = 0;
    switch (recovery_) {
        case Recovery::wait_window:
            result = port_.sleep_until(recover_at_, wait);
            if (result == 0) port_.discard_input();
            break;
        case Recovery::settle:
            result = port_.discard_until_silent(kSettleQuiet, wait);
            break;
        default:
            port_.discard_input();
            break;
    }
    if (result < 0) {
        error_ = -result;
        return finish(result == -ECANCELED ? Status::cancelled : Status::port_lost);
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
    ++stats_.exchanges;
    if (tap_) tap_(true, frame, size, true);
    std::size_t written = 0;
    const int result = port_.write_all(frame, size, wait, &written);
    if (result == 0) return Status::ok;
    // Never half a frame on the line: the board would take the next request
    // for the rest of this one.
    if (written > 0) port_.discard_output();
    return fail(result, false);
}

Status BoardSession::receive_frame(std::size_t result_length, WaitContext& wait) {
    decoder_.reset();
    reply_.has_header = reply_.has_payload = false;
    bool rejected_seen = false;
    // A reply is rarely there yet when its request has just gone out:
    // waiting first saves the read that would find nothing.
    if (const int ready = port_.wait_readable(wait); ready < 0) return fail(ready, false);
    // A line delivers a frame's bytes back to back, one per byte time. Once a
    // read has found fewer than the receiver wants, the rest is on its way:
    // it sleeps until the last byte it wants can be there, counted from a byte
    // it saw arrive (the anchor), and so wakes once per stretch instead of
    // once per byte. A board that answers at once never gets to sleep.
    Clock::time_point anchor_at = Clock::now();
    std::size_t anchor_index = 0;  // of the byte there at anchor_at
    std::size_t taken = 0;         // bytes read since the first
    bool trickling = false;
    for (;;) {
        const std::size_t wanted = decoder_.wanted();
        std::uint8_t chunk[protocol::kMaxFrame];
        long got = 0;
        if (!trickling && taken > 0) {
            // Whatever is there already, without waiting: none means the
            // rest is still on the line.
            if (wait.deadline.passed(Clock::now())) return fail(-ETIMEDOUT, rejected_seen);
            got = port_.read_now(chunk, wanted);
            if (got == 0) {
                trickling = true;
                continue;
            }
        } else {
            if (trickling) {
                const std::size_t last = taken + wanted - 1;
                if (const int paused = port_.pause_for_bytes(last - anchor_index, anchor_at, wait);
                    paused < 0)
                    return fail(paused, rejected_seen);
            }
            got = port_.read_some(chunk, wanted, wait);
        }
        if (got < 0) return fail(static_cast<int>(got), rejected_seen);
        taken += static_cast<std::size_t>(got);
        // Fewer than wanted: the line is slower than counted, or paused.
        // Count the rest from the last byte read, which has just arrived.
        if (static_cast<std::size_t>(got) < wanted) {
            trickling = true;
            anchor_at = Clock::now();
            anchor_index = taken - 1;
        }
        decoder_.feed(chunk, static_cast<std::size_t>(got));
        if (decoder_.done()) {
            bool keep_waiting = false;
            const Status status = frame_arrived(result_length, &keep_waiting);
            if (!keep_waiting) return status;
            rejected_seen = true;
            decoder_.reset();
        }
    }
}

Status BoardSession::frame_arrived(std::size_t result_length, bool* keep_waiting) {
    stats_.skipped_bytes += decoder_.skipped();
    reply_.has_header = reply_.has_payload = true;
    reply_.address = decoder_.address();
    reply_.command = decoder_.command();
    reply_.length = decoder_.length();
    std::memcpy(reply_.payload, decoder_.payload(), reply_.length);
    tap_received();
    if (!decoder_.checksum_ok()) {
        ++stats_.bad_checksums;
        error_ = EBADMSG;
        recovery_ = bound_.count() > 0 ? Recovery::wait_window : Recovery::discard;
        recover_at_ = Clock::now() + bound_;
        return finish(Status::bad_checksum);
    }
    if (reply_check_ && expected_command_ >= 0 && reply_.command != expected_command_) {
        ++stats_.rejected_replies;
        *keep_waiting = true;
        return Status::rejected;
    }
    if (reply_.length < result_length) {
        error_ = EBADMSG;
        return finish(Status::short_reply);
    }
    error_ = 0;
    return finish(Status::ok);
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
