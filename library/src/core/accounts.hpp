// Users and groups as the root's /etc/passwd and /etc/group list them.
#ifndef TARVIK_CORE_ACCOUNTS_HPP
#define TARVIK_CORE_ACCOUNTS_HPP

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/root_fs.hpp"

namespace tarvik::core {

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
    // The errno value of /etc/passwd or /etc/group when it could not be read;
    // 0 when it was.
    int passwd_error() const { return passwd_error_; }
    int group_error() const { return group_error_; }

  private:
    std::vector<Account> users_;
    std::vector<Group> groups_;
    int passwd_error_ = 0;
    int group_error_ = 0;
};

// Whether this process's login has the group (it gets a group the user was
// added to only when it logs in again).
bool in_this_login(gid_t gid);

}  // namespace tarvik::core

#endif
