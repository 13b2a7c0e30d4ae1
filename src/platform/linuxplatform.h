// The real platform the door runs on under Linux, built once by main().
#pragma once
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vellumet {

// The caller's line chosen by the command line, and whether it occupies standard I/O.
struct CallerLine {
    std::unique_ptr<Line> line;
    bool onStdio = false;
};

// The caller's line; only the serial kind exists so far.
CallerLine makeCallerLine();

// Owns the real clock, console, keyboard, line, process runner, files and waiter, and
// installs them for the door; destroying it uninstalls them and restores the terminal.
struct LinuxPlatform {
    LinuxPlatform();
    ~LinuxPlatform();
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    std::unique_ptr<Clock> clock;
    std::unique_ptr<Line> line;
    std::unique_ptr<Console> console;
    std::unique_ptr<Keyboard> keyboard;
    std::unique_ptr<ProcessRunner> processes;
    std::unique_ptr<Files> files;
    std::unique_ptr<Waiter> waiter;
};

}  // namespace vellumet
