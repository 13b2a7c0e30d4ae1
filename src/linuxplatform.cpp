#include "linuxplatform.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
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

// Gives the kernel back the stack's pages below the caller's frame. Curses reads the
// terminal's description into 32 KB on the stack, which stay resident once it returns and
// which nothing a session at its menu does reaches again: on a machine of many nodes with
// a console, each node kept its own copy of them.
void releaseStackBelowCaller() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    int got = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (got != 0) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Two pages under this frame stay, for the calls that follow this one.
    uintptr_t below = (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) & ~(page - 1)) - 2 * page;
    uintptr_t bottom = (reinterpret_cast<uintptr_t>(low) + page - 1) & ~(page - 1);
    // Most of the range lies below the stack's mapping, which makes the call fail with
    // ENOMEM after it has let go of the mapped part.
    if (below > bottom) madvise(reinterpret_cast<void*>(bottom), below - bottom, MADV_DONTNEED);
}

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
    releaseStackBelowCaller();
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
