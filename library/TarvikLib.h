/*
 * TarvikLib: the host side of the Tarvik controller board's serial link.
 *
 * The board hangs on a serial port (on a Raspberry Pi, /dev/ttyAMA0) at
 * 115200 baud, 8N1, raw. Every exchange is one request frame from the host
 * and one reply frame from the board:
 *
 *     0x01  address  command  N  payload[N]  checksum  0x04
 *
 * where checksum = (address + command + N + sum of payload) mod 256. The
 * payload is not escaped; the length field alone delimits it.
 *
 * Errors and waits, the one rule:
 *   - TarvikInit either opens the port or ends the process: it prints
 *     "Error - Unable to open '<device>'.  Ensure it is not in use by another
 *     application" on standard output, one line with the cause and a hint on
 *     standard error, and exits with status 1. A device that is not a
 *     terminal, or a port that another program holds (exclusive flock, or the
 *     terminal's exclusive mode), counts as one that cannot be opened.
 *   - By default a wait for the board has no bound. Waiting costs no CPU (the
 *     library sleeps in the kernel). After a few seconds of silence the
 *     library says once on standard error that it is still waiting, and goes
 *     on.
 *   - TarvikTimeout(ms) sets a bound on each exchange, from the request's
 *     first byte to the reply's last. TarvikStatus() tells how the last
 *     exchange ended; whenever it is not TARVIK_OK, the value the operation
 *     returned is meaningless:
 *       TARVIK_TIMEOUT       no complete reply in time;
 *       TARVIK_BAD_CHECKSUM  a reply arrived damaged (delivered as received);
 *       TARVIK_SHORT_REPLY   a reply too short to hold the result;
 *       TARVIK_PORT_LOST     no port is open (frame functions);
 *       TARVIK_INVALID_REQUEST  a frame length outside 0-255: nothing sent.
 *   - Input that arrived before a request is dropped before it is sent (one
 *     flush): it cannot be the reply. After an exchange that did not end in
 *     a good reply, the next one first waits until one bound has passed since
 *     the failure and drops what arrived meanwhile, so a reply up to one bound
 *     late is never taken for a later request's.
 *   - A port that fails for good (hang-up, I/O error, end of file), or a board
 *     operation called while no port is open, ends the wait at once. Byte
 *     and frame functions return -1 with errno set; a board operation, which
 *     has no error result, prints a message naming the device on standard
 *     error and exits with status 1.
 *
 * Not thread-safe: one thread talks to one board. All state is static.
 * One process: the port belongs to the process that called TarvikInit. A
 * child after fork() shares it (and its lock) with the parent, so the two
 * would take each other's replies; there every byte, frame and board call
 * on it fails at once, sending nothing: byte and frame calls return -1 with
 * errno EBADFD, a board operation says so on standard error and exits with
 * status 1. A child that needs the board leaves it to the parent or has the
 * parent close it first.
 * The header compiles as C and as C++; every name has C linkage.
 */
#ifndef TARVIKLIB_H
#define TARVIKLIB_H

#include <termios.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Exported from the shared library, whose other symbols are hidden. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* ---- Library-wide state ------------------------------------------------ */

/* Descriptor of the open port, -1 while none is open. */
extern int serial;
/* The terminal settings TarvikInit read from the port and applied to it. */
extern struct termios options;
/* Scratch buffer: request payload before sending, reply payload after. A
 * reply payload is at most 255 bytes; the 256th byte leaves room for a
 * terminating zero. Programs may use it (e.g. as getProductID's text). */
extern unsigned char buffer[256];
/* Address put into every command frame (0). No library call changes it. */
extern int myaddr;
/* Address, command and payload length of the last reply received. */
extern int adr;
extern int cm;
extern int ln;

/* ---- Port and bytes ---------------------------------------------------- */

/* Opens device (e.g. "/dev/ttyAMA0") read/write, non-blocking, close-on-exec,
 * not as the controlling terminal, at descriptor 3 or above; takes an
 * exclusive advisory lock on it and, on a real serial device, the terminal's
 * exclusive mode (released by TarvikExit); sets it to raw 115200 baud 8N1,
 * reads returning each byte as it comes (the speed argument is accepted and
 * ignored: the line always runs at 115200); discards input that arrived
 * before; stores the descriptor in `serial` and returns it. A port already
 * open in `serial` is closed first. On failure prints the open-failure
 * message on standard output (and the cause on standard error) and exits
 * with status 1: it never returns an error. */
int TarvikInit(const char* device, int speed);

/* Closes `serial` if a port is open and sets it back to -1. */
void TarvikExit(void);

/* Writes the low 8 bits of byte to port with one write call. Returns 1, or
 * -1 with errno set. A port whose output is full is waited on, not dropped. */
int com_put_byte(int port, int byte);

/* Returns the next byte received on port, 0-255. Waits (no CPU) until one
 * arrives. Returns -1 with errno set when the wait ends without a byte:
 * ETIMEDOUT when the bound set by TarvikTimeout passed; another errno when
 * the port failed for good: ECONNRESET or EIO for a terminal that hung up,
 * EIO for an I/O error, ENODATA for end of file on anything that is not a
 * terminal (a pipe whose writer closed, a file), EBADF at once for a
 * descriptor that is not open (-1 included). */
int com_get_byte(int port);

/* Reads and discards bytes until one equal to the low 8 bits of byte has
 * been read, and returns it. The bound of TarvikTimeout covers the whole
 * wait. Returns -1 as com_get_byte does. */
int com_wait_byte(int port, int byte);

/* ---- Frames ------------------------------------------------------------ */

/* Sends one frame: start byte, the low 8 bits of address, command, length,
 * the length data bytes, checksum, end byte, written whole. A length outside
 * 0-255 sends nothing: errno is EINVAL and TarvikStatus() says
 * TARVIK_INVALID_REQUEST. The bound of TarvikTimeout covers the write; a
 * frame that could not be written whole within it is taken back from the
 * output queue (errno ETIMEDOUT), never left half sent. */
void com_put_packet(int port, int address, unsigned char command, const unsigned char* data,
                    int length);

/* Receives one frame: skips input up to a start byte, stores address,
 * command and length in the cells given (each may be NULL: the field is
 * read and dropped) as soon as each arrives, the payload in data[0..N-1]
 * (data must have room for 255 bytes; bytes beyond N are left as they
 * were), reads the checksum and skips input up to the end byte.
 * Returns TARVIK_OK (0) for a frame whose checksum matches,
 * TARVIK_BAD_CHECKSUM for one that does not (delivered all the same), and
 * -1 with errno set (as com_get_byte) when no complete frame arrived. */
int com_get_packet(int port, int* address, unsigned char* command, unsigned char* data,
                   int* length);

/* Raw frames on `serial`, for commands without an operation of their own:
 * putPacket sends with address 1 and the low 8 bits of command; getPacket
 * reads the reply (its address is dropped) and returns as com_get_packet.
 * Both act on the board's status; getPacket's bound starts at its call. */
void putPacket(int command, const unsigned char* data, int length);
int getPacket(unsigned char* command, unsigned char* data, int* length);

/* ---- Board operations -------------------------------------------------- *
 * Each is one request/reply exchange on `serial` with address `myaddr`:
 * the request payload is built in `buffer`, the reply lands in `buffer`,
 * `adr`, `cm` and `ln`. Pins, modes and 8-bit values travel as the low 8 bits
 * of their argument; 16-bit values low byte first. Results are unsigned and
 * read from reply payload position 1 (and 2 for 16-bit results). Operations
 * that change the board return once the board's reply (the acknowledgement)
 * has arrived. TarvikStatus() tells how the exchange ended.
 *
 *  operation        code  request payload        result
 *  getProductID       0   text[0]                the text (see below)
 *  readMode          11   pin                    reply[1]
 *  pinMode           12   pin, mode              -
 *  digitalRead       13   pin                    reply[1]
 *  digitalWrite      14   pin, value             -
 *  analogRead        15   pin                    reply[1] | reply[2] << 8
 *  analogReadRaw     16   pin                    reply[1] | reply[2] << 8
 *  analogWrite       17   pin, value             -
 *  servoWrite        18   pin, value lo, hi      -
 *  servoRead         19   pin                    reply[1] | reply[2] << 8
 *  readDistance      20   pin                    millimetres, reply[1..2]
 */

/* Asks for the board's identification text. Sends text[0] as a one-byte
 * payload; the reply payload goes into text (room for 256 bytes), ended
 * with a zero right after it; prints it as a line on standard output,
 * flushes, and returns text. Without a reply in time the text is empty. */
unsigned char* getProductID(unsigned char* text);

unsigned int readMode(int pin);
/* Mode 0 makes a pin an input, 32 a servo output; other modes are the
 * board's own. */
void pinMode(int pin, int mode);
unsigned int digitalRead(int pin);
void digitalWrite(int pin, int value);
unsigned int analogRead(int pin);
unsigned int analogReadRaw(int pin);
void analogWrite(int pin, int value);
/* Servo positions run from 500 to 2500. */
void servoWrite(int pin, int value);
unsigned int servoRead(int pin);
unsigned int readDistance(int pin);

/* ---- Waiting and status ------------------------------------------------ */

/* How the last board operation (or putPacket/getPacket) ended. */
#define TARVIK_OK 0              /* a reply arrived, checksum matched, result held */
#define TARVIK_TIMEOUT 1         /* no complete reply within the bound */
#define TARVIK_BAD_CHECKSUM 2    /* a reply arrived, its checksum did not match */
#define TARVIK_SHORT_REPLY 3     /* a reply too short for the result: value meaningless */
#define TARVIK_PORT_LOST 4       /* the port failed for good, or none is open */
#define TARVIK_INVALID_REQUEST 5 /* a frame length outside 0-255: nothing was sent */

/* Bounds every wait for the board to timeout_ms milliseconds: a byte for
 * com_get_byte, the whole frame for com_get_packet and the operations.
 * timeout_ms <= 0 removes the bound (the default: wait for ever). */
void TarvikTimeout(int timeout_ms);

/* One of the TARVIK_ statuses above, for the last exchange. */
int TarvikStatus(void);

/* The library's version, "MAJOR.MINOR.PATCH" (tarvik/version.h has the
 * headers' as TARVIK_VERSION_STRING). */
const char* TarvikVersion(void);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* TARVIKLIB_H */
