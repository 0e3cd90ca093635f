/*
 * Parses the root's two account files once, in the constructor, into vectors that the lookups then
 * only read. for_each_line cuts each entry at its colons and hands over the fields; an entry with
 * too few fields or an id that does not parse is dropped, and the rest still load. Lookups scan in
 * file order, so the first of two duplicates wins.
 */
#include "accounts.h"

#include <algorithm>
#include <sstream>

#include "numbers.h"

namespace tarvik::tool::doctor {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator)) fields.push_back(field);
    // getline yields no last field when the text ends in the separator, so it is added here:
    // "dialout:x:20:" gives four fields, the last one empty. An empty text gives none.
    if (!text.empty() && text.back() == separator) fields.emplace_back();
    return fields;
}

template <typename Each>
void for_each_line(const std::optional<std::string>& file, Each each) {
    // A file that could not be read leaves its list empty, so lookups in it find nothing.
    if (!file) return;
    std::istringstream in(*file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        each(split(line, ':'));
    }
}

}  // namespace

Accounts::Accounts(const RootFs& root) {
    for_each_line(root.read("/etc/passwd"), [&](const std::vector<std::string>& f) {
        if (f.size() < 4) return;
        const auto uid = parse_unsigned(f[2]);
        const auto gid = parse_unsigned(f[3]);
        if (uid && gid)
            users_.push_back({f[0], static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)});
    });
    for_each_line(root.read("/etc/group"), [&](const std::vector<std::string>& f) {
        if (f.size() < 3) return;
        const auto gid = parse_unsigned(f[2]);
        if (!gid) return;
        Group group{f[0], static_cast<gid_t>(*gid), {}};
        if (f.size() > 3) {
            for (const std::string& member : split(f[3], ','))
                if (!member.empty()) group.members.push_back(member);
        }
        groups_.push_back(std::move(group));
    });
}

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
    // The primary group is compared by gid, as /etc/group need not list such users; other
    // memberships go by name.
    return user.gid == group.gid ||
           std::find(group.members.begin(), group.members.end(), user.name) != group.members.end();
}

}  // namespace tarvik::tool::doctor
