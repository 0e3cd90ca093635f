// How a tarvik::Board reaches a board that is not on a serial port of this
// machine: Board("scheme://...") opens through the opener registered for the
// URL's scheme. Nothing is registered unless a program asks: a library that
// serves a scheme gives an entry point that registers it (for mqtt:// and
// mqtts://, Tarvik::Remote's tarvik::register_remote_schemes() in
// tarvik/remote.hpp), which the program calls before opening such a board.
//
// The link an opener makes is a tarvik::BoardLink, an interface of the
// libraries built with this one (not installed): a program registers the
// openers those libraries give, it does not write its own.
#ifndef TARVIK_LINK_SCHEMES_HPP
#define TARVIK_LINK_SCHEMES_HPP

#include <memory>
#include <string>

// Exported from the shared library, whose other symbols are hidden.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace tarvik {

class BoardLink;

// Opens the board at a URL of the scheme it was registered for; throws the
// Board's exceptions (tarvik::PortError, std::invalid_argument, ...).
using LinkOpener = std::unique_ptr<BoardLink> (*)(const std::string& url);

// Board("scheme://...") opens through `opener` from now on; the last
// registration of a scheme holds. Safe from several threads.
void register_link_scheme(const std::string& scheme, LinkOpener opener);

// The opener registered for a scheme ("mqtt", without "://"); null: none.
LinkOpener link_opener(const std::string& scheme);

}  // namespace tarvik

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif
