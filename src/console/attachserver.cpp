#include "console/attachserver.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace vellumet {

using attach::Kind;

namespace {

constexpr size_t maxPending = 4;
constexpr int shellFlushMillis = 2000;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Sends what the socket takes now; the number of bytes taken, 0 when it is full, -1 when
// the other side is gone.
ssize_t sendSome(int fd, const std::string& bytes) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// Reads what has arrived; false when the other side has closed or failed.
bool receiveSome(int fd, attach::MessageReader& reader) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            reader.feed(std::string_view(buf, static_cast<size_t>(n)));
            continue;
        }
        if (n == 0) return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

// Tells a connection why it is turned away and closes it; a full socket just closes.
void refuse(int& fd, const std::string& reason) {
    sendSome(fd, attach::encode(Kind::refused, reason));
    closeFd(fd);
}

bool fillAddress(sockaddr_un& address, const std::string& path) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket at `path` that nothing answers on any more, left by a door that was killed.
bool isStaleSocket(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    sockaddr_un address;
    if (!fillAddress(address, path)) return false;
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    bool refused = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                   errno == ECONNREFUSED;
    ::close(probe);
    return refused;
}

// What other than a socket lies at `path`: "a symbolic link", "a regular file", ...; empty
// when nothing does or a socket does. Bind reports any of them as an address in use.
std::string whatBlocks(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || S_ISSOCK(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISREG(st.st_mode)) return "a regular file";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    return "a device";
}

// A key as readKey gives it: one non-zero character, or a zero byte and a scan code.
bool isKey(const std::string& k) {
    return (k.size() == 1 && k[0] != '\0') || (k.size() == 2 && k[0] == '\0' && k[1] != '\0');
}

}  // namespace

std::optional<PeerCredential> socketPeerCredential(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return std::nullopt;
    return PeerCredential{cred.pid, cred.uid, cred.gid};
}

bool peerMayAttach(const PeerCredential& peer, uid_t doorUid) { return peer.uid == doorUid || peer.uid == 0; }

std::string attachDirectoryPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/vellumet";
    return "/tmp/vellumet-" + std::to_string(::geteuid());
}

std::string userNameOf(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

namespace {

std::string userText(uid_t uid) { return "user " + userNameOf(uid) + " (" + std::to_string(uid) + ")"; }

// Two users, or two installations or BBSes of one user's, meet in one directory when
// XDG_RUNTIME_DIR is unset (or set alike): say which directory it is and what to set.
std::string ownedByAnother(const std::string& path, uid_t owner) {
    uid_t me = ::geteuid();
    std::string own = "/run/user/" + std::to_string(me);
    struct stat st{};
    std::string example = ::stat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == me
                              ? "for example XDG_RUNTIME_DIR=" + own
                              : "made with mkdir -m 0700";
    return path + " belongs to " + userText(owner) + ", not to " + userText(me) +
           ": it is another user's or another installation's; set XDG_RUNTIME_DIR to a directory of your own (" +
           example + ")";
}

}  // namespace

std::string checkAttachDirectory(const std::string& path, bool create) {
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return path + " cannot be made: " + std::strerror(errno);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, not a directory of its own";
    if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
    if (st.st_uid != ::geteuid()) return ownedByAnother(path, st.st_uid);
    if ((st.st_mode & 0777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return path + " has mode " + mode + "; it must be 0700";
    }
    return {};
}

std::string nodeSocketPath(const std::string& directory, int node) {
    return directory + "/node" + std::to_string(node) + ".sock";
}

namespace {

// Standard error is the sysop's when the caller is not on the standard streams, or when it
// leads somewhere else than they do (a log file).
bool stderrIsTheSysops(bool callerOnStdio) {
    return !callerOnStdio || !(sameOpenFile(2, 0) || sameOpenFile(2, 1));
}

}  // namespace

std::unique_ptr<AttachServer> AttachServer::open(bool callerOnStdio, CredentialReader readCredential) {
    std::string directory = attachDirectoryPath();
    std::string problem = checkAttachDirectory(directory, true);
    if (!problem.empty()) {
        if (stderrIsTheSysops(callerOnStdio))
            std::fprintf(stderr, "vellumet: attaching to this node is off: %s\n", problem.c_str());
        return nullptr;
    }
    auto server = std::make_unique<AttachServer>(directory, std::move(readCredential));
    server->quietStderr_ = !stderrIsTheSysops(callerOnStdio);
    return server;
}

AttachServer::AttachServer(std::string directory, CredentialReader readCredential)
    : directory_(std::move(directory)), readCredential_(std::move(readCredential)) {}

AttachServer::~AttachServer() {
    dropConsole();
    for (Pending& p : pending_) closeFd(p.fd);
    if (listenFd_ >= 0) {
        closeFd(listenFd_);
        ::unlink(path_.c_str());
    }
}

std::string AttachServer::listenAs(int node) {
    listenTried_ = true;
    path_ = nodeSocketPath(directory_, node);
    sockaddr_un address;
    if (!fillAddress(address, path_)) return path_ + " is too long for a socket";
    // The directory may have been changed since the start; check it again right before use.
    std::string problem = checkAttachDirectory(directory_, false);
    if (!problem.empty()) return problem;
    if (isStaleSocket(path_)) ::unlink(path_.c_str());
    std::string blocker = whatBlocks(path_);
    if (!blocker.empty()) return path_ + " is " + blocker + ", not a node's socket: remove it";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EADDRINUSE)
            return path_ + " is in use: another door runs as node " + std::to_string(node) + " (the attach directory " +
                   directory_ + " is shared with another installation or BBS of this user's: give each its own " +
                   "with XDG_RUNTIME_DIR, or another node number)";
        return path_ + ": " + std::strerror(err);
    }
    if (::listen(fd, 4) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(path_.c_str());
        return path_ + ": " + std::strerror(err);
    }
    listenFd_ = fd;
    return {};
}

size_t AttachServer::pollFds(pollfd* fds, size_t room) const {
    size_t n = 0;
    auto add = [&](int fd, short events) {
        if (fd >= 0 && n < room) fds[n++] = pollfd{fd, events, 0};
    };
    add(listenFd_, POLLIN);
    for (const Pending& p : pending_) add(p.fd, POLLIN);
    add(console_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)));
    return n;
}

void AttachServer::service(const NodeSummary& now, const WaitReport& wait) {
    if (!listenTried_) {
        // Kept for the end: the sysop's screen is drawn by now, and a line on standard error
        // would land in the middle of it.
        std::string problem = listenAs(now.nodeNumber);
        if (!problem.empty() && !quietStderr_) notice_ = "vellumet: attaching to this node is off: " + problem;
    }
    size_t accepted = listenFd_ >= 0 && wait.mayBeReady(listenFd_) ? acceptConnections() : 0;
    servePending(now, wait, accepted);
    if (console_ >= 0 && wait.mayBeReady(console_)) readConsole();
    flush();
}

// Takes every waiting connection, one from another user turned away at once; returns how
// many joined the pending ones (at their end).
size_t AttachServer::acceptConnections() {
    size_t accepted = 0;
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return std::min(accepted, pending_.size());
        std::optional<PeerCredential> peer = readCredential_(fd);
        if (!peer || !peerMayAttach(*peer, ::geteuid())) {
            refuse(fd, "this node belongs to another user");
            continue;
        }
        if (pending_.size() >= maxPending) {
            closeFd(pending_.front().fd);
            pending_.erase(pending_.begin());
        }
        pending_.push_back(Pending{fd, {}});
        ++accepted;
    }
}

// A new connection says what it wants: to be the console, or the node's summary. One just
// accepted is read at once (its first message has usually come with it), the others when
// the wait found something on them.
void AttachServer::servePending(const NodeSummary& now, const WaitReport& wait, size_t accepted) {
    size_t firstNew = pending_.size() - accepted;
    for (size_t i = 0; i < pending_.size();) {
        Pending& p = pending_[i];
        if (i < firstNew && !wait.mayBeReady(p.fd)) {
            ++i;
            continue;
        }
        bool open = receiveSome(p.fd, p.reader);
        std::optional<attach::Message> m = p.reader.next();
        if (!m && open && !p.reader.broken()) {
            ++i;
            continue;
        }
        if (m && m->kind == Kind::attach && console_ < 0) {
            console_ = p.fd;
            consoleReader_ = std::move(p.reader);
            needPicture_ = true;
            out_.clear();
        } else if (m && m->kind == Kind::attach) {
            refuse(p.fd, "another console is attached to this node");
        } else if (m && m->kind == Kind::list) {
            sendSome(p.fd, attach::encode(Kind::info, attach::infoPayload(now)));
            closeFd(p.fd);
        } else {
            closeFd(p.fd);
        }
        pending_.erase(pending_.begin() + static_cast<long>(i));
        if (i < firstNew) --firstNew;
    }
}

void AttachServer::readConsole() {
    if (console_ < 0) return;
    bool open = receiveSome(console_, consoleReader_);
    while (console_ >= 0) {
        std::optional<attach::Message> m = consoleReader_.next();
        if (!m) break;
        handleConsoleMessage(*m);
    }
    if (!open || consoleReader_.broken()) dropConsole();
}

void AttachServer::handleConsoleMessage(const attach::Message& m) {
    if (m.kind == Kind::key && isKey(m.payload)) keys_.push_back(m.payload);
}

// The console went away (detached, its terminal closed, or it broke the protocol): the
// session goes on untouched.
void AttachServer::dropConsole() {
    closeFd(console_);
    consoleReader_ = {};
    out_.clear();
    keys_.clear();
    needPicture_ = true;
}

std::string AttachServer::readKey() {
    if (keys_.empty()) return {};
    std::string k = std::move(keys_.front());
    keys_.pop_front();
    return k;
}

void AttachServer::queue(Kind kind, const std::string& payload) { out_ += attach::encode(kind, payload); }

// Writes queued bytes as far as the socket takes them; false when the console is gone.
bool AttachServer::flush() {
    if (console_ < 0) return false;
    while (!out_.empty()) {
        ssize_t n = sendSome(console_, out_);
        if (n < 0) {
            dropConsole();
            return false;
        }
        if (n == 0) return true;
        out_.erase(0, static_cast<size_t>(n));
    }
    return true;
}

// A console that has not taken what was sent gets no more changes: they would only pile
// up. Once it has caught up it gets the screen whole, which also covers what it missed.
void AttachServer::publish(const ScreenModel& screen) {
    if (console_ < 0 || !flush()) return;
    if (!out_.empty()) {
        needPicture_ = true;
        return;
    }
    if (needPicture_) {
        queue(Kind::picture, attach::picturePayload(screen));
        needPicture_ = false;
    } else {
        std::string changes = attach::changesPayload(sent_, screen);
        if (changes.empty()) return;
        queue(Kind::changes, changes);
    }
    sent_.cells = screen.cells;
    sent_.cursorRow = screen.cursorRow;
    sent_.cursorCol = screen.cursorCol;
    sent_.cursorVisible = screen.cursorVisible;
    flush();
}

// Waits up to `timeoutMillis` for the console to take what is queued.
bool AttachServer::flushWaiting(int timeoutMillis) {
    while (flush() && !out_.empty()) {
        pollfd p{console_, POLLOUT, 0};
        int ready = ::poll(&p, 1, timeoutMillis);
        if (ready == 0) return false;
        if (ready < 0 && errno != EINTR) return false;
    }
    return console_ >= 0;
}

// The shell runs on the console's own terminal, as the console's user, in the door's
// directory; the door waits for it as it waits for a local shell.
bool AttachServer::runShell(const std::string& workingDir) {
    if (console_ < 0) return false;
    queue(Kind::shell, workingDir);
    // A console that went away (or stopped taking anything) at the F5 runs no shell: the
    // door comes back at once, as from a shell that ended.
    bool told = flushWaiting(shellFlushMillis);
    for (; told;) {
        pollfd p{console_, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
        bool open = receiveSome(console_, consoleReader_);
        while (std::optional<attach::Message> m = consoleReader_.next()) {
            if (m->kind == Kind::shellDone) {
                needPicture_ = true;  // the shell has drawn over the console's screen
                return m->payload == "0";
            }
        }
        if (!open || consoleReader_.broken()) break;
    }
    // The console went away while its shell ran: the shell has ended with it.
    dropConsole();
    return true;
}

}  // namespace vellumet
