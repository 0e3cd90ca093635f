// Recording stand-in for the tool's GPIO access, linked into a second build of
// tarvik. Like the reset tool's wiringPi double, each call appends a line
// "<CLOCK_MONOTONIC ns> <call> <arguments>" to the file named by
// TARVIK_GPIO_RECORD at once. The chip it plays is set from the environment:
//   TARVIK_GPIO_CHIP     LABEL:LINES of the header chip (default pinctrl-bcm2711:58)
//   TARVIK_GPIO_NONE     set: there is no GPIO chip
//   TARVIK_GPIO_HOLDERS  LINE=CONSUMER[,...]: lines another program holds
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "gpio_access.h"

namespace tarvik::gpio {
namespace {

// Opens, writes and closes for each call, so a line is in the file even if the tool is killed
// right after. Without TARVIK_GPIO_RECORD, or when the file cannot be opened, the call goes
// unrecorded and the tool carries on.
void record(const std::string& call) {
    const char* path = std::getenv("TARVIK_GPIO_RECORD");
    if (path == nullptr) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so a narrower time_t cannot overflow: 12 s and 5 ns give
    // 12000000005.
    const std::string line =
        std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) + " " +
        call + "\n";
    // O_APPEND puts each line at the end of the file, also when several runs share it.
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// "17=gpioset,22=other" gives {17: "gpioset", 22: "other"}. An item without "=" is passed over, a
// repeated line keeps the last name, and a line that is no number makes stoul throw.
std::map<unsigned, std::string> holders() {
    std::map<unsigned, std::string> held;
    std::istringstream in(env_or("TARVIK_GPIO_HOLDERS", ""));
    for (std::string item; std::getline(in, item, ',');) {
        const auto eq = item.find('=');
        if (eq != std::string::npos)
            held[static_cast<unsigned>(std::stoul(item.substr(0, eq)))] = item.substr(eq + 1);
    }
    return held;
}

}  // namespace

// `line` means something only once `requested` is true.
struct GpioChip::Impl {
    std::string path;
    std::string label;
    unsigned lines = 0;
    bool requested = false;
    unsigned line = 0;
};

// Recorded before anything can fail, so a failed open leaves its line too. An empty name means
// gpiochip0 in dev_dir, "gpiochip4" is looked up in dev_dir, and a name with a slash is kept as
// the path.
GpioChip::GpioChip(const std::string& dev_dir, const std::string& name)
    : impl_(std::make_unique<Impl>()) {
    record("open " + dev_dir + " " + (name.empty() ? "<header>" : name));
    if (std::getenv("TARVIK_GPIO_NONE") != nullptr) {
        throw GpioError("no GPIO chip found (" + dev_dir +
                        "/gpiochip0: No such file or directory)");
    }
    const std::string chip = env_or("TARVIK_GPIO_CHIP", "pinctrl-bcm2711:58");
    impl_->label = chip.substr(0, chip.find(':'));
    impl_->lines = static_cast<unsigned>(std::stoul(chip.substr(chip.find(':') + 1)));
    impl_->path = name.empty()                          ? dev_dir + "/gpiochip0"
                  : name.find('/') != std::string::npos ? name
                                                        : dev_dir + "/" + name;
}

// A request that threw left `requested` false, so no release is recorded for it.
GpioChip::~GpioChip() {
    if (impl_->requested) record("release " + std::to_string(impl_->line));
}

const std::string& GpioChip::path() const {
    return impl_->path;
}
const std::string& GpioChip::label() const {
    return impl_->label;
}
unsigned GpioChip::lines() const {
    return impl_->lines;
}

// The empty result stands for a line nobody holds.
GpioLineState GpioChip::line_state(unsigned line) const {
    record("state " + std::to_string(line));
    const auto held = holders();
    const auto found = held.find(line);
    if (found == held.end()) return {};
    return {true, found->second};
}

// The record comes first, so refused requests show up as well. A held line is refused before the
// range is checked. With 58 lines, 57 is the last one accepted.
void GpioChip::request_output(unsigned line, bool high, const std::string& consumer) {
    record("request " + std::to_string(line) + (high ? " high " : " low ") + consumer);
    const auto held = holders();
    if (held.count(line) != 0) {
        throw GpioError("GPIO " + std::to_string(line) + " on " + impl_->path + " is in use by '" +
                        held.at(line) + "'");
    }
    if (line >= impl_->lines) throw GpioError("GPIO " + std::to_string(line) + " does not exist");
    impl_->requested = true;
    impl_->line = line;
}

// Keeps no level; the record is the one trace of the change.
void GpioChip::set_output(bool high) {
    record(std::string("set ") + (high ? "high" : "low"));
}

}  // namespace tarvik::gpio
