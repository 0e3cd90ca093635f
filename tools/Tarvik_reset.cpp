// Tarvik_reset: restarts the Tarvik controller board by pulsing its reset line, which is wired
// to the host's Broadcom GPIO 17, then gives the board half a second to come up.
// Takes -h/--help and -v/--version only; anything else is refused before any GPIO is touched.
// Nothing is printed unless the line could not be driven.
#include <chrono>
#include <cstdio>
#include <string>

#include <wiringPi.h>

#include "program_cli.h"
#include "reset_wiring.h"

int main(int argc, char** argv) {
    using tarvik::reset_wiring::kLine;
    using tarvik::reset_wiring::kStartUp;
    constexpr int kPin = static_cast<int>(kLine);
    const std::string summary =
        "Restarts the Tarvik controller board: drives its reset line (Broadcom GPIO " +
        std::to_string(kLine) + ")\nlow and at once high again, then waits " +
        std::to_string(kStartUp.count()) + " ms for the board to start.";
    tarvik::program_cli::parse_program_arguments(
        argc, argv,
        {"Tarvik_reset", summary.c_str(),
         "Exit status: 0 after the pulse, 1 if the GPIO cannot be used, 2 for a usage\n"
         "error (nothing is touched then).\n",
         false, false});
    // wiringPi ends the process itself on a failed set-up; a non-zero result only comes back
    // when it was told to return error codes, and then the line cannot be driven.
    if (wiringPiSetupGpio() != 0) {
        std::fprintf(stderr, "Tarvik_reset: GPIO set-up failed; the board was not reset\n");
        return 1;
    }
    pinMode(kPin, OUTPUT);
    tarvik::reset_wiring::pulse(
        [](bool high) { digitalWrite(kPin, high ? HIGH : LOW); },
        [](std::chrono::milliseconds time) { delay(static_cast<unsigned>(time.count())); });
    delay(static_cast<unsigned>(kStartUp.count()));
    // The line is left as it is: an output driven high.
    return 0;
}
