// Which opener makes the link for a board named by URL, by its scheme. Part
// of the library's face, not of the core that programs may carry a copy of:
// a shared library and the programs that use it see one registry.
#include "tarvik/link_schemes.hpp"

#include <map>
#include <mutex>

namespace tarvik {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, LinkOpener> openers;
};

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

LinkOpener link_opener(const std::string& scheme) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.openers.find(scheme);
    return found == r.openers.end() ? nullptr : found->second;
}

}  // namespace tarvik
