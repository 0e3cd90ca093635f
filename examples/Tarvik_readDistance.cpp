// Prints the board's identification text, then distance readings from the
// sensor on pin 16 as fast as the board answers.
#include <cstdio>
#include <string>

#include "TarvikLib.h"
#include "program_cli.h"

int main(int argc, char** argv) {
    const std::string device = tarvik::program_cli::parse_program_arguments(
        argc, argv,
        {"Tarvik_readDistance",
         "Prints the board's identification text, then distance readings of the sensor\n"
         "on board pin 16 in millimetres, as fast as the board answers.",
         "Runs until it is killed (Ctrl-C). Exit status 1 if the port cannot be opened,\n"
         "2 for a usage error.\n",
         true, true});
    // Each line is shown as soon as it is complete, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TarvikInit(device.c_str(), 115200);
    getProductID(buffer);
    std::puts(reinterpret_cast<const char*>(buffer));
    std::fflush(stdout);
    for (;;) {
        std::printf("Distance = %dmm\n", static_cast<int>(readDistance(16)));
    }
}
