#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "console/console.h"
#include "console/keyboard.h"
#include "frame/hgrove.h"
#include "platform/blockappend.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "screen/localscreen.h"
#include "serial/serial.h"

namespace vellumet {

namespace {

struct ErrorEntry {
    int code;
    const char* text;
};

constexpr ErrorEntry errorTable[] = {
    {1, "NEXT without FOR"},       {2, "Syntax Error"},          {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},            {5, "Illegal Function Call"}, {6, "Overflow"},
    {7, "Out of Memory"},          {9, "Subscript out of range"}, {10, "Duplicate Definition"},
    {11, "Division by Zero"},      {13, "Type Mismatch"},        {14, "Out of String Space"},
    {24, "Device Timeout"},        {26, "FOR without NEXT"},     {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},    {50, "FIELD overflow"},       {52, "Bad File Number"},
    {53, "File not found"},        {54, "Bad File Mode"},        {55, "File already OPEN"},
    {57, "Device I/O Error"},      {58, "File Already Exists"},  {61, "Disk Full"},
    {62, "Input Past End"},        {63, "Bad record number"},    {64, "Bad file name"},
    {68, "Device unavailable"},    {70, "Permission denied"},    {75, "Path/File access error"},
    {76, "Path not found"},
};

// A number of the log line: a blank (or the minus sign) before it, a blank after it.
Text logNumber(long long n) { return paddedNumberText(n) + " "; }

Text twoDigits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// About two seconds, over sooner when the sysop presses a key or the BBS hangs up or
// asks the door to stop.
void waitForKeyOrTwoSeconds() {
    Clock& clock = *platform().clock;
    int64_t deadline = millisOfTicks(ticksOf(clock.monotonicMillis()) + 36);
    platform().console->present();
    while (clock.monotonicMillis() < deadline && !signals::stopPending()) {
        platform().waiter->waitUntil(deadline, waitKeyboard);
        if (!platform().keyboard->readKey().empty()) return;
    }
}

// Appends one line to HGROVE.ERR in a single write, so that two doors failing at once do
// not mix their lines, and on a line of its own after a line another door was killed in
// the middle of. The log has nothing to fall back on: a failed write loses the line.
void appendErrorLog(const Text& line) {
    Files& files = *platform().files;
    int fd = files.open("HGROVE.ERR", O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    try {
        appendBlock(fd, line + "\r\n", TailMending{});
    } catch (const DoorError&) {
    }
    files.close(fd);
}

// Opening the caller's line is the one step that fails with "Device unavailable": its
// status tells the BBS that the port, not the door, is at fault.
int exitStatusOfError(int errorCode) {
    return errorCode == errors::deviceUnavailable ? exitStatus::callersLine : exitStatus::errorTrap;
}

// The file a failure could not open, for the sysop's line on standard error: a relative
// path was looked for from the working directory, so it is shown from there.
Text namedFile(const Text& file, const char* reason) {
    if (file.empty()) return {};
    Text because = reason != nullptr ? ", " + Text(reason) : Text{};
    if (file.front() == '/') return ": " + file + because;
    char cwd[4096];
    return ": " + (::getcwd(cwd, sizeof cwd) ? Text(cwd) + "/" : Text{}) + file + because;
}

}  // namespace

Text errorText(int errorCode) {
    for (const ErrorEntry& e : errorTable)
        if (e.code == errorCode) return e.text;
    return "Undefined error";
}

Text errorLogLine(int errorCode, int location, const LocalTime& when) {
    return "HallGrove: ERROR # " + logNumber(errorCode) + " in Line" + logNumber(location) + " ON " +
           twoDigits(when.month) + "-" + twoDigits(when.day) + "-" + std::to_string(when.year) + " AT " +
           twoDigits(when.hour) + ":" + twoDigits(when.minute) + ":" + twoDigits(when.second);
}

// Logs a failure with the date and time of now.
void logError(int errorCode, int location) {
    appendErrorLog(errorLogLine(errorCode, location, platform().clock->localTime()));
}

// Shows the failure to the sysop, logs it and ends at once: no write-back, nothing to the caller.
void errorTrap(int errorCode, int location, const Text& file, const char* reason) {
    FrameFields& f = frame();
    f.ending = true;
    carrierLostEvent(nullptr);
    noteFailure(exitStatusOfError(errorCode), errorText(errorCode) + " (error " + std::to_string(errorCode) +
                                                  ", location " + std::to_string(location) + ")" +
                                                  namedFile(file, reason));
    showErrorBanner();
    localPrintAt(errorText(errorCode), {.row = errorTextRow, .col = errorTextCol, .fg = colour::lightRed + colour::blink});
    localPrint("  Aborting.......", colour::white, colour::black, true);
    waitForKeyOrTwoSeconds();
    logError(errorCode, location);
    // The trap ends without write-back, but it still releases the caller's line, so that
    // the BBS finds the port in a usable state when it takes the call back.
    serialClose();
    platform().console->present();
    throw DoorExit{f.exitStatus};
}

}  // namespace vellumet
