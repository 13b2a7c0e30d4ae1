/*
 * Checks how a console attaches to a running node: the frames and screen payloads on the wire, the
 * directory that holds the sockets, and the AttachServer on the door's side. The server tests use
 * real Unix sockets in a temporary directory and a single thread, so the order of calls matters: a
 * TestConsole sends, the test gives the server a turn with service and publish, and then the
 * console reads the reply. A server call that waited for the console to read would hang the test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "console/attachproto.h"
#include "console/attachserver.h"
#include "console/keyboard.h"

namespace vellumet {
namespace {

using attach::Kind;
namespace fs = std::filesystem;

// A private temporary directory that plays the runtime directory.
struct TempDir {
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vellumet-attach-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
    std::string path;
};

ScreenModel screenWith(const std::string& text, int row, int col) {
    ScreenModel s;
    s.putText(row, col, text, 0x1E);
    s.moveCursor(row, col + static_cast<int>(text.size()));
    return s;
}

TEST(AttachProtocolTest, PicturesAndChangesRebuildTheScreen) {
    ScreenModel before = screenWith("first", 3, 10);
    ScreenModel after = before;
    after.putText(3, 12, "RST and more", 0x4F);
    after.putText(25, 70, "999", 0x70);
    after.cursorVisible = false;
    after.moveCursor(20, 5);

    ScreenModel shown;
    ASSERT_TRUE(attach::applyPicture(shown, attach::picturePayload(before)));
    EXPECT_EQ(shown, before);
    std::string changes = attach::changesPayload(before, after);
    // Two runs differ, 12 cells on row 3 and 3 cells on row 25. With two bytes a cell, three for a
    // run's header and three for the cursor, as the malformed payloads below are laid out, that
    // makes 39 bytes; the plain cells of a whole screen would take 4000.
    EXPECT_LT(changes.size(), 100u) << "only the changed runs travel";
    ASSERT_TRUE(attach::applyChanges(shown, changes));
    EXPECT_EQ(shown, after) << describeDifference(after, shown);
    EXPECT_EQ(shown.cells, after.cells);
    EXPECT_FALSE(shown.cursorVisible);
    EXPECT_EQ(attach::changesPayload(after, after), "") << "nothing changed: nothing to send";
}

TEST(AttachProtocolTest, MalformedPayloadsLeaveTheScreenAlone) {
    ScreenModel s = screenWith("keep", 1, 1);
    const ScreenModel was = s;
    // A valid cursor part, row 1 and column 1, so that the payloads starting with it fail on their
    // runs. A run is row, column and count, then a character and an attribute for each cell:
    // column 79 with a count of 3 would reach column 81.
    std::string cursor = {char(1), char(1), char(1)};
    const std::string bad[] = {
        "",
        std::string{char(0), char(1), char(1)},               // row 0
        std::string{char(26), char(1), char(1)},              // row 26
        cursor + std::string{char(1), char(79), char(3), 'a', 7, 'b', 7, 'c', 7},  // past column 80
        cursor + std::string{char(1), char(1), char(2), 'a', 7},                  // cut short
        cursor + std::string{char(1), char(1), char(0)},                          // empty run
        cursor + std::string{char(1), char(1)},                                   // half a header
    };
    for (const std::string& p : bad) {
        EXPECT_FALSE(attach::applyChanges(s, p)) << testing::PrintToString(p);
        EXPECT_FALSE(attach::applyPicture(s, p));
    }
    // A payload is taken whole or not at all: the run past column 80 has two cells that would fit,
    // and they must not be drawn either.
    EXPECT_EQ(s, was);
    EXPECT_EQ(s.cells, was.cells);
}

TEST(AttachProtocolTest, TheReaderSplitsFramesAndRejectsForeignStreams) {
    // The key's payload holds a NUL, so it is built from a list of characters; a plain literal
    // would end there. The tab in the name has to become a space, because tabs separate the fields
    // of an info payload and a raw one would shift the minutes.
    std::string wire = attach::encode(Kind::key, std::string{'\0', 'H'}) + attach::encode(Kind::list, "") +
                       attach::encode(Kind::info, attach::infoPayload({.userName = "Ann\tLee", .minutesLeft = 42,
                                                                      .idleSeconds = 7, .charset = "UTF-8"}));
    attach::MessageReader r;
    for (char c : wire) r.feed(std::string_view(&c, 1));  // however the bytes arrive
    auto m1 = r.next(), m2 = r.next(), m3 = r.next();
    ASSERT_TRUE(m1 && m2 && m3);
    EXPECT_EQ(m1->kind, Kind::key);
    EXPECT_EQ(m1->payload, (std::string{'\0', 'H'}));
    EXPECT_EQ(m2->kind, Kind::list);
    auto info = attach::parseInfo(m3->payload);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->userName, "Ann Lee");
    EXPECT_EQ(info->minutesLeft, 42);
    EXPECT_EQ(info->idleSeconds, 7);
    EXPECT_EQ(info->charset, "UTF-8");
    EXPECT_FALSE(r.next());
    // A node started before the character set was listed answers without it.
    auto older = attach::parseInfo("Ann Lee\t42\t7");
    ASSERT_TRUE(older);
    EXPECT_EQ(older->idleSeconds, 7);
    EXPECT_EQ(older->charset, "");

    for (std::string foreign : {std::string("GET / HTTP/1.0\r\n"), std::string{'K', char(0xFF), char(0xFF)}}) {
        attach::MessageReader f;
        f.feed(foreign);
        // next() is also empty when a frame is merely incomplete; broken() tells that the stream
        // cannot become valid any more.
        EXPECT_FALSE(f.next());
        EXPECT_TRUE(f.broken()) << foreign;
    }
}

TEST(AttachDirectoryTest, AnUnfitDirectoryIsRefusedWithTheReason) {
    TempDir tmp;
    std::string good = tmp.path + "/good", open = tmp.path + "/open", link = tmp.path + "/link",
                file = tmp.path + "/file", foreign = tmp.path + "/foreign";
    EXPECT_EQ(checkAttachDirectory(good, true), "") << "made with mode 0700";
    struct stat st{};
    ASSERT_EQ(stat(good.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(checkAttachDirectory(good, true), "") << "and accepted again";
    mkdir(open.c_str(), 0755);
    // The umask can take bits away from mkdir's mode, so chmod sets exactly the 0755 that the
    // expected message quotes.
    chmod(open.c_str(), 0755);
    symlink(good.c_str(), link.c_str());
    close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    struct Case {
        std::string path, reason;
    } cases[] = {
        {open, "has mode 0755; it must be 0700"},
        {link, "is a symbolic link"},
        {file, "is not a directory"},
        {tmp.path + "/missing", "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string why = checkAttachDirectory(c.path, false);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.path << ": " << why;
        EXPECT_NE(why.find(c.path), std::string::npos) << "the message names the directory";
    }
    EXPECT_NE(checkAttachDirectory(link, true).find("symbolic link"), std::string::npos)
        << "a planted link is not followed when the directory is made";
    // Giving a directory to another user takes root, so other runs skip this. Its mode is right,
    // which leaves the owner as the ground for refusal.
    if (geteuid() == 0) {
        mkdir(foreign.c_str(), 0700);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_NE(checkAttachDirectory(foreign, false).find("belongs to user " + userNameOf(65534) + " (65534)"), std::string::npos);
    }
}

TEST(AttachDirectoryTest, RuntimeDirectoryOrTmpPerUser) {
    const char* was = getenv("XDG_RUNTIME_DIR");
    // setenv may overwrite the memory getenv pointed to, so the value is copied; afterwards the
    // pointer just tells whether the variable existed, and an unset one stays unset.
    std::string saved = was ? was : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(attachDirectoryPath(), "/run/user/1000/vellumet");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(attachDirectoryPath(), "/tmp/vellumet-" + std::to_string(geteuid()));
    if (was) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_EQ(nodeSocketPath("/d", 3), "/d/node3.sock");
}

// A console on the other end of the node's socket, driven by hand.
struct TestConsole {
    explicit TestConsole(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        // The kernel queues the connection as soon as the door listens, so this succeeds before
        // service has accepted it. The result is kept for the tests to assert, since a constructor
        // cannot use the ASSERT macros.
        connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TestConsole() {
        if (fd >= 0) close(fd);
    }
    void send(Kind kind, const std::string& payload = "") {
        std::string b = attach::encode(kind, payload);
        // With MSG_NOSIGNAL a closed peer gives an error instead of a SIGPIPE that would end the
        // test program. A failed ASSERT leaves this method, not the calling test.
        ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    }
    // Everything that has arrived, read without waiting.
    void drain() {
        char buf[65536];
        // Stops at 0, when the door has closed, as well as at -1, when nothing is waiting. A frame
        // that came in part stays in the reader until the rest arrives.
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) reader.feed(std::string_view(buf, size_t(n)));
    }
    std::optional<attach::Message> next() {
        drain();
        return reader.next();
    }
    // True when the door has closed its end.
    bool closedByDoor() {
        // Allows up to a second for the close to show. What is still buffered comes before the end
        // of the stream, so it is drained first; then recv gives 0 for a closed end and -1 for an
        // open one. Frames drained here can still be taken from the reader.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
        char c;
        drain();
        return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
    int fd = -1;
    bool connected = false;
    attach::MessageReader reader;
};

class AttachServerTest : public ::testing::Test {
protected:
    // Declared before dir and server: dir is built from its path, and members are destroyed in
    // reverse order, so the server goes while its directory still exists.
    TempDir tmp;
    std::string dir = tmp.path + "/vellumet";
    // The server's credential lookup reads this when it is called, so a test can change who the
    // next peer appears to be.
    uid_t peerUid = geteuid();
    std::unique_ptr<AttachServer> server;
    NodeSummary now{.nodeNumber = 4, .userName = "Jo Caller", .minutesLeft = 55, .idleSeconds = 12,
                    .charset = "CP437"};

    void SetUp() override {
        ASSERT_EQ(checkAttachDirectory(dir, true), "");
        server = std::make_unique<AttachServer>(dir, [this](int) {
            return std::optional<PeerCredential>(PeerCredential{.pid = 1, .uid = peerUid, .gid = 0});
        });
        // The first service call opens the node's socket, named after the node number. The empty
        // report does not claim to know what is ready, so the server tries its sockets itself,
        // where nothingReady() would keep it from accepting and reading.
        server->service(now, {});
        ASSERT_TRUE(fs::exists(dir + "/node4.sock"));
    }
    // One turn of the door: service takes in connections and messages, then publish sends the
    // screen, so a console attaching in this turn has its picture by the end of it.
    void serve(const ScreenModel& screen) {
        server->service(now, {});
        server->publish(screen);
    }
    // A connection says `hello`; the door's first answer to it.
    std::optional<attach::Message> answerTo(TestConsole& console, Kind hello) {
        console.send(hello);
        serve(ScreenModel{});
        return console.next();
    }
};

// The socket is taken from only where the node's wait found something: a wake that found
// nothing accepts nothing and reads nothing (each try is a system call at every idle
// wake). What waits stays in the socket until a wait reports it.
TEST_F(AttachServerTest, NothingIsAcceptedOrReadWhereTheWaitFoundNothing) {
    TestConsole console(server->socketPath());
    ASSERT_TRUE(console.connected);
    console.send(Kind::attach);
    server->service(now, WaitReport::nothingReady());
    EXPECT_FALSE(server->attached());
    // Plays the node's wait: the server lists its descriptors, poll marks the ready ones, and
    // service goes by the marks. The first poll finds the listening socket; the key later arrives
    // on the accepted connection.
    WaitReport found{.known = true};
    found.count = server->pollFds(found.fds, WaitReport::room);
    ASSERT_EQ(poll(found.fds, found.count, 1000), 1);
    server->service(now, found);
    EXPECT_TRUE(server->attached());
    console.send(Kind::key, "k");
    server->service(now, WaitReport::nothingReady());
    EXPECT_FALSE(server->hasKey());
    found.count = server->pollFds(found.fds, WaitReport::room);
    ASSERT_EQ(poll(found.fds, found.count, 1000), 1);
    server->service(now, found);
    EXPECT_EQ(server->readKey(), "k");
}

TEST_F(AttachServerTest, AConsoleGetsTheWholeScreenThenTheChangesAndSendsKeys) {
    TestConsole console(server->socketPath());
    ASSERT_TRUE(console.connected);
    console.send(Kind::attach);
    ScreenModel screen = screenWith("hello", 5, 5);
    serve(screen);
    EXPECT_TRUE(server->attached());
    auto first = console.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Kind::picture);
    ScreenModel shown;
    ASSERT_TRUE(attach::applyPicture(shown, first->payload));
    screen.putText(24, 1, "status", 0x70);
    serve(screen);
    auto second = console.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, Kind::changes);
    ASSERT_TRUE(attach::applyChanges(shown, second->payload));
    EXPECT_EQ(shown.cells, screen.cells) << "the status rows go too";
    serve(screen);
    EXPECT_FALSE(console.next()) << "an unchanged screen sends nothing";

    // A special key travels as NUL and the high byte of its code, a plain one as its own byte.
    // readKey hands them out in the order sent and gives an empty string when none is left.
    console.send(Kind::key, std::string{'\0', char(keys::up >> 8)});
    console.send(Kind::key, "a");
    console.send(Kind::key, std::string{'\0', '\0'});  // not a key: dropped
    serve(screen);
    EXPECT_EQ(server->readKey(), (std::string{'\0', char(keys::up >> 8)}));
    EXPECT_EQ(server->readKey(), "a");
    EXPECT_EQ(server->readKey(), "");
}

TEST_F(AttachServerTest, OneConsoleAtATimeAndAListAnswerBesideIt) {
    TestConsole first(server->socketPath());
    first.send(Kind::attach);
    serve(ScreenModel{});
    TestConsole second(server->socketPath());
    auto refusal = answerTo(second, Kind::attach);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, Kind::refused);
    EXPECT_EQ(refusal->payload, "another console is attached to this node");
    EXPECT_TRUE(second.closedByDoor());

    TestConsole lister(server->socketPath());
    auto info = answerTo(lister, Kind::list);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, Kind::info);
    EXPECT_EQ(info->payload, "Jo Caller\t55\t12\tCP437");
    EXPECT_TRUE(server->attached()) << "the first console stays";
}

TEST_F(AttachServerTest, APeerOfAnotherUserIsRefused) {
    struct Case {
        uid_t uid;
        bool admitted;
    } cases[] = {{geteuid() + 1000, false}, {0, true}, {geteuid(), true}};
    for (const Case& c : cases) {
        // Set before answerTo, because the server looks up the credential during the turn made
        // there. Root and the door's own user get in, the other user is refused.
        peerUid = c.uid;
        TestConsole console(server->socketPath());
        auto m = answerTo(console, Kind::attach);
        ASSERT_TRUE(m) << c.uid;
        EXPECT_EQ(m->kind, c.admitted ? Kind::picture : Kind::refused) << c.uid;
        if (!c.admitted) {
            EXPECT_EQ(m->payload, "this node belongs to another user");
            EXPECT_FALSE(server->attached());
        }
        close(console.fd);
        console.fd = -1;
        // With the descriptor closed, this turn finds the hang-up and frees the place, which the
        // next case needs.
        serve(ScreenModel{});
        EXPECT_FALSE(server->attached()) << "a console that hangs up is let go";
    }
    EXPECT_TRUE(peerMayAttach({.uid = 0}, 1000));
    EXPECT_TRUE(peerMayAttach({.uid = 1000}, 1000));
    EXPECT_FALSE(peerMayAttach({.uid = 1001}, 1000));
}

// The door never waits for a console that does not read: changes are dropped while its
// output is backed up, and once it reads again it gets one whole picture.
TEST_F(AttachServerTest, ASlowConsoleNeverHoldsTheDoorUp) {
    TestConsole console(server->socketPath());
    int small = 4096;
    setsockopt(console.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    console.send(Kind::attach);
    ScreenModel screen;
    for (int i = 0; i < 2000; ++i) {
        // Each round changes a row from 1 to 23, so there is always something new to send; the
        // last one, i = 1999, writes row 22 with attribute 0xCF (1999 modulo 256 is 207).
        screen.putText(1 + i % 23, 1, std::to_string(i) + " changes the screen", static_cast<uint8_t>(i));
        serve(screen);  // would hang here if a write blocked
    }
    pollfd fds[4];
    size_t n = server->pollFds(fds, 4);
    bool wantsRoom = false;
    for (size_t i = 0; i < n; ++i) wantsRoom = wantsRoom || (fds[i].events & POLLOUT);
    EXPECT_TRUE(wantsRoom) << "backed up: the door waits for room, not for the console";
    ScreenModel shown;
    int pictures = 0;
    // Reading makes room and serving fills it again, so the backlog clears over several rounds;
    // the limit ends the test if it does not.
    for (int round = 0; round < 200; ++round) {
        console.drain();
        while (auto m = console.reader.next()) {
            if (m->kind == Kind::picture) {
                ++pictures;
                attach::applyPicture(shown, m->payload);
            } else if (m->kind == Kind::changes) {
                attach::applyChanges(shown, m->payload);
            }
        }
        serve(screen);
    }
    // Once changes have been dropped, later ones cannot make up for them: they describe
    // differences from a screen the console did not get.
    EXPECT_GE(pictures, 2) << "the first picture, then a whole one after the backlog";
    EXPECT_EQ(shown.cells, screen.cells);
    // A socket with room is writable at once, so asking for POLLOUT with nothing to send would
    // wake the door without pause.
    n = server->pollFds(fds, 4);
    for (size_t i = 0; i < n; ++i) EXPECT_FALSE(fds[i].events & POLLOUT) << "caught up: idle again";
}

// Whatever sits where node 5's socket goes is named as what it is, with what to do; only a
// live socket means another door runs as that node.
TEST_F(AttachServerTest, WhatBlocksTheSocketPathIsReportedAsWhatItIs) {
    std::string path = nodeSocketPath(dir, 5);
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* said;
    } cases[] = {
        {"symbolic link", [&] { ASSERT_EQ(::symlink("/nowhere", path.c_str()), 0); },
         " is a symbolic link, not a node's socket: remove it"},
        {"plain file", [&] { std::ofstream(path) << "x"; }, " is a regular file, not a node's socket: remove it"},
        {"directory", [&] { fs::create_directory(path); }, " is a directory, not a node's socket: remove it"},
    };
    for (const Case& c : cases) {
        c.make();
        AttachServer rival(dir, socketPeerCredential);
        EXPECT_EQ(rival.listenAs(5), path + c.said) << c.what;
        // symlink_status looks at the link itself; exists(path) would follow it to a target that
        // is not there and answer false.
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << c.what << ": never removed by the door";
        fs::remove(path);
    }
}

// A refusal found once the session runs is kept for the end, when the sysop's terminal is
// back: written at once, it would land in the middle of the drawn screen.
TEST_F(AttachServerTest, ARefusalFoundDuringTheSessionIsKeptForTheEnd) {
    // Standard error goes into a pipe while the rival finds node 4 taken by the fixture's server.
    // The first flush keeps earlier text out of the pipe, the second gets whatever the rival wrote
    // into it before the old descriptor returns.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fflush(stderr);
    int savedStderr = dup(2);
    dup2(pipeFds[1], 2);
    AttachServer rival(dir, socketPeerCredential);
    rival.service(now, {});
    fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    close(pipeFds[1]);
    // Keeps read from waiting if a write end were still open; an empty pipe gives 0 or -1, and
    // both pass.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    char buf[256];
    EXPECT_LE(read(pipeFds[0], buf, sizeof buf), 0) << "written on standard error during the session";
    close(pipeFds[0]);
    EXPECT_NE(rival.notice().find("attaching to this node is off: "), std::string::npos);
    EXPECT_NE(rival.notice().find("another door runs as node 4"), std::string::npos);
}

TEST_F(AttachServerTest, TheSocketIsReplacedWhenStaleAndRemovedAtTheEnd) {
    std::string path = server->socketPath();
    AttachServer rival(dir, socketPeerCredential);
    EXPECT_NE(rival.listenAs(4).find("another door runs as node 4"), std::string::npos)
        << "a live node is not taken over";
    server.reset();
    EXPECT_FALSE(fs::exists(path));
    // A door killed outright leaves its socket behind; the next one on that node takes it.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(stale);
    ASSERT_TRUE(fs::exists(path));
    AttachServer next(dir, socketPeerCredential);
    EXPECT_EQ(next.listenAs(4), "");
    // A connection to the stale socket would be refused, so connecting proves that a live one has
    // taken over its path.
    TestConsole console(path);
    EXPECT_TRUE(console.connected);
}

TEST_F(AttachServerTest, TheShellRunsOnTheConsoleAndTheDoorWaitsForIt) {
    TestConsole console(server->socketPath());
    // This also takes the first picture off the stream, so the next message read is the shell
    // order.
    answerTo(console, Kind::attach);
    // runShell waits for the answer in this same thread, so the answer has to be in the socket
    // beforehand. A payload of 0 makes it return true, 1 makes it return false.
    console.send(Kind::shellDone, "0");  // answered at once, as a shell that exits
    EXPECT_TRUE(server->runShell("/srv/door"));
    auto order = console.next();
    ASSERT_TRUE(order);
    EXPECT_EQ(order->kind, Kind::shell);
    EXPECT_EQ(order->payload, "/srv/door");
    console.send(Kind::shellDone, "1");
    EXPECT_FALSE(server->runShell("/srv/door")) << "a shell that could not start";
    close(console.fd);
    console.fd = -1;
    EXPECT_TRUE(server->runShell("/srv/door")) << "a console gone: its shell is over";
    EXPECT_FALSE(server->attached());
}

}  // namespace
}  // namespace vellumet
