// A client that leaves while the next one arrives: the emulator's wait
// reports the hang-up alone, and by the time it reads, the new client's
// request is there. That request must be answered.
//
// The moment between the wait and the read is made certain: this program
// defines ppoll (the emulator's wait), which calls the C library's and, once
// armed, lets the next client open the port and send its request right after
// the wait saw the hang-up, in the emulator's thread.

// A fortified build's <poll.h> defines ppoll inline, which this one would
// redefine.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "command_codes.h"
#include "durations.h"
#include "tarvik/sim/emulator.h"
#include "tarvik/sim/pty.h"

namespace {

std::atomic<int> watched_fd{-1};
std::function<void()> on_hang_up;  // set before watched_fd; run once

}  // namespace

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    using Real = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "ppoll"));
    const int ready = real(fds, count, timeout, mask);
    int fd = watched_fd.load();
    if (ready <= 0 || fd < 0) return ready;
    for (nfds_t i = 0; i < count; ++i) {
        const bool hang_up_alone = (fds[i].revents & POLLHUP) && !(fds[i].revents & POLLIN);
        if (fds[i].fd == fd && hang_up_alone && watched_fd.compare_exchange_strong(fd, -1)) {
            on_hang_up();
            break;
        }
    }
    return ready;
}

namespace {

using namespace std::chrono_literals;
using namespace tarvik::sim;
namespace code = tarvik::test::code;
using tarvik::test::kHangRoom;

const Bytes kDigitalRead22 = {0x01, 0x00, 0x0D, 0x01, 0x16, 0x24, 0x04};
const Bytes kReply22 = encode_frame(0, code::digital_read, {0x16, 0x01});  // not pressed

// Reads COUNT bytes from FD, or what came within two seconds.
Bytes receive(int fd, std::size_t count) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        std::uint8_t chunk[64];
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - out.size()));
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(ClientChange, ARequestReadAfterTheOldClientsHangUpIsAnswered) {
    Pty pty;
    const std::string path = pty.slave_path();
    Emulator emulator(pty.master(), Emulator::Ownership::borrow);
    emulator.start();

    Fd first{::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
    ASSERT_GE(first.fd, 0);
    ASSERT_EQ(::write(first.fd, kDigitalRead22.data(), kDigitalRead22.size()), 7);
    ASSERT_EQ(receive(first.fd, kReply22.size()), kReply22) << "the first client is served";

    Fd second;
    on_hang_up = [&] {
        second.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (second.fd >= 0) {
            [[maybe_unused]] auto n =
                ::write(second.fd, kDigitalRead22.data(), kDigitalRead22.size());
        }
    };
    watched_fd = pty.master();
    ::close(std::exchange(first.fd, -1));

    ASSERT_TRUE(emulator.wait_for_requests(2, kHangRoom)) << "the second request was not read";
    EXPECT_EQ(watched_fd.load(), -1) << "the hang-up alone was never seen";
    ASSERT_GE(second.fd, 0);
    EXPECT_EQ(receive(second.fd, kReply22.size()), kReply22);
    emulator.stop();
}

}  // namespace
