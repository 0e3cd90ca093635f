/*
 * Serves file, link and directory lookups for a machine whose root may be some other directory.
 * Most lookups take an absolute path, put root_ in front of it, make one POSIX call and report
 * failure as nullopt instead of throwing. resolved() walks a path name by name through
 * read_link(), so that an absolute link target is taken from root_ again and not from the real
 * "/". root_ is set by the constructor and only read afterwards.
 */
#include "core/root_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace tarvik::core {

RootFs::RootFs(std::string root) : root_(std::move(root)) {
    while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

std::string RootFs::path(const std::string& absolute) const {
    // Plain concatenation: absolute must start with a slash. With root "/tmp/pi", "/etc" gives
    // "/tmp/pi/etc", but "etc" would give "/tmp/pietc".
    return root_ + absolute;
}

std::string RootFs::unrooted(const std::string& under_root) const {
    // The slash is part of the comparison, so that "/tmp/pi2/x" does not count as lying under
    // "/tmp/pi".
    if (!root_.empty() && under_root.rfind(root_ + "/", 0) == 0)
        return under_root.substr(root_.size());
    return under_root;
}

std::string RootFs::unrooted_in(std::string text) const {
    if (root_.empty()) return text;
    const std::string rooted = root_ + "/";
    // The ++at steps over the slash just put in, so replaced text is not cut twice: with root
    // "/r", "/r/r/x" becomes "/r/x" and stays so.
    for (std::size_t at = 0; (at = text.find(rooted, at)) != std::string::npos; ++at)
        text.replace(at, rooted.size(), "/");
    return text;
}

std::optional<std::string> RootFs::read(const std::string& absolute, std::size_t max_bytes) const {
    int error = 0;
    return read_or_error(absolute, error, max_bytes);
}

std::optional<std::string> RootFs::read_or_error(const std::string& absolute, int& error,
                                                 std::size_t max_bytes) const {
    // The file type is known only after opening, so the flags cover what the check below rejects:
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open, O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = ::open(path(absolute).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    struct stat st {};
    // Only regular files (and /proc's and /sys's, which say so too): never a device.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = EINVAL;
        ::close(fd);
        return std::nullopt;
    }
    std::string contents;
    char chunk[4096];
    // Whole chunks are read, so the last may overshoot and is cut off below: a limit of 5000 reads
    // up to 8192 bytes. The size from fstat is no guide, since /proc files report 0.
    while (contents.size() < max_bytes) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        contents.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (contents.size() > max_bytes) contents.resize(max_bytes);
    return contents;
}

std::optional<std::string> RootFs::read_link(const std::string& absolute) const {
    char target[4096];
    const ssize_t n = ::readlink(path(absolute).c_str(), target, sizeof target);
    // readlink() cuts a long target without saying so; a full buffer may therefore hold half a
    // path and counts as a failure.
    if (n < 0 || static_cast<std::size_t>(n) == sizeof target) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(n));
}

std::optional<std::string> RootFs::resolved(const std::string& path) const {
    std::string start = path;
    if (start.empty() || start.front() != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
        start = unrooted(cwd) + "/" + start;
    }
    // The names still to walk, the next one last, and the path walked.
    std::vector<std::string> to_walk;
    // Adds the names in reverse, so that the first one ends up at the back, where the walk takes
    // it. Empty names are dropped: "a//b" adds "b", then "a".
    const auto push_names = [&to_walk](const std::string& text) {
        std::vector<std::string> names;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find('/', at), text.size());
            if (end > at) names.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        to_walk.insert(to_walk.end(), names.rbegin(), names.rend());
    };
    push_names(start);
    std::string walked;  // "" stands for "/"
    int links = 0;
    while (!to_walk.empty()) {
        const std::string name = std::move(to_walk.back());
        to_walk.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            // Links in walked are already followed, so dropping its last name gives the true
            // parent. At the root rfind finds nothing, min() yields 0 and walked stays empty.
            walked.erase(std::min(walked.rfind('/'), walked.size()));
            continue;
        }
        const std::string next = walked + "/" + name;
        const auto target = read_link(next);
        // A name that is no link, or does not exist, is kept as it stands.
        if (!target) {
            walked = next;
            continue;
        }
        if (++links > 40) return std::nullopt;  // as the kernel's ELOOP
        // A relative target continues from the link's directory, which walked still names:
        // "/dev/serial0" pointing to "ttyAMA0" gives "/dev/ttyAMA0".
        if (!target->empty() && target->front() == '/') walked.clear();
        push_names(*target);
    }
    return walked.empty() ? "/" : walked;
}

std::optional<struct stat> RootFs::stat(const std::string& absolute) const {
    struct stat st {};
    if (::stat(path(absolute).c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::optional<struct stat> RootFs::lstat(const std::string& absolute) const {
    struct stat st {};
    if (::lstat(path(absolute).c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::vector<std::string> RootFs::list(const std::string& absolute) const {
    return entries(absolute).value_or(std::vector<std::string>{});
}

std::optional<std::vector<std::string>> RootFs::entries(const std::string& absolute) const {
    DIR* dir = ::opendir(path(absolute).c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool RootFs::can_list(const std::string& absolute) const {
    DIR* dir = ::opendir(path(absolute).c_str());
    if (dir == nullptr) return false;
    ::closedir(dir);
    return true;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace tarvik::core
