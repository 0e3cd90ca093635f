/*
 * Preloaded into the libserialport client only. A pseudo-terminal has no
 * modem lines, so the kernel refuses the modem-line ioctls on it, and
 * libserialport refuses to open a port whose lines it cannot read. Here a
 * refused modem-line ioctl on a terminal succeeds as if the lines were all
 * up; every other ioctl goes to the C library untouched. libserialport's
 * reads and writes make no ioctl, so the figures are not affected.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

static int is_modem_line_request(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

int ioctl(int fd, unsigned long request, ...) {
    static ioctl_fn real_ioctl;
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (real_ioctl == NULL) real_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");

    const int saved = errno;
    const int result = real_ioctl(fd, request, argument);
    if (result == 0 || !is_modem_line_request(request) || !isatty(fd)) return result;
    if (errno != ENOTTY && errno != EINVAL) return result;
    if (request == TIOCMGET && argument != NULL)
        *(int*)argument = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    errno = saved;
    return 0;
}
