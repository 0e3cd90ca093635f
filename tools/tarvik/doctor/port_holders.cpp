/*
 * Finds the processes that hold a device in two passes, first the lock table and then each
 * process's open descriptors. Both passes feed add, which drops repeats, so a process that has the
 * port open and locked appears once for each. Locks are matched by file system and inode,
 * descriptors by the path their link shows. The result is sorted by pid at the end.
 */
#include "port_holders.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "numbers.h"

namespace tarvik::tool::doctor {
namespace {

// The kernel keeps 15 characters of a name in comm ("Tarvik_readDist"); the
// program's own name is then taken from its command line, if that starts so.
constexpr std::size_t kCommLength = 15;

// Falls back to "pid N" when comm is missing or empty, as when the process ends during the scan.
std::string process_name(const RootFs& root, long pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto comm = root.read(proc + "/comm");
    const std::string name = comm ? trimmed(*comm) : "";
    if (name.empty()) return "pid " + std::to_string(pid);
    if (name.size() == kCommLength) {
        if (const auto cmdline = root.read(proc + "/cmdline")) {
            // Arguments in cmdline are separated by NUL bytes, so this is the program alone. Its
            // base name counts only if it extends comm: a script run by an interpreter, whose
            // command line starts with the interpreter, keeps the name from comm.
            const std::string program = cmdline->substr(0, cmdline->find('\0'));
            const std::string base = program.substr(program.rfind('/') + 1);
            if (base.size() > name.size() && base.compare(0, name.size(), name) == 0) return base;
        }
    }
    return name;
}

// /proc/locks names a file as MAJOR:MINOR:INODE, the device numbers in hex.
std::string lock_key(const struct stat& st) {
    // st_dev is the file system the device node lies on, not st_rdev, the device itself, because
    // /proc/locks identifies the locked inode. Numbers 8 and 18 with inode 123 give "8:12:123";
    // the inode is decimal.
    std::ostringstream key;
    key << std::hex << major(st.st_dev) << ':' << minor(st.st_dev) << ':' << std::dec << st.st_ino;
    return key.str();
}

// Must give the same form as lock_key, since the two are compared as text. A field with fewer than
// three parts gives an empty string, which equals no key.
std::string normalised_lock_key(const std::string& field) {
    // "00:05:123" and "0:5:123" name the same file.
    std::istringstream in(field);
    std::string major_text, minor_text, inode;
    if (!std::getline(in, major_text, ':') || !std::getline(in, minor_text, ':') ||
        !std::getline(in, inode))
        return {};
    std::ostringstream key;
    key << std::hex << std::strtoul(major_text.c_str(), nullptr, 16) << ':'
        << std::strtoul(minor_text.c_str(), nullptr, 16) << ':' << inode;
    return key.str();
}

void add(HolderScan& scan, long pid, const RootFs& root, const char* how) {
    for (const Holder& h : scan.holders)
        if (h.pid == pid && h.how == how) return;
    scan.holders.push_back({pid, process_name(root, pid), how});
}

// The paths a descriptor's link may show for the device.
std::vector<std::string> device_names(const RootFs& root, const std::string& device) {
    std::vector<std::string> names{device};
    char resolved[PATH_MAX];
    // Descriptor links show the resolved path, so a port given as /dev/serial0 has to be looked
    // for as /dev/ttyAMA0 too. If it cannot be resolved, only the given name is used.
    if (::realpath(root.path(device).c_str(), resolved) != nullptr)
        names.push_back(root.unrooted(resolved));
    return names;
}

}  // namespace

HolderScan find_holders(const RootFs& root, const std::string& device,
                        const struct stat& device_stat) {
    HolderScan scan;
    // Under another root the pids are not this machine's, so one equal to our own must not be left
    // out; -1 matches none.
    const long self = root.is_real_root() ? static_cast<long>(::getpid()) : -1;

    if (const auto locks = root.read("/proc/locks")) {
        const std::string wanted = lock_key(device_stat);
        std::istringstream in(*locks);
        for (std::string line; std::getline(in, line);) {
            // "1: FLOCK  ADVISORY  WRITE 1234 00:05:123 0 EOF"; a waiter has "->" after the id.
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string word; fields >> word;)
                if (word != "->") f.push_back(word);
            // Dropping "->" keeps the pid in f[4] and the file in f[5] for waiters too. The size
            // is tested first, so f[5] exists.
            if (f.size() < 6 || normalised_lock_key(f[5]) != wanted) continue;
            const auto pid = parse_unsigned(f[4]);  // -1 (open file description locks) fails
            if (pid && static_cast<long>(*pid) != self)
                add(scan, static_cast<long>(*pid), root, "lock");
        }
    }

    const std::vector<std::string> names = device_names(root, device);
    for (const std::string& entry : root.list("/proc")) {
        // /proc also lists entries such as "locks" and "self", which are not numbers and are
        // passed over.
        const auto pid = parse_unsigned(entry);
        if (!pid || static_cast<long>(*pid) == self) continue;
        const std::string fd_dir = "/proc/" + entry + "/fd";
        if (!root.can_list(fd_dir)) {
            // The scan goes on, but an empty holders list no longer proves that the port is free.
            scan.partial = true;
            continue;
        }
        for (const std::string& fd : root.list(fd_dir)) {
            const auto target = root.read_link(fd_dir + "/" + fd);
            if (target && std::find(names.begin(), names.end(), *target) != names.end()) {
                add(scan, static_cast<long>(*pid), root, "open");
                break;
            }
        }
    }
    std::sort(scan.holders.begin(), scan.holders.end(),
              [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
    return scan;
}

}  // namespace tarvik::tool::doctor
