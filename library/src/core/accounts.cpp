/*
 * Parses the root's passwd and group files once, at construction, into two vectors in file order;
 * lookups then search those vectors linearly and never reread the files. Malformed lines are
 * dropped one by one, so a bad entry doesn't hide the others. The login check stands apart: it
 * asks the kernel about the running process, so its answer can differ from what the files list.
 */
#include "core/accounts.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include "core/numbers.hpp"

namespace tarvik::core {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator)) fields.push_back(field);
    // getline reports no field after a final separator, so "wheel:x:10:" would give three fields;
    // this adds the empty fourth. Empty text gives no fields at all.
    if (!text.empty() && text.back() == separator) fields.emplace_back();
    return fields;
}

// A user or group id as the files write it: decimal, and within the type
// (4294967296 is no uid; it must not wrap to root's 0).
template <typename Id>
std::optional<Id> parse_id(const std::string& text) {
    const auto value = parse_decimal(text);
    if (!value || *value > std::numeric_limits<Id>::max()) return std::nullopt;
    return static_cast<Id>(*value);
}

template <typename Each>
void for_each_line(const std::optional<std::string>& file, Each each) {
    // An unreadable file simply yields no entries; the constructor's error fields tell that apart
    // from an empty one.
    if (!file) return;
    std::istringstream in(*file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        each(split(line, ':'));
    }
}

}  // namespace

bool in_this_login(gid_t gid) {
    if (getegid() == gid) return true;
    // A size of 0 only asks for the number of supplementary groups. The effective group is tested
    // first because that list need not contain it.
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    // Search only the entries filled in: the rest of the vector is zeros and would match gid 0. A
    // failed second call (-1) counts as not a member.
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

Accounts::Accounts(const RootFs& root) {
    for_each_line(root.read_or_error("/etc/passwd", passwd_error_),
                  [&](const std::vector<std::string>& f) {
                      if (f.size() < 4) return;
                      const auto uid = parse_id<uid_t>(f[2]);
                      const auto gid = parse_id<gid_t>(f[3]);
                      if (uid && gid) users_.push_back({f[0], *uid, *gid});
                  });
    for_each_line(root.read_or_error("/etc/group", group_error_),
                  [&](const std::vector<std::string>& f) {
                      // The member field may be absent: three fields make a group with no members.
                      if (f.size() < 3) return;
                      const auto gid = parse_id<gid_t>(f[2]);
                      if (!gid) return;
                      Group group{f[0], *gid, {}};
                      if (f.size() > 3) {
                          for (const std::string& member : split(f[3], ','))
                              if (!member.empty()) group.members.push_back(member);
                      }
                      groups_.push_back(std::move(group));
                  });
}

// With duplicate names the first line in the file wins, as in the other lookups.
std::optional<Account> Accounts::user(const std::string& name) const {
    for (const Account& a : users_)
        if (a.name == name) return a;
    return std::nullopt;
}

std::optional<Account> Accounts::user(uid_t uid) const {
    for (const Account& a : users_)
        if (a.uid == uid) return a;
    return std::nullopt;
}

std::optional<Group> Accounts::group(gid_t gid) const {
    for (const Group& g : groups_)
        if (g.gid == gid) return g;
    return std::nullopt;
}

std::optional<Group> Accounts::group(const std::string& name) const {
    for (const Group& g : groups_)
        if (g.name == name) return g;
    return std::nullopt;
}

bool Accounts::is_member(const Account& user, const Group& group) const {
    // A user's primary group need not name the user among its members, so the gid is compared as
    // well.
    return user.gid == group.gid ||
           std::find(group.members.begin(), group.members.end(), user.name) != group.members.end();
}

}  // namespace tarvik::core
