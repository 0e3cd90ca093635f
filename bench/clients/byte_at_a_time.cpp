/*
 * Does the serial exchange with blocking behaviour built by hand on a non-blocking descriptor.
 * open_byte_port sets the port, the client name and the way of waiting, which the helpers share,
 * so it must have succeeded before the first exchange. put_byte and get_byte retry until their
 * byte has moved, passing through wait_for whenever the descriptor is not ready. A failing port
 * exits the process, so a false from the exchange means a wrong reply.
 */
#include "byte_at_a_time.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exchange_loop.h"

namespace tarvik::bench {
namespace {

int port = -1;
const char* client_name = "byte client";
ByteWait waiting = ByteWait::spin;

[[noreturn]] void port_failed(const char* what) {
    std::fprintf(stderr, "%s: %s: %s\n", client_name, what, std::strerror(errno));
    std::exit(1);
}

// When spinning this returns at once and the caller's retry loop is the wait. An interrupted
// poll() also returns early, which is harmless because the callers try the descriptor again.
void wait_for(short events) {
    if (waiting == ByteWait::spin) return;
    pollfd watched{port, events, 0};
    if (poll(&watched, 1, -1) < 0 && errno != EINTR) port_failed("poll");
}

void put_byte(std::uint8_t byte) {
    for (;;) {
        if (write(port, &byte, 1) == 1) return;
        if (errno == EAGAIN)
            wait_for(POLLOUT);
        else if (errno != EINTR)
            port_failed("write");
    }
}

std::uint8_t get_byte() {
    std::uint8_t byte = 0;
    for (;;) {
        const ssize_t got = read(port, &byte, 1);
        if (got == 1) return byte;
        // A read() of 0 leaves errno alone, so it is set here to give port_failed something to
        // report.
        if (got == 0) errno = ENODATA;  // end of the input
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) port_failed("read");
        if (errno == EAGAIN) wait_for(POLLIN);
    }
}

}  // namespace

bool open_byte_port(const char* device, const char* who, ByteWait how) {
    client_name = who;
    waiting = how;
    port = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port < 0) {
        std::fprintf(stderr, "%s: cannot open '%s': %s\n", who, device, std::strerror(errno));
        return false;
    }
    termios tio{};
    tcgetattr(port, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcflush(port, TCIFLUSH);
    tcsetattr(port, TCSANOW, &tio);
    return true;
}

bool exchange_byte_at_a_time() {
    for (const std::uint8_t byte : kRequest) put_byte(byte);

    // A reply is rarely there yet when its request has just gone out.
    wait_for(POLLIN);
    // Bytes ahead of the start byte are dropped.
    while (get_byte() != 0x01) {
    }
    std::uint8_t reply[sizeof kReply] = {0x01};
    std::size_t have = 1;
    for (; have < 4; ++have) reply[have] = get_byte();  // address, command, length
    const std::size_t payload = reply[3];
    // The start byte is not summed: 00 + 0D + 02 + 05 + 01 gives the expected 15.
    unsigned sum = reply[1] + reply[2] + reply[3];
    // A payload of 2 gives 4 + 2 + 2 = 8, which just fits. A longer one is still read to its end
    // but not stored, so the buffer is not overrun.
    bool fits = 4 + payload + 2 <= sizeof reply;
    for (std::size_t i = 0; i < payload; ++i) {
        const std::uint8_t byte = get_byte();
        sum += byte;
        if (fits) reply[have++] = byte;
    }
    const std::uint8_t checksum = get_byte();
    if (fits) reply[have++] = checksum;
    std::uint8_t end = get_byte();
    while (end != 0x04) {
        fits = false;
        end = get_byte();
    }
    if (fits) reply[have++] = end;
    // A shorter frame passes `fits`, so the length is compared too.
    return fits && checksum == (sum & 0xFFu) && have == sizeof reply &&
           std::memcmp(reply, kReply, sizeof reply) == 0;
}

}  // namespace tarvik::bench
