// The library talking to the emulator over a fresh pseudo-terminal: the
// emulator serves the master on its own thread, the library opens the slave.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "TarvikLib.h"
#include "tarvik/sim/emulator.h"
#include "tarvik/sim/pty.h"

namespace tarvik::test {

class EmulatedLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        emulator =
            std::make_unique<sim::Emulator>(pty.release_master(), sim::Emulator::Ownership::own);
        // Servos reach their target at once, so a read-back is exact.
        emulator->with_board([](sim::Board& board) { board.set_servo_seconds_per_60_degrees(0); });
        emulator->start();
        TarvikTimeout(0);
        TarvikInit(pty.slave_path().c_str(), 115200);
    }
    void TearDown() override {
        TarvikTimeout(0);
        TarvikExit();
        emulator->stop();
    }

    sim::Pty pty;
    std::unique_ptr<sim::Emulator> emulator;
};

}  // namespace tarvik::test
