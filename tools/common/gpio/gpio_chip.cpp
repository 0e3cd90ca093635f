/*
 * Finds, opens and drives GPIO chips through ioctl calls on their device nodes. A scan opens each
 * gpiochipN briefly to read its label, a choice is made from those labels, and the chosen path is
 * opened again for use. That descriptor goes to the caller, who must close it, while a requested
 * line gets a descriptor of its own, owned by OutputLine. Failures travel as errno values, which
 * the describe functions turn into advice for the user.
 */
#include "gpio_chip.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvik::gpio {
namespace {

// Labels of the pin controllers that expose the header lines under their Broadcom numbers:
// Pi 1 to 3 and Zero, Pi 4 and 400, Pi 5 (on older Pi 5 kernels this chip is not gpiochip0).
constexpr const char* kHeaderChipLabels[] = {"pinctrl-bcm2835", "pinctrl-bcm2711", "pinctrl-rp1"};

bool is_header_chip_label(const std::string& label) {
    return std::any_of(std::begin(kHeaderChipLabels), std::end(kHeaderChipLabels),
                       [&](const char* known) { return label == known; });
}

// N for a name "gpiochipN", -1 for any other name.
long chip_number(const char* name) {
    constexpr char kPrefix[] = "gpiochip";
    // sizeof counts the terminating zero, hence the minus one: 8 characters are compared.
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    if (std::strncmp(name, kPrefix, kPrefixLength) != 0) return -1;
    const char* digits = name + kPrefixLength;
    // At most six digits are accepted, so the number stays at or below 999999 and cannot overflow
    // a long. A bare "gpiochip" is rejected too.
    if (*digits == '\0' || std::strlen(digits) > 6) return -1;
    long number = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
        // For "gpiochip12" the number goes from 0 to 1 and then to 1 * 10 + 2 = 12.
        number = number * 10 + (*c - '0');
    }
    return number;
}

// The gpiochipN entries of `dev_dir`, by N; none when the directory cannot be read.
std::vector<std::string> chip_paths(const std::string& dev_dir) {
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dir = opendir(dev_dir.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const long number = chip_number(entry->d_name);
            if (number >= 0) found.emplace_back(number, dev_dir + "/" + entry->d_name);
        }
        closedir(dir);
    }
    // Pairs sort by number first, which puts gpiochip2 before gpiochip10; sorting the paths as
    // text would reverse them. The header chip choice depends on this order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& chip : found) paths.push_back(std::move(chip.second));
    return paths;
}

// A plain carrier without a destructor: whoever receives it must close fd or pass it on.
struct OpenedChip {
    int fd = -1;
    int error = 0;  // errno of the failed step when fd is -1
    gpiochip_info info{};
};

// Opens `path` and asks it for its chip information, which only a GPIO chip answers.
OpenedChip open_chip(const std::string& path) {
    OpenedChip chip;
    // Whatever the path names (doctor's --root, tarvik's --chip): never our
    // controlling terminal, and never a wait for a device that is slow to open.
    chip.fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (chip.fd < 0) {
        chip.error = errno;
        return chip;
    }
    if (ioctl(chip.fd, GPIO_GET_CHIPINFO_IOCTL, &chip.info) < 0) {
        // Saved before close(), which may overwrite errno.
        chip.error = errno;
        close(chip.fd);
        chip.fd = -1;
    }
    return chip;
}

}  // namespace

// The order of `chips` matters when several labels match, since the first one wins. An empty list
// gives the fallback, which is not checked for existence.
std::string choose_header_chip(const std::vector<ChipLabel>& chips, const std::string& fallback) {
    for (const ChipLabel& chip : chips) {
        if (is_header_chip_label(chip.label)) return chip.path;
    }
    return fallback;
}

std::string describe_open_failure(const std::string& path, int error) {
    const std::string cause = path + ": " + std::strerror(error);
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "no GPIO chip found (" + cause +
                   "); this needs a Raspberry Pi, or another Linux board, whose kernel offers the "
                   "GPIO character device";
        case EACCES:
        case EPERM:
            return "no permission to use the GPIO chip (" + cause +
                   "); add yourself to the gpio group (sudo usermod -aG gpio $USER, then log in "
                   "again) or run as root";
        // Here the path could be opened but did not answer the chip query; /dev/null, for
        // instance, gives ENOTTY.
        case ENOTTY:
        case EINVAL:
            return path + " is not a GPIO chip (" + std::strerror(error) + ")";
        default:
            return "cannot open the GPIO chip (" + cause + ")";
    }
}

std::vector<ChipLabel> scan_chips(const std::string& dev_dir) {
    std::vector<ChipLabel> chips;
    for (const std::string& path : chip_paths(dev_dir)) {
        const OpenedChip chip = open_chip(path);
        // One unusable chip does not end the scan, so a label further on can still be found.
        if (chip.fd < 0) continue;
        // The label is a fixed-size array, so strnlen keeps the read inside it even if no
        // terminating zero is present.
        chips.push_back(
            {path, std::string(chip.info.label, strnlen(chip.info.label, sizeof chip.info.label))});
        close(chip.fd);
    }
    return chips;
}

// The path is filled in on failure as well. On success the open descriptor passes to the caller,
// as HeaderChip does not close it.
HeaderChip open_chip_at(const std::string& path) {
    HeaderChip header;
    header.path = path;
    const OpenedChip chip = open_chip(path);
    if (chip.fd < 0) {
        header.failure = describe_open_failure(path, chip.error);
        return header;
    }
    header.fd = chip.fd;
    header.lines = chip.info.lines;
    header.label.assign(chip.info.label, strnlen(chip.info.label, sizeof chip.info.label));
    return header;
}

int read_line_state(int chip_fd, unsigned line, LineState& state) {
    // Zeroed because the kernel refuses a version 2 request whose padding is not zero.
    gpio_v2_line_info info{};
    info.offset = line;
    // On failure `state` is left as the caller passed it.
    if (ioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) < 0) return errno;
    state.used = (info.flags & GPIO_V2_LINE_FLAG_USED) != 0;
    state.consumer.assign(info.consumer, strnlen(info.consumer, sizeof info.consumer));
    return 0;
}

OutputLine::~OutputLine() {
    if (fd_ >= 0) close(fd_);
}

// The source is left with -1, so just one of the two objects closes the descriptor.
OutputLine::OutputLine(OutputLine&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputLine& OutputLine::operator=(OutputLine&& other) noexcept {
    // Without this test, moving an object onto itself would close its own line.
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int OutputLine::request(int chip_fd, unsigned line, std::optional<bool> initial,
                        const std::string& consumer) {
    gpio_v2_line_request request{};
    request.offsets[0] = line;
    request.num_lines = 1;
    // Copies one byte less than the field holds; the zeroed struct supplies the terminator, and a
    // longer label is cut short.
    std::strncpy(request.consumer, consumer.c_str(), sizeof request.consumer - 1);
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    if (initial) {
        request.config.num_attrs = 1;
        request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        request.config.attrs[0].attr.values = *initial ? 1 : 0;
        request.config.attrs[0].mask = 1;
    }
    // The new line is obtained before the old one is released, so a failure keeps the old one. It
    // also means that asking again for the line this object already holds fails with EBUSY.
    if (ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request) < 0) return errno;
    *this = OutputLine();
    fd_ = request.fd;
    return 0;
}

int OutputLine::set(bool high) {
    // Nothing has been requested, or the line was moved away; no ioctl is tried.
    if (fd_ < 0) return EBADF;
    gpio_v2_line_values values{};
    values.mask = 1;  // the request holds this one line
    values.bits = high ? 1 : 0;
    return ioctl(fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0 ? errno : 0;
}

// `holder` is used only for EBUSY, and an empty one becomes "another program".
std::string describe_request_failure(const std::string& line_name, int error,
                                     const std::string& holder) {
    switch (error) {
        case EBUSY:
            return line_name + " is in use by " +
                   (holder.empty() ? "another program" : "'" + holder + "'") +
                   " (gpioinfo shows which)";
        case EACCES:
        case EPERM:
            return "no permission to drive " + line_name +
                   "; add yourself to the gpio group (sudo usermod -aG gpio $USER, then log in "
                   "again) or run as root";
        case ENOTTY:
            return "cannot drive " + line_name +
                   ": the kernel lacks version 2 of the GPIO character device (Linux 5.10 or "
                   "later)";
        default:
            return "cannot make " + line_name + " an output: " + std::strerror(error);
    }
}

// With gpiochip0 labelled otherwise and gpiochip4 labelled "pinctrl-rp1", gpiochip4 is opened. In
// a directory without chips the fallback fails with ENOENT, which yields the "no GPIO chip found"
// message.
HeaderChip open_header_chip(const std::string& dev_dir) {
    // Chips that cannot be opened or queried here cannot be recognised; if the fallback is one
    // of them, opening it below names the reason.
    return open_chip_at(choose_header_chip(scan_chips(dev_dir), dev_dir + "/gpiochip0"));
}

}  // namespace tarvik::gpio
