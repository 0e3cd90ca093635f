// A tarvik::Board talking to the emulator over a fresh pseudo-terminal: the
// emulator serves the master on its own thread, the Board opens the slave.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tarvik/board.hpp"
#include "tarvik/sim/emulator.h"
#include "tarvik/sim/pty.h"

namespace tarvik::test {

using Bytes = std::vector<std::uint8_t>;

// One emulated board and the Board object on its port.
class EmulatedBoard {
  public:
    EmulatedBoard();
    ~EmulatedBoard();
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;

    const std::string& path() const { return pty_.slave_path(); }
    sim::Emulator& emulator() { return *emulator_; }
    Board& board() { return *board_; }

    // Every request frame the emulator received, as its bytes crossed the line.
    std::vector<Bytes> requests() const;

  private:
    sim::Pty pty_;
    std::unique_ptr<sim::Emulator> emulator_;
    std::unique_ptr<Board> board_;
};

class EmulatedBoardTest : public ::testing::Test {
  protected:
    EmulatedBoard rig;
    sim::Emulator& emulator = rig.emulator();
    Board& board = rig.board();
};

}  // namespace tarvik::test
