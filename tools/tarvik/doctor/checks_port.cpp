// The port itself: there, a terminal, open to the user, held by no one else.
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "port_holders.h"
#include "scene.h"

namespace tarvik::tool::doctor {
namespace {

Check device_check(const Scene& scene, bool& present) {
    Check check{"device", Status::ok, "", ""};
    const std::string& device = scene.device;
    present = false;
    if (!scene.root.lstat(device)) {
        check.status = Status::problem;
        check.detail = device + " does not exist";
        check.fix = device.rfind("/dev/ttyAMA", 0) == 0 || device.rfind("/dev/serial", 0) == 0
                        ? "enable the UART: sudo raspi-config (Interface Options, Serial Port, "
                          "hardware enabled: Yes), then reboot; or name the port with -d PATH"
                        : "plug the adapter in, or name the port with -d PATH (ls "
                          "/dev/serial/by-id lists USB adapters)";
        return check;
    }
    const auto st = scene.root.stat(device);
    if (!st) {
        const auto target = scene.root.read_link(device);
        check.status = Status::problem;
        check.detail = device + " is a link to " + target.value_or("?") + ", which does not exist";
        check.fix = "enable the UART it stands for, or name the port with -d PATH";
        return check;
    }
    if (!S_ISCHR(st->st_mode)) {
        check.status = Status::problem;
        check.detail = device + " is not a device";
        check.fix = "name the board's serial port with -d PATH";
        return check;
    }
    present = true;
    // Opened without becoming our controlling terminal and without waiting
    // for a carrier; nothing is set on it.
    const int fd =
        ::open(scene.root.path(device).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        check.detail = device +
                       " exists (a character device; whether it is a terminal needs "
                       "permission to open it: " +
                       std::strerror(errno) + ")";
        return check;
    }
    const bool terminal = ::isatty(fd) != 0;
    ::close(fd);
    if (!terminal) {
        check.status = Status::problem;
        check.detail = device + " is a device but not a terminal (serial port)";
        check.fix = "name the board's serial port with -d PATH";
        return check;
    }
    check.detail = device + " exists and is a terminal";
    return check;
}

bool in_this_login(gid_t gid) {
    if (getegid() == gid) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

Check access_check(const Scene& scene) {
    Check check{"access", Status::ok, "", ""};
    const auto st = scene.root.stat(scene.device);
    if (!st) {
        check.status = Status::skipped;
        check.detail = "no port to check";
        return check;
    }
    const std::string& device = scene.device;
    const auto account = scene.accounts.user(scene.user);
    const auto group = scene.accounts.group(st->st_gid);
    const std::string group_name = group ? group->name : "gid " + std::to_string(st->st_gid);
    const auto rw = [&](mode_t read, mode_t write) {
        return (st->st_mode & read) != 0 && (st->st_mode & write) != 0;
    };
    if (account && account->uid == 0) {
        check.detail = "root may open " + device;
        return check;
    }
    if (account && account->uid == st->st_uid && rw(S_IRUSR, S_IWUSR)) {
        check.detail = scene.user + " owns " + device;
        return check;
    }
    if (rw(S_IROTH, S_IWOTH)) {
        check.detail = "everyone may open " + device;
        return check;
    }
    if (!rw(S_IRGRP, S_IWGRP)) {
        check.status = Status::problem;
        check.detail = "the group " + group_name + " may not read and write " + device;
        check.fix = "sudo chmod g+rw " + device;
        return check;
    }
    if (!group) {
        check.status = Status::problem;
        check.detail = device + " belongs to group id " + std::to_string(st->st_gid) +
                       ", which /etc/group does not name";
        check.fix = "sudo chgrp dialout " + device;
        return check;
    }
    if (!account || !scene.accounts.is_member(*account, *group)) {
        check.status = Status::problem;
        check.detail =
            scene.user + " is not in the group " + group_name + ", which may open " + device;
        check.fix = "sudo usermod -aG " + group_name + " " + scene.user + ", then log in again";
        return check;
    }
    if (scene.user_is_self && scene.root.is_real_root() && !in_this_login(st->st_gid)) {
        check.status = Status::problem;
        check.detail = scene.user + " was added to the group " + group_name +
                       " after this login began, which does not have it yet";
        check.fix = "log out and in again (or run: newgrp " + group_name + ")";
        return check;
    }
    check.detail = scene.user + " may open " + device + " (group " + group_name + ")";
    return check;
}

Check holders_check(const Scene& scene) {
    Check check{"holders", Status::ok, "", ""};
    const auto st = scene.root.stat(scene.device);
    if (!st) {
        check.status = Status::skipped;
        check.detail = "no port to check";
        return check;
    }
    const HolderScan scan = find_holders(scene.root, scene.device, *st);
    if (scan.holders.empty()) {
        check.detail = "no other program holds " + scene.device;
        if (scan.partial) check.detail += " (as far as this user may see; run as root to see all)";
        return check;
    }
    check.status = Status::problem;
    check.detail = scene.device + " is held by";
    std::string pids;
    for (std::size_t i = 0; i < scan.holders.size(); ++i) {
        const Holder& h = scan.holders[i];
        check.detail += (i == 0 ? " " : ", ") + h.name + " (pid " + std::to_string(h.pid) + ", " +
                        (h.how == "lock" ? "has it locked" : "has it open") + ")";
        const std::string pid = std::to_string(h.pid);
        if (pids.find(" " + pid) == std::string::npos) pids += " " + pid;
    }
    check.fix = "end it: kill" + pids;
    return check;
}

}  // namespace

std::vector<Check> check_port(const Scene& scene, bool& present) {
    std::vector<Check> checks{device_check(scene, present)};
    checks.push_back(access_check(scene));
    checks.push_back(holders_check(scene));
    return checks;
}

}  // namespace tarvik::tool::doctor
