// One digitalRead on the port given: a program of its own, so that a test can
// watch the library end a process (message, exit status) while the emulator
// keeps running in the test's process.
#include <cstdio>

#include "TarvikLib.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    TarvikInit(argv[1], 115200);
    digitalRead(7);
    std::printf("digitalRead returned\n");
    return 0;
}
