// The real platform the door runs on under Linux, built once by main().
#pragma once
#include <memory>

#include "console/attach.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "line/callerline.h"
#include "platform/platform.h"

namespace vellumet {

class AttachServer;

// Owns the real clock, console, keyboard, line maker, process runner, files, waiter and
// attach socket,
// and installs them for the door; destroying it uninstalls them and restores the terminal.
// No caller's line is open yet: start-up chooses and opens it. With the caller on standard
// input and output ("/STDIO") that terminal is the caller's, so the local console is headless
// and no terminal library is started on it.
struct LinuxPlatform {
    explicit LinuxPlatform(bool callerOnStdio);
    ~LinuxPlatform();
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    std::unique_ptr<Clock> clock;
    std::unique_ptr<LineMaker> lineMaker;
    std::unique_ptr<Console> console;
    std::unique_ptr<Keyboard> keyboard;
    std::unique_ptr<ProcessRunner> processes;
    std::unique_ptr<Files> files;
    std::unique_ptr<Waiter> waiter;
    std::unique_ptr<AttachPoint> attach;  // null when the socket directory is unfit

private:
    AttachServer* attachServer_ = nullptr;  // `attach`, for its notice at the end
};

}  // namespace vellumet
