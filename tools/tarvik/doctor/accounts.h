// Users and groups as the root's /etc/passwd and /etc/group list them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "root_fs.h"

namespace tarvik::tool::doctor {

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;  // primary group
};

struct Group {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};

class Accounts {
  public:
    explicit Accounts(const RootFs& root);

    std::optional<Account> user(const std::string& name) const;
    std::optional<Account> user(uid_t uid) const;
    std::optional<Group> group(gid_t gid) const;
    std::optional<Group> group(const std::string& name) const;
    // Whether the user belongs to the group: as primary group or as member.
    bool is_member(const Account& user, const Group& group) const;

  private:
    std::vector<Account> users_;
    std::vector<Group> groups_;
};

}  // namespace tarvik::tool::doctor
