/* A C11 program using the library: one exchange over a pseudo-terminal. */
#define _XOPEN_SOURCE 600
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TarvikLib.h"

int main(void) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 2;
    const char* slave = ptsname(master);
    int keep_open = open(slave, O_RDWR | O_NOCTTY);

    TarvikInit(slave, 115200);
    TarvikTimeout(10000); /* a guard against a hang only */
    /* The board: a child answers the request once it has arrived. */
    pid_t board = fork();
    if (board < 0) return 2;
    if (board == 0) {
        static const unsigned char reply[] = {0x01, 0x00, 0x14, 0x03, 0x10, 0x2C, 0x01, 0x54, 0x04};
        unsigned char request[7];
        size_t got = 0;
        while (got < sizeof request) {
            ssize_t n = read(master, request + got, sizeof request - got);
            if (n <= 0) _exit(2);
            got += (size_t)n;
        }
        _exit(write(master, reply, sizeof reply) == (ssize_t)sizeof reply ? 0 : 2);
    }
    unsigned int distance = readDistance(16);
    int status = TarvikStatus();
    int board_status = 0;
    waitpid(board, &board_status, 0);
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
