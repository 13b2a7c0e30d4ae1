/*
 * Reads a directory's owner and mode to decide how root should work there, and swaps the process's
 * effective user and groups for the owner's while an ActingAs lives.
 */
#include "platform/directoryowner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vellumet {

DirectoryStanding standingIn(const std::string& dir) {
    struct stat st{};
    if (::geteuid() != 0 || ::stat(dir.c_str(), &st) != 0) return {};
    if (st.st_uid != 0) return {.kind = Standing::asOwner, .owner = st.st_uid, .group = st.st_gid};
    // Group write by group 0 does not count: mode 0775 with group 0 gives asItIs, with group 50
    // othersWrite.
    bool othersWrite = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
    return {.kind = othersWrite ? Standing::othersWrite : Standing::asItIs};
}

ActingAs::ActingAs(const DirectoryStanding& owner) : savedGroup_(::getegid()) {
    int count = ::getgroups(0, nullptr);
    savedGroups_.resize(static_cast<size_t>(count > 0 ? count : 0));
    if (count > 0 && ::getgroups(count, savedGroups_.data()) < 0) savedGroups_.clear();
    const passwd* account = ::getpwuid(owner.owner);
    gid_t group = account ? account->pw_gid : owner.group;
    // The user id changes last, since setting the groups needs root's effective id.
    bool done = (account ? ::initgroups(account->pw_name, group) : ::setgroups(1, &group)) == 0 &&
                ::setegid(group) == 0 && ::seteuid(owner.owner) == 0;
    if (!done) {
        error_ = errno ? errno : EPERM;
        restore();
    }
}

ActingAs::~ActingAs() {
    if (error_ == 0) restore();
}

// Root's user id comes back first, as the group calls need it.
void ActingAs::restore() {
    if (::geteuid() != 0 && ::seteuid(0) != 0) return;
    (void)::setegid(savedGroup_);
    (void)::setgroups(savedGroups_.size(), savedGroups_.data());
}

}  // namespace vellumet
