/*
 * A C11 program built against the installed library through pkg-config.
 * It talks to the board on the port given (default /dev/ttyAMA0), which the
 * install test serves with tarvik-sim --id "Tarvik install check"
 * --press 22 --distance 321, and checks what it reads.
 */
#include <stdio.h>
#include <string.h>

#include <TarvikLib.h>

static int failures;

static void expect(int ok, const char* what) {
    if (!ok) {
        printf("unexpected: %s (status %d)\n", what, TarvikStatus());
        ++failures;
    }
}

int main(int argc, char** argv) {
    const char* port = argc > 1 ? argv[1] : "/dev/ttyAMA0";
    unsigned char text[256] = {0};

    TarvikInit(port, 115200);
    TarvikTimeout(5000); /* a missing reply fails the check instead of hanging it */
    getProductID(text);
    expect(strcmp((const char*)text, "Tarvik install check") == 0, "identification text");
    expect(digitalRead(22) == 0 && TarvikStatus() == TARVIK_OK, "pin 22 pressed");
    expect(digitalRead(23) == 1 && TarvikStatus() == TARVIK_OK, "pin 23 released");
    expect(readDistance(16) == 321 && TarvikStatus() == TARVIK_OK, "distance 321 mm");
    TarvikExit();

    if (failures != 0) return 1;
    puts("C consumer through pkg-config: ok");
    return 0;
}
