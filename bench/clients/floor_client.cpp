// Not a way anyone would write a client: the least a process can do for an
// exchange whose reply length it knows in advance, one write of the request
// and one blocking read for the reply (more only if it arrives in pieces).
// It shows how much of an exchange's time is the pseudo-terminal's and the
// emulator's, which no client can save.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "exchange_loop.h"

namespace {

int port = -1;

bool open_port(const char* device) {
    port = open(device, O_RDWR | O_NOCTTY);  // blocking: a read sleeps until bytes arrive
    if (port < 0) {
        std::fprintf(stderr, "floor client: cannot open '%s': %s\n", device, std::strerror(errno));
        return false;
    }
    termios tio{};
    tcgetattr(port, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcflush(port, TCIFLUSH);
    tcsetattr(port, TCSANOW, &tio);
    return true;
}

bool exchange() {
    const auto& request = tarvik::bench::kRequest;
    if (write(port, request, sizeof request) != static_cast<ssize_t>(sizeof request)) return false;
    std::uint8_t reply[sizeof tarvik::bench::kReply];
    std::size_t have = 0;
    while (have < sizeof reply) {
        const ssize_t got = read(port, reply + have, sizeof reply - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return std::memcmp(reply, tarvik::bench::kReply, sizeof reply) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tarvik::bench::run_exchange_loop(argc, argv, {open_port, exchange});
}
