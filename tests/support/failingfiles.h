// A test double of the file layer: real files whose writes fail after a budget, for the
// full disks and quotas the door must survive.
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "platform/files.h"

namespace vellumet {

// Real files whose writes fail once `writeBudget` bytes have been written in total:
// the write that crosses the budget is short, the next fails with `failErrno`.
class FailingFiles : public PosixFiles {
public:
    long writeBudget = -1;  // -1: never fail
    int failErrno = 28;     // ENOSPC
    ssize_t write(int fd, const void* buf, size_t n) override;
    ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) override;

private:
    ssize_t allow(size_t n);
};

}  // namespace vellumet
