// The library opened on the slave of a fresh pseudo-terminal; the test plays
// the board on the master.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <thread>
#include <utility>

#include "TarvikLib.h"
#include "command_codes.h"
#include "pty_pair.h"

namespace tarvik::test {

class BoardLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(buffer, 0, sizeof buffer);
        adr = cm = ln = 0;
        TarvikTimeout(0);
        TarvikInit(pty.slave_path().c_str(), 115200);
        pty.drain(std::chrono::milliseconds(5));
    }
    void TearDown() override {
        TarvikTimeout(0);
        TarvikExit();
    }

    // Runs one operation while playing the board: takes its request frame
    // off the wire, answers with reply, and returns the request.
    template <typename Operation>
    Bytes exchange(const Bytes& reply, Operation&& operation) {
        std::thread board_user(std::forward<Operation>(operation));
        const Bytes request = take_request();
        pty.send(reply);
        board_user.join();
        return request;
    }

    // The next request frame off the wire, as far as it arrives.
    Bytes take_request() {
        Bytes request = pty.receive(4);
        if (request.size() == 4) {
            const Bytes rest = pty.receive(request[3] + 2u);
            request.insert(request.end(), rest.begin(), rest.end());
        }
        return request;
    }

    // Fills the port's output, as a board that never reads its input
    // would leave it, writing chunk bytes of kFiller at a time until the
    // port takes no more. Returns how many bytes it took.
    static constexpr std::uint8_t kFiller = 0x55;
    std::size_t fill_output(std::size_t chunk = 1) const {
        const Bytes filler(chunk, kFiller);
        std::size_t taken = 0;
        for (;;) {
            const ssize_t wrote = write(serial, filler.data(), filler.size());
            if (wrote <= 0) break;
            taken += static_cast<std::size_t>(wrote);
        }
        EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        return taken;
    }

    PtyPair pty;
};

}  // namespace tarvik::test
