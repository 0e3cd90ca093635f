// A Raspberry Pi's serial set-up as its files tell it: the model, config.txt
// (/boot/firmware/ on Bookworm and later, /boot/ before) and cmdline.txt.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/root_fs.hpp"

namespace tarvik::tool::doctor {

struct PiModel {
    std::string text;  // e.g. "Raspberry Pi 4 Model B Rev 1.4"
    // Bluetooth sits on the PL011 (ttyAMA0) unless an overlay moves it:
    // Pi 3, 4, 400, Zero W, Zero 2 W, Compute Module 4.
    bool bluetooth_on_pl011 = false;
    // Pi 5: the header UART is uart0 (ttyAMA0), enabled with dtparam=uart0.
    bool pi5 = false;
    // config.txt section filters that apply to this model, e.g. "pi4".
    std::vector<std::string> filters;
};

// nullopt when the machine is not a Raspberry Pi.
std::optional<PiModel> read_pi_model(const core::RootFs& root);

struct BootConfig {
    std::string path;    // the config.txt read
    std::string dir;     // its directory, where cmdline.txt is too
    int read_error = 0;  // errno value when it is there but could not be read
    std::optional<std::string> enable_uart;
    std::vector<std::string> overlays;  // dtoverlay names, without parameters
    std::vector<std::string> params;    // dtparam settings, "name" or "name=value"

    bool has_overlay(const std::string& name) const;
    // A dtparam set on ("name", "name=on", "name=1", "name=true", "name=yes").
    bool param_on(const std::string& name) const;
};

// The first of /boot/firmware/config.txt and /boot/config.txt that exists,
// with the lines that apply to `model` (sections for other models skipped);
// one that exists but cannot be read has read_error set and nothing else.
std::optional<BootConfig> read_boot_config(const core::RootFs& root, const PiModel& model);

// The console= devices of cmdline.txt (e.g. "serial0", "tty1"), without
// their speeds; nullopt when there is no cmdline.txt.
std::optional<std::vector<std::string>> read_consoles(const core::RootFs& root,
                                                      const std::string& cmdline_path);

}  // namespace tarvik::tool::doctor
