// Running outside programs (the transfer program, the sysop's shell) and waiting for them.
#pragma once
#include <string>
#include <vector>

#include "platform/waiter.h"

namespace vellumet {

// What a relayed child's pipes are pumped through: the caller's line, when a child cannot be
// given the line's descriptor (a telnet socket, whose bytes need escaping both ways).
struct ChildStdio;
class ChildRelay {
public:
    virtual ~ChildRelay() = default;
    // Moves the child's output on `fromChild` to the caller and the caller's bytes to
    // `toChild` until the child is done, the caller has gone or `how` says the child is to
    // stop; closes both. True when the child is to be ended.
    virtual bool pump(int toChild, int fromChild, const ChildStdio& how) = 0;
};

// Where a child program's standard input, output and error go.
struct ChildStdio {
    int in = -1, out = -1, err = -1;  // a descriptor each; -1 keeps the door's own
    // When set, the child gets pipes instead, and the door pumps them through this relay
    // until the child is done or the carrier is lost (a telnet line, which the child's
    // bytes must pass through to be escaped). Its standard error stays the door's.
    ChildRelay* relayThrough = nullptr;
    // While the child runs the door still watches: asked once a second and whenever input
    // of a kind in `wakeFor` (the sysop's keys) arrives, true ends the child as the
    // caller's going does (SIGHUP, SIGKILL a second later). Null: only the caller's going
    // and a stop signal end it.
    bool (*mustStop)() = nullptr;
    unsigned wakeFor = waitNothing;
    // A transfer: once neither the child nor the caller has moved a byte for stallMillis,
    // the child is ended. A child given the line itself shows its progress in its own reads
    // and writes.
    bool endsWhenStalled = false;
    // The sysop's shell on the sysop's own terminal: Ctrl+C and Ctrl+\ there are the
    // shell's, so the door ignores SIGINT and SIGQUIT meanwhile. Otherwise they end the
    // child and the door.
    bool interruptsForChild = false;

    ChildStdio() = default;
    // One descriptor for all three, or -1 for the door's own: how a line or a terminal is
    // handed to a child whole.
    ChildStdio(int fd) : in(fd), out(fd), err(fd) {}  // NOLINT: implicit on purpose
    static ChildStdio relayed(ChildRelay* relay) {
        ChildStdio s;
        s.relayThrough = relay;
        return s;
    }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs argv[0] (looked up on PATH) with the given arguments in the working directory,
    // with its standard I/O connected as `stdio` says, and waits for it. Returns its exit
    // status, or -1 when it could not be started.
    virtual int run(const std::vector<std::string>& argv, const ChildStdio& stdio) = 0;
    // True when an executable of this name is on PATH.
    virtual bool onPath(const std::string& name) = 0;
};

}  // namespace vellumet
