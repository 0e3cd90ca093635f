/* A C11 program using the library: one exchange over a pseudo-terminal. */
#define _XOPEN_SOURCE 600
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "TarvikLib.h"

int main(void) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 2;
    const char* slave = ptsname(master);
    int keep_open = open(slave, O_RDWR | O_NOCTTY);

    TarvikInit(slave, 115200);
    static const unsigned char reply[] = {0x01, 0x00, 0x14, 0x03, 0x10, 0x2C, 0x01, 0x54, 0x04};
    if (write(master, reply, sizeof reply) != (ssize_t)sizeof reply) return 2;
    unsigned int distance = readDistance(16);
    int status = TarvikStatus();
    TarvikExit();
    close(keep_open);
    close(master);

    if (distance != 300 || status != TARVIK_OK || cm != 0x14 || ln != 3 || serial != -1) {
        printf("unexpected: distance %u, status %d, cm %d, ln %d\n", distance, status, cm, ln);
        return 1;
    }
    puts("C consumer: ok");
    return 0;
}
