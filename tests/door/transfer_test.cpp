// The card download over a real line: the door runs in a child process on one end of a
// pty, as on a serial port, and lrzsz's receivers on the other end take the card file by
// Xmodem, Ymodem and Zmodem.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "frame/hgrove.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/posixprocesses.h"
#include "platform/signals.h"
#include "serial/serial.h"
#include "support/childwait.h"
#include "support/headlessplatform.h"
#include "support/callerline.h"

namespace vellumet {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::waitForExit;

constexpr int stepMillis = 60'000;       // any one screen step: generous, a loaded machine is slow
constexpr int transferMillis = 120'000;  // one whole transfer, likewise: the time is not under test

const std::string menuPrompt = "To Proceed With Download: ";

// Runs the transfer programs as the door does, and tells the test each time one has ended
// by writing a byte to `reportFd`.
class ReportingRunner : public ProcessRunner {
public:
    explicit ReportingRunner(int reportFd) : reportFd_(reportFd) {}
    int run(const std::vector<std::string>& argv, const ChildStdio& stdio) override {
        int status = real_.run(argv, stdio);
        char ended = 1;
        if (::write(reportFd_, &ended, 1) != 1) ::_exit(7);
        return status;
    }
    bool onPath(const std::string& name) override { return real_.onPath(name); }

private:
    PosixProcessRunner real_;
    int reportFd_;
};

// The door's side: a remote session on the pty slave, the download screen, then exit.
[[noreturn]] void runDoorSide(const fs::path& dir, int senderEndedFd) {
    if (::chdir(dir.c_str()) != 0) ::_exit(2);
    ReportingRunner runner(senderEndedFd);
    test::HeadlessPlatform layers(runner);

    // Start-up can only build a local session so far; it sets the clock fields and the
    // time accounting, and the session is then turned into a caller's on COM1.
    resetSession();
    frame().commandLine = commandLineOf("LOCAL");
    startDoor();
    DoorSession& s = session();
    s.callerBaud = s.portBaud = "38400";
    s.localMode = 0;
    s.comPort = 1;
    s.firstName = "Tester";
    if (test::openCallerOnCom1() != fossilSignature) ::_exit(3);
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

struct TransferProtocol {
    const char* key;                    // the download menu's choice
    std::vector<std::string> receiver;  // lrzsz's receiving program and its arguments
};

class TransferTest : public ::testing::Test {
protected:
    fs::path root;
    int master = -1;
    int senderEnded[2] = {-1, -1};  // the door's side reports each sender's end here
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
        ASSERT_EQ(::pipe2(senderEnded, O_CLOEXEC), 0);
    }

    void TearDown() override {
        ::unsetenv("VELLUMET_COM1");
        if (door > 0) waitForExit(door, 0);
        if (master >= 0) ::close(master);
        for (int fd : senderEnded)
            if (fd >= 0) ::close(fd);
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
    // both it and the door's sender have ended; returns its wait status, or -1 when it took
    // too long. The receiver is behind pipes, as a terminal program runs it: lrzsz sets the
    // modes of its terminal and flushes it both ways on the way out, which on the line's own
    // pty would act on the door's side too, dropping the receiver's last acknowledgement or
    // the menu the door draws once its sender is done; on a pipe they do nothing.
    // Everything the door sends meanwhile is also kept in `fromDoor`.
    int receive(const std::vector<std::string>& argv, const fs::path& dir, std::string& fromDoor) {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0) return -1;
        if (::pipe2(output, O_CLOEXEC) != 0) return -1;
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            int log = ::open("receiver.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            if (log >= 0) ::dup2(log, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        int toReceiver = input[1];
        // A receiver that has ended makes a write to its pipe fail, which must not end the test.
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
        bool finished = pid > 0 && relay(toReceiver, output[0], fromDoor,
                                         Clock::now() + std::chrono::milliseconds(transferMillis));
        ::sigaction(SIGPIPE, &previous, nullptr);
        ::close(output[0]);
        if (toReceiver >= 0) ::close(toReceiver);
        return pid < 0 ? -1 : waitForExit(pid, finished ? stepMillis : 0);
    }

    // Passes what the door sends to the receiver's input and what the receiver writes to
    // the door, until the receiver has closed its output and the door's side has reported
    // its sender's end (true), or the deadline passes (false). Once the sender has ended,
    // the receiver's input is hung up and what it still writes is dropped: lrzsz's senders
    // flush their terminal on the way out too, which can drop their last bytes (Zmodem's
    // closing "OO"), and a receiver still waiting for those repeats its ZFIN frame, which
    // the door's menu would take as keys.
    bool relay(int& toReceiver, int fromReceiver, std::string& fromDoor, Clock::time_point deadline) {
        char buf[4096];
        bool senderDone = false, receiverDone = false;
        while (!senderDone || !receiverDone) {
            pollfd fds[3] = {{senderEnded[0], POLLIN, 0}, {master, POLLIN, 0}, {fromReceiver, POLLIN, 0}};
            int left = millisLeft(deadline);
            if (left == 0 || ::poll(fds, receiverDone ? 1 : 3, left) <= 0) return false;
            if (!senderDone && ended(fds[0])) {
                senderDone = true;
                ::close(toReceiver);
                toReceiver = -1;
            }
            if (receiverDone) continue;
            if (fds[1].revents & POLLIN) {
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) fromDoor.append(buf, static_cast<size_t>(n));
                // Bytes read after the sender ended are the door's, not the transfer's.
                if (n > 0 && toReceiver >= 0 && !senderHasEnded())
                    writeAll(toReceiver, buf, static_cast<size_t>(n));
            }
            if (fds[2].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(fromReceiver, buf, sizeof buf);
                if (n <= 0)
                    receiverDone = true;
                else if (!senderDone && !writeAll(master, buf, static_cast<size_t>(n)))
                    return false;
            }
        }
        return true;
    }

    // Takes the door side's report that its sender has ended, when poll found one.
    bool ended(const pollfd& report) {
        char byte;
        return (report.revents & POLLIN) && ::read(senderEnded[0], &byte, 1) == 1;
    }

    // Whether a report of the sender's end is waiting (it stays for the relay to take).
    bool senderHasEnded() {
        pollfd report{senderEnded[0], POLLIN, 0};
        return ::poll(&report, 1, 0) > 0;
    }
};

TEST_F(TransferTest, EachProtocolDeliversTheCardFileAndTheMenuReturns) {
    const std::string sent = writeCardFile();
    ASSERT_EQ(sent.size(), 3u * 1024u);
    door = ::fork();
    ASSERT_GE(door, 0);
    if (door == 0) runDoorSide(root / "door", senderEnded[1]);

    const TransferProtocol protocols[] = {
        {"1", {"rx", "-b", "RECEIVED"}},
        {"2", {"rb", "-b"}},
        {"3", {"rz", "-b"}},
    };
    std::string seen;  // the caller's screen output not yet looked at
    ASSERT_TRUE(readUntil(master, menuPrompt, stepMillis, seen)) << "no download menu:\n" << seen;
    for (const TransferProtocol& p : protocols) {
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
    int status = waitForExit(door, stepMillis);
    door = -1;
    ASSERT_NE(status, -1) << "the door did not leave the download screen:\n" << seen;
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: line not opened, 4: the door ended, 5/6: a failure, 7: no report";
}

}  // namespace
}  // namespace vellumet
