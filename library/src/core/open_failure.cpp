#include "core/open_failure.hpp"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace tarvik::core {

namespace {

std::string join_path(const std::string& root, const std::string& path) {
    if (root.empty() || root == "/") return path;
    return root + path;
}

std::string resolved(const std::string& path) {
    char out[PATH_MAX];
    return realpath(path.c_str(), out) != nullptr ? std::string(out) : path;
}

bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

std::string users_text(const std::vector<PortUser>& users) {
    std::string text;
    for (const PortUser& user : users) {
        if (!text.empty()) text += ", ";
        text += user.name + " (pid " + std::to_string(user.pid) + ")";
    }
    return text;
}

// The Pi's own UARTs (ttyAMA0, serial0, ttyS0), as against a USB adapter.
bool names_a_uart(const std::string& device) {
    const std::size_t slash = device.rfind('/');
    const std::string name = slash == std::string::npos ? device : device.substr(slash + 1);
    for (const char* prefix : {"ttyAMA", "serial", "ttyS"}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace

std::vector<PortUser> port_users(const std::string& device, const std::string& root) {
    std::vector<PortUser> users;
    const std::string target = resolved(join_path(root, device));
    const std::string proc = join_path(root, "/proc");
    std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir(proc.c_str()), closedir);
    if (!processes) return users;
    const int self = static_cast<int>(getpid());
    while (const dirent* entry = readdir(processes.get())) {
        if (!all_digits(entry->d_name)) continue;
        const int pid = std::atoi(entry->d_name);
        if (root == "/" && pid == self) continue;
        const std::string fds = proc + "/" + entry->d_name + "/fd";
        std::unique_ptr<DIR, int (*)(DIR*)> open_files(opendir(fds.c_str()), closedir);
        if (!open_files) continue;
        bool holds = false;
        while (const dirent* fd = readdir(open_files.get())) {
            if (fd->d_name[0] == '.') continue;
            char link[PATH_MAX];
            const std::string path = fds + "/" + fd->d_name;
            const ssize_t size = readlink(path.c_str(), link, sizeof link - 1);
            if (size <= 0) continue;
            link[size] = '\0';
            if (join_path(root, link) == target || link == target) {
                holds = true;
                break;
            }
        }
        if (!holds) continue;
        PortUser user{pid, "?"};
        std::ifstream comm(proc + "/" + entry->d_name + "/comm");
        std::getline(comm, user.name);
        users.push_back(user);
    }
    return users;
}

const char* describe_port_failure(int error) {
    if (error == ECONNRESET) return "the port hung up";
    if (error == ENODATA) return "end of file";
    if (error == EBADFD)
        return "the port was opened before fork(): it stays the parent's, and a child must not "
               "use it";
    return std::strerror(error);
}

std::string describe_open_failure(const std::string& device, int error) {
    std::string text = error == EBUSY ? "in use by another program" : std::strerror(error);
    switch (error) {
        case ENOENT:
            if (names_a_uart(device)) {
                text +=
                    "; is the UART enabled (enable_uart=1 in config.txt)? On a Raspberry Pi "
                    "/dev/serial0 names the primary UART, which is ttyAMA0 or ttyS0";
            } else {
                text += "; is the adapter plugged in? ls /dev/serial/by-id lists USB serial ports";
            }
            break;
        case EACCES:
        case EPERM:
            text +=
                "; add your user to the dialout group (sudo usermod -aG dialout $USER) and "
                "log in again";
            break;
        case EBUSY: {
            const std::string users = users_text(port_users(device));
            if (!users.empty()) text += ": " + users;
            text +=
                "; if it is a login console, take it off the port (sudo raspi-config, "
                "Interface Options, Serial Port: no login shell)";
            break;
        }
        case ENOTTY:
            text +=
                "; give the path of a serial device (e.g. /dev/ttyAMA0, /dev/serial0, "
                "/dev/ttyUSB0)";
            break;
        default:
            break;
    }
    return text;
}

}  // namespace tarvik::core
