// What every benchmark client shares: the command line, the timed loop of
// exchanges and the one result line the driver reads back.
//
//     CLIENT DEVICE COUNT SECONDS
//
// opens DEVICE, does one warm-up exchange, then exchanges until COUNT have
// been done or SECONDS have passed, and prints on standard output
//
//     exchanges=N errors=E wall_us=W user_us=U sys_us=S wakeups=K
//
// covering the timed loop only (opening and the warm-up are left out).
// K counts the times the process went to sleep and was woken (voluntary
// context switches).
#ifndef TARVIK_BENCH_EXCHANGE_LOOP_H
#define TARVIK_BENCH_EXCHANGE_LOOP_H

#include <cstdint>

namespace tarvik::bench {

// The exchange every client does: digitalRead of pin 5 at address 0.
// Request 01 00 0D 01 05 13 04 (7 bytes); the board's reply payload is the
// pin and its level (1: not pressed), so the reply is 01 00 0D 02 05 01 15 04.
constexpr int kPin = 5;
constexpr std::uint8_t kRequest[] = {0x01, 0x00, 0x0D, 0x01, 0x05, 0x13, 0x04};
constexpr std::uint8_t kReply[] = {0x01, 0x00, 0x0D, 0x02, 0x05, 0x01, 0x15, 0x04};

struct Client {
    // Opens the port; returns false (after saying why on stderr) on failure.
    bool (*open)(const char* device);
    // One request/reply exchange; returns whether the reply was the right one.
    // A client whose port failed for good may end the process instead.
    bool (*exchange)();
};

// Runs the client as the command line asks; returns the process status.
int run_exchange_loop(int argc, char** argv, const Client& client);

}  // namespace tarvik::bench

#endif
