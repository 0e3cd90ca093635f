#include "core/open_failure.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/accounts.hpp"
#include "core/port_advice.hpp"

namespace tarvik::core {
namespace {

// A failed open must answer at once, even on a machine with thousands of
// processes: the lock holders come from /proc/locks, and only when there are
// none are the descriptors read, for a quarter of a second at most.
constexpr HolderScanLimits kQuickScan{100000, std::chrono::milliseconds(250), true, false};

PortAdvice access_advice(const std::string& device, const RootFs& root) {
    const auto st = root.stat(device);
    if (!st) return {};
    const Accounts accounts(root);
    const auto user = accounts.user(geteuid());
    const auto owner = accounts.user(st->st_uid);
    const auto group = accounts.group(st->st_gid);
    PortAccess access;
    access.user = user ? user->name : "uid " + std::to_string(geteuid());
    access.owner = owner ? owner->name : "uid " + std::to_string(st->st_uid);
    access.group = group ? group->name : "gid " + std::to_string(st->st_gid);
    access.mode = st->st_mode;
    access.user_in_group = user && group ? accounts.is_member(*user, *group)
                                         : root.is_real_root() && in_this_login(st->st_gid);
    return advise_port_access(device, access);
}

PortAdvice advice_for(const std::string& device, int error, const RootFs& root) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return advise_missing_port(device, raspberry_pi_model(root).has_value());
        case EACCES:
        case EPERM:
            return access_advice(device, root);
        case EBUSY:
            return advise_busy_port(device, find_port_holders(root, device, kQuickScan),
                                    raspberry_pi_model(root).has_value());
        case ENOTTY:
            return advise_not_a_port(device);
        default:
            return {};
    }
}

}  // namespace

const char* describe_port_failure(int error) {
    if (error == ECONNRESET) return "the port hung up";
    if (error == ENODATA) return "end of file";
    if (error == EBADFD)
        return "the port was opened before fork(): it stays the parent's, and a child must not "
               "use it";
    return std::strerror(error);
}

std::string describe_open_failure(const std::string& device, int error, const RootFs& root) {
    const PortAdvice advice = advice_for(device, error, root);
    // A busy port's cause says it in words of its own.
    std::string text = error == EBUSY ? advice.cause : std::strerror(error);
    if (error != EBUSY && !advice.cause.empty()) text += "; " + advice.cause;
    if (!advice.fix.empty()) text += "; " + advice.fix;
    return text;
}

}  // namespace tarvik::core
