// The board link: byte layer (port set-up, waiting), frame layer (framing,
// checksum) and command layer (one exchange per board operation), in that
// order. Only the byte layer waits; only the command layer keeps a status.
#include "TarvikLib.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int serial = -1;
struct termios options;
unsigned char buffer[256];
int myaddr = 0;
int adr = 0;
int cm = 0;
int ln = 0;
}

namespace {

// How frames cross the descriptor. Byte by byte is one system call per
// header and trailer byte; whole-frame I/O writes a frame in one call and
// reads each stretch of bytes the receiver is certain to consume in as few
// calls as the bytes arrive. Both put the same bytes on the wire and take
// the same bytes off it.
// TARVIK_FRAME_IO_BYTEWISE builds the byte-by-byte form, for comparison.
#ifdef TARVIK_FRAME_IO_BYTEWISE
constexpr bool kWholeFrameIo = false;
#else
constexpr bool kWholeFrameIo = true;
#endif

constexpr unsigned char kStartByte = 0x01;
constexpr unsigned char kEndByte = 0x04;
constexpr int kMaxPayload = 255;
// A board that stays silent this long without a bound set is named once.
constexpr long long kSilenceNoticeUs = 3000 * 1000LL;
constexpr long long kNoDeadline = -1;

int timeout_ms = 0;  // <= 0: no bound
int last_status = TARVIK_OK;
bool discard_stale_input = false;
char device_name[4096];

// ---- Byte layer -----------------------------------------------------------

// Deadlines are in microseconds of the monotonic clock.
long long monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

long long deadline_from_bound() {
    return timeout_ms > 0 ? monotonic_us() + timeout_ms * 1000LL : kNoDeadline;
}

// poll()'s timeout for the time left until `until`, rounded up so that a
// wait never ends before its deadline.
int poll_ms_until(long long until) {
    const long long left = until - monotonic_us();
    return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

const char* describe_port(int port) {
    static char described[32];
    if (port == serial && device_name[0] != '\0') return device_name;
    std::snprintf(described, sizeof described, "descriptor %d", port);
    return described;
}

// Sleeps in poll() until port is ready for events. Returns what poll() saw
// (events that are ready, perhaps with POLLHUP) when ready, or
// -1 with errno: ETIMEDOUT once the deadline has passed, ECONNRESET when the
// port hung up, EIO when it failed, EBADF for a descriptor that is not open.
int wait_for(int port, short events, long long deadline) {
    const long long started = monotonic_us();
    bool silence_named = false;
    for (;;) {
        int wait_ms = -1;
        if (deadline != kNoDeadline) {
            wait_ms = poll_ms_until(deadline);
        } else if (!silence_named) {
            wait_ms = poll_ms_until(started + kSilenceNoticeUs);
        }
        pollfd watched{port, events, 0};
        const int ready = poll(&watched, 1, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (ready == 0) {
            if (deadline != kNoDeadline) {
                if (monotonic_us() < deadline) continue;
                errno = ETIMEDOUT;
                return -1;
            }
            std::fprintf(stderr, "TarvikLib: still waiting for the board on '%s'\n",
                         describe_port(port));
            silence_named = true;
            continue;
        }
        if (watched.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        // Bytes still queued are delivered before a hang-up is reported.
        if (watched.revents & events) return watched.revents;
        errno = (watched.revents & POLLHUP) ? ECONNRESET : EIO;
        return -1;
    }
}

// Reads between 1 and count bytes, waiting for the first. Returns how many,
// or -1 with errno (see wait_for; ENODATA for end of file).
ssize_t read_some(int port, unsigned char* into, std::size_t count, long long deadline) {
    // Checked before reading too, so that a flood of noise cannot outlast it.
    if (deadline != kNoDeadline && monotonic_us() > deadline) {
        errno = ETIMEDOUT;
        return -1;
    }
    int seen = 0;  // what poll() last reported
    for (;;) {
        const ssize_t got = read(port, into, count);
        if (got > 0) return got;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // A terminal whose minimum count is 0 returns 0 for "nothing yet";
        // 0 after poll() said readable is the end of the input.
        if (got == 0 && seen != 0) {
            errno = (seen & POLLHUP) ? ECONNRESET : ENODATA;
            return -1;
        }
        seen = wait_for(port, POLLIN, deadline);
        if (seen < 0) return -1;
    }
}

// Reads exactly count bytes: one call per byte, or as few as they arrive in.
int read_exact(int port, unsigned char* into, std::size_t count, long long deadline) {
    std::size_t have = 0;
    while (have < count) {
        const std::size_t ask = kWholeFrameIo ? count - have : 1;
        const ssize_t got = read_some(port, into + have, ask, deadline);
        if (got < 0) return -1;
        have += static_cast<std::size_t>(got);
    }
    return 0;
}

int read_until(int port, unsigned char wanted, long long deadline) {
    unsigned char byte = 0;
    do {
        if (read_some(port, &byte, 1, deadline) < 0) return -1;
    } while (byte != wanted);
    return byte;
}

// Writes all count bytes, waiting for room rather than dropping any. The
// first write is issued even for count 0. Returns the number of bytes
// written (fewer only if the port stopped taking them), or -1.
ssize_t write_all(int port, const unsigned char* from, std::size_t count) {
    const long long deadline = deadline_from_bound();
    std::size_t done = 0;
    do {
        const ssize_t wrote = write(port, from + done, count - done);
        if (wrote >= 0) {
            done += static_cast<std::size_t>(wrote);
            if (wrote == 0 && count > 0) return static_cast<ssize_t>(done);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (wait_for(port, POLLOUT, deadline) < 0) return -1;
    } while (done < count);
    return static_cast<ssize_t>(done);
}

// Raw 115200 8N1: every flag word replaced whole; the control characters
// and the separate speed fields keep what the device had.
void set_raw_115200(int port) {
    tcgetattr(port, &options);
    options.c_cflag = B115200 | CS8 | CLOCAL | CREAD;
    options.c_iflag = IGNPAR;
    options.c_oflag = 0;
    options.c_lflag = 0;
    tcflush(port, TCIFLUSH);
    tcsetattr(port, TCSANOW, &options);
}

[[noreturn]] void open_failed(const char* device) {
    std::printf("Error - Unable to open '%s'.  Ensure it is not in use by another application\n",
                device);
    std::exit(1);
}

// ---- Frame layer ----------------------------------------------------------

unsigned char frame_sum(int address, unsigned char command, int length, const unsigned char* data,
                        int count) {
    unsigned int sum =
        static_cast<unsigned int>(address) + command + static_cast<unsigned int>(length);
    for (int i = 0; i < count; ++i) sum += data[i];
    return static_cast<unsigned char>(sum & 0xFFu);
}

// ---- Command layer --------------------------------------------------------

const char* describe_failure(int error) {
    if (error == ECONNRESET) return "the port hung up";
    if (error == ENODATA) return "end of file";
    return std::strerror(error);
}

[[noreturn]] void port_lost(int error) {
    std::fprintf(stderr, "Error - Lost the board on '%s': %s\n", describe_port(serial),
                 describe_failure(error));
    std::exit(1);
}

// After an exchange that did not end in a good reply, whatever is left of
// it in the input would be taken for the next reply: drop it first.
void begin_exchange() {
    if (discard_stale_input) {
        tcflush(serial, TCIFLUSH);
        discard_stale_input = false;
    }
}

// Records how an exchange ended, from com_get_packet's result.
int record_outcome(int received) {
    if (received < 0) {
        last_status = TARVIK_TIMEOUT;
    } else {
        last_status = received == 0 ? TARVIK_OK : TARVIK_BAD_CHECKSUM;
    }
    discard_stale_input = last_status != TARVIK_OK;
    return received;
}

// A port that failed for good ends the process: board operations have no
// error result to report it through.
int end_exchange(int received) {
    if (received < 0 && errno != ETIMEDOUT) port_lost(errno);
    return record_outcome(received);
}

int receive_reply(unsigned char* into) {
    unsigned char command = static_cast<unsigned char>(cm);
    const int received = com_get_packet(serial, &adr, &command, into, &ln);
    cm = command;
    return end_exchange(received);
}

void exchange(unsigned char code, int payload_length) {
    begin_exchange();
    com_put_packet(serial, myaddr, code, buffer, payload_length);
    receive_reply(buffer);
}

unsigned char low_byte(int value) {
    return static_cast<unsigned char>(value & 0xFF);
}

// Command codes of the board's operations.
enum Command : unsigned char {
    kProductId = 0,
    kReadMode = 11,
    kPinMode = 12,
    kDigitalRead = 13,
    kDigitalWrite = 14,
    kAnalogRead = 15,
    kAnalogReadRaw = 16,
    kAnalogWrite = 17,
    kServoWrite = 18,
    kServoRead = 19,
    kReadDistance = 20,
};

// One exchange with the pin as payload; the result is reply byte 1.
unsigned int byte_reading(Command code, int pin) {
    buffer[0] = low_byte(pin);
    exchange(code, 1);
    return buffer[1];
}

// As byte_reading, for a 16-bit result in reply bytes 1 and 2, low first.
unsigned int word_reading(Command code, int pin) {
    buffer[0] = low_byte(pin);
    exchange(code, 1);
    return buffer[1] | static_cast<unsigned int>(buffer[2]) << 8;
}

void set_pin(Command code, int pin, int value) {
    buffer[0] = low_byte(pin);
    buffer[1] = low_byte(value);
    exchange(code, 2);
}

}  // namespace

// ---- Byte layer: public ---------------------------------------------------

extern "C" int TarvikInit(const char* device, int /*speed: the line always runs at 115200*/) {
    if (device == nullptr) device = "";
    TarvikExit();
    serial = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (serial == -1) open_failed(device);
    // One program per port: another one reading would take our replies.
    if (flock(serial, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(serial);
        serial = -1;
        open_failed(device);
    }
    std::snprintf(device_name, sizeof device_name, "%s", device);
    set_raw_115200(serial);
    discard_stale_input = false;
    return serial;
}

extern "C" void TarvikExit(void) {
    if (serial == -1) return;
    close(serial);
    serial = -1;
}

extern "C" int com_put_byte(int port, int byte) {
    const unsigned char cell = low_byte(byte);
    return static_cast<int>(write_all(port, &cell, 1));
}

extern "C" int com_get_byte(int port) {
    unsigned char cell = 0;
    if (read_some(port, &cell, 1, deadline_from_bound()) < 0) return -1;
    return cell;
}

extern "C" int com_wait_byte(int port, int byte) {
    return read_until(port, low_byte(byte), deadline_from_bound());
}

// ---- Frame layer: public --------------------------------------------------

extern "C" void com_put_packet(int port, int address, unsigned char command,
                               const unsigned char* data, int length) {
    const int count = length > 0 ? length : 0;
    const unsigned char sum = frame_sum(low_byte(address), command, low_byte(length), data, count);
    if (kWholeFrameIo && count <= kMaxPayload) {
        unsigned char frame[kMaxPayload + 6];
        frame[0] = kStartByte;
        frame[1] = low_byte(address);
        frame[2] = command;
        frame[3] = low_byte(length);
        if (count > 0) std::memcpy(frame + 4, data, static_cast<std::size_t>(count));
        frame[4 + count] = sum;
        frame[5 + count] = kEndByte;
        write_all(port, frame, static_cast<std::size_t>(count) + 6);
        return;
    }
    com_put_byte(port, kStartByte);
    com_put_byte(port, address);
    com_put_byte(port, command);
    com_put_byte(port, length);
    write_all(port, data, static_cast<std::size_t>(count));
    com_put_byte(port, sum);
    com_put_byte(port, kEndByte);
}

extern "C" int com_get_packet(int port, int* address, unsigned char* command, unsigned char* data,
                              int* length) {
    const long long deadline = deadline_from_bound();
    // A reply is rarely there yet when its request has just gone out:
    // waiting first saves the read that would find nothing.
    if (kWholeFrameIo && wait_for(port, POLLIN, deadline) < 0) return -1;
    if (read_until(port, kStartByte, deadline) < 0) return -1;

    unsigned char header[3];  // address, command, length
    if (read_exact(port, header, sizeof header, deadline) < 0) return -1;
    if (address != nullptr) *address = header[0];
    if (command != nullptr) *command = header[1];
    if (length != nullptr) *length = header[2];

    // Payload, checksum, and the byte where the end byte belongs.
    const int count = header[2];
    unsigned char rest[kMaxPayload + 2];
    if (read_exact(port, rest, static_cast<std::size_t>(count) + 2, deadline) < 0) return -1;
    if (data != nullptr && count > 0) std::memcpy(data, rest, static_cast<std::size_t>(count));
    if (rest[count + 1] != kEndByte && read_until(port, kEndByte, deadline) < 0) return -1;

    const unsigned char expected = frame_sum(header[0], header[1], header[2], rest, count);
    return rest[count] == expected ? TARVIK_OK : TARVIK_BAD_CHECKSUM;
}

extern "C" void putPacket(int command, const unsigned char* data, int length) {
    begin_exchange();
    com_put_packet(serial, 1, low_byte(command), data, length);
}

extern "C" int getPacket(unsigned char* command, unsigned char* data, int* length) {
    return record_outcome(com_get_packet(serial, nullptr, command, data, length));
}

// ---- Command layer: public ------------------------------------------------

extern "C" unsigned char* getProductID(unsigned char* text) {
    begin_exchange();
    com_put_packet(serial, myaddr, kProductId, text, 1);
    const int received = receive_reply(text);
    // The reply ends the text, so bytes of earlier traffic are never shown.
    text[received < 0 ? 0 : ln] = '\0';
    std::puts(reinterpret_cast<const char*>(text));
    std::fflush(stdout);
    return text;
}

extern "C" unsigned int readMode(int pin) {
    return byte_reading(kReadMode, pin);
}

extern "C" void pinMode(int pin, int mode) {
    set_pin(kPinMode, pin, mode);
}

extern "C" unsigned int digitalRead(int pin) {
    return byte_reading(kDigitalRead, pin);
}

extern "C" void digitalWrite(int pin, int value) {
    set_pin(kDigitalWrite, pin, value);
}

extern "C" unsigned int analogRead(int pin) {
    return word_reading(kAnalogRead, pin);
}

extern "C" unsigned int analogReadRaw(int pin) {
    return word_reading(kAnalogReadRaw, pin);
}

extern "C" void analogWrite(int pin, int value) {
    set_pin(kAnalogWrite, pin, value);
}

extern "C" void servoWrite(int pin, int value) {
    // The value's two's-complement bits, low byte first.
    const unsigned int bits = static_cast<unsigned int>(value);
    buffer[0] = low_byte(pin);
    buffer[1] = static_cast<unsigned char>(bits & 0xFFu);
    buffer[2] = static_cast<unsigned char>((bits >> 8) & 0xFFu);
    exchange(kServoWrite, 3);
}

extern "C" unsigned int servoRead(int pin) {
    return word_reading(kServoRead, pin);
}

extern "C" unsigned int readDistance(int pin) {
    return word_reading(kReadDistance, pin);
}

extern "C" void TarvikTimeout(int bound_ms) {
    timeout_ms = bound_ms > 0 ? bound_ms : 0;
}

extern "C" int TarvikStatus(void) {
    return last_status;
}
