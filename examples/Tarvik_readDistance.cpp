// Prints the board's identification text, then distance readings from the
// sensor on pin 16 as fast as the board answers.
#include <cstdio>

#include "TarvikLib.h"

int main() {
    // Each line is shown as soon as it is complete, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TarvikInit("/dev/ttyAMA0", 115200);
    getProductID(buffer);
    std::puts(reinterpret_cast<const char*>(buffer));
    std::fflush(stdout);
    for (;;) {
        std::printf("Distance = %dmm\n", static_cast<int>(readDistance(16)));
    }
}
