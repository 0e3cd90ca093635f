/* Preloaded into a demonstration program so that its one-second pauses
 * last 10 ms: a test can then watch a whole 21-step sweep in a moment.
 * With TARVIK_SLEEP_TRACE set, each pause is also told on standard error
 * as "sleep(N)", so a test can see which pauses a program takes. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

unsigned int sleep(unsigned int seconds) {
    if (getenv("TARVIK_SLEEP_TRACE")) fprintf(stderr, "sleep(%u)\n", seconds);
    const unsigned long ms = 10ul * seconds;
    struct timespec pause = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    return 0;
}
