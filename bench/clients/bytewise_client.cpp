// The "before" of whole-frame I/O: frames written and read one byte per
// system call, as this library once did, with a wait in poll() (not a spin)
// whenever the next byte is not there yet. Kept here, apart from the
// library, so that the comparison can still be made.
#include "byte_at_a_time.h"
#include "exchange_loop.h"

namespace {

bool open_port(const char* device) {
    return tarvik::bench::open_byte_port(device, "byte-by-byte client",
                                         tarvik::bench::ByteWait::poll);
}

}  // namespace

int main(int argc, char** argv) {
    return tarvik::bench::run_exchange_loop(argc, argv,
                                            {open_port, tarvik::bench::exchange_byte_at_a_time});
}
