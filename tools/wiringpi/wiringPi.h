/* Our wiringPi-shaped GPIO layer: the calls and constants the board reset tool uses, with
 * wiringPi's names and meanings, over the Linux GPIO character device.
 *
 * Errors: none is returned. Where the GPIO cannot be set up or a line cannot be driven, the
 * call prints the cause and what to try on standard error and ends the process with status 1,
 * as wiringPi does on a failed set-up. */
#ifndef TARVIK_WIRINGPI_H
#define TARVIK_WIRINGPI_H

#define LOW 0
#define HIGH 1
#define OUTPUT 1

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the GPIO chip that carries the header's Broadcom-numbered lines. Returns 0. */
int wiringPiSetupGpio(void);

/* Makes Broadcom GPIO `pin` an output (mode OUTPUT; no other mode is offered). A new output
 * starts low. */
void pinMode(int pin, int mode);

/* Drives output `pin` low (LOW) or high (any other value). */
void digitalWrite(int pin, int value);

/* Waits `ms` milliseconds. */
void delay(unsigned int ms);

#ifdef __cplusplus
}
#endif

#endif /* TARVIK_WIRINGPI_H */
