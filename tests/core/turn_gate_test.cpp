// Turns are served in the order the callers arrived, whoever comes back
// first.
#include "core/turn_gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik::core {
namespace {

void wait_until_waiting(const TurnGate& gate, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gate.waiting() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(gate.waiting(), count);
}

TEST(TurnGateTest, CallersAreServedInArrivalOrder) {
    TurnGate gate;
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    {
        auto held = gate.take();
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                auto turn = gate.take();
                std::lock_guard<std::mutex> lock(order_mutex);
                order.push_back(i);
            });
            // The next one arrives only once this one waits.
            wait_until_waiting(gate, static_cast<std::uint64_t>(i + 1));
        }
        // The holder comes back while the others wait: it queues behind them.
        std::thread again([&] {
            auto turn = gate.take();
            std::lock_guard<std::mutex> lock(order_mutex);
            order.push_back(99);
        });
        wait_until_waiting(gate, 5);
        threads.push_back(std::move(again));
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 99}));
    EXPECT_EQ(gate.waiting(), 0u);
}

}  // namespace
}  // namespace tarvik::core
