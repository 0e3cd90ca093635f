/*
 * Turns a Raspberry Pi's files into plain facts for the checks. read_pi_model sorts the model text
 * into a PiModel, whose filters then decide in read_boot_config which sections of config.txt
 * count. The BootConfig it returns holds only the settings that apply to that model, for
 * has_overlay and param_on to search, and its dir leads to the cmdline.txt that read_consoles
 * takes. Files are read through RootFs, and nothing is kept between calls.
 */
#include "pi_setup.h"

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "core/port_advice.hpp"

namespace tarvik::tool::doctor {
namespace {

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The config.txt filters whose sections a Pi of each kind reads; others,
// e.g. [pi3] on a Pi 4, are skipped. Filters not named here (edid=, gpio...)
// are taken to apply.
constexpr const char* kModelFilters[] = {"pi0", "pi0w",  "pi02", "pi1",   "pi2", "pi3",  "pi3+",
                                         "pi4", "pi400", "pi5",  "pi500", "cm4", "cm4s", "cm5"};

bool is_model_filter(const std::string& filter) {
    return std::find(std::begin(kModelFilters), std::end(kModelFilters), filter) !=
           std::end(kModelFilters);
}

}  // namespace

std::optional<PiModel> read_pi_model(const core::RootFs& root) {
    const auto found = core::raspberry_pi_model(root);
    if (!found) return std::nullopt;
    const std::string& model = *found;

    PiModel pi;
    pi.text = model;
    // The order of these tests matters, as each looks for a part of the text and the first match
    // wins. "Raspberry Pi 400" also contains "Raspberry Pi 4", and "Zero 2 W" and "Zero W" both
    // contain "Zero", so the longer names must come first.
    if (contains(model, "Raspberry Pi 5") || contains(model, "Compute Module 5") ||
        contains(model, "Raspberry Pi 500")) {
        pi.pi5 = true;
        pi.filters = {"pi5", "pi500", "cm5"};
    } else if (contains(model, "Raspberry Pi 400")) {
        pi.bluetooth_on_pl011 = true;
        pi.filters = {"pi4", "pi400"};
    } else if (contains(model, "Compute Module 4")) {
        pi.bluetooth_on_pl011 = true;
        pi.filters = {"pi4", "cm4"};
    } else if (contains(model, "Raspberry Pi 4")) {
        pi.bluetooth_on_pl011 = true;
        pi.filters = {"pi4"};
    } else if (contains(model, "Zero 2 W")) {
        pi.bluetooth_on_pl011 = true;
        pi.filters = {"pi02", "pi3"};
    } else if (contains(model, "Raspberry Pi 3")) {
        pi.bluetooth_on_pl011 = true;
        pi.filters = {"pi3"};
        // A 3 B Plus reads both kinds of section, [pi3] and [pi3+].
        if (contains(model, "Plus")) pi.filters.push_back("pi3+");
    } else if (contains(model, "Zero W")) {
        pi.bluetooth_on_pl011 = true;
        pi.filters = {"pi0", "pi0w"};
    } else if (contains(model, "Zero")) {
        pi.filters = {"pi0"};
    } else if (contains(model, "Raspberry Pi 2")) {
        pi.filters = {"pi2"};
    } else {
        pi.filters = {"pi1"};
    }
    return pi;
}

bool BootConfig::has_overlay(const std::string& name) const {
    return std::find(overlays.begin(), overlays.end(), name) != overlays.end();
}

bool BootConfig::param_on(const std::string& name) const {
    for (const std::string& p : params) {
        if (p == name) return true;
        // The "=" is part of the prefix, so asking for "uart0" does not match "uart0_console=on".
        if (p.rfind(name + "=", 0) == 0) {
            const std::string value = p.substr(name.size() + 1);
            if (value == "on" || value == "1" || value == "true" || value == "yes") return true;
        }
    }
    return false;
}

std::optional<BootConfig> read_boot_config(const core::RootFs& root, const PiModel& model) {
    BootConfig config;
    std::optional<std::string> text;
    for (const char* dir : {"/boot/firmware", "/boot"}) {
        int error = 0;
        text = root.read_or_error(std::string(dir) + "/config.txt", error);
        // Only a missing file sends the search on to /boot. Any other error stops it here, so an
        // unreadable file in /boot/firmware is reported rather than hidden behind an older one.
        if (text || error != ENOENT) {
            config.dir = dir;
            config.path = config.dir + "/config.txt";
            config.read_error = text ? 0 : error;
            break;
        }
    }
    if (!text) return config.read_error != 0 ? std::optional<BootConfig>(config) : std::nullopt;

    // Lines ahead of the first section header apply to every model. The flag then holds from one
    // header to the next.
    bool applies = true;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        line = core::trimmed(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        // A lone "[" fails the second test, so a line that gets in has at least two characters and
        // size() - 2 cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            const std::string filter = line.substr(1, line.size() - 2);
            if (filter == "all") {
                applies = true;
            } else if (filter == "none") {
                applies = false;
            } else if (is_model_filter(filter)) {
                // A filter that is_model_filter does not know leaves the flag as it was: on a Pi
                // 4, a [gpio4=1] right after [pi3] is still skipped.
                applies = std::find(model.filters.begin(), model.filters.end(), filter) !=
                          model.filters.end();
            }
            continue;
        }
        if (!applies) continue;
        // Only the first "=" splits the line: "dtparam=uart0=on" gives the key "dtparam" and the
        // value "uart0=on".
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = core::trimmed(line.substr(0, eq));
        const std::string value = core::trimmed(line.substr(eq + 1));
        if (key == "enable_uart") {
            // A later enable_uart line replaces an earlier one, while overlays and params pile up.
            config.enable_uart = value;
        } else if (key == "dtoverlay") {
            config.overlays.push_back(value.substr(0, value.find(',')));
        } else if (key == "dtparam") {
            std::istringstream list(value);
            // One dtparam line may set several: "uart0=on,i2c_arm" becomes two entries.
            for (std::string item; std::getline(list, item, ',');)
                config.params.push_back(core::trimmed(item));
        }
    }
    return config;
}

std::optional<std::vector<std::string>> read_consoles(const core::RootFs& root,
                                                      const std::string& cmdline_path) {
    const auto text = root.read(cmdline_path);
    if (!text) return std::nullopt;
    std::vector<std::string> consoles;
    std::istringstream words(*text);
    for (std::string word; words >> word;) {
        if (word.rfind("console=", 0) != 0) continue;
        // 8 is the length of "console=": "console=serial0,115200" leaves "serial0,115200", then
        // "serial0". Without a comma, find gives npos and the whole value stays.
        const std::string value = word.substr(8);
        consoles.push_back(value.substr(0, value.find(',')));
    }
    return consoles;
}

}  // namespace tarvik::tool::doctor
