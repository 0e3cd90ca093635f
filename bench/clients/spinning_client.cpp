// The reference client, written the straightforward way: one system call
// per byte in both directions, and a wait for a byte that spins on the
// non-blocking descriptor. Same frames as every other client.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exchange_loop.h"

namespace {

int port = -1;

[[noreturn]] void port_failed(const char* what) {
    std::fprintf(stderr, "spinning client: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void put_byte(std::uint8_t byte) {
    for (;;) {
        if (write(port, &byte, 1) == 1) return;
        if (errno != EAGAIN && errno != EINTR) port_failed("write");
    }
}

std::uint8_t get_byte() {
    std::uint8_t byte = 0;
    for (;;) {
        const ssize_t got = read(port, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && errno != EAGAIN && errno != EINTR) port_failed("read");
    }
}

bool open_port(const char* device) {
    port = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port < 0) {
        std::fprintf(stderr, "spinning client: cannot open '%s': %s\n", device,
                     std::strerror(errno));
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

bool exchange() {
    for (const std::uint8_t byte : tarvik::bench::kRequest) put_byte(byte);

    while (get_byte() != 0x01) {
    }
    std::uint8_t reply[sizeof tarvik::bench::kReply] = {0x01};
    std::size_t have = 1;
    for (; have < 4; ++have) reply[have] = get_byte();  // address, command, length
    const std::size_t payload = reply[3];
    unsigned sum = reply[1] + reply[2] + reply[3];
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
    return fits && checksum == (sum & 0xFFu) && have == sizeof reply &&
           std::memcmp(reply, tarvik::bench::kReply, sizeof reply) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tarvik::bench::run_exchange_loop(argc, argv, {open_port, exchange});
}
