// Sweeps two servos on pins 0 and 1 in opposite directions, a step a second,
// and prints the position each servo reports after every step.
#include <unistd.h>

#include <cstdio>

#include "TarvikLib.h"

int main() {
    // Each line is shown as soon as it is complete, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TarvikInit("/dev/ttyAMA0", 115200);
    pinMode(0, 32);
    pinMode(1, 32);
    for (;;) {
        for (int position = 500; position <= 2500; position += 100) {
            servoWrite(0, position);
            servoWrite(1, 3000 - position);
            std::printf("LEFT  SERVO = %d\n", static_cast<int>(servoRead(0)));
            std::printf("RIGHT SERVO = %d\n", static_cast<int>(servoRead(1)));
            sleep(1);
        }
    }
}
