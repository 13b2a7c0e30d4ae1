// The door's side of an attached sysop console: a running node offers its local screen to
// a console on another terminal (vellumet --attach N) and takes the sysop's keys from it.
#pragma once
#include <poll.h>

#include <cstddef>
#include <string>

#include "console/screenmodel.h"
#include "platform/waiter.h"

namespace vellumet {

// What `vellumet --list` shows of a running node.
struct NodeSummary {
    int nodeNumber = 0;  // names the socket; not sent in the list answer
    std::string userName;
    int minutesLeft = 0;
    int idleSeconds = 0;
    std::string charset;  // what the caller's terminal is sent: "CP437" or "UTF-8"; empty when not known
};

class AttachPoint {
public:
    virtual ~AttachPoint() = default;
    // Fills `fds` with the descriptors a wait should watch; returns how many (at most `room`).
    virtual size_t pollFds(pollfd* fds, size_t room) const = 0;
    // Takes new connections, answers list queries and reads the console's keys, on the
    // descriptors `wait` says may be ready; never blocks.
    virtual void service(const NodeSummary& now, const WaitReport& wait) = 0;
    // The next key from the attached console in readKey format; empty when none.
    virtual std::string readKey() = 0;
    // True when a key the console sent has been taken off its socket and not read yet.
    virtual bool hasKey() const = 0;
    // Offers the screen: a whole picture to a new or backed-up console, else the changes.
    virtual void publish(const ScreenModel& screen) = 0;
    // True while a console is attached.
    virtual bool attached() const = 0;
    // Has the attached console run the sysop's shell on its own terminal, starting in
    // `workingDir`, and waits until it ends. False when the console could not start it; a
    // console that goes away meanwhile counts as a shell that ended.
    virtual bool runShell(const std::string& workingDir) = 0;
};

}  // namespace vellumet
