// Text that came from outside (a process's name, a file's line) made safe to
// show on a terminal: any local process chooses its own name.
#ifndef TARVIK_CORE_PRINTABLE_TEXT_HPP
#define TARVIK_CORE_PRINTABLE_TEXT_HPP

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik::core {

// The text with control bytes (and DEL, and NUL) written as \xNN and a
// backslash as \\, so no escape sequence reaches the terminal and nothing
// cuts the line; longer than max_bytes, it is cut there (before a character that would
// not fit whole) and ends in "...".
std::string printable_text(const std::string& text, std::size_t max_bytes = SIZE_MAX);

}  // namespace tarvik::core

#endif
