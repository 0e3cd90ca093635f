// A Board owns its port: moving hands it on, closing and destruction give it
// up (another Board may then open the path), and a closed or moved-from
// Board refuses every operation with PortError EBADF.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "after_fork.h"
#include "emulated_board.h"

namespace tarvik::test {
namespace {

void expect_closed(Board& board, const char* cause = "closed") {
    EXPECT_FALSE(board.is_open());
    try {
        board.digital_read(22);
        ADD_FAILURE() << "no exception";
    } catch (const PortError& e) {
        EXPECT_EQ(e.error(), EBADF) << e.what();
        EXPECT_NE(std::string(e.what()).find(cause), std::string::npos) << e.what();
    }
}

using LifetimeTest = EmulatedBoardTest;

TEST_F(LifetimeTest, MoveConstructionHandsThePortOn) {
    board.set_timeout(std::chrono::milliseconds(1234));
    Board moved{std::move(board)};
    EXPECT_TRUE(moved.is_open());
    EXPECT_EQ(moved.device(), rig.path());
    EXPECT_EQ(moved.timeout(), std::chrono::milliseconds(1234));
    EXPECT_EQ(moved.digital_read(22), 1u);
    expect_closed(board, "moved from");
}

TEST_F(LifetimeTest, MoveAssignmentGivesUpThePortItHeld) {
    EmulatedBoard other;
    other.board() = std::move(board);
    EXPECT_EQ(other.board().device(), rig.path());
    EXPECT_EQ(other.board().digital_read(22), 1u);
    EXPECT_EQ(emulator.request_count(), 1u);
    expect_closed(board, "moved from");
    // The replaced Board's port is free again.
    Board reopened{other.path()};
    EXPECT_EQ(reopened.digital_read(22), 1u);
}

TEST_F(LifetimeTest, CloseGivesUpThePortAndLaterOperationsThrowEbadf) {
    EXPECT_TRUE(board.is_open());
    board.close();
    expect_closed(board);
    board.close();  // twice is harmless
    EXPECT_EQ(board.device(), rig.path());

    Board reopened{rig.path()};
    EXPECT_EQ(reopened.digital_read(22), 1u);
}

TEST_F(LifetimeTest, DestructionGivesUpThePort) {
    { Board second{std::move(board)}; }
    Board reopened{rig.path()};
    EXPECT_EQ(reopened.digital_read(22), 1u);
}

// The parent keeps reading the port a child inherits: were the child to use
// it too, each would take the other's replies.
TEST_F(LifetimeTest, AChildAfterForkIsRefusedThePortAndTheParentCarriesOn) {
    EXPECT_EQ(board.digital_read(22), 1u);
    EXPECT_EQ(use_after_fork([&] { board.digital_read(22); }), 0) << kAfterForkCodes;
    EXPECT_EQ(board.digital_read(22), 1u);
    EXPECT_EQ(emulator.request_count(), 2u);
}

TEST(DevicePathTest, APathWithANulIsRefusedNotCutShort) {
    sim::Pty pty;
    const std::string path = pty.slave_path() + std::string(1, '\0') + "x";
    EXPECT_THROW(Board{path}, std::invalid_argument);
}

}  // namespace
}  // namespace tarvik::test
