/*
 * Reads a file through one descriptor, keeps its first line as the password and adds a warning if
 * its mode lets everyone read it.
 */
#include "password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config_error.h"

namespace tarvik::mqtt {

PasswordFile read_password_file(const std::string& path) {
    PasswordFile result;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ConfigError(path + ": the password file cannot be read: " + std::strerror(errno));
    struct stat info {};
    // Asking the open descriptor, not the path, checks the very file that is read. Group access
    // alone gives no warning.
    if (fstat(fd, &info) == 0 && (info.st_mode & S_IROTH) != 0) {
        result.warning = path +
                         " may be read by every user; make it readable by the service only "
                         "(chmod 600, or 640 with its group)";
    }
    std::string text;
    char chunk[256];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        // Bounds the memory used if the path names something endless.
        if (text.size() > 65536) break;
    }
    close(fd);
    // Cutting at either character turns "secret\r\n" into "secret"; an empty first line counts as
    // an empty file.
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    if (text.empty()) throw ConfigError(path + ": the password file is empty");
    result.password = std::move(text);
    return result;
}

}  // namespace tarvik::mqtt
