// GpioChip over the kernel's GPIO character device (uAPI v2).
#include "gpio_access.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gpio_chip.h"

namespace tarvik::tool {

// Owns both descriptors, with -1 for one that is not open. The destructor sits here rather than in
// GpioChip so that they are closed even when GpioChip's constructor throws, as its own destructor
// does not run then.
struct GpioChip::Impl {
    int fd = -1;
    int line_fd = -1;
    std::string path;
    std::string label;
    unsigned lines = 0;
    unsigned line = 0;
    ~Impl() {
        if (line_fd >= 0) ::close(line_fd);
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// An empty result means that no chip was named, and the constructor then looks for the header's
// chip. A name with a slash is a path as it stands, "gpiochip4" becomes "/dev/gpiochip4" when
// dev_dir is "/dev", and anything else is taken as a label, where the first chip that carries it
// wins.
std::string chip_path_for(const std::string& dev_dir, const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name;
    if (name.rfind("gpiochip", 0) == 0) return dev_dir + "/" + name;
    for (const auto& chip : gpio::scan_chips(dev_dir)) {
        if (chip.label == name) return chip.path;
    }
    throw GpioError("no GPIO chip labelled '" + name + "' in " + dev_dir +
                    " (gpiodetect lists the chips)");
}

std::string line_name(const GpioChip& chip, unsigned line) {
    return "GPIO " + std::to_string(line) + " on " + chip.path();
}

}  // namespace

GpioChip::GpioChip(const std::string& dev_dir, const std::string& name)
    : impl_(std::make_unique<Impl>()) {
    const std::string path = chip_path_for(dev_dir, name);
    gpio::HeaderChip chip =
        path.empty() ? gpio::open_header_chip(dev_dir) : gpio::open_chip_at(path);
    if (chip.fd < 0) throw GpioError(chip.failure);
    impl_->fd = chip.fd;
    impl_->path = chip.path;
    impl_->lines = chip.lines;
    gpiochip_info info{};
    // The label is only informative: if the call fails it stays empty and the chip is still
    // usable.
    if (ioctl(chip.fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0)
        impl_->label.assign(info.label, strnlen(info.label, sizeof info.label));
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
GpioChip::~GpioChip() = default;

const std::string& GpioChip::path() const {
    return impl_->path;
}
const std::string& GpioChip::label() const {
    return impl_->label;
}
unsigned GpioChip::lines() const {
    return impl_->lines;
}

GpioLineState GpioChip::line_state(unsigned line) const {
    // Lines count from 0, so on a chip with 54 lines the last one is 53.
    if (line >= impl_->lines) {
        throw GpioError(line_name(*this, line) + " does not exist (" +
                        std::to_string(impl_->lines) + " lines)");
    }
    gpio_v2_line_info info{};
    info.offset = line;
    if (ioctl(impl_->fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) < 0) {
        throw GpioError("cannot ask about " + line_name(*this, line) + ": " + std::strerror(errno));
    }
    GpioLineState state;
    state.used = (info.flags & GPIO_V2_LINE_FLAG_USED) != 0;
    // Stays empty when the line has no consumer name; request_output then says "another program".
    state.consumer.assign(info.consumer, strnlen(info.consumer, sizeof info.consumer));
    return state;
}

void GpioChip::request_output(unsigned line, bool high, const std::string& consumer) {
    if (line >= impl_->lines) {
        throw GpioError(line_name(*this, line) + " does not exist (" +
                        std::to_string(impl_->lines) + " lines)");
    }
    gpio_v2_line_request request{};
    request.offsets[0] = line;
    request.num_lines = 1;
    // The request starts zeroed and the last byte is never written, so a long name is cut but
    // still ends in NUL.
    std::strncpy(request.consumer, consumer.c_str(), sizeof request.consumer - 1);
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    // The first value is set with the request, so the line never shows another level.
    request.config.num_attrs = 1;
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = high ? 1 : 0;
    request.config.attrs[0].mask = 1;
    if (ioctl(impl_->fd, GPIO_V2_GET_LINE_IOCTL, &request) < 0) {
        // Saved at once, as the calls made while building the message may change errno.
        const int error = errno;
        if (error == EBUSY) {
            // The refused request does not say who has the line, so this asks separately. If that
            // query fails, its own GpioError is thrown instead.
            const GpioLineState state = line_state(line);
            throw GpioError(
                line_name(*this, line) + " is in use by " +
                (state.consumer.empty() ? "another program" : "'" + state.consumer + "'") +
                " (gpioinfo shows which)");
        }
        if (error == EACCES || error == EPERM) {
            throw GpioError("no permission to drive " + line_name(*this, line) +
                            "; add yourself to the gpio group (sudo usermod -aG gpio $USER, then "
                            "log in again) or run as root");
        }
        throw GpioError("cannot make " + line_name(*this, line) +
                        " an output: " + std::strerror(error));
    }
    // The request yields a second descriptor, for the line itself. The line stays ours while that
    // is open, so it is kept until Impl is destroyed.
    impl_->line_fd = request.fd;
    impl_->line = line;
}

// Works only after a successful request_output, which supplies line_fd. Bit 0 again stands for the
// one requested line.
void GpioChip::set_output(bool high) {
    if (impl_->line_fd < 0) throw GpioError("no GPIO line was requested as an output");
    gpio_v2_line_values values{};
    values.mask = 1;
    values.bits = high ? 1 : 0;
    if (ioctl(impl_->line_fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0) {
        throw GpioError("cannot set " + line_name(*this, impl_->line) +
                        (high ? " high: " : " low: ") + std::strerror(errno));
    }
}

}  // namespace tarvik::tool
