// A C++17 program built against the installed library through
// find_package(TarvikLib). It talks to the board on the port given (default
// /dev/ttyAMA0), which the install test serves with tarvik-sim
// --analog 3=777, and checks what it reads.
#include <TarvikLib.h>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("unexpected: %s (status %d)\n", what.c_str(), TarvikStatus());
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* port = argc > 1 ? argv[1] : "/dev/ttyAMA0";

    TarvikInit(port, 115200);
    TarvikTimeout(5000);  // a missing reply fails the check instead of hanging it
    pinMode(5, 32);
    expect(TarvikStatus() == TARVIK_OK, "pinMode acknowledged");
    expect(readMode(5) == 32 && TarvikStatus() == TARVIK_OK, "pin 5 in servo mode");
    expect(analogRead(3) == 777 && TarvikStatus() == TARVIK_OK, "analog pin 3 reads 777");
    TarvikExit();

    if (failures != 0) return 1;
    std::puts("C++ consumer through find_package: ok");
    return 0;
}
