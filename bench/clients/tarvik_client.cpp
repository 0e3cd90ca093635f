// The exchange through this library's digitalRead, as a program would do it.
// Built twice: against the library as shipped and against its byte-by-byte
// form (the "before").
#include "TarvikLib.h"
#include "exchange_loop.h"

namespace {

bool open_port(const char* device) {
    TarvikInit(device, 115200);  // ends the process when the port cannot be opened
    return true;
}

bool exchange() {
    const unsigned int level = digitalRead(tarvik::bench::kPin);
    return TarvikStatus() == TARVIK_OK && level == 1;
}

}  // namespace

int main(int argc, char** argv) {
    return tarvik::bench::run_exchange_loop(argc, argv, {open_port, exchange});
}
