/*
 * Describes the running machine from /proc, sysconf, uname and the compiler's predefined macros.
 * The sources are independent, so one that yields nothing leaves the other fields intact.
 */
#include "machine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

namespace tarvik::bench {
namespace {

std::string cpu_model() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    // x86 says "model name"; Arm boards say "Model" (e.g. "Raspberry Pi 4 ...").
    std::string model;
    while (std::getline(info, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // Drops the padding before the colon. For a key of blanks alone, npos + 1 wraps to 0 and
        // the key becomes empty.
        key.erase(key.find_last_not_of(" \t") + 1);
        // Skips the colon and the space after it; a line ending at the colon gives an empty value.
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        // The first "model name" stands for all cores, but a "Model" line replaces it wherever it
        // comes.
        if ((key == "model name" || key == "Model") && model.empty()) model = value;
        if (key == "Model") model = value;
    }
    return model.empty() ? "unknown" : model;
}

// "30.71, 32.01, 25.58" from /proc/loadavg; empty where there is none.
std::string load_averages() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(file >> one >> five >> fifteen)) return "";
    return one + ", " + five + ", " + fifteen;
}

}  // namespace

Machine this_machine() {
    Machine machine;
    machine.cpu = cpu_model();
    machine.cores = sysconf(_SC_NPROCESSORS_ONLN);
    utsname name{};
    if (uname(&name) == 0)
        machine.kernel = std::string(name.sysname) + " " + name.release + " " + name.machine;
#if defined(__clang__)
    machine.compiler = "clang " __clang_version__;
#elif defined(__GNUC__)
    machine.compiler = "g++ " __VERSION__;
#endif
    machine.load = load_averages();
    return machine;
}

}  // namespace tarvik::bench
