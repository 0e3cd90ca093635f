/*
 * Finds the processes that hold a device from two sources and merges them into one list keyed by
 * pid. The kernel's lock table is read first; the descriptors of each process follow unless the
 * caller is content with the locks. Both passes go through the same find-or-add helper, so a
 * process that locks the device and has it open is one entry with both flags set. The list is
 * filtered and sorted only at the end, and the scan records whether it was incomplete.
 */
#include "core/port_holders.hpp"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "core/numbers.hpp"
#include "core/printable_text.hpp"

namespace tarvik::core {
namespace {

// The kernel keeps 15 characters of a name in comm ("Tarvik_readDist"); the
// program's own name is then taken from its command line, if that starts so.
constexpr std::size_t kCommLength = 15;
// Enough for any program's name; a command line can be any length.
constexpr std::size_t kShownNameBytes = 64;

std::string process_name(const RootFs& root, long pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto comm = root.read(proc + "/comm", 256);
    std::string name = comm ? trimmed(*comm) : "";
    // A process may end between being listed and being read, so a missing or empty name falls back
    // to its pid.
    if (name.empty()) return "pid " + std::to_string(pid);
    // Only a name that fills all 15 characters can have been cut; a shorter one is complete and
    // saves reading the command line.
    if (name.size() == kCommLength) {
        if (const auto cmdline = root.read(proc + "/cmdline", 4096)) {
            const std::string program = cmdline->substr(0, cmdline->find('\0'));
            const std::string base = program.substr(program.rfind('/') + 1);
            // A process can rewrite its command line, so the longer name is taken only when it
            // extends comm: "Tarvik_readDist" may become "Tarvik_readDistance", but an unrelated
            // name is ignored.
            if (base.size() > name.size() && base.compare(0, name.size(), name) == 0) name = base;
        }
    }
    return printable_text(name, kShownNameBytes);
}

// /proc/locks names a file as MAJOR:MINOR:INODE, the device numbers in hex
// and the inode in decimal; "00:05:123" and "0:5:123" name the same file.
bool names_file(const std::string& field, const struct stat& st) {
    const std::size_t first = field.find(':');
    const std::size_t second = field.find(':', first + 1);
    // Both colons must be present before the substr calls below. With no first colon, the second
    // search starts again at 0 and fails too.
    if (first == std::string::npos || second == std::string::npos) return false;
    const auto hex = [](const std::string& digits) {
        return parse_number(digits.empty() ? digits : "0x" + digits);
    };
    const auto major_number = hex(field.substr(0, first));
    const auto minor_number = hex(field.substr(first + 1, second - first - 1));
    const auto inode = parse_decimal(field.substr(second + 1));
    // A lock belongs to the device node's inode, so the numbers compared are those of the
    // filesystem holding the node (st_dev), not st_rdev. "00:05:123" matches major 0, minor 5,
    // inode 123.
    return major_number && minor_number && inode && *major_number == major(st.st_dev) &&
           *minor_number == minor(st.st_dev) && *inode == st.st_ino;
}

// Returns the entry for pid, adding one with both flags false if needed; the caller sets the flag
// for what it found. Use the reference at once: the next call may grow the vector and leave it
// dangling.
PortHolder& holder(std::vector<PortHolder>& holders, const RootFs& root, long pid, long self) {
    for (PortHolder& h : holders)
        if (h.pid == pid) return h;
    holders.push_back({pid, process_name(root, pid), false, false, pid == self});
    return holders.back();
}

// The paths a descriptor's link may show for the device.
std::vector<std::string> device_names(const RootFs& root, const std::string& device) {
    std::vector<std::string> names{device};
    // A descriptor's link shows the resolved path, so for a device given as a symbolic link the
    // target must be compared as well.
    if (auto resolved = root.resolved(device); resolved && *resolved != device)
        names.push_back(std::move(*resolved));
    return names;
}

void read_locks(const RootFs& root, const struct stat& device_stat, long self,
                std::vector<PortHolder>& holders) {
    const auto locks = root.read("/proc/locks");
    if (!locks) return;
    std::istringstream in(*locks);
    for (std::string line; std::getline(in, line);) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:123 0 EOF"; a waiter has "->" after the id.
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            if (word != "->") f.push_back(word);
        // Once the arrow is dropped, waiters and holders have the same columns: f[4] is the pid
        // and f[5] the file. Shorter lines are skipped before either is read.
        if (f.size() < 6 || !names_file(f[5], device_stat)) continue;
        // An open file description lock has pid -1, which is no number here.
        const auto pid = parse_decimal(f[4]);
        if (pid && *pid <= LONG_MAX)
            holder(holders, root, static_cast<long>(*pid), self).locked = true;
    }
}

}  // namespace

HolderScan find_port_holders(const RootFs& root, const std::string& device,
                             const HolderScanLimits& limits) {
    HolderScan scan;
    const auto device_stat = root.stat(device);
    // A device that cannot be examined gives an empty scan with neither flag set, the same result
    // as a port nobody holds.
    if (!device_stat) return scan;
    const auto start = std::chrono::steady_clock::now();
    // Under another root the pids are not those of this system, so self is -1 and matches no
    // parsed pid.
    const long self = root.is_real_root() ? static_cast<long>(::getpid()) : -1;

    read_locks(root, *device_stat, self, scan.holders);
    // A lock of this process counts here too, because leaving it out happens only after the scan.
    if (!(limits.locks_suffice && !scan.holders.empty())) {
        const std::vector<std::string> names = device_names(root, device);
        std::size_t processes = 0;
        for (const std::string& entry : root.list("/proc")) {
            const auto pid = parse_decimal(entry);
            if (!pid || *pid > LONG_MAX) continue;
            // Tested before a process is read, so with a limit of 2 exactly two processes are a
            // full scan and a third sets cut_short. The time is not checked within one process's
            // descriptors.
            if (processes == limits.max_processes ||
                std::chrono::steady_clock::now() - start >= limits.max_time) {
                scan.cut_short = true;
                break;
            }
            ++processes;
            const std::string fd_dir = "/proc/" + entry + "/fd";
            const auto fds = root.entries(fd_dir);
            if (!fds) {
                // The process may belong to another user or have just ended; the scan goes on, but
                // can no longer rule out a holder.
                scan.partial = true;
                continue;
            }
            for (const std::string& fd : *fds) {
                const auto target = root.read_link(fd_dir + "/" + fd);
                if (target && std::find(names.begin(), names.end(), *target) != names.end()) {
                    holder(scan.holders, root, static_cast<long>(*pid), self).open = true;
                    break;
                }
            }
        }
    }
    if (limits.leave_out_self) {
        scan.holders.erase(std::remove_if(scan.holders.begin(), scan.holders.end(),
                                          [](const PortHolder& h) { return h.this_process; }),
                           scan.holders.end());
    }
    // Lock holders were added first, in the order of the lock table, so the list needs sorting to
    // be in pid order.
    std::sort(scan.holders.begin(), scan.holders.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    return scan;
}

std::string holder_names(const std::vector<PortHolder>& holders) {
    std::string text;
    for (const PortHolder& h : holders) {
        if (!text.empty()) text += ", ";
        text += h.name + " (pid " + std::to_string(h.pid) + ")";
    }
    return text;
}

}  // namespace tarvik::core
