// GpioChip over the kernel's GPIO character device (uAPI v2).
#include "gpio_access.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gpio_chip.h"

namespace tarvik::gpio {

// Owns the chip descriptor and the requested line. The destructor body runs before members are
// destroyed, so the line has to be reset by hand there; otherwise it would outlive the chip's
// descriptor.
struct GpioChip::Impl {
    int fd = -1;
    gpio::OutputLine output;  // released before the chip is closed
    std::string path;
    std::string label;
    unsigned lines = 0;
    unsigned line = 0;
    ~Impl() {
        output = gpio::OutputLine();
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// The order of the tests decides what a name means: a slash makes it a path used as given, the
// prefix "gpiochip" a device under dev_dir ("gpiochip4" in "/dev" gives "/dev/gpiochip4"), and
// only the rest is compared with chip labels, where the first match wins. An empty result tells
// the constructor to search for the header chip.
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
    // Throwing here still destroys impl_, whose fd is -1 at this point, so nothing is closed.
    if (chip.fd < 0) throw GpioError(chip.failure);
    impl_->fd = chip.fd;
    impl_->path = chip.path;
    impl_->lines = chip.lines;
    impl_->label = chip.label;
}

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
    // Offsets start at 0, so on a chip with 54 lines the last valid one is 53.
    if (line >= impl_->lines) {
        throw GpioError(line_name(*this, line) + " does not exist (" +
                        std::to_string(impl_->lines) + " lines)");
    }
    gpio::LineState state;
    if (const int error = gpio::read_line_state(impl_->fd, line, state); error != 0)
        throw GpioError("cannot ask about " + line_name(*this, line) + ": " + std::strerror(error));
    return {state.used, state.consumer};
}

// A failed request leaves an earlier line held and still drivable, because both the output and
// impl_->line change only after success.
void GpioChip::request_output(unsigned line, bool high, const std::string& consumer) {
    if (line >= impl_->lines) {
        throw GpioError(line_name(*this, line) + " does not exist (" +
                        std::to_string(impl_->lines) + " lines)");
    }
    // The first level is set with the request, so the line never shows another.
    if (const int error = impl_->output.request(impl_->fd, line, high, consumer); error != 0) {
        // Only a busy line has a holder worth asking for. If that query fails, its own GpioError
        // is thrown in place of the request's.
        const std::string holder = error == EBUSY ? line_state(line).consumer : "";
        throw GpioError(gpio::describe_request_failure(line_name(*this, line), error, holder));
    }
    impl_->line = line;
}

void GpioChip::set_output(bool high) {
    // Checked first because impl_->line is 0 until a request succeeds, and a later message would
    // name a line nobody asked for.
    if (!impl_->output.requested()) throw GpioError("no GPIO line was requested as an output");
    if (const int error = impl_->output.set(high); error != 0) {
        throw GpioError("cannot set " + line_name(*this, impl_->line) +
                        (high ? " high: " : " low: ") + std::strerror(error));
    }
}

}  // namespace tarvik::gpio
