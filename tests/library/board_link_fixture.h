// The library opened on the slave of a fresh pseudo-terminal; the test plays
// the board on the master.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <thread>
#include <utility>

#include "TarvikLib.h"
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
        Bytes request = pty.receive(4);
        if (request.size() == 4) {
            const Bytes rest = pty.receive(request[3] + 2u);
            request.insert(request.end(), rest.begin(), rest.end());
        }
        pty.send(reply);
        board_user.join();
        return request;
    }

    PtyPair pty;
};

}  // namespace tarvik::test
