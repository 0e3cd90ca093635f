#include "output.h"

#include <cstdio>

namespace tarvik::tool {

void Output::result(const std::string& plain, const Record& record) const {
    if (json_) {
        std::printf("%s\n", json_object(record).c_str());
    } else if (!plain.empty()) {
        std::printf("%s\n", plain.c_str());
    }
    std::fflush(stdout);
}

}  // namespace tarvik::tool
