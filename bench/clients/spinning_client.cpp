// The reference client, written the straightforward way: one system call
// per byte in both directions, and a wait for a byte that spins on the
// non-blocking descriptor. Same frames as every other client.
#include "byte_at_a_time.h"
#include "exchange_loop.h"

namespace {

bool open_port(const char* device) {
    return tarvik::bench::open_byte_port(device, "spinning client", tarvik::bench::ByteWait::spin);
}

}  // namespace

int main(int argc, char** argv) {
    return tarvik::bench::run_exchange_loop(argc, argv,
                                            {open_port, tarvik::bench::exchange_byte_at_a_time});
}
