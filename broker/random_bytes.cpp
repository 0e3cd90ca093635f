/*
 * Fills a string from the kernel's random source, falling back to the device file for whatever is
 * still missing, and can render eight such bytes as hex.
 */
#include "random_bytes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace tarvik::broker {
namespace {

// Fills what getrandom() leaves (ENOSYS on old kernels) from /dev/urandom.
void from_urandom(char* into, std::size_t count) {
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "/dev/urandom");
    while (count > 0) {
        const ssize_t got = read(fd, into, count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The error is saved before close() can change errno; an unexpected end of file sets
            // no errno, so it is reported as EIO.
            const int error = got < 0 ? errno : EIO;
            close(fd);
            throw std::system_error(error, std::generic_category(), "/dev/urandom");
        }
        into += got;
        count -= static_cast<std::size_t>(got);
    }
    close(fd);
}

}  // namespace

std::string random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // A call may deliver fewer bytes than asked, so each round continues after those already
        // filled.
        const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            from_urandom(bytes.data() + filled, count - filled);
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string random_hex() {
    std::string text;
    for (const char byte : random_bytes(8)) {
        char digits[3];
        // Without the cast a negative char would be sign-extended and print as ffffff.. instead of
        // its two digits. Byte 0x0a gives "0a", and the third place in digits holds the
        // terminator.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
        text += digits;
    }
    return text;
}

}  // namespace tarvik::broker
