#include "line/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "line/line.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace vellumet {

namespace {

// The carrier and the child's rules, which no byte may wake (DCD dropping on a quiet serial
// line, the caller's time running out), are looked at this often.
constexpr int64_t recheckMillis = 1000;
// Reads of the child's output are this large; no more is read while a read's worth is
// still waiting for the caller, so the relay's memory stays flat however fast the child.
constexpr size_t chunkBytes = 65536;
// The child's output pipe is made this large (the most an unprivileged process may ask
// for by default): a sender then runs ahead while the relay sends, and each round of
// poll, read and send moves more.
constexpr int childPipeBytes = 1024 * 1024;

void setNonBlocking(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The state of one relay: what the caller sent that the child has not taken yet, and when
// a byte last moved either way.
struct Relay {
    Line& line;
    int toChild, fromChild;
    const ChildStdio& how;
    Clock& clock;
    std::string forChild{};
    int64_t lastProgress = clock.monotonicMillis();
    int64_t checkedAt = lastProgress;

    void progressed() { lastProgress = clock.monotonicMillis(); }

    // Everything the line has waiting goes to the child's queue.
    bool takeFromCaller() {
        size_t before = forChild.size();
        for (int b = line.readByte(); b >= 0; b = line.readByte()) forChild += static_cast<char>(b);
        if (forChild.size() == before) return false;
        progressed();
        return true;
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

    // Writes what the line takes now; false once the carrier is found gone.
    bool push() {
        size_t before = line.pendingOutput();
        if (!line.pushOutput()) return false;
        if (line.pendingOutput() < before) progressed();
        return true;
    }

    // One read of the child's output, handed to the line whole. False once the child has
    // closed its output or the line is gone.
    bool passToCaller(char* buffer) {
        ssize_t n = ::read(fromChild, buffer, chunkBytes);
        if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        return line.send(std::string_view(buffer, static_cast<size_t>(n))) && push();
    }

    // The rules that end the child however its bytes move: a stop signal, the carrier
    // (asked once a second, or when a wait woke with nothing to read: a hang-up), the
    // child's own rule, and a stall.
    bool mustEnd(bool wokeForNothing) {
        if (signals::stopPending()) return true;
        int64_t now = clock.monotonicMillis();
        if (how.endsWhenStalled && now - lastProgress >= stallMillis) return true;
        if (line.pendingOutput() > 0 && now - lastProgress >= stallMillis) return true;
        if (!wokeForNothing && now - checkedAt < recheckMillis) return false;
        checkedAt = now;
        return line.carrierLost() || (how.mustStop != nullptr && how.mustStop());
    }

    // The next moment a rule may hold: the next look at the carrier, or a stall's end.
    int64_t nextCheckAt() const {
        int64_t at = checkedAt + recheckMillis;
        if (how.endsWhenStalled || line.pendingOutput() > 0) at = std::min(at, lastProgress + stallMillis);
        return at;
    }
};

// Writes what is left of the child's output, as long as the caller keeps taking it and no
// rule ends the wait.
void finishOutput(Relay& r) {
    Waiter& waiter = timing().waiter;
    while (r.line.pendingOutput() > 0 && r.push() && r.line.pendingOutput() > 0) {
        if (r.mustEnd(false)) return;
        pollfd out{r.line.outputFd(), POLLOUT, 0};
        unsigned what = r.how.wakeFor | (out.fd < 0 ? waitLineOutput : waitNothing);
        waiter.waitUntilReady(r.nextCheckAt(), what, &out, out.fd < 0 ? 0 : 1);
    }
}

}  // namespace

bool relayThroughLine(Line& line, int toChild, int fromChild, const ChildStdio& how) {
    setNonBlocking(toChild);
    setNonBlocking(fromChild);
    Timing t = timing();
    Relay r{line, toChild, fromChild, how, t.clock};
    ::fcntl(fromChild, F_SETPIPE_SZ, childPipeBytes);  // a smaller pipe only costs rounds
    std::string buffer(chunkBytes, '\0');
    bool childDone = false;
    // What the screen left in the line's buffer goes first, before the child's bytes.
    bool endChild = !r.push();
    bool wokeForNothing = false;
    while (!childDone && !endChild) {
        if (r.mustEnd(wokeForNothing)) {
            endChild = true;
            break;
        }
        size_t waiting = line.pendingOutput();
        // The line's own descriptors are watched here; a line without them (a test's) is
        // the waiter's to watch.
        pollfd fds[4];
        size_t n = 0;
        int childAt = -1, toChildAt = -1, inAt = -1, outAt = -1;
        unsigned what = how.wakeFor;
        if (waiting < chunkBytes) {
            childAt = static_cast<int>(n);
            fds[n++] = pollfd{r.fromChild, POLLIN, 0};
        }
        if (!r.forChild.empty() && r.toChild >= 0) {
            toChildAt = static_cast<int>(n);
            fds[n++] = pollfd{r.toChild, POLLOUT, 0};
        }
        if (line.hasUnread()) what |= waitLine;  // the waiter returns at once
        if (line.pollFd() >= 0) {
            inAt = static_cast<int>(n);
            fds[n++] = pollfd{line.pollFd(), POLLIN, 0};
        } else {
            what |= waitLine;
        }
        if (waiting > 0 && line.outputFd() >= 0) {
            outAt = static_cast<int>(n);
            fds[n++] = pollfd{line.outputFd(), POLLOUT, 0};
        } else if (waiting > 0) {
            what |= waitLineOutput;
        }
        int64_t deadline = r.nextCheckAt();
        bool unread = line.hasUnread();
        t.waiter.waitUntilReady(deadline, what, fds, n);
        // Each descriptor is read or written only when it is ready: a pass costs no call
        // that could only fail. A line without descriptors is tried on every pass.
        auto ready = [&](int at) { return at < 0 || fds[at].revents != 0; };
        bool lineHungUp = false;
        for (int at : {inAt, outAt})
            if (at >= 0 && (fds[at].revents & (POLLHUP | POLLERR | POLLNVAL))) lineHungUp = true;
        bool moved = false;
        if (waiting > 0 && ready(outAt)) {
            size_t before = line.pendingOutput();
            if (!r.push()) {
                endChild = true;
                break;
            }
            moved = line.pendingOutput() < before;
        }
        if (unread || ready(inAt)) moved = r.takeFromCaller() || moved;
        if (!r.forChild.empty()) r.giveToChild();
        bool childReady = childAt >= 0 && fds[childAt].revents != 0;
        if (childReady && !r.passToCaller(buffer.data())) {
            // The child closed its output (it is done), or the line failed under a send.
            endChild = line.carrierLost();
            childDone = true;
        }
        bool childTook = toChildAt >= 0 && fds[toChildAt].revents != 0;
        wokeForNothing = lineHungUp || (!moved && !childReady && !childTook && t.clock.monotonicMillis() < deadline);
    }
    // What the child sent last (a sender's closing "OO") reaches the caller before the
    // door goes on; what the caller sent last (a receiver's final acknowledgements) still
    // reaches a child that reads it before it exits.
    if (!endChild) finishOutput(r);
    r.takeFromCaller();
    r.giveToChild();
    closeFd(r.toChild);
    closeFd(r.fromChild);
    return endChild;
}

}  // namespace vellumet
