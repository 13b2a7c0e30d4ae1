#include <cerrno>

#include "platform/errors.h"

namespace vellumet {

namespace {
struct ErrnoCode {
    int err, code;
};
// The error table has no "too many files" entry, so descriptor exhaustion is reported
// as the general path/file access error rather than as an undefined error.
constexpr ErrnoCode errnoCodes[] = {
    {ENOENT, errors::fileNotFound},       {EACCES, errors::permissionDenied},
    {EPERM, errors::permissionDenied},    {EROFS, errors::permissionDenied},
    {ENOSPC, errors::diskFull},           {EDQUOT, errors::diskFull},
    {EFBIG, errors::diskFull},            {EIO, errors::deviceIoError},
    {ENOTDIR, errors::pathNotFound},      {ENAMETOOLONG, errors::badFileName},
    {EISDIR, errors::pathFileAccessError}, {EMFILE, errors::pathFileAccessError},
    {ENFILE, errors::pathFileAccessError},
};
}  // namespace

// Translates the errno of a failed file call into the door's error code.
int errorCodeOfErrno(int err) {
    for (const auto& e : errnoCodes)
        if (e.err == err) return e.code;
    return errors::pathFileAccessError;
}

}  // namespace vellumet
