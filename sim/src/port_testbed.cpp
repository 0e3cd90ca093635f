#include "tarvik/sim/port_testbed.h"

#include <fcntl.h>
#include <link.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tarvik::sim {
namespace {

constexpr const char* kPreloadName = "libumockdev-preload.so.0";

// The preload library sits next to libumockdev, which this program loaded.
int find_umockdev_dir(dl_phdr_info* info, size_t, void* data) {
    const char* name = info->dlpi_name;
    const char* base = name ? std::strrchr(name, '/') : nullptr;
    if (!base || std::strncmp(base + 1, "libumockdev.so", 14) != 0) return 0;
    *static_cast<std::string*>(data) = std::string(name, base);
    return 1;
}

bool is_file(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

std::string prefixed(const char* const* base, const char* name) {
    const std::size_t len = std::strlen(name);
    for (auto env = base; env && *env; ++env)
        if (std::strncmp(*env, name, len) == 0 && (*env)[len] == '=') return *env + len + 1;
    return {};
}

}  // namespace

std::optional<std::string> PortTestbed::preload_library() {
    std::string dir;
    dl_iterate_phdr(find_umockdev_dir, &dir);
    std::vector<std::string> candidates;
    if (!dir.empty()) candidates.push_back(dir + "/" + kPreloadName);
    for (const char* d :
         {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib/arm-linux-gnueabihf",
          "/usr/lib64", "/usr/lib", "/usr/local/lib"})
        candidates.push_back(std::string(d) + "/" + kPreloadName);
    for (const auto& path : candidates)
        if (is_file(path)) return path;
    return std::nullopt;
}

PortTestbed::PortTestbed(bool with_port, std::string device) : device_(std::move(device)) {
    if (device_.rfind("/dev/", 0) != 0 || device_.size() <= 5)
        throw std::invalid_argument("port device must be under /dev/: " + device_);
    // The testbed announces itself in this process's UMOCKDEV_DIR; only the
    // programs started in it should see that.
    const char* old = std::getenv("UMOCKDEV_DIR");
    const std::string saved = old ? old : "";
    auto* testbed = umockdev_testbed_new();
    if (old)
        ::setenv("UMOCKDEV_DIR", saved.c_str(), 1);
    else
        ::unsetenv("UMOCKDEV_DIR");
    if (!testbed) throw std::runtime_error("cannot create a umockdev testbed");
    testbed_ = testbed;
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    root_ = root;
    g_free(root);
    if (!with_port) return;

    const std::string node = device_.substr(5);
    // An N: line without contents makes the node a pty; 204:64 is ttyAMA0's number.
    const std::string description = "P: /devices/platform/serial0/tty/" + node + "\nN: " + node +
                                    "\nE: DEVNAME=" + device_ +
                                    "\nE: SUBSYSTEM=tty\nA: dev=204:64\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
        std::string message = "cannot add " + device_ + " to the umockdev testbed";
        if (error) {
            message += std::string(": ") + error->message;
            g_error_free(error);
        }
        g_object_unref(testbed);
        throw std::runtime_error(message);
    }
    master_fd_ = umockdev_testbed_get_dev_fd(testbed, device_.c_str());
    if (master_fd_ < 0) {
        g_object_unref(testbed);
        throw std::runtime_error("umockdev made no pseudo-terminal for " + device_);
    }
    // umockdev leaves the master inheritable. A program started in the
    // testbed must not hold it: when this process goes, the program has to
    // see the line hang up rather than wait on a master it keeps open itself.
    const int flags = ::fcntl(master_fd_, F_GETFD);
    if (flags < 0 || ::fcntl(master_fd_, F_SETFD, flags | FD_CLOEXEC) != 0) {
        g_object_unref(testbed);
        throw std::runtime_error("cannot make the pseudo-terminal close-on-exec");
    }
}

PortTestbed::~PortTestbed() {
    if (testbed_) g_object_unref(static_cast<UMockdevTestbed*>(testbed_));
}

std::vector<std::string> PortTestbed::child_environment(const char* const* base) const {
    const auto preload = preload_library();
    if (!preload)
        throw std::runtime_error(std::string("umockdev's preload library (") + kPreloadName +
                                 ") is not installed; install umockdev (Debian: apt-get "
                                 "install umockdev libumockdev0)");
    std::vector<std::string> env;
    const std::string old_preload = prefixed(base, "LD_PRELOAD");
    const std::string old_asan = prefixed(base, "ASAN_OPTIONS");
    for (auto e = base; e && *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("UMOCKDEV_DIR=", 0) == 0 ||
            entry.rfind("ASAN_OPTIONS=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("LD_PRELOAD=" + *preload + (old_preload.empty() ? "" : ":" + old_preload));
    env.push_back("UMOCKDEV_DIR=" + root_);
    env.push_back("ASAN_OPTIONS=" + (old_asan.empty() ? "" : old_asan + ":") +
                  "verify_asan_link_order=0");
    return env;
}

}  // namespace tarvik::sim
