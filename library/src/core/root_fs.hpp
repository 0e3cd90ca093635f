// The machine's files as seen from one root directory ("/" on a live
// system), so that a test can give doctor and the port diagnosis a fake Pi's
// /boot, /proc, /sys, /dev and /etc. Only reads.
#ifndef TARVIK_CORE_ROOT_FS_HPP
#define TARVIK_CORE_ROOT_FS_HPP

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvik::core {

class RootFs {
  public:
    explicit RootFs(std::string root);

    bool is_real_root() const { return root_.empty(); }
    // Where an absolute path of the machine is under the root.
    std::string path(const std::string& absolute) const;
    // The path as the machine names it, given where it is under the root.
    std::string unrooted(const std::string& under_root) const;
    // The text (e.g. an error message) with every path under the root named
    // as the machine names it.
    std::string unrooted_in(std::string text) const;

    // The file's contents (at most max_bytes), nullopt when it cannot be read.
    std::optional<std::string> read(const std::string& absolute,
                                    std::size_t max_bytes = 1 << 20) const;
    // The same, with the errno value of a file that could not be read in
    // error (EACCES is not ENOENT; a file that is no regular file: EINVAL).
    std::optional<std::string> read_or_error(const std::string& absolute, int& error,
                                             std::size_t max_bytes = 1 << 20) const;
    std::optional<std::string> read_link(const std::string& absolute) const;
    // The path with every symbolic link in it followed and "." and ".."
    // taken out, as the machine names it (as realpath() does, which is not
    // used: under the board emulator's test bed it overruns its buffer for
    // the devices the test bed provides). A path that is not absolute is
    // taken from the current directory. nullopt for a loop of links.
    std::optional<std::string> resolved(const std::string& path) const;
    // stat, following links.
    std::optional<struct stat> stat(const std::string& absolute) const;
    std::optional<struct stat> lstat(const std::string& absolute) const;
    // Names in a directory (without . and ..); empty when it cannot be read.
    std::vector<std::string> list(const std::string& absolute) const;
    // The same; nullopt when the directory cannot be read.
    std::optional<std::vector<std::string>> entries(const std::string& absolute) const;
    bool can_list(const std::string& absolute) const;

  private:
    std::string root_;  // without a trailing slash; "" for "/"
};

// The text without blanks and newlines at either end.
std::string trimmed(const std::string& text);

}  // namespace tarvik::core

#endif
