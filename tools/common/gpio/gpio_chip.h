// The GPIO chip that carries the Raspberry Pi header's Broadcom-numbered lines, and one of its
// lines driven as an output, over the kernel's GPIO character device (uAPI v2). The reset
// tool's wiringPi layer and the tarvik tool are built on it. The chip choice is a pure function
// over what a scan of the device directory found, so it can be checked without GPIO hardware.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvik::gpio {

// A chip found by the scan: its device path and the label its driver reports.
struct ChipLabel {
    std::string path;
    std::string label;
};

// The first chip (in scan order) whose label names the header's lines, else `fallback`.
std::string choose_header_chip(const std::vector<ChipLabel>& chips, const std::string& fallback);

// What went wrong opening chip `path` with error number `error`, and what to try.
std::string describe_open_failure(const std::string& path, int error);

// The chip the layer drives.
struct HeaderChip {
    int fd = -1;          // open chip descriptor, -1 when set-up failed
    std::string path;     // the chip chosen
    std::string label;    // the label its driver reports
    unsigned lines = 0;   // lines on it; valid offsets are below this
    std::string failure;  // when fd is -1: the cause and what to try
};

// The gpiochipN devices of `dev_dir` in number order, with their labels; chips that cannot be
// opened or queried are left out.
std::vector<ChipLabel> scan_chips(const std::string& dev_dir);

// Opens the chip at `path` (failure set and fd -1 when it cannot be used).
HeaderChip open_chip_at(const std::string& path);

// Scans `dev_dir` for gpiochipN devices in number order and opens the header chip, falling back
// to `dev_dir`/gpiochip0 when no label matches. The layer passes "/dev".
HeaderChip open_header_chip(const std::string& dev_dir);

// A line as the kernel reports it.
struct LineState {
    bool used = false;     // requested by a program or claimed by the kernel
    std::string consumer;  // who holds it, as the kernel names it (may be empty)
};

// Asks the chip about `line`: 0, or the errno value.
int read_line_state(int chip_fd, unsigned line, LineState& state);

// One line of a chip requested as an output; the kernel releases it when this is destroyed
// (or the process ends).
class OutputLine {
  public:
    OutputLine() = default;
    ~OutputLine();
    OutputLine(OutputLine&& other) noexcept;
    OutputLine& operator=(OutputLine&& other) noexcept;
    OutputLine(const OutputLine&) = delete;
    OutputLine& operator=(const OutputLine&) = delete;

    // Requests `line` as an output labelled `consumer` (gpioinfo shows it). With `initial` the
    // line takes that level with the request, so it never shows another; without, it starts
    // low. 0, or the errno value.
    int request(int chip_fd, unsigned line, std::optional<bool> initial,
                const std::string& consumer);
    // Drives the line: 0, or the errno value.
    int set(bool high);
    bool requested() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// What went wrong requesting `line_name` (e.g. "GPIO 17 on /dev/gpiochip0") as an output with
// error number `error`, and what to try; `holder` names who holds a busy line ("" if unknown).
std::string describe_request_failure(const std::string& line_name, int error,
                                     const std::string& holder);

}  // namespace tarvik::gpio
