// The card download over a real line: the door runs in a child process on one end of a
// pty, as on a serial port, and lrzsz's receivers on the other end take the card file by
// Xmodem, Ymodem and Zmodem.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/cardfile.h"
#include "door/cardscreens.h"
#include "dropfiles/session.h"
#include "frame/errors.h"
#include "frame/hgrove.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/pollwaiter.h"
#include "platform/posixprocesses.h"
#include "platform/realclock.h"
#include "platform/serialline.h"
#include "platform/signals.h"
#include "serial/serial.h"

namespace vellumet {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int stepMillis = 10'000;      // any one screen step
constexpr int transferMillis = 20'000;  // one whole transfer

const std::string menuPrompt = "To Proceed With Download: ";

// The sysop is not at the keyboard in this test.
class NoKeys : public Keyboard {
public:
    std::string readKey() override { return {}; }
    int pollFd() const override { return -1; }
};

// The door's side: a remote session on the pty slave, the download screen, then exit.
[[noreturn]] void runDoorSide(const fs::path& dir) {
    if (::chdir(dir.c_str()) != 0) ::_exit(2);
    RealClock clock;
    SerialLine line;
    NoKeys keys;
    HeadlessConsole console;
    PosixProcessRunner runner;
    PosixFiles files;
    PollWaiter waiter(&clock, &line, &keys);
    Platform p;
    p.clock = &clock;
    p.console = &console;
    p.keyboard = &keys;
    p.line = &line;
    p.processes = &runner;
    p.files = &files;
    p.waiter = &waiter;
    setPlatform(p);
    signals::install();

    // Start-up can only build a local session so far; it sets the clock fields and the
    // time accounting, and the session is then turned into a caller's on COM1.
    resetSession();
    frame().commandLine = "LOCAL";
    startDoor();
    DoorSession& s = session();
    s.callerBaud = s.portBaud = "38400";
    s.localMode = 0;
    s.comPort = 1;
    s.firstName = "Tester";
    Int16 status = 0;
    serialInit(1, status, 0, 0, 0, 3, 0);
    if (status != fossilSignature) ::_exit(3);
    int code = 0;
    try {
        cardDownload();
    } catch (const DoorExit&) {
        code = 4;
    } catch (const DoorError&) {
        code = 5;
    } catch (...) {
        code = 6;
    }
    serialClose();
    ::_exit(code);
}

// Milliseconds left until `deadline`, never below zero.
int millisLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads from the caller's end until `needle` has arrived (true) or time is up (false).
// `pending` holds what has been read and not yet matched: a match takes everything up to
// its end out of it, so the next wait looks only at what came after.
bool readUntil(int fd, const std::string& needle, int timeoutMillis, std::string& pending) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
        size_t at = pending.find(needle);
        if (at != std::string::npos) {
            pending.erase(0, at + needle.size());
            return true;
        }
        pollfd pfd{fd, POLLIN, 0};
        int left = millisLeft(deadline);
        if (left == 0 || ::poll(&pfd, 1, left) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
    }
}

// Reads and drops what arrives until the line has been quiet for `quietMillis`.
void drain(int fd, int quietMillis, int limitMillis) {
    auto deadline = Clock::now() + std::chrono::milliseconds(limitMillis);
    char buf[4096];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        int wait = std::min(quietMillis, millisLeft(deadline));
        if (wait == 0 || ::poll(&pfd, 1, wait) <= 0 || ::read(fd, buf, sizeof buf) <= 0) return;
    }
}

// Waits for a child with a time limit; kills it when the limit passes. Returns the
// wait status, or -1 on time-out.
int waitFor(pid_t pid, int timeoutMillis) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd pfd{pidfd, POLLIN, 0};
        int ready = ::poll(&pfd, 1, timeoutMillis);
        ::close(pidfd);
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Writes every byte to a descriptor that may take them in pieces.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool onPath(const char* name) { return PosixProcessRunner().onPath(name); }

struct Protocol {
    const char* key;                    // the download menu's choice
    std::vector<std::string> receiver;  // lrzsz's receiving program and its arguments
};

class TransferTest : public ::testing::Test {
protected:
    fs::path root;
    int master = -1;
    pid_t door = -1;

    void SetUp() override {
        for (const char* program : {"sx", "sb", "sz", "rx", "rb", "rz"})
            if (!onPath(program))
                GTEST_SKIP() << "lrzsz's " << program << " is not on PATH (Debian package lrzsz)";
        char pattern[] = "/tmp/vellumet-transfer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directory(root / "door");
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        ::setenv("VELLUMET_COM1", ::ptsname(master), 1);
    }

    void TearDown() override {
        ::unsetenv("VELLUMET_COM1");
        if (door > 0) waitFor(door, 0);
        if (master >= 0) ::close(master);
        if (!root.empty()) fs::remove_all(root);
    }

    // A card file of three cards, 1024 bytes each. Xmodem carries no file length and fills
    // its last block, so only a file of whole blocks can arrive byte-identical by all three
    // protocols. The box characters above 127 and the CR LF line ends show that the line
    // passes every byte unchanged.
    std::string writeCardFile() {
        std::string bytes;
        for (int i = 1; i <= 3; ++i) {
            BusinessCard card{"Copiers/Computers", "Sales And Service", "Card Number " + std::to_string(i),
                              "212 Oak Lane", "Linden, Ks. 67001", "Walter J. Pimsby", "(555) 201-7788",
                              "We Fix What Others Cannot: Copiers, Computers, Printers And Fax Units.",
                              "Open Six Days A Week. Call For A Free Estimate Or Visit Our Showrooms!"};
            for (const Text& line : formatCardLines(card)) bytes += line + "\r\n";
        }
        std::ofstream(root / "door" / cardFileName, std::ios::binary) << bytes;
        return bytes;
    }

    // Runs a receiver in `dir` and relays between it and the caller's end of the line until
    // it has finished; returns its wait status, or -1 when it took too long. The receiver
    // gets a socket, not the pty: lrzsz resets and flushes its terminal on the way out, which
    // could eat the menu the door draws once its sender is done. Everything the door sends
    // meanwhile is also kept in `fromDoor`, so that menu is never lost.
    int receive(const std::vector<std::string>& argv, const fs::path& dir, std::string& fromDoor) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            int log = ::open("receiver.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(pair[1], 0);
            ::dup2(pair[1], 1);
            if (log >= 0) ::dup2(log, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(pair[1]);
        bool finished = relayUntilClosed(pair[0], fromDoor, Clock::now() + std::chrono::milliseconds(transferMillis));
        ::close(pair[0]);
        return pid < 0 ? -1 : waitFor(pid, finished ? stepMillis : 0);
    }

    // Copies bytes both ways between the line and the receiver's socket until the receiver
    // closes it (true) or the deadline passes (false).
    bool relayUntilClosed(int receiver, std::string& fromDoor, Clock::time_point deadline) {
        char buf[4096];
        for (;;) {
            pollfd fds[2] = {{master, POLLIN, 0}, {receiver, POLLIN, 0}};
            int left = millisLeft(deadline);
            if (left == 0 || ::poll(fds, 2, left) <= 0) return false;
            if (fds[0].revents & POLLIN) {
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) {
                    fromDoor.append(buf, static_cast<size_t>(n));
                    ::send(receiver, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
                }
            }
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(receiver, buf, sizeof buf);
                if (n <= 0) return true;
                if (!writeAll(master, buf, static_cast<size_t>(n))) return false;
            }
        }
    }
};

TEST_F(TransferTest, EachProtocolDeliversTheCardFileAndTheMenuReturns) {
    const std::string sent = writeCardFile();
    ASSERT_EQ(sent.size(), 3u * 1024u);
    door = ::fork();
    ASSERT_GE(door, 0);
    if (door == 0) runDoorSide(root / "door");

    const Protocol protocols[] = {
        {"1", {"rx", "-b", "RECEIVED"}},
        {"2", {"rb", "-b"}},
        {"3", {"rz", "-b"}},
    };
    std::string seen;  // the caller's screen output not yet looked at
    ASSERT_TRUE(readUntil(master, menuPrompt, stepMillis, seen)) << "no download menu:\n" << seen;
    for (const Protocol& p : protocols) {
        SCOPED_TRACE(p.receiver[0]);
        ASSERT_EQ(::write(master, p.key, 1), 1);
        ASSERT_TRUE(readUntil(master, "Preparing To Send VELLUMET.DAT Now!", stepMillis, seen)) << seen;
        ASSERT_TRUE(readUntil(master, "to Continue", stepMillis, seen)) << seen;
        ASSERT_EQ(::write(master, "\r", 1), 1);
        drain(master, 150, 1000);

        fs::path dir = root / p.receiver[0];
        fs::create_directory(dir);
        seen.clear();
        int status = receive(p.receiver, dir, seen);
        ASSERT_NE(status, -1) << "the receiver did not finish in time:\n" << contentsOf(dir / "receiver.log");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "receiver status " << status << ":\n" << contentsOf(dir / "receiver.log");

        std::vector<fs::path> received;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename() != "receiver.log") received.push_back(entry.path());
        ASSERT_EQ(received.size(), 1u) << contentsOf(dir / "receiver.log");
        EXPECT_TRUE(contentsOf(received[0]) == sent) << received[0] << " differs from the card file";

        ASSERT_TRUE(readUntil(master, " Business Card Download Menu ", stepMillis, seen))
            << "the download menu was not drawn again:\n" << seen;
        ASSERT_TRUE(readUntil(master, menuPrompt, stepMillis, seen)) << seen;
    }
    ASSERT_EQ(::write(master, "Q", 1), 1);
    int status = waitFor(door, stepMillis);
    door = -1;
    ASSERT_NE(status, -1) << "the door did not leave the download screen";
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: line not opened, 4: the door ended, 5/6: a failure";
}

}  // namespace
}  // namespace vellumet
