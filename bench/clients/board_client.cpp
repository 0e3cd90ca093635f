// The exchange through the C++ API's digital_read, as a program would do it
// (the default timeout of 1 s, the reply check on).
#include <cstdio>
#include <optional>

#include "exchange_loop.h"
#include "tarvik/board.hpp"

namespace {

std::optional<tarvik::Board> board;

bool open_port(const char* device) {
    try {
        board.emplace(device);
        return true;
    } catch (const tarvik::Error& error) {
        std::fprintf(stderr, "C++ API client: %s\n", error.what());
        return false;
    }
}

bool exchange() {
    try {
        return board->digital_read(tarvik::bench::kPin) == 1;
    } catch (const tarvik::Error& error) {
        std::fprintf(stderr, "C++ API client: %s\n", error.what());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    return tarvik::bench::run_exchange_loop(argc, argv, {open_port, exchange});
}
