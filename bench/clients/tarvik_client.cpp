// The exchange through the C API's digitalRead, as a program would do it.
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
