#include "line/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "line/line.h"
#include "platform/signals.h"

namespace vellumet {

namespace {

// A carrier watch that no byte wakes, such as DCD dropping on a quiet serial line, is
// looked at this often.
constexpr int carrierRecheckMillis = 1000;
// Reads of the child's output are this large; no more is read while a read's worth is
// still waiting for the caller, so the relay's memory stays flat however fast the child.
constexpr size_t chunkBytes = 65536;
// The child's output pipe is made this large (the most an unprivileged process may ask
// for by default): a sender then runs ahead while the relay sends, and each round of
// poll, read and send moves more.
constexpr int childPipeBytes = 1024 * 1024;
// Output the caller takes none of for this long means the caller has gone.
constexpr auto outputStall = std::chrono::seconds(60);

void setNonBlocking(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The state of one relay: what the caller sent that the child has not taken yet.
struct Relay {
    Line& line;
    int toChild, fromChild;
    std::string forChild;

    // Everything the line has waiting goes to the child's queue.
    void takeFromCaller() {
        for (int b = line.readByte(); b >= 0; b = line.readByte()) forChild += static_cast<char>(b);
    }

    // As much of the queue as the child's pipe takes now; a child that stopped reading
    // loses what it would not have read anyway.
    void giveToChild() {
        while (!forChild.empty() && toChild >= 0) {
            ssize_t n = ::write(toChild, forChild.data(), forChild.size());
            if (n > 0) {
                forChild.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            closeFd(toChild);
            forChild.clear();
        }
    }

    // One read of the child's output, handed to the line whole. False once the child has
    // closed its output or the line is gone.
    bool passToCaller(char* buffer) {
        ssize_t n = ::read(fromChild, buffer, chunkBytes);
        if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        return line.send(std::string_view(buffer, static_cast<size_t>(n))) && line.pushOutput();
    }
};

// Writes what is left of the child's output, as long as the caller keeps taking it.
void finishOutput(Line& line) {
    auto lastOutput = std::chrono::steady_clock::now();
    for (size_t left = line.pendingOutput(); left > 0 && line.pushOutput();) {
        size_t now = line.pendingOutput();
        auto t = std::chrono::steady_clock::now();
        if (now < left) lastOutput = t;
        left = now;
        if (left == 0 || signals::stopPending() || t - lastOutput >= outputStall || line.outputFd() < 0) return;
        pollfd fds[2] = {{line.outputFd(), POLLOUT, 0}, {signals::wakeFd(), POLLIN, 0}};
        if (::poll(fds, signals::wakeFd() >= 0 ? 2 : 1, carrierRecheckMillis) > 0) signals::drainWakeFd();
    }
}

}  // namespace

bool relayThroughLine(Line& line, int toChild, int fromChild) {
    setNonBlocking(toChild);
    setNonBlocking(fromChild);
    ::fcntl(fromChild, F_SETPIPE_SZ, childPipeBytes);  // a smaller pipe only costs rounds
    Relay r{line, toChild, fromChild, {}};
    std::string buffer(chunkBytes, '\0');
    bool childDone = false, callerGone = false;
    auto lastOutput = std::chrono::steady_clock::now();
    size_t outputLeft = line.pendingOutput();
    bool lineHungUp = false;
    // What the screen left in the line's buffer goes first, before the child's bytes.
    callerGone = !line.pushOutput();
    auto carrierAskedAt = std::chrono::steady_clock::now();
    while (!childDone && !callerGone) {
        // The carrier is asked once a second, and whenever the line's descriptor reports a
        // hang-up: asking on every pass would cost a system call per chunk relayed.
        auto now = std::chrono::steady_clock::now();
        bool askCarrier = now - carrierAskedAt >= std::chrono::milliseconds(carrierRecheckMillis) || lineHungUp;
        if (askCarrier) carrierAskedAt = now;
        if (signals::stopPending() || (askCarrier && line.carrierLost())) {
            // A stop is the frame's to act on; the child gets the same end either way.
            callerGone = true;
            break;
        }
        lineHungUp = false;
        size_t waiting = line.pendingOutput();
        if (waiting == 0 || waiting < outputLeft) lastOutput = now;
        outputLeft = waiting;
        if (now - lastOutput >= outputStall) {
            callerGone = true;
            break;
        }
        pollfd fds[5];
        nfds_t n = 0;
        int childAt = -1, lineAt = -1, outAt = -1;
        if (waiting < chunkBytes) {
            childAt = static_cast<int>(n);
            fds[n++] = pollfd{r.fromChild, POLLIN, 0};
        }
        if (waiting > 0 && line.outputFd() >= 0) {
            outAt = static_cast<int>(n);
            fds[n++] = pollfd{line.outputFd(), POLLOUT, 0};
        }
        if (line.pollFd() >= 0) {
            lineAt = static_cast<int>(n);
            fds[n++] = pollfd{line.pollFd(), POLLIN, 0};
        }
        if (!r.forChild.empty() && r.toChild >= 0) fds[n++] = pollfd{r.toChild, POLLOUT, 0};
        int wakeAt = -1;
        if (signals::wakeFd() >= 0) {
            wakeAt = static_cast<int>(n);
            fds[n++] = pollfd{signals::wakeFd(), POLLIN, 0};
        }
        int ready = ::poll(fds, n, carrierRecheckMillis);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (wakeAt >= 0 && fds[wakeAt].revents) signals::drainWakeFd();
        for (int at : {lineAt, outAt})
            if (at >= 0 && (fds[at].revents & (POLLHUP | POLLERR | POLLNVAL))) lineHungUp = true;
        if (outAt >= 0 && fds[outAt].revents && !line.pushOutput()) {
            callerGone = true;
            break;
        }
        if (lineAt >= 0 && fds[lineAt].revents) r.takeFromCaller();
        if (!r.forChild.empty()) r.giveToChild();
        if (childAt >= 0 && fds[childAt].revents && !r.passToCaller(buffer.data())) {
            // The child closed its output (it is done), or the line failed under a send.
            callerGone = line.carrierLost();
            childDone = true;
        }
    }
    // What the child sent last (a sender's closing "OO") reaches the caller before the
    // door goes on; what the caller sent last (a receiver's final acknowledgements) still
    // reaches a child that reads it before it exits.
    if (!callerGone) finishOutput(line);
    r.takeFromCaller();
    r.giveToChild();
    closeFd(r.toChild);
    closeFd(r.fromChild);
    return callerGone;
}

}  // namespace vellumet
