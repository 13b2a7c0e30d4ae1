// Root's tools in a directory that another user can write, as careful tools handle it: a
// user who can write the directory can put a link or another file at any name in it, so
// root acts there as the directory's owner, whose rights are all that user could have
// anyway; in a directory of root's that other users can write there is no one to act as,
// and root changes nothing there.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace vellumet {

enum class Standing { asItIs, asOwner, othersWrite };

struct DirectoryStanding {
    Standing kind = Standing::asItIs;
    uid_t owner = 0;
    gid_t group = 0;
};

// How this process stands in the directory at `dir`: as it is when it is not root, when the
// directory cannot be looked at (the work in it then fails on its own) or when root alone
// can write to it; as the owner when it belongs to another user; othersWrite when it is
// root's and its group (other than root's) or everyone may write to it.
DirectoryStanding standingIn(const std::string& dir);

// Makes a user's identity (the user, the user's groups, or the directory's group for a user
// with no account) the effective one until destroyed, and then root's again. Files made
// meanwhile belong to that user.
class ActingAs {
public:
    explicit ActingAs(const DirectoryStanding& owner);
    ~ActingAs();
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
    // 0, or the errno of the step that failed (root's identity is then back).
    int error() const { return error_; }

private:
    void restore();

    int error_ = 0;
    gid_t savedGroup_;
    std::vector<gid_t> savedGroups_;
};

}  // namespace vellumet
