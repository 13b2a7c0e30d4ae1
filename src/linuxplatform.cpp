#include "linuxplatform.h"

#include <unistd.h>

#include <cstdio>

#include "console/attachserver.h"
#include "console/terminalconsole.h"
#include "console/terminalkeyboard.h"
#include "frame/watchlist.h"
#include "line/callerline.h"
#include "platform/pollwaiter.h"
#include "platform/posixprocesses.h"
#include "platform/realclock.h"

namespace vellumet {

namespace {

// Where in each second this process wakes: spread by the process id over the first 800 ms,
// so doors started one after another (consecutive ids) wake 389 ms apart, leaving the rest
// of the second for the checks to run before it ends.
int wakeOffsetOf(pid_t pid) { return static_cast<int>(pid % 800 * 389 % 800); }

}  // namespace

// Builds the layers in dependency order: the waiter needs the clock.
LinuxPlatform::LinuxPlatform(bool callerOnStdio) {
    clock = std::make_unique<RealClock>();
    lineMaker = std::make_unique<CallerLineMaker>();
    // Before the console takes the terminal, so that a refused socket directory is told
    // where the sysop can read it.
    std::unique_ptr<AttachServer> server = AttachServer::open(callerOnStdio);
    attachServer_ = server.get();
    attach = std::move(server);
    console = makeLocalConsole(callerOnStdio);
    keyboard = makeLocalKeyboard(console->terminalFd() >= 0);
    processes = std::make_unique<PosixProcessRunner>();
    files = std::make_unique<PosixFiles>();
    waiter = std::make_unique<PollWaiter>(clock.get(), watchLineAndSysop);

    setPlatform(Platform{.clock = clock.get(),
                         .console = console.get(),
                         .keyboard = keyboard.get(),
                         .lineMaker = lineMaker.get(),
                         .processes = processes.get(),
                         .files = files.get(),
                         .waiter = waiter.get(),
                         .attach = attach.get(),
                         .wakeOffsetMillis = wakeOffsetOf(getpid())});
}

// Uninstalls first so nothing reaches a destroyed layer; the keyboard and console then
// give the terminal back in its normal mode, and the line maker closes any line still open.
LinuxPlatform::~LinuxPlatform() {
    setPlatform(Platform{});
    std::string notice = attachServer_ != nullptr ? attachServer_->notice() : std::string();
    attach.reset();  // the socket is removed on every way out
    attachServer_ = nullptr;
    waiter.reset();
    keyboard.reset();
    console.reset();
    lineMaker.reset();
    if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
}

}  // namespace vellumet
