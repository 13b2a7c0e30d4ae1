// File access used by the door, behind an interface so that tests can make writes fail
// (a full disk, a quota) without filling a real disk (tests/support/failingfiles.h).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vellumet {

class Files {
public:
    virtual ~Files() = default;
    // These follow the POSIX calls of the same names: -1 and errno on failure.
    virtual int open(const std::string& path, int flags, mode_t mode) = 0;
    virtual ssize_t read(int fd, void* buf, size_t n) = 0;
    virtual ssize_t write(int fd, const void* buf, size_t n) = 0;
    virtual ssize_t pread(int fd, void* buf, size_t n, off_t at) = 0;
    virtual ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) = 0;
    virtual int close(int fd) = 0;
    virtual int truncate(int fd, off_t size) = 0;
    virtual int sync(int fd) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    // Takes an fcntl record lock (F_RDLCK, F_WRLCK or F_UNLCK) over the `length` bytes from
    // `start` (0: to the end of the file and beyond) without waiting: -1 with errno EAGAIN or
    // EACCES while another process holds a lock in the way.
    virtual int tryLockRange(int fd, short type, off_t start, off_t length) = 0;
    // Waits for a lock over the whole file, as waitForLock waits (platform/lockwait.h): for
    // 30 seconds at the most, awake to stop signals and the caller's line.
    int lock(int fd, short type);
    // The same over the `length` bytes from `start` only, so that other nodes keep the
    // rest of a shared file (the other callers' records) to themselves.
    int lockRange(int fd, short type, off_t start, off_t length);
    // The size of an open file, or -1.
    virtual off_t sizeOf(int fd) = 0;
    // What replacing a file whole needs: its owner and mode, and removing a temporary file.
    virtual int fstat(int fd, struct stat& st) = 0;
    // What is at a path now, a link followed: whether the file a descriptor has open is
    // still the one there.
    virtual int stat(const std::string& path, struct stat& st) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int fchown(int fd, uid_t owner, gid_t group) = 0;
    virtual int unlink(const std::string& path) = 0;
};

// The real calls.
class PosixFiles : public Files {
public:
    int open(const std::string& path, int flags, mode_t mode) override;
    ssize_t read(int fd, void* buf, size_t n) override;
    ssize_t write(int fd, const void* buf, size_t n) override;
    ssize_t pread(int fd, void* buf, size_t n, off_t at) override;
    ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) override;
    int close(int fd) override;
    int truncate(int fd, off_t size) override;
    int sync(int fd) override;
    int rename(const std::string& from, const std::string& to) override;
    int tryLockRange(int fd, short type, off_t start, off_t length) override;
    off_t sizeOf(int fd) override;
    int fstat(int fd, struct stat& st) override;
    int stat(const std::string& path, struct stat& st) override;
    int fchmod(int fd, mode_t mode) override;
    int fchown(int fd, uid_t owner, gid_t group) override;
    int unlink(const std::string& path) override;
};

// No drop file, configuration file or PCBOARD.DAT comes anywhere near this size; a larger
// one is a mistake (a sparse file, a log written over it) that the door refuses rather
// than reads.
constexpr off_t sessionFileLimit = off_t{1} << 20;

// Opens a file the door takes its session from with `flags` (O_RDONLY or O_RDWR): without
// blocking, so that a FIFO left at the path cannot hold start-up, and only when it is a
// regular file of at most `maxBytes` bytes (0: any size). Returns the descriptor, or -1 with
// errno: that of the failed call, EINVAL for anything but a regular file (a FIFO, a device,
// a directory) and EOVERFLOW for a file over the bound.
int openPlainFile(Files& files, const std::string& path, int flags, off_t maxBytes);

// The path to open for a path from a configuration or drop file: "\" counts as "/", and
// when the path as typed does not exist each component is looked up in its directory
// without regard to case (so DOOR.SYS finds door.sys). Returns the path as typed when
// no match is found.
std::string resolvePath(const std::string& typed);

// True when the file a configuration or drop file names (cut at a NUL, found as resolvePath
// finds it) can be opened for reading.
bool canOpenToRead(const std::string& typed);

// True when the two descriptors are open on the same file or device.
bool sameOpenFile(int fdA, int fdB);

// Marks every descriptor above standard error close-on-exec, all but `keep` (-1: none): what
// the BBS left open (its sockets, its files) then reaches no program the door runs.
void closeOnExecInherited(int keep);

}  // namespace vellumet
