#include "console/attachclient.h"

#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "console/attachproto.h"
#include "console/attachserver.h"
#include "console/terminalconsole.h"
#include "console/terminalkeyboard.h"
#include "platform/posixprocesses.h"
#include "platform/signals.h"

namespace vellumet {

using attach::Kind;

namespace {

constexpr int answerMillis = 5000;
constexpr int listAnswerMillis = 1000;

// A connection to a node's socket, or -1 with errno set.
int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads into `reader`, waiting at most `timeoutMillis` (-1: as long as it takes); false
// when the door has closed the connection or nothing came in time.
bool receive(int fd, attach::MessageReader& reader, int timeoutMillis) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMillis);
    if (ready <= 0) return ready < 0 && errno == EINTR;
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return n < 0 && errno == EINTR;
    reader.feed(std::string_view(buf, static_cast<size_t>(n)));
    return true;
}

// The first message of a fresh connection, within `timeoutMillis`.
std::optional<attach::Message> firstAnswer(int fd, attach::MessageReader& reader, int timeoutMillis) {
    for (;;) {
        if (std::optional<attach::Message> m = reader.next()) return m;
        if (reader.broken() || !receive(fd, reader, timeoutMillis)) return std::nullopt;
    }
}

// The directory the nodes' sockets are in, checked as the door checks it: a directory
// someone else could enter might hold a socket that only pretends to be a node.
std::optional<std::string> checkedDirectory() {
    std::string directory = attachDirectoryPath();
    // Not made yet: no door has run as this user with this setting, and no node runs.
    struct stat st{};
    if (::lstat(directory.c_str(), &st) != 0 && errno == ENOENT) return directory;
    std::string problem = checkAttachDirectory(directory, false);
    if (!problem.empty()) {
        std::fprintf(stderr, "vellumet: no node can be reached: %s\n", problem.c_str());
        return std::nullopt;
    }
    return directory;
}

// The sysop's shell on this terminal, in the door's directory; "0" when it ran, "1" when it
// could not be started.
std::string runShellHere(TerminalConsole& console, const std::string& workingDir) {
    const char* env = std::getenv("SHELL");
    std::string shell = env != nullptr && *env != '\0' ? env : "/bin/sh";
    console.suspend();
    std::printf("\r\nThe door waits for this shell. Type exit to return to the node.\r\n");
    std::fflush(stdout);
    if (::chdir(workingDir.c_str()) != 0) {
        // the shell starts where the console was started instead
    }
    PosixProcessRunner runner;
    int status = runner.run({shell}, -1);
    console.resume();
    return status < 0 ? "1" : "0";
}

// What the door sent: the screen, a shell to run, or a refusal (which ends the attach).
bool handleMessage(int fd, const attach::Message& m, TerminalConsole& console, std::string& why) {
    switch (m.kind) {
        case Kind::picture: attach::applyPicture(console.screen(), m.payload); return true;
        case Kind::changes: attach::applyChanges(console.screen(), m.payload); return true;
        case Kind::shell: return sendAll(fd, attach::encode(Kind::shellDone, runShellHere(console, m.payload)));
        case Kind::refused: why = m.payload; return false;
        default: return true;
    }
}

enum class Ending { detached, terminalClosed, sessionEnded, refused };

// Shows the node's screen and passes keys on until one side ends it.
Ending runAttached(int fd, attach::MessageReader& reader, TerminalConsole& console, std::string& why) {
    TerminalKeyboard keyboard(0, terminalSpeaksUtf8());
    for (;;) {
        while (std::optional<attach::Message> m = reader.next())
            if (!handleMessage(fd, *m, console, why)) return Ending::refused;
        if (reader.broken()) return Ending::sessionEnded;
        console.present();
        pollfd fds[3] = {{fd, POLLIN, 0}, {keyboard.pollFd(), POLLIN, 0}, {signals::wakeFd(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) return Ending::sessionEnded;
        signals::drainWakeFd();
        if (signals::takeJobStop()) console.stopForJobControl();
        if (signals::hangupPending() || signals::terminatePending()) return Ending::terminalClosed;
        if (fds[0].revents != 0 && !receive(fd, reader, 0)) return Ending::sessionEnded;
        for (std::string key = keyboard.readKey(); !key.empty(); key = keyboard.readKey()) {
            if (key.size() == 1 && key[0] == detachKey) return Ending::detached;
            if (!sendAll(fd, attach::encode(Kind::key, key))) return Ending::sessionEnded;
        }
        if (keyboard.pollFd() < 0) return Ending::terminalClosed;
    }
}

std::string idleText(int seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d", seconds / 60, seconds % 60);
    return buf;
}

// The node numbers of the sockets in the directory, in order.
std::vector<int> socketNodes(const std::string& directory) {
    std::vector<int> nodes;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return nodes;
    while (dirent* entry = ::readdir(dir)) {
        int node = 0;
        char rest[8] = {};
        if (std::sscanf(entry->d_name, "node%d.so%7s", &node, rest) == 2 && std::strcmp(rest, "ck") == 0)
            nodes.push_back(node);
    }
    ::closedir(dir);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

// How to attach to `node`, whose live socket is in `directory` (in `runtimeDir`, or in
// /tmp when that is empty), which belongs to `owner`.
std::string howToReach(const std::string& directory, const std::string& runtimeDir, uid_t owner, int node) {
    const std::string number = std::to_string(node);
    const std::string attach = "vellumet --attach " + number;
    if (owner == ::geteuid()) {
        // This user's own node, of another installation or BBS that set XDG_RUNTIME_DIR
        // otherwise: the setting reaches it, not another user.
        std::string setting = runtimeDir.empty() ? "env -u XDG_RUNTIME_DIR " : "XDG_RUNTIME_DIR=" + runtimeDir + " ";
        if (runtimeDir.empty() && directory != "/tmp/vellumet-" + std::to_string(owner))
            return "node " + number + " runs with another attach directory, " + directory +
                   ", named for another user: no setting reaches it";
        return "node " + number + " runs with another attach directory, " + directory + ": attach with " + setting +
               attach;
    }
    std::string user = userNameOf(owner);
    std::string runtime = runtimeDir.empty() ? "" : "env XDG_RUNTIME_DIR=" + runtimeDir + " ";
    return "node " + number + " runs as user " + user + " (its socket is " + nodeSocketPath(directory, node) +
           "): attach as that user, for example: sudo -u " + user + " " + runtime + attach;
}

// The live nodes (`wanted`, or any when -1) whose sockets lie in other users' directories,
// one line each saying how to attach to it. A door keeps its socket in its own user's
// directory, which no one else may use, so the way in is to run as that user. Only root can
// look into those directories; for anyone else this finds nothing.
std::vector<std::string> otherUsersNodes(int wanted) {
    std::vector<std::string> found;
    const std::string own = attachDirectoryPath();
    auto look = [&](const std::string& directory, const std::string& runtimeDir) {
        struct stat st{};
        if (directory == own || ::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        for (int node : socketNodes(directory)) {
            if (wanted >= 0 && node != wanted) continue;
            int fd = connectTo(nodeSocketPath(directory, node));
            if (fd < 0) continue;  // left by a door that was killed
            ::close(fd);
            found.push_back(howToReach(directory, runtimeDir, st.st_uid, node));
        }
    };
    auto eachEntry = [](const char* parent, const std::function<void(const std::string&)>& take) {
        DIR* dir = ::opendir(parent);
        if (dir == nullptr) return;
        while (dirent* entry = ::readdir(dir)) take(entry->d_name);
        ::closedir(dir);
    };
    eachEntry("/tmp", [&](const std::string& name) {
        if (name.rfind("vellumet-", 0) == 0) look("/tmp/" + name, "");
    });
    eachEntry("/run/user", [&](const std::string& name) {
        if (name != "." && name != "..") look("/run/user/" + name + "/vellumet", "/run/user/" + name);
    });
    std::sort(found.begin(), found.end());
    return found;
}

// Tells the sysop where the nodes that are not this user's are, when there are any.
void tellOtherUsersNodes(int wanted) {
    for (const std::string& line : otherUsersNodes(wanted)) std::fprintf(stderr, "vellumet: %s\n", line.c_str());
}

}  // namespace

int attachConsole(int node) {
    std::optional<std::string> directory = checkedDirectory();
    if (!directory) {
        tellOtherUsersNodes(node);
        return 1;
    }
    int fd = connectTo(nodeSocketPath(*directory, node));
    if (fd < 0) {
        std::fprintf(stderr,
                     "vellumet: no door is running as node %d: %s holds no live socket for it (a door keeps its "
                     "socket in the directory of the user it runs as; vellumet --list shows this user's nodes)\n",
                     node, directory->c_str());
        tellOtherUsersNodes(node);
        return 1;
    }
    attach::MessageReader reader;
    std::optional<attach::Message> first;
    if (sendAll(fd, attach::encode(Kind::attach, ""))) first = firstAnswer(fd, reader, answerMillis);
    if (!first || first->kind != Kind::picture) {
        std::string why = first && first->kind == Kind::refused ? first->payload : "it did not answer";
        std::fprintf(stderr, "vellumet: node %d refused the console: %s\n", node, why.c_str());
        ::close(fd);
        return 1;
    }
    std::unique_ptr<TerminalConsole> console = TerminalConsole::open();
    if (!console) {
        std::fprintf(stderr, "vellumet: --attach needs a terminal that can place the cursor\n");
        ::close(fd);
        return 1;
    }
    attach::applyPicture(console->screen(), first->payload);
    std::string why;
    Ending ending = runAttached(fd, reader, *console, why);
    ::close(fd);
    console.reset();
    if (ending == Ending::detached) std::printf("Detached from node %d; its session goes on.\n", node);
    if (ending == Ending::sessionEnded) std::printf("The session on node %d has ended.\n", node);
    if (ending == Ending::refused) std::fprintf(stderr, "vellumet: node %d: %s\n", node, why.c_str());
    return ending == Ending::refused ? 1 : 0;
}

int listNodes() {
    std::optional<std::string> directory = checkedDirectory();
    if (!directory) {
        tellOtherUsersNodes(-1);
        return 1;
    }
    int shown = 0;
    for (int node : socketNodes(*directory)) {
        int fd = connectTo(nodeSocketPath(*directory, node));
        if (fd < 0) continue;  // a socket left by a door that was killed
        attach::MessageReader reader;
        std::optional<attach::Message> answer;
        if (sendAll(fd, attach::encode(Kind::list, ""))) answer = firstAnswer(fd, reader, listAnswerMillis);
        ::close(fd);
        if (shown++ == 0) std::printf("Node  Caller                     Minutes left  Idle     Characters\n");
        std::optional<NodeSummary> info;
        if (answer && answer->kind == Kind::info) info = attach::parseInfo(answer->payload);
        if (info)
            std::printf("%4d  %-25.25s  %12d  %-7s  %s\n", node, info->userName.c_str(), info->minutesLeft,
                        idleText(info->idleSeconds).c_str(), info->charset.c_str());
        else
            std::printf("%4d  (%s)\n", node, answer && answer->kind == Kind::refused ? answer->payload.c_str()
                                                                                : "no answer");
    }
    if (shown == 0) std::printf("No node is running as this user (sockets in %s).\n", directory->c_str());
    tellOtherUsersNodes(-1);
    return 0;
}

}  // namespace vellumet
