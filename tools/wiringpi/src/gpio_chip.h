// Finding the GPIO chip that carries the Raspberry Pi header's Broadcom-numbered lines.
// Internal to the wiringPi layer (and its tests): the choice is a pure function over what a
// scan of the device directory found, so it can be checked without GPIO hardware.
#pragma once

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

}  // namespace tarvik::gpio
