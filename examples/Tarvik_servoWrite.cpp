// Sweeps two servos on pins 0 and 1 in opposite directions, a step a second,
// and prints the position each servo reports after every step.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TarvikLib.h"
#include "program_cli.h"

int main(int argc, char** argv) {
    const std::string device = tarvik::program_cli::parse_program_arguments(
        argc, argv,
        {"Tarvik_servoWrite",
         "Sweeps the servos on board pins 0 and 1 in opposite directions, a step a second,\n"
         "and prints the position each servo reports.",
         "Runs until it is killed (Ctrl-C). Exit status 1 if the port cannot be opened,\n"
         "2 for a usage error.\n",
         true, true});
    // Each line is shown as soon as it is complete, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TarvikInit(device.c_str(), 115200);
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
