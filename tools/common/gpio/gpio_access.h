// The programs' way to the GPIO (the tool's reset and doctor, the bridge's
// reset pulse): one chip, the state of its lines, and one line driven as an
// output. A program links the implementation over the kernel's GPIO
// character device (gpio_access.cpp, tarvik_gpio_access); the tests link a
// recording double in its place.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace tarvik::gpio {

// The chip or line cannot be used; the message says why and what to try.
class GpioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct GpioLineState {
    bool used = false;     // requested by a program or claimed by the kernel
    std::string consumer;  // who holds it, as the kernel names it (may be empty)
};

class GpioChip {
  public:
    // Opens a chip under dev_dir (e.g. "/dev"): with an empty name the one that
    // carries the header's Broadcom-numbered lines, found by its label as the
    // reset tool does; else a chip named "gpiochipN", a path, or a chip label.
    // Throws GpioError.
    GpioChip(const std::string& dev_dir, const std::string& name);
    ~GpioChip();
    GpioChip(const GpioChip&) = delete;
    GpioChip& operator=(const GpioChip&) = delete;

    const std::string& path() const;
    const std::string& label() const;
    unsigned lines() const;

    // Throws GpioError for a line the chip does not have.
    GpioLineState line_state(unsigned line) const;

    // Requests `line` as an output driven `high` (the only line this object
    // drives), labelled `consumer`. Held until the object is destroyed.
    void request_output(unsigned line, bool high, const std::string& consumer);
    // Drives the requested line.
    void set_output(bool high);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::gpio
