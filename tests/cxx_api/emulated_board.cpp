#include "emulated_board.h"

namespace tarvik::test {

EmulatedBoard::EmulatedBoard()
    : emulator_(
          std::make_unique<sim::Emulator>(pty_.release_master(), sim::Emulator::Ownership::own)) {
    // Servos reach their target at once, so a read-back is exact.
    emulator_->with_board([](sim::Board& board) { board.set_servo_seconds_per_60_degrees(0); });
    // requests() reads the log; a test sends far fewer than this.
    emulator_->keep_log(1000);
    emulator_->start();
    board_ = std::make_unique<Board>(pty_.slave_path());
}

EmulatedBoard::~EmulatedBoard() {
    board_.reset();
    emulator_->stop();
}

std::vector<Bytes> EmulatedBoard::requests() const {
    std::vector<Bytes> out;
    for (const sim::Exchange& exchange : emulator_->exchanges())
        out.push_back(exchange.request.raw);
    return out;
}

}  // namespace tarvik::test
