// Recording stand-in for the wiringPi calls, linked into a second build of the reset tool.
// Each call appends one line "<CLOCK_MONOTONIC ns> <call> <arguments>" to the file named by
// TARVIK_RESET_RECORD, at once, so a run's record is complete however the run ends.
// TARVIK_RESET_SETUP_RESULT, when set, is what wiringPiSetupGpio returns (default 0).
// delay really waits, so the tool's run takes as long as it would on the board.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <wiringPi.h>

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

__attribute__((format(printf, 1, 2))) void record(const char* format, ...) {
    const char* path = std::getenv("TARVIK_RESET_RECORD");
    if (path == nullptr) return;
    char line[128];
    int length = std::snprintf(line, sizeof line, "%lld ", monotonic_ns());
    va_list args;
    va_start(args, format);
    length +=
        std::vsnprintf(line + length, sizeof line - static_cast<size_t>(length), format, args);
    va_end(args);
    if (length >= static_cast<int>(sizeof line) - 1) return;  // cannot happen for these calls
    line[length++] = '\n';
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, line, static_cast<size_t>(length));
    close(fd);
}

}  // namespace

int wiringPiSetupGpio(void) {
    record("wiringPiSetupGpio");
    const char* result = std::getenv("TARVIK_RESET_SETUP_RESULT");
    return result == nullptr ? 0 : std::atoi(result);
}

void pinMode(int pin, int mode) {
    record("pinMode %d %d", pin, mode);
}

void digitalWrite(int pin, int value) {
    record("digitalWrite %d %d", pin, value);
}

void delay(unsigned int ms) {
    record("delay %u", ms);
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}
