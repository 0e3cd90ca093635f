// A long run of random board operations against the emulated board: every
// reply must be the board's, every result the board model's, nothing lost.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "TarvikLib.h"
#include "board_shadow.h"
#include "emulated_link_fixture.h"

namespace tarvik::test {
namespace {

// Runs a seeded random series of operations against the emulated board and compares each with
// BoardShadow: draw picks the operation, perform carries it out, then expected and board_mismatch
// supply the comparison. Mismatches are counted without stopping the run, and the emulator's own
// counters are checked at the end.
constexpr unsigned long kDefaultExchanges = 100000;
constexpr std::mt19937::result_type kDefaultSeed = 20240611;

using SoakTest = EmulatedLinkTest;

TEST_F(SoakTest, EveryResultMatchesTheBoardModel) {
    const unsigned long exchanges = count_from_env("TARVIK_SOAK_EXCHANGES", kDefaultExchanges);
    // The seed is printed below, so a failing run's operations can be drawn again by setting the
    // same seed and exchange count.
    const auto seed =
        static_cast<std::mt19937::result_type>(count_from_env("TARVIK_SOAK_SEED", kDefaultSeed));
    std::printf("soak: %lu exchanges, seed %lu (TARVIK_SOAK_EXCHANGES, TARVIK_SOAK_SEED)\n",
                exchanges, static_cast<unsigned long>(seed));
    // A bound only so that a lost reply fails the run instead of hanging it.
    TarvikTimeout(10000);

    std::mt19937 rng(seed);
    BoardShadow shadow(*emulator);
    unsigned long wrong = 0;
    std::string first_wrong;
    const auto began = std::chrono::steady_clock::now();
    for (unsigned long i = 0; i < exchanges; ++i) {
        const Operation op = shadow.draw(rng);
        const unsigned result = BoardShadow::perform(op);
        // Result, status and board state add to one string, so an exchange wrong in several ways
        // counts once.
        std::string mismatch = delivered_mismatch(shadow.expected(op), result);
        if (TarvikStatus() != TARVIK_OK) mismatch += " status " + std::to_string(TarvikStatus());
        mismatch += shadow.board_mismatch(op);
        if (mismatch.empty()) continue;
        // Describes the first failure only, since later ones may just follow from it.
        if (wrong++ == 0)
            first_wrong =
                "exchange " + std::to_string(i) + " " + BoardShadow::describe(op) + ":" + mismatch;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;

    std::printf("soak: %lu exchanges in %.2f s (%.1f us each), %lu wrong\n", exchanges,
                took.count(), took.count() * 1e6 / static_cast<double>(exchanges), wrong);
    RecordProperty("seconds", std::to_string(took.count()));
    EXPECT_EQ(wrong, 0u) << "first: " << first_wrong;
    // Each exchange must reach the board as exactly one request, so a repeated request shows here
    // even if the results were right.
    EXPECT_EQ(emulator->request_count(), exchanges) << "requests lost or duplicated";
    EXPECT_EQ(emulator->bad_checksum_requests(), 0u);
    EXPECT_EQ(emulator->missing_end_requests(), 0u);
    EXPECT_EQ(emulator->skipped_bytes(), 0u);
}

}  // namespace
}  // namespace tarvik::test
