// The bridge's log: one line per notable event on standard error, with more
// under --verbose. Lines from several threads never mix.
#pragma once

#include <string>

namespace tarvik::mqtt {

void set_verbose(bool on);
// The program named at the start of each line (default tarvik-mqtt).
void set_log_name(const char* name);
bool verbose();

// A notable event: a board or broker coming and going, a refused command, a
// reset, a configuration reload.
void log_event(const std::string& text);
// Only under --verbose: every command and state change.
void log_detail(const std::string& text);

}  // namespace tarvik::mqtt
