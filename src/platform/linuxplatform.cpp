#include "platform/linuxplatform.h"

#include "line/callerline.h"
#include "platform/pollwaiter.h"
#include "platform/posixprocesses.h"
#include "platform/realclock.h"
#include "platform/terminalconsole.h"
#include "platform/terminalkeyboard.h"

namespace vellumet {

// Builds the layers in dependency order: the waiter needs the clock and the keyboard.
LinuxPlatform::LinuxPlatform(bool callerOnStdio) {
    clock = std::make_unique<RealClock>();
    lineMaker = std::make_unique<CallerLineMaker>();
    console = makeLocalConsole(callerOnStdio);
    keyboard = makeLocalKeyboard(console->terminalFd() >= 0);
    processes = std::make_unique<PosixProcessRunner>();
    files = std::make_unique<PosixFiles>();
    waiter = std::make_unique<PollWaiter>(clock.get(), keyboard.get());

    setPlatform(Platform{.clock = clock.get(),
                         .console = console.get(),
                         .keyboard = keyboard.get(),
                         .lineMaker = lineMaker.get(),
                         .processes = processes.get(),
                         .files = files.get(),
                         .waiter = waiter.get()});
}

// Uninstalls first so nothing reaches a destroyed layer; the keyboard and console then
// give the terminal back in its normal mode, and the line maker closes any line still open.
LinuxPlatform::~LinuxPlatform() {
    setPlatform(Platform{});
    waiter.reset();
    keyboard.reset();
    console.reset();
    lineMaker.reset();
}

}  // namespace vellumet
