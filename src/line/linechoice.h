// Which line the caller is on, decided from the command line and from what the BBS handed
// over, not from what a drop file claims: DOOR32.SYS line 1 is written differently by every
// package, so the descriptor on line 2 is looked at itself.
#pragma once
#include <string>

#include "line/linedescription.h"

namespace vellumet {

enum class DescriptorKind { notOpen, socket, terminal, other };

// What an open descriptor is, by fstat and isatty.
DescriptorKind descriptorKind(int fd);

// A connection to 127.0.0.1:`port` (close-on-exec), for a BBS that has the door connect to
// it; -1 with errno when none is made.
int connectToLocalPort(int port);

// What start-up knows when it chooses.
struct LineFacts {
    bool stdioSwitch = false;  // "/STDIO" on the command line
    bool rawSwitch = false;    // "/RAW" on the command line
    bool bbsRelays = false;    // the BBS's environment shows it relays the socket (SBBSNODE)
    bool door32 = false;       // the drop file is DOOR32.SYS
    int commType = 0;          // DOOR32.SYS line 1: 0 local, 1 serial, 2 telnet
    int descriptor = -1;       // DOOR32.SYS line 2
    bool consoleOnStdio = false;  // the sysop's screen is drawn on the door's own terminal
    // "/CONNECT=PORT": the port (0 when the word named none), -1 when not given; and the
    // connection start-up made to it, -1 when it could not.
    int connectPort = -1;
    int connection = -1;
    int connectErrno = 0;  // why the connection could not be made
};

struct LineChoice {
    LineDescription lineDescription;  // the line to open; LineKind::serial with no descriptor: the COM port
    bool local = false;    // no caller on any line: a local session, as the BBS says
    std::string refusal;   // not empty: the named descriptor cannot be used, and why
};

LineChoice decideCallerLine(const LineFacts& facts, DescriptorKind (*kindOf)(int) = descriptorKind);

}  // namespace vellumet
