// Watches the bumper switches on pins 22 (left) and 23 (right) and reports,
// once a second, each one that is pressed. A pressed bumper reads 0.
#include <unistd.h>

#include <cstdio>

#include "TarvikLib.h"

int main() {
    // Each line is shown as soon as it is complete, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TarvikInit("/dev/ttyAMA0", 115200);
    pinMode(22, 0);
    pinMode(23, 0);
    for (;;) {
        if (digitalRead(22) == 0) std::puts("Left Bumper Pressed");
        if (digitalRead(23) == 0) std::puts("Right Bumper Pressed");
        sleep(1);
    }
}
