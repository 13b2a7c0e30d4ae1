// The real platform layers of a door with no terminal of its own (the caller on the line,
// no sysop at the keyboard), installed for a test that runs the door in a child process.
#pragma once
#include "console/console.h"
#include "console/terminalkeyboard.h"
#include "frame/watchlist.h"
#include "line/callerline.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/pollwaiter.h"
#include "platform/processes.h"
#include "platform/realclock.h"
#include "platform/signals.h"

namespace vellumet::test {

struct HeadlessPlatform {
    RealClock clock;
    CallerLineMaker lines;
    NoKeyboard keys;
    HeadlessConsole console;
    PosixFiles files;
    PollWaiter waiter{&clock, watchLineAndSysop};

    // Installs the layers with `processes` running the children, and the signal handlers.
    explicit HeadlessPlatform(ProcessRunner& processes) {
        setPlatform(Platform{.clock = &clock,
                             .console = &console,
                             .keyboard = &keys,
                             .lineMaker = &lines,
                             .processes = &processes,
                             .files = &files,
                             .waiter = &waiter});
        signals::install();
    }
    HeadlessPlatform(const HeadlessPlatform&) = delete;
    HeadlessPlatform& operator=(const HeadlessPlatform&) = delete;
};

}  // namespace vellumet::test
