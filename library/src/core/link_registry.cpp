// Which opener makes the link for a board named by URL, by its scheme.
#include <cctype>
#include <map>
#include <mutex>

#include "core/board_link.hpp"

namespace tarvik::core {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, LinkOpener> openers;
};

// Made on first use, so that registrations from other libraries' start-up
// code find it whatever order the program starts them in.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void register_link_scheme(const std::string& scheme, LinkOpener opener) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.openers[scheme] = opener;
}

LinkOpener opener_for(const std::string& scheme) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.openers.find(scheme);
    return found == r.openers.end() ? nullptr : found->second;
}

std::string scheme_of(const std::string& device) {
    // A URL scheme: a letter, then letters, digits, '+', '-' or '.', then "://".
    const auto end = device.find("://");
    if (end == std::string::npos || end == 0) return {};
    if (!std::isalpha(static_cast<unsigned char>(device[0]))) return {};
    for (std::size_t i = 1; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(device[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    }
    return device.substr(0, end);
}

}  // namespace tarvik::core
