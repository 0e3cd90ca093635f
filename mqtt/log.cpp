/*
 * Writes prefixed lines to standard error for whichever thread calls. Each line is put together
 * first, then written and flushed under one mutex, which keeps it whole.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tarvik::mqtt {
namespace {

std::atomic<bool> verbose_on{false};
// Holds the pointer and not a copy, so the text given to set_log_name() must outlive all logging.
std::atomic<const char*> log_name{"tarvik-mqtt"};
std::mutex log_mutex;

void write_line(const std::string& text) {
    const std::string line = std::string(log_name.load()) + ": " + text + "\n";
    std::lock_guard<std::mutex> lock(log_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void set_log_name(const char* name) {
    log_name = name;
}
void set_verbose(bool on) {
    verbose_on = on;
}
bool verbose() {
    return verbose_on;
}
void log_event(const std::string& text) {
    write_line(text);
}
void log_detail(const std::string& text) {
    if (verbose_on) write_line(text);
}

}  // namespace tarvik::mqtt
