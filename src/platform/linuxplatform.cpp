#include "platform/linuxplatform.h"

#include "platform/pollwaiter.h"
#include "platform/posixprocesses.h"
#include "platform/realclock.h"
#include "platform/serialline.h"

#include "platform/terminalconsole.h"
#include "platform/terminalkeyboard.h"
#include "platform/textutil.h"

namespace vellumet {

// Only the serial device kind exists so far; "/STDIO" and the telnet socket come later.
CallerLine makeCallerLine(const std::string& upperCommandLine) {
    (void)upperCommandLine;
    return CallerLine{std::make_unique<SerialLine>(), false};
}

// Builds the layers in dependency order: the waiter needs the line and the keyboard.
LinuxPlatform::LinuxPlatform(const std::string& commandLine) {
    CallerLine caller = makeCallerLine(upperCased(commandLine));
    clock = std::make_unique<RealClock>();
    line = std::move(caller.line);
    console = makeLocalConsole(caller.onStdio);
    keyboard = makeLocalKeyboard(console->terminalFd() >= 0);
    processes = std::make_unique<PosixProcessRunner>();
    files = std::make_unique<PosixFiles>();
    waiter = std::make_unique<PollWaiter>(clock.get(), line.get(), keyboard.get());

    setPlatform(Platform{.clock = clock.get(),
                         .console = console.get(),
                         .keyboard = keyboard.get(),
                         .line = line.get(),
                         .processes = processes.get(),
                         .files = files.get(),
                         .waiter = waiter.get()});
}

// Uninstalls first so nothing reaches a destroyed layer; the keyboard and console then
// give the terminal back in its normal mode.
LinuxPlatform::~LinuxPlatform() {
    setPlatform(Platform{});
    waiter.reset();
    keyboard.reset();
    console.reset();
    line.reset();
}

}  // namespace vellumet
