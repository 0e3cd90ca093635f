/*
 * Plays the board's end of a serial line over a pseudo-terminal. Tests send and receive raw bytes
 * on the master, while the code under test opens the slave by its path. frame builds the
 * protocol's messages and hex renders bytes for comparison in assertions.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tarvik::test {

namespace {

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd watched{fd, POLLIN, 0};
    // A hang-up without data does not count as readable, because POLLIN itself is required.
    return poll(&watched, 1, static_cast<int>(timeout.count())) == 1 &&
           (watched.revents & POLLIN) != 0;
}

}  // namespace

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
    slave_path_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open " + slave_path_);
}

PtyPair::~PtyPair() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

void PtyPair::send(const Bytes& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so it continues from where the last one stopped.
        const ssize_t wrote = write(master_, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) throw std::runtime_error("write to the pty master failed");
        done += static_cast<std::size_t>(wrote);
    }
}

Bytes PtyPair::receive(std::size_t count, std::chrono::milliseconds timeout) const {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(master_, left)) break;
        std::uint8_t chunk[512];
        // Never reads past count, so bytes of a following request stay queued for the next call.
        const std::size_t want = std::min(sizeof chunk, count - got.size());
        const ssize_t n = read(master_, chunk, want);
        if (n <= 0) break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

Bytes PtyPair::drain(std::chrono::milliseconds quiet) const {
    Bytes got;
    // The quiet period starts again after each read, so the total time can exceed it.
    while (wait_readable(master_, quiet)) {
        std::uint8_t chunk[512];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n <= 0) break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

bool PtyPair::wait_slave_readable(std::chrono::milliseconds timeout) const {
    return wait_readable(slave_, timeout);
}

void PtyPair::hang_up() {
    if (master_ >= 0) close(master_);
    // Keeps the destructor from closing the descriptor again.
    master_ = -1;
}

Bytes frame(std::uint8_t address, std::uint8_t command, const Bytes& payload) {
    // The length field is one byte, so payload must not exceed 255 bytes.
    Bytes out{0x01, address, command, static_cast<std::uint8_t>(payload.size())};
    unsigned sum = address + command + payload.size();
    for (auto b : payload) {
        out.push_back(b);
        sum += b;
    }
    // The low byte of address + command + length + payload. For frame(0, 13, {22}) that is 0 + 13
    // + 1 + 22 = 36, giving 01 00 0D 01 16 24 04.
    out.push_back(static_cast<std::uint8_t>(sum));
    out.push_back(0x04);
    return out;
}

std::string hex(const Bytes& bytes) {
    std::string out;
    // Room for a space, two digits and the terminating null.
    char cell[4];
    for (auto b : bytes) {
        std::snprintf(cell, sizeof cell, "%s%02X", out.empty() ? "" : " ", b);
        out += cell;
    }
    return out;
}

}  // namespace tarvik::test
