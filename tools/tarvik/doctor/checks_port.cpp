// The port itself: there, a terminal, open to the user, held by no one else.
#include <unistd.h>

#include <cstring>

#include "core/port_advice.hpp"
#include "core/port_holders.hpp"
#include "scene.h"

namespace tarvik::tool::doctor {
namespace {

// Reading every process's descriptors takes about a millisecond per process
// on a busy machine; doctor waits a second at most for it.
constexpr core::HolderScanLimits kHolderScan{100000, std::chrono::milliseconds(1000), false, true};

// A problem the shared port advice describes: what doctor saw, then the cause.
Check problem(const char* name, const std::string& seen, const core::PortAdvice& advice) {
    // Either part may be empty, and the colon appears only between two that are not: "X does not
    // exist" with the cause "Y" gives "X does not exist: Y".
    const std::string detail = seen.empty()           ? advice.cause
                               : advice.cause.empty() ? seen
                                                      : seen + ": " + advice.cause;
    return {name, Status::problem, detail, advice.fix};
}

// Narrows down step by step what is at the path: nothing, a dangling link, something other than a
// character device, a device of the wrong kind. present turns true only after the last test, so
// each early return leaves it false.
Check device_check(const Scene& scene, bool& present) {
    Check check{"device", Status::ok, "", ""};
    const std::string& device = scene.device;
    present = false;
    const bool on_pi = core::raspberry_pi_model(scene.root).has_value();
    // lstat does not follow links, so failure here means that the name itself is absent. A name
    // that passes here but fails stat below is a link without a target.
    if (!scene.root.lstat(device))
        return problem("device", device + " does not exist",
                       core::advise_missing_port(device, on_pi));
    const auto st = scene.root.stat(device);
    if (!st) {
        const auto target = scene.root.read_link(device);
        return problem("device",
                       device + " is a link to " + target.value_or("?") + ", which does not exist",
                       core::advise_missing_port(device, on_pi));
    }
    if (!S_ISCHR(st->st_mode))
        return {"device", Status::problem, device + " is not a device",
                core::advise_not_a_port(device).fix};
    // Told by its kind, as the library tells it, without opening it.
    if (!core::is_serial_candidate(*st))
        return problem("device", "", core::advise_not_a_port(device));
    present = true;
    check.detail = device + " exists and is a terminal";
    return check;
}

// Decides from owner, group and mode bits whether scene.user may open the port, without opening
// it. Each case that grants access returns at once; what is left at the end is a refusal, which
// the shared port advice explains.
Check access_check(const Scene& scene) {
    Check check{"access", Status::ok, "", ""};
    // Looks at the path afresh instead of relying on device_check, so it also reports on a file
    // that is no terminal.
    const auto st = scene.root.stat(scene.device);
    if (!st) {
        check.status = Status::skipped;
        check.detail = "no port to check";
        return check;
    }
    const std::string& device = scene.device;
    const auto account = scene.accounts.user(scene.user);
    const auto owner = scene.accounts.user(st->st_uid);
    const auto group = scene.accounts.group(st->st_gid);
    // A group without a name is shown by its number, for example "gid 20".
    const std::string group_name = group ? group->name : "gid " + std::to_string(st->st_gid);
    // A serial port needs both directions, so one bit is not enough: mode 0620 lets the group
    // write but not read, and fails for the group.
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
    const bool member = account && group && scene.accounts.is_member(*account, *group);
    // A login keeps the groups it started with, so someone just added in /etc/group lacks the new
    // one until the next login. That can be asked only about the user running doctor on the real
    // root; for another user or root, the file's answer stands.
    const bool login_has_it =
        !(scene.user_is_self && scene.root.is_real_root()) || core::in_this_login(st->st_gid);
    if (rw(S_IRGRP, S_IWGRP) && member && login_has_it) {
        check.detail = scene.user + " may open " + device + " (group " + group_name + ")";
        return check;
    }
    // The mode would let the group in, but its id has no name, so there is no group to tell the
    // user to join.
    if (rw(S_IRGRP, S_IWGRP) && !group) {
        check.status = Status::problem;
        if (const int error = scene.accounts.group_error(); error != 0) {
            check.detail = "/etc/group could not be read (" + std::string(std::strerror(error)) +
                           "), so who is in the group of " + device + " is unknown";
            check.fix = "run doctor as root: sudo tarvik doctor";
        } else {
            check.detail = device + " belongs to group id " + std::to_string(st->st_gid) +
                           ", which /etc/group does not name";
            check.fix = "sudo chgrp dialout " + device;
        }
        return check;
    }
    core::PortAccess access;
    access.user = scene.user;
    access.owner = owner ? owner->name : "uid " + std::to_string(st->st_uid);
    access.group = group_name;
    access.mode = st->st_mode;
    // This is the answer of the account files alone, so a member whose current login lacks the
    // group arrives here with true.
    access.user_in_group = member;
    return problem("access", "", core::advise_port_access(device, access));
}

// Any holder makes this a problem. What the search could not see is added to the result in both
// cases, so "no other program" is not read as more certain than it is.
Check holders_check(const Scene& scene) {
    Check check{"holders", Status::ok, "", ""};
    const auto st = scene.root.stat(scene.device);
    if (!st) {
        check.status = Status::skipped;
        check.detail = "no port to check";
        return check;
    }
    const core::HolderScan scan = core::find_port_holders(scene.root, scene.device, kHolderScan);
    std::string unseen;
    // A search that ran out of time is reported first, even if some processes were unreadable too.
    // Running as root is suggested only to those who are not root already.
    if (scan.cut_short)
        unseen = " (the search stopped after " + std::to_string(kHolderScan.max_time.count()) +
                 " ms, before every process was read)";
    else if (scan.partial)
        unseen = geteuid() == 0 ? " (some processes could not be read)"
                                : " (as far as this user may see; run as root to see all)";
    if (scan.holders.empty()) {
        check.detail = "no other program holds " + scene.device + unseen;
        return check;
    }
    check.status = Status::problem;
    check.detail = scene.device + " is held by";
    // Builds one list, for example: "/dev/ttyAMA0 is held by agetty (pid 812, has it locked and
    // open), cat (pid 900, has it open)".
    for (std::size_t i = 0; i < scan.holders.size(); ++i) {
        const core::PortHolder& h = scan.holders[i];
        check.detail += (i == 0 ? " " : ", ") + h.name + " (pid " + std::to_string(h.pid) +
                        ", has it " +
                        (h.locked && h.open ? "locked and open"
                         : h.locked         ? "locked"
                                            : "open") +
                        ")";
    }
    check.detail += unseen;
    // Only the advice's fix is used, as the detail above already names the holders.
    check.fix =
        core::advise_busy_port(scene.device, scan, core::raspberry_pi_model(scene.root).has_value())
            .fix;
    return check;
}

}  // namespace

std::vector<Check> check_port(const Scene& scene, bool& present) {
    // device_check runs first and sets present for the caller. The other two run whatever it
    // found: each looks at the port itself and reports "skipped" when nothing is there, so the
    // result has three entries in a fixed order.
    std::vector<Check> checks{device_check(scene, present)};
    checks.push_back(access_check(scene));
    checks.push_back(holders_check(scene));
    return checks;
}

}  // namespace tarvik::tool::doctor
