// The node's attach socket: node<N>.sock in a per-user directory that only its owner can
// enter, serving one attached console at a time and answering `vellumet --list`. Nothing
// here ever blocks the caller: the console's output is written only as far as it goes.
#pragma once
#include <sys/types.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/attach.h"
#include "console/attachproto.h"

namespace vellumet {

// Who is at the other end of a UNIX socket.
struct PeerCredential {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
// Reads the peer of a connected socket; empty when the kernel will not say.
using CredentialReader = std::function<std::optional<PeerCredential>(int fd)>;
// The kernel's answer (SO_PEERCRED).
std::optional<PeerCredential> socketPeerCredential(int fd);
// A console may attach when it runs as the door's own user, or as root.
bool peerMayAttach(const PeerCredential& peer, uid_t doorUid);

// $XDG_RUNTIME_DIR/vellumet when that variable is set, else /tmp/vellumet-<uid>.
std::string attachDirectoryPath();
// A user's name, or the number when it has none.
std::string userNameOf(uid_t uid);
// Makes the directory (mode 0700) when `create` and it is missing, then checks that it is a
// directory, not a symbolic link, owned by this user and closed to everyone else. Returns
// the reason when it is not fit to hold the sockets, else an empty text.
std::string checkAttachDirectory(const std::string& path, bool create);
std::string nodeSocketPath(const std::string& directory, int node);

class AttachServer : public AttachPoint {
public:
    // Checks (and makes) the directory; null, with the reason on standard error, when it is
    // unfit: the session then runs without attach.
    // `callerOnStdio`: the door's standard streams are the caller's line, so a refusal is not
    // written on standard error, which may lead to the caller's screen.
    static std::unique_ptr<AttachServer> open(bool callerOnStdio = false,
                                              CredentialReader readCredential = socketPeerCredential);
    AttachServer(std::string directory, CredentialReader readCredential);
    ~AttachServer() override;  // closes everything and removes the socket
    AttachServer(const AttachServer&) = delete;
    AttachServer& operator=(const AttachServer&) = delete;

    size_t pollFds(pollfd* fds, size_t room) const override;
    void service(const NodeSummary& now, const WaitReport& wait) override;
    std::string readKey() override;
    bool hasKey() const override { return !keys_.empty(); }
    void publish(const ScreenModel& screen) override;
    bool attached() const override { return console_ >= 0; }
    bool runShell(const std::string& workingDir) override;

    // Listens as node `node`, replacing a stale socket; the reason when it cannot.
    std::string listenAs(int node);
    const std::string& socketPath() const { return path_; }
    // What the sysop is to read on standard error once the terminal is restored (why the
    // node cannot be attached to); empty when nothing.
    const std::string& notice() const { return notice_; }

private:
    struct Pending {
        int fd;
        attach::MessageReader reader;
    };
    size_t acceptConnections();
    void servePending(const NodeSummary& now, const WaitReport& wait, size_t accepted);
    void readConsole();
    void handleConsoleMessage(const attach::Message& m);
    void dropConsole();
    void queue(attach::Kind kind, const std::string& payload);
    bool flush();
    bool flushWaiting(int timeoutMillis);

    std::string directory_;
    CredentialReader readCredential_;
    bool quietStderr_ = false;  // standard error leads to the caller
    std::string notice_;
    std::string path_;
    int listenFd_ = -1;
    bool listenTried_ = false;
    std::vector<Pending> pending_;
    int console_ = -1;
    attach::MessageReader consoleReader_;
    std::string out_;         // bytes of messages begun but not yet taken by the socket
    bool needPicture_ = true; // the next publish sends the whole screen
    ScreenModel sent_;        // what the console shows, as far as the door has sent it
    std::deque<std::string> keys_;
};

}  // namespace vellumet
