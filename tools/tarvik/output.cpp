#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvik::tool {

void write_stdout(const std::string& text) {
    // Straight to the descriptor: nothing waits in a buffer whose failure
    // would only show at exit.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            throw OutputError(
                std::string("cannot write to standard output: ") + std::strerror(error),
                error == EPIPE);
        }
        done += static_cast<std::size_t>(n);
    }
}

void Output::result(const std::string& plain, const Record& record) const {
    if (json_) {
        write_stdout(json_object(record) + "\n");
    } else if (!plain.empty()) {
        write_stdout(plain + "\n");
    }
}

}  // namespace tarvik::tool
