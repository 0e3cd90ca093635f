// Watches the bumper switches on pins 22 (left) and 23 (right) and reports,
// once a second, each one that is pressed. A pressed bumper reads 0.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TarvikLib.h"
#include "program_cli.h"

int main(int argc, char** argv) {
    const std::string device = tarvik::program_cli::parse_program_arguments(
        argc, argv,
        {"Tarvik_digitalRead",
         "Watches the bumper switches on board pins 22 (left) and 23 (right) and prints,\n"
         "once a second, each one that is pressed.",
         "Runs until it is killed (Ctrl-C). Exit status 1 if the port cannot be opened,\n"
         "2 for a usage error.\n",
         true, true});
    // Each line is shown as soon as it is complete, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TarvikInit(device.c_str(), 115200);
    pinMode(22, 0);
    pinMode(23, 0);
    for (;;) {
        if (digitalRead(22) == 0) std::puts("Left Bumper Pressed");
        if (digitalRead(23) == 0) std::puts("Right Bumper Pressed");
        sleep(1);
    }
}
